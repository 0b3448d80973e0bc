/*
 * Puts a length in front of a message, and cuts a received stream back into messages. Feed stores
 * bytes, or drops those of a frame being skipped; Next then takes one event at a time from the
 * front of the buffer, so callers repeat it until it gives none.
 */
#include "browser/NativeFrame.h"

#include <algorithm>
#include <cstring>

namespace clipwarden::browser {

std::string EncodeFrame(std::string_view body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string frame(kFrameHeaderBytes, '\0');
  std::memcpy(frame.data(), &length, kFrameHeaderBytes);
  frame.append(body);
  return frame;
}

// The skip limit is raised to at least the frame limit, so a length that fits a frame is never
// called unreadable.
FrameDecoder::FrameDecoder(std::uint32_t max_frame, std::uint64_t max_skippable)
    : max_frame_(max_frame), max_skippable_(std::max<std::uint64_t>(max_frame, max_skippable)) {}

std::string_view FrameDecoder::Pending() const { return std::string_view(buffer_).substr(offset_); }

void FrameDecoder::Consume(std::size_t count) {
  offset_ += count;
  // Compacted once the taken part outgrows the rest, so that feeding stays
  // linear in the bytes fed.
  if (offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  } else if (offset_ > buffer_.size() / 2) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
}

void FrameDecoder::Feed(std::string_view bytes) {
  if (ended_) return;
  const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(skip_left_, bytes.size()));
  skip_left_ -= skipped;
  bytes.remove_prefix(skipped);
  buffer_.append(bytes);
}

std::optional<FrameDecoder::Event> FrameDecoder::Next() {
  if (ended_ || skip_left_ > 0) return std::nullopt;
  const std::string_view pending = Pending();
  if (pending.size() < kFrameHeaderBytes) return std::nullopt;
  std::uint32_t length = 0;
  std::memcpy(&length, pending.data(), kFrameHeaderBytes);
  if (length > max_skippable_) {
    ended_ = true;
    buffer_.clear();
    offset_ = 0;
    return Event{Event::Kind::kUnreadable, length, {}};
  }
  if (length > max_frame_) {
    // With a length of 2,000,000 and 500 body bytes buffered, 500 are dropped now and skip_left_
    // becomes 1,999,500 for Feed to drop.
    const std::size_t here = std::min<std::size_t>(length, pending.size() - kFrameHeaderBytes);
    skip_left_ = length - here;
    Consume(kFrameHeaderBytes + here);
    return Event{Event::Kind::kOversized, length, {}};
  }
  if (pending.size() - kFrameHeaderBytes < length) return std::nullopt;
  // The body is copied before Consume, which may erase the bytes that `pending` views.
  Event frame{Event::Kind::kFrame, length, std::string(pending.substr(kFrameHeaderBytes, length))};
  Consume(kFrameHeaderBytes + length);
  return frame;
}

bool FrameDecoder::InsideFrame() const { return skip_left_ > 0 || !Pending().empty(); }

}  // namespace clipwarden::browser
