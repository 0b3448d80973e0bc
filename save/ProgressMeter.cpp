#include "save/ProgressMeter.h"

#include <algorithm>
#include <utility>

namespace clipwarden::save {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReportEvery = std::chrono::milliseconds(100);

}  // namespace

ProgressMeter::ProgressMeter(ProgressCallback callback)
    : callback_(std::move(callback)), start_(Clock::now()), last_report_(start_) {}

void ProgressMeter::Bytes(std::int64_t done, std::optional<std::int64_t> total) {
  SaveProgress progress;
  progress.bytes_done = done;
  progress.total_bytes = total;
  if (total && *total > 0) progress.fraction = std::clamp(double(done) / double(*total), 0.0, 1.0);
  Report(progress, false);
}

void ProgressMeter::Share(std::int64_t bytes_done, double fraction) {
  SaveProgress progress;
  progress.bytes_done = bytes_done;
  // Two sources report a stream's share (the segment being fetched, the
  // media written): the bar shows the furthest, never stepping back.
  progress.fraction = std::max(std::clamp(fraction, 0.0, 1.0), last_.fraction.value_or(0.0));
  Report(progress, false);
}

void ProgressMeter::Finish() {
  // Where the save stood just before its end is reported too, even when the
  // last steps came faster than the reports are paced.
  if (callback_ && !last_reported_) {
    last_report_ = Clock::now();
    last_reported_ = true;
    callback_(last_);
  }
  SaveProgress progress = last_;
  progress.fraction = 1.0;
  progress.seconds_left = 0.0;
  progress.finished = true;
  if (progress.total_bytes) progress.bytes_done = *progress.total_bytes;
  Report(progress, true);
}

void ProgressMeter::Report(SaveProgress progress, bool force) {
  const Clock::time_point now = Clock::now();
  if (!progress.finished && progress.fraction && *progress.fraction > 0.0) {
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    progress.seconds_left = elapsed * (1.0 - *progress.fraction) / *progress.fraction;
  }
  last_ = progress;
  last_reported_ = false;
  if (!callback_ || (!force && now - last_report_ < kReportEvery)) return;
  last_report_ = now;
  last_reported_ = true;
  callback_(progress);
}

}  // namespace clipwarden::save
