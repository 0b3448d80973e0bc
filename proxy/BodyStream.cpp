#include "proxy/BodyStream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "proxy/ProxyErrors.h"
#include "proxy/TIdTCPConnection.h"

namespace clipwarden::proxy {

void TIdTCPStream::Write(std::string_view bytes) { connection_.SendBytes(bytes); }

std::size_t TIdTCPStream::Read(char* buffer, std::size_t offset, std::size_t count) {
  if (offset != 0)
    throw EIdException("IdRead() method of TIdTCPStream class does not support seeking");
  while (connection_.BufferedSize() < count) {
    if (!connection_.ReceiveStep()) throw EIdConnClosedGracefully();
  }
  std::memcpy(buffer, connection_.Buffered().data(), count);
  connection_.Consume(count);
  return count;
}

void MemoryStream::Write(std::string_view bytes) {
  if (position_ == data_.size()) {
    data_.append(bytes);
  } else {
    if (position_ + bytes.size() > data_.size()) data_.resize(position_ + bytes.size());
    data_.replace(position_, bytes.size(), bytes);
  }
  position_ += bytes.size();
}

std::size_t MemoryStream::Read(char* buffer, std::size_t offset, std::size_t count) {
  const std::size_t available = data_.size() - std::min(position_, data_.size());
  const std::size_t taken = std::min(count, available);
  std::memcpy(buffer + offset, data_.data() + position_, taken);
  position_ += taken;
  return taken;
}

void MemoryStream::SetPosition(std::int64_t position) {
  position_ = std::min(static_cast<std::size_t>(std::max<std::int64_t>(position, 0)), data_.size());
}

void MemoryStream::Reserve(std::int64_t count) {
  if (count > 0) data_.reserve(position_ + static_cast<std::size_t>(count));
}

namespace {

constexpr std::size_t kPiece = TIdTCPConnection::kRecvBufferSize;

}  // namespace

void ReadIntoStream(TIdTCPConnection& source, BodyStream& sink, std::int64_t count,
                    bool read_until_close) {
  if (count > 0) sink.Reserve(count);
  std::uint64_t left = count > 0 ? static_cast<std::uint64_t>(count) : 0;
  const auto take = [&](std::size_t size) {
    sink.Write(source.Buffered().substr(0, size));
    source.Consume(size);
    left -= std::min<std::uint64_t>(left, size);
  };
  if (source.HasBufferedInput()) {
    const std::size_t buffered = source.BufferedSize();
    take(read_until_close ? buffered
                          : static_cast<std::size_t>(std::min<std::uint64_t>(buffered, left)));
  }
  while (read_until_close || left > 0) {
    const std::size_t piece =
        read_until_close ? kPiece : static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, left));
    // The buffer is empty here: wait for more, and pass on what came at once.
    if (!source.ReceiveStep()) {
      if (read_until_close) return;
      throw EIdConnClosedGracefully();
    }
    take(std::min(piece, source.BufferedSize()));
  }
}

void WriteStream(TIdTCPConnection& connection, BodyStream& stream) {
  stream.SetPosition(0);
  constexpr std::size_t kSendPiece = TIdTCPConnection::kSendBufferSize;
  std::string piece(kSendPiece, '\0');
  for (;;) {
    const std::size_t read = stream.Read(piece.data(), 0, kSendPiece);
    if (read == 0) return;
    connection.SendBytes(std::string_view(piece.data(), read));
  }
}

}  // namespace clipwarden::proxy
