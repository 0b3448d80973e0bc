#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "save/SaveProgress.h"

namespace clipwarden::save {

// Turns the raw count of a save (bytes, or seconds of a playlist written)
// into SaveProgress reports with an estimate of the time left, and calls
// the caller's callback at most every 100 ms, plus at the finish: the last
// count first when it was not yet reported, then the end.
// Lives on the saving thread; the callback may be empty.
class ProgressMeter {
 public:
  explicit ProgressMeter(ProgressCallback callback);

  // Bytes written so far, of `total` when known.
  void Bytes(std::int64_t done, std::optional<std::int64_t> total);
  // Bytes written so far, and the share of the playlist's duration they cover.
  void Share(std::int64_t bytes_done, double fraction);
  // The last report: the end is reached.
  void Finish();

 private:
  void Report(SaveProgress progress, bool force);

  ProgressCallback callback_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_report_;
  SaveProgress last_;
  bool last_reported_ = true;
};

}  // namespace clipwarden::save
