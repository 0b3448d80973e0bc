#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "proxy/Socket.h"

namespace clipwarden::proxy {

class TIdHeaderList;

// One TCP connection with its buffered I/O: an input buffer of bytes already
// received, a receive step of at most kRecvBufferSize bytes, and sends that
// always complete. Used by one worker thread; the only call another thread may
// make is Abort(), which wakes that worker out of a blocked receive or send.
// Failures raise the errors of ProxyErrors.h.
class TIdTCPConnection {
 public:
  static constexpr std::size_t kRecvBufferSize = 32768;
  static constexpr std::size_t kSendBufferSize = 32768;
  static constexpr std::size_t kMaxLineLength = 16384;
  // A header block larger than this fails like an over-long line.
  static constexpr std::size_t kMaxHeaderLines = 8192;
  static constexpr std::size_t kMaxHeaderBytes = 1024 * 1024;
  // How long, and for how many bytes, CloseDraining waits for the peer.
  static constexpr std::chrono::milliseconds kDrainTime{2000};
  static constexpr std::size_t kDrainBytes = 1024 * 1024;

  TIdTCPConnection() = default;
  explicit TIdTCPConnection(Socket socket) : socket_(std::move(socket)) {}
  TIdTCPConnection(const TIdTCPConnection&) = delete;
  TIdTCPConnection& operator=(const TIdTCPConnection&) = delete;

  // Takes an open socket (for a client connecting after construction).
  void Attach(Socket socket);
  int Handle() const { return socket_.Handle(); }
  // The socket is open on this side (not closed by CloseConnection).
  bool IsOpen() const { return socket_.IsOpen(); }
  bool PeerClosed() const { return peer_closed_; }
  // Open and not closed by the peer, or still holding received bytes.
  bool IsConnected() const { return (IsOpen() && !peer_closed_) || HasBufferedInput(); }

  bool HasBufferedInput() const { return input_end_ > input_begin_; }
  std::size_t BufferedSize() const { return input_end_ - input_begin_; }
  std::string_view Buffered() const {
    return std::string_view(input_.get() + input_begin_, input_end_ - input_begin_);
  }
  // Drops the first `count` buffered bytes.
  void Consume(std::size_t count);

  // Waits until readable and appends at most kRecvBufferSize bytes. Returns
  // false when the peer has closed (also remembered). Raises
  // EIdConnClosedGracefully when this side already closed the socket.
  bool ReceiveStep();

  void SendBytes(std::string_view bytes);

  // One line without its LF and without one CR just before it.
  std::string ReadLine();
  void WriteLine(std::string_view text);

  // Closes the socket; the peer sees the end of the stream after every byte
  // sent so far (unless bytes it sent are left unread, which makes the
  // kernel reset the connection: see CloseDraining). Owner thread only.
  void CloseConnection();
  // Ends the connection without losing what was sent to the peer: shuts
  // sending down, then reads and drops whatever the peer still sends until it
  // closes, `time` passes or `bytes` were dropped, and only then closes.
  // Closing a socket that still holds unread received bytes would make the
  // kernel reset the connection and discard the answer still queued for the
  // peer. After Abort() it closes at once. Owner thread only.
  void CloseDraining(std::chrono::milliseconds time = kDrainTime, std::size_t bytes = kDrainBytes);
  // Any thread: makes blocked and later receives and sends fail promptly.
  void Abort();
  bool Aborted() const;

 private:
  mutable std::mutex socket_mutex_;  // Close vs Abort from another thread.
  Socket socket_;
  // Room for `count` more bytes after input_end_, moving or growing the buffer.
  char* PrepareAppend(std::size_t count);

  // Received bytes not yet consumed are input_[input_begin_, input_end_).
  // A raw buffer: receives write into it without zero-filling first.
  std::unique_ptr<char[]> input_;
  std::size_t input_capacity_ = 0;
  std::size_t input_begin_ = 0;
  std::size_t input_end_ = 0;
  std::size_t line_scanned_ = 0;  // buffered bytes known to hold no LF
  bool peer_closed_ = false;
  bool aborted_ = false;  // guarded by socket_mutex_
};

// Empties `list`, then reads lines into it up to the empty line (consumed, not
// stored). A line starting with ".." is stored without its first ".".
void ReadHeaderBlock(TIdTCPConnection& connection, TIdHeaderList& list);
// Every line with CR LF, then one more CR LF: a header block as sent.
std::string HeaderBlockText(const TIdHeaderList& list);
// Sends HeaderBlockText(list) in one send.
void WriteHeaderBlock(TIdTCPConnection& connection, const TIdHeaderList& list);

}  // namespace clipwarden::proxy
