#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace clipwarden::proxy {

class TIdTCPConnection;

// A byte sink/source that a message body is moved through.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual void Write(std::string_view bytes) = 0;
  // Reads up to `count` bytes into buffer + offset; returns the count read.
  virtual std::size_t Read(char* buffer, std::size_t offset, std::size_t count) = 0;
  virtual std::int64_t Size() const = 0;
  virtual std::int64_t Position() const = 0;
  virtual void SetPosition(std::int64_t position) = 0;
  // Room for `count` more bytes past the position (a hint).
  virtual void Reserve(std::int64_t /*count*/) {}
};

// Write-through stream over a connection it does not own: every write is sent
// at once and completely. Its size and position always read 0.
class TIdTCPStream final : public BodyStream {
 public:
  explicit TIdTCPStream(TIdTCPConnection& connection) : connection_(connection) {}
  void Write(std::string_view bytes) override;
  // Reads exactly `count` bytes; a non-zero offset fails.
  std::size_t Read(char* buffer, std::size_t offset, std::size_t count) override;
  std::int64_t Size() const override { return 0; }
  std::int64_t Position() const override { return 0; }
  void SetPosition(std::int64_t) override {}

 private:
  TIdTCPConnection& connection_;
};

// A body held in memory (full-document mode).
class MemoryStream final : public BodyStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::string data) : data_(std::move(data)) {}
  void Write(std::string_view bytes) override;
  std::size_t Read(char* buffer, std::size_t offset, std::size_t count) override;
  std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }
  std::int64_t Position() const override { return static_cast<std::int64_t>(position_); }
  void SetPosition(std::int64_t position) override;
  void Reserve(std::int64_t count) override;

 private:
  std::string data_;
  std::size_t position_ = 0;
};

// Moves body bytes from `source` to `sink`: first what is already buffered,
// then, each time bytes arrive, what arrived, at most kRecvBufferSize bytes at
// a time, so a stream that pauses reaches the sink without waiting for a full
// piece. `count` -1 means not given. When reading until close, the peer's
// close ends the body; otherwise a close before `count` bytes raises
// EIdConnClosedGracefully after the bytes that did arrive were written.
void ReadIntoStream(TIdTCPConnection& source, BodyStream& sink, std::int64_t count,
                    bool read_until_close);
// Sends the whole stream from its start in pieces of kSendBufferSize bytes.
void WriteStream(TIdTCPConnection& connection, BodyStream& stream);

}  // namespace clipwarden::proxy
