#include "proxy/TIdTCPConnection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "proxy/ProxyErrors.h"
#include "proxy/TIdHeaderList.h"

namespace clipwarden::proxy {

void TIdTCPConnection::Attach(Socket socket) {
  std::lock_guard lock(socket_mutex_);
  socket_ = std::move(socket);
  peer_closed_ = false;
  // An abort that came before the socket existed still applies to it.
  if (aborted_) socket_.Shutdown();
}

void TIdTCPConnection::Consume(std::size_t count) {
  input_begin_ += count;
  line_scanned_ = line_scanned_ > count ? line_scanned_ - count : 0;
  if (input_begin_ >= input_end_) input_begin_ = input_end_ = 0;
}

char* TIdTCPConnection::PrepareAppend(std::size_t count) {
  if (input_capacity_ - input_end_ >= count) return input_.get() + input_end_;
  const std::size_t buffered = BufferedSize();
  if (buffered + count <= input_capacity_) {
    std::memmove(input_.get(), input_.get() + input_begin_, buffered);
  } else {
    const std::size_t capacity = std::max(buffered + count, 2 * input_capacity_);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (buffered > 0) std::memcpy(grown.get(), input_.get() + input_begin_, buffered);
    input_ = std::move(grown);
    input_capacity_ = capacity;
  }
  input_begin_ = 0;
  input_end_ = buffered;
  return input_.get() + input_end_;
}

bool TIdTCPConnection::ReceiveStep() {
  if (!IsOpen()) throw EIdConnClosedGracefully();
  if (peer_closed_) return false;
  char* target = PrepareAppend(kRecvBufferSize);
  const std::size_t received = ReceiveSome(socket_.Handle(), target, kRecvBufferSize);
  input_end_ += received;
  if (received == 0) peer_closed_ = true;
  return received > 0;
}

void TIdTCPConnection::SendBytes(std::string_view bytes) {
  if (!IsOpen()) throw EIdConnClosedGracefully();
  try {
    SendAll(socket_.Handle(), bytes.data(), bytes.size());
  } catch (const EIdSocketError&) {
    // The peer has gone: this side closes as well.
    CloseConnection();
    throw;
  }
}

std::string TIdTCPConnection::ReadLine() {
  for (;;) {
    const std::string_view buffered = Buffered();
    const auto lf = buffered.find('\n', line_scanned_);
    if (lf != std::string_view::npos) {
      if (lf > kMaxLineLength) throw EIdReadLnMaxLineLengthExceeded();
      std::size_t length = lf;
      if (length > 0 && buffered[length - 1] == '\r') --length;
      std::string line(buffered.substr(0, length));
      line_scanned_ = 0;
      Consume(lf + 1);
      return line;
    }
    line_scanned_ = buffered.size();
    // Fail as soon as the line can no longer fit, so memory stays bounded.
    if (buffered.size() > kMaxLineLength) throw EIdReadLnMaxLineLengthExceeded();
    if (peer_closed_ || !ReceiveStep()) throw EIdConnClosedGracefully();
  }
}

void TIdTCPConnection::WriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append("\r\n");
  SendBytes(line);
}

void TIdTCPConnection::CloseConnection() {
  std::lock_guard lock(socket_mutex_);
  // Only this object holds the descriptor, so close() alone ends the
  // stream: the kernel sends the FIN after whatever is still queued, as a
  // shutdown first would, with one system call fewer.
  socket_.Close();
}

void TIdTCPConnection::CloseDraining(std::chrono::milliseconds time, std::size_t bytes) {
  {
    std::lock_guard lock(socket_mutex_);
    if (!socket_.IsOpen()) return;
    if (aborted_) {
      socket_.Close();
      return;
    }
    socket_.ShutdownSending();
  }
  Consume(BufferedSize());
  // An Abort() from now on shuts the socket down, which ends the wait below.
  const int fd = socket_.Handle();
  const auto deadline = std::chrono::steady_clock::now() + time;
  char scratch[8192];
  std::size_t dropped = 0;
  while (!peer_closed_ && dropped < bytes) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t got = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) break;
    dropped += static_cast<std::size_t>(got);
  }
  // Sending was shut down above; a second shutdown would only fail.
  std::lock_guard lock(socket_mutex_);
  socket_.Close();
}

void TIdTCPConnection::Abort() {
  std::lock_guard lock(socket_mutex_);
  aborted_ = true;
  socket_.Shutdown();
}

bool TIdTCPConnection::Aborted() const {
  std::lock_guard lock(socket_mutex_);
  return aborted_;
}

void ReadHeaderBlock(TIdTCPConnection& connection, TIdHeaderList& list) {
  list.Clear();
  std::size_t total = 0;
  for (;;) {
    std::string line = connection.ReadLine();
    if (line.empty()) return;
    total += line.size() + 2;
    if (list.Count() >= TIdTCPConnection::kMaxHeaderLines ||
        total > TIdTCPConnection::kMaxHeaderBytes) {
      throw EIdReadLnMaxLineLengthExceeded();
    }
    if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.erase(0, 1);
    list.Add(std::move(line));
  }
}

std::string HeaderBlockText(const TIdHeaderList& list) {
  std::string block;
  std::size_t size = 2;
  for (const std::string& line : list.Lines()) size += line.size() + 2;
  block.reserve(size);
  for (const std::string& line : list.Lines()) {
    block.append(line);
    block.append("\r\n");
  }
  block.append("\r\n");
  return block;
}

void WriteHeaderBlock(TIdTCPConnection& connection, const TIdHeaderList& list) {
  connection.SendBytes(HeaderBlockText(list));
}

}  // namespace clipwarden::proxy
