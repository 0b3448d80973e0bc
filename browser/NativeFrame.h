#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clipwarden::browser {

// Native messaging's framing, used both between the browser and the host and
// between the host and Clipwarden: a 4-byte length in the machine's byte
// order, then that many bytes of UTF-8 JSON.
inline constexpr std::size_t kFrameHeaderBytes = 4;
// The largest frame read or written: what a browser lets a host send it.
inline constexpr std::uint32_t kMaxFrameBytes = 1024 * 1024;
// The largest frame a browser may send a host (Chromium's own limit). A
// longer announced length cannot come from a browser: the stream is out of
// step, and no later byte can be trusted to start a frame.
inline constexpr std::uint64_t kMaxSkippableFrameBytes = 64 * 1024 * 1024;

// The frame of `body`: its length, then the body. The caller keeps the body
// at most kMaxFrameBytes long.
std::string EncodeFrame(std::string_view body);

// Cuts a byte stream into frames as the bytes arrive, in pieces of any
// size. A frame longer than the frame limit is skipped without being kept
// (up to the skip limit); a length past the skip limit ends the stream:
// every later byte is ignored. Holds at most one frame and the last piece
// fed. Not thread-safe: one owner feeds it and takes its events.
class FrameDecoder {
 public:
  struct Event {
    enum class Kind {
      kFrame,       // `body` is a whole frame
      kOversized,   // a frame of `length` bytes past the frame limit, skipped
      kUnreadable,  // a frame of `length` bytes past the skip limit: the end
    };
    Kind kind;
    std::uint64_t length = 0;
    std::string body;
  };

  explicit FrameDecoder(std::uint32_t max_frame = kMaxFrameBytes,
                        std::uint64_t max_skippable = kMaxSkippableFrameBytes);

  void Feed(std::string_view bytes);
  // The next event the bytes fed so far make, or none until more arrive.
  std::optional<Event> Next();
  // True while a frame has begun and not yet ended: the stream ending now
  // would cut it short.
  bool InsideFrame() const;
  bool Ended() const { return ended_; }

 private:
  std::string_view Pending() const;
  void Consume(std::size_t count);

  std::uint32_t max_frame_;
  std::uint64_t max_skippable_;
  std::string buffer_;
  std::size_t offset_ = 0;  // bytes of buffer_ already taken
  std::uint64_t skip_left_ = 0;
  bool ended_ = false;
};

}  // namespace clipwarden::browser
