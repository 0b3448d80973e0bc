#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace clipwarden::save {

// Where a save stands. A single file counts bytes, of `total_bytes` when the
// server said how many; a playlist counts the share of its duration written.
struct SaveProgress {
  std::int64_t bytes_done = 0;
  std::optional<std::int64_t> total_bytes;
  // 0 to 1 when the end is known (a length, or a playlist's duration).
  std::optional<double> fraction;
  // Estimated from the rate so far, once there is one.
  std::optional<double> seconds_left;
  bool finished = false;
};

// Called on the saving thread, a few times a second at most and once more
// with `finished` set when the file is complete.
using ProgressCallback = std::function<void(const SaveProgress&)>;

}  // namespace clipwarden::save
