#include "proxy/SpliceRelay.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "proxy/ProxyErrors.h"
#include "proxy/Socket.h"

namespace clipwarden::proxy {

namespace {

constexpr std::size_t kPiece = TIdTCPConnection::kRecvBufferSize;
// Shorter bodies are copied: setting up a pipe costs more system calls than
// the copies it saves.
constexpr std::uint64_t kSpliceMinimum = 4 * kPiece;
// A pipe holds one segment per slot, one slot per 4 KiB of size: more slots
// let one splice take a whole piece even when it came in small segments.
constexpr int kPipeSize = 256 * 1024;

// splice() into a socket cannot ask for MSG_NOSIGNAL, so SIGPIPE is blocked
// on this thread meanwhile, and one raised by a vanished peer is taken before
// the old mask returns: the send fails with EPIPE instead.
class SigPipeBlock {
 public:
  SigPipeBlock() {
    sigemptyset(&sigpipe_);
    sigaddset(&sigpipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sigpipe_, &old_);
  }
  ~SigPipeBlock() {
    if (sigismember(&old_, SIGPIPE)) return;
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
      const timespec no_wait{};
      sigtimedwait(&sigpipe_, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigPipeBlock(const SigPipeBlock&) = delete;
  SigPipeBlock& operator=(const SigPipeBlock&) = delete;

 private:
  sigset_t sigpipe_{};
  sigset_t old_{};
};

// A pipe through which body pieces go from one socket to another inside the
// kernel, never copied into this process.
class PiecePipe {
 public:
  PiecePipe() {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_end_ = Descriptor(fds[0]);
    write_end_ = Descriptor(fds[1]);
    // Over the user's pipe quota this fails and the default size stays.
    ::fcntl(write_end_.Get(), F_SETPIPE_SZ, kPipeSize);
  }

  bool IsOpen() const { return read_end_.IsOpen(); }
  int ReadEnd() const { return read_end_.Get(); }
  int WriteEnd() const { return write_end_.Get(); }

 private:
  Descriptor read_end_;
  Descriptor write_end_;
};

// Sends the `size` bytes held in the pipe, like SendBytes: a failure closes
// the destination and raises.
void SendFromPipe(const PiecePipe& pipe, TIdTCPConnection& destination, std::size_t size) {
  if (size > 0 && !destination.IsOpen()) throw EIdConnClosedGracefully();
  while (size > 0) {
    const ssize_t sent =
        ::splice(pipe.ReadEnd(), nullptr, destination.Handle(), nullptr, size, SPLICE_F_MOVE);
    if (sent > 0) {
      size -= static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    const int error = sent < 0 ? errno : EPIPE;
    destination.CloseConnection();
    RaiseSocketError(error);
  }
}

// Waits until the source has bytes, moves what has arrived (at most `piece`
// bytes) into the empty pipe and sends it on at once. Returns the bytes
// moved; 0 means the source has closed. A failed receive raises.
std::size_t SplicePiece(TIdTCPConnection& source, TIdTCPConnection& destination,
                        const PiecePipe& pipe, std::size_t piece) {
  for (;;) {
    // Blocking: returns as soon as any bytes are there (fewer than asked when
    // the pipe runs out of slots), 0 at the end of the stream.
    const ssize_t moved =
        ::splice(source.Handle(), nullptr, pipe.WriteEnd(), nullptr, piece, SPLICE_F_MOVE);
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0) RaiseSocketError(errno);
    SendFromPipe(pipe, destination, static_cast<std::size_t>(moved));
    return static_cast<std::size_t>(moved);
  }
}

// The piece loop: the same pieces and outcomes as the buffered copy, the
// bytes moving through `pipe`.
void SpliceBody(TIdTCPConnection& source, TIdTCPConnection& destination, const PiecePipe& pipe,
                std::uint64_t left, bool read_until_close) {
  const SigPipeBlock no_sigpipe;
  while (read_until_close || left > 0) {
    const std::size_t piece =
        read_until_close ? kPiece : static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, left));
    const std::size_t moved = SplicePiece(source, destination, pipe, piece);
    if (moved == 0) {
      if (read_until_close) return;
      throw EIdConnClosedGracefully();
    }
    left -= std::min<std::uint64_t>(left, moved);
  }
}

}  // namespace

bool SpliceRelay(TIdTCPConnection& source, TIdTCPConnection& destination, std::int64_t count,
                 bool read_until_close) {
  const std::uint64_t left = count > 0 ? static_cast<std::uint64_t>(count) : 0;
  if (!read_until_close && left < kSpliceMinimum) return false;
  // The pipe reads the socket itself, so nothing may wait in the buffer.
  if (!source.IsOpen() || source.PeerClosed() || source.HasBufferedInput()) return false;
  const PiecePipe pipe;
  if (!pipe.IsOpen()) return false;
  SpliceBody(source, destination, pipe, left, read_until_close);
  return true;
}

}  // namespace clipwarden::proxy
