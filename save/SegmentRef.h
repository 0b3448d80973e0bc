#pragma once

#include <cstdint>
#include <string>

namespace clipwarden::save {

// One segment a stream save fetches: the whole body of `url`, or bytes
// `from` to `to` (inclusive; `to` -1: to the end) of it when `from` is not
// negative.
struct SegmentRef {
  std::string url;
  std::int64_t from = -1;
  std::int64_t to = -1;

  bool IsRange() const { return from >= 0; }
  bool operator==(const SegmentRef&) const = default;
};

}  // namespace clipwarden::save
