/*
 * Fetches the segments of a stream ahead of the demuxer, several at once, and hands them over in
 * the order they are asked for. AddPlan lists the segments; the first Take that finds its segment
 * starts the threads and marks its plan active. Each thread asks NextToFetch for the most urgent
 * segment, fetches it without the lock and marks it ready, which wakes Take. The first failed
 * fetch stops new ones from starting.
 */
#include "save/SegmentPrefetch.h"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <chrono>
#include <limits>

namespace clipwarden::save {
namespace {

using namespace std::chrono_literals;

// A segment larger than this is not a segment a demuxer can be handed whole.
constexpr std::size_t kMaxSegmentBytes = 512u * 1024 * 1024;
// Segments held (fetched, not yet taken) beyond the next one needed stop
// here: with six 10 MB segments in flight, the window is in bytes.
constexpr std::size_t kMaxHeldBytes = 96u * 1024 * 1024;
// The waits end at least this often, so that a stop of `fetch_` is noticed without a notification
// and Take can report progress.
constexpr auto kStopCheck = 100ms;

}  // namespace

// `window_` is computed from the clamped `connections_`, which must therefore be declared before
// it. Six connections give a window of 12 segments, and one gives the minimum of 4.
SegmentPrefetch::SegmentPrefetch(HttpFetch& fetch, SaveRoute route, int connections)
    : fetch_(fetch),
      route_(std::move(route)),
      connections_(std::clamp(connections, 1, 16)),
      window_(static_cast<std::size_t>(std::max(2 * connections_, 4))) {}

SegmentPrefetch::~SegmentPrefetch() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

// A range is part of the key, so pieces of one file stay apart: bytes 0 to 99 of "u" give "u", a
// line break and "0-99".
std::string SegmentPrefetch::Key(const SegmentRef& segment) {
  if (!segment.IsRange()) return segment.url;
  return segment.url + '\n' + std::to_string(segment.from) + '-' + std::to_string(segment.to);
}

void SegmentPrefetch::AddPlan(std::vector<std::string> urls) {
  std::vector<SegmentRef> segments;
  segments.reserve(urls.size());
  for (std::string& url : urls) segments.push_back(SegmentRef{std::move(url), -1, -1});
  AddPlan(std::move(segments));
}

void SegmentPrefetch::AddPlan(std::vector<SegmentRef> segments) {
  const std::lock_guard lock(mutex_);
  Plan& plan = plans_.emplace_back();
  const std::size_t index = plans_.size() - 1;
  for (SegmentRef& segment : segments) {
    // The key is made before the segment is moved from, and the size of `items` is the index the
    // new item is about to get. A segment listed twice gets an entry for each place.
    where_.emplace(Key(segment), std::make_pair(index, plan.items.size()));
    Item& item = plan.items.emplace_back();
    item.segment = std::move(segment);
  }
}

bool SegmentPrefetch::Stopping() const { return ending_ || failed_ || fetch_.Stopped(); }

std::optional<int> SegmentPrefetch::Take(const std::string& url, std::string& body) {
  return Take(SegmentRef{url, -1, -1}, body);
}

// Returns nothing when no plan has the segment still to give, else the fetch's error code, 0
// meaning that `body` holds the segment. Blocks until the segment is ready, the save stops or a
// failure means it will not be fetched.
std::optional<int> SegmentPrefetch::Take(const SegmentRef& segment, std::string& body) {
  std::unique_lock lock(mutex_);
  Plan* plan = nullptr;
  std::size_t index = 0;
  for (auto [it, end] = where_.equal_range(Key(segment)); it != end; ++it) {
    Plan& candidate = plans_[it->second.first];
    if (candidate.items[it->second.second].state == State::kTaken) continue;
    // Segments skipped before they were fetched are not marked as taken, so the plan's position
    // rules them out here.
    if (candidate.active && it->second.second < candidate.taken) continue;
    plan = &candidate;
    index = it->second.second;
    break;
  }
  if (plan == nullptr) return std::nullopt;
  if (!plan->active || index >= plan->next) {
    // The first segment asked for, or one past those being fetched (the
    // demuxer skipped ahead): fetching goes on from here.
    plan->active = true;
    // With `next` at 3 and segment 7 asked for, fetching goes on at 7. It never moves back.
    plan->next = std::max(plan->next, index);
  }
  // Segments passed over are dropped.
  for (std::size_t i = plan->taken; i < index; ++i) {
    Item& passed = plan->items[i];
    if (passed.state == State::kReady) {
      held_bytes_ -= passed.body.size();
      // Swapping with an empty string gives the memory back, which clear() need not do.
      std::string().swap(passed.body);
      passed.state = State::kTaken;
    }
  }
  plan->taken = std::max(plan->taken, index);
  if (threads_.empty()) {
    for (int i = 0; i < connections_; ++i) threads_.emplace_back([this] { Work(); });
  }
  changed_.notify_all();
  Item& item = plan->items[index];
  // A ready segment is handed over even after another one failed, and one being fetched is waited
  // for.
  while (item.state != State::kReady) {
    if (ending_ || fetch_.Stopped()) return AVERROR_EXIT;
    // No thread fetches anything after a failure: the save ends with it.
    if (failed_ && item.state == State::kPlanned) return failure_;
    changed_.wait_for(lock, kStopCheck);
    if (waiting_ && item.state != State::kReady) {
      const std::int64_t length = item.progress->length;
      const std::int64_t received = item.progress->received;
      const double part = length > 0 ? std::min(1.0, double(received) / double(length)) : 0.0;
      // With segment 3 of 10 half received, the share is (3 + 0.5) / 10 = 0.35. A segment of
      // unknown length counts as 0 until it is ready.
      const double share = (double(index) + part) / double(plan->items.size());
      const std::int64_t bytes = fetched_bytes_ + received;
      // The callback runs without the lock, so the fetching threads are not held up by it.
      lock.unlock();
      waiting_(bytes, share);
      lock.lock();
    }
  }
  const int error = item.error;
  held_bytes_ -= item.body.size();
  body = std::move(item.body);
  item.body.clear();
  item.state = State::kTaken;
  plan->taken = std::max(plan->taken, index + 1);
  // The window has moved on and fewer bytes are held, so a thread that found nothing to fetch may
  // now go on.
  changed_.notify_all();
  return error;
}

// Called under the lock. Picks, among the active plans, the segment with the smallest lead over
// what was taken: with leads of 5 and 2 the second plan is served, so no stream runs far ahead of
// another.
std::optional<std::pair<std::size_t, std::size_t>> SegmentPrefetch::NextToFetch() {
  std::optional<std::pair<std::size_t, std::size_t>> best;
  std::size_t best_lead = std::numeric_limits<std::size_t>::max();
  for (std::size_t p = 0; p < plans_.size(); ++p) {
    Plan& plan = plans_[p];
    if (!plan.active) continue;
    while (plan.next < plan.items.size() && plan.items[plan.next].state != State::kPlanned) {
      ++plan.next;
    }
    if (plan.next >= plan.items.size()) continue;
    // The min keeps the unsigned subtraction from wrapping when `next` is behind `taken`.
    const std::size_t lead = plan.next - std::min(plan.next, plan.taken);
    // The next segment needed is always fetched; those after it within
    // the window and the bound on bytes held.
    if (lead > 0 && (lead >= window_ || held_bytes_ >= kMaxHeldBytes)) continue;
    if (lead < best_lead) {
      best_lead = lead;
      best = std::make_pair(p, plan.next);
    }
  }
  return best;
}

void SegmentPrefetch::Work() {
  HttpConnection connection(route_, [this] { return ending_ || fetch_.Stopped(); });
  std::unique_lock lock(mutex_);
  for (;;) {
    std::optional<std::pair<std::size_t, std::size_t>> next;
    while (!Stopping() && !(next = NextToFetch())) changed_.wait_for(lock, kStopCheck);
    if (Stopping()) break;
    Item& item = plans_[next->first].items[next->second];
    // Set before the lock is released, so that no other thread picks the same segment.
    item.state = State::kFetching;
    const SegmentRef segment = item.segment;
    const std::shared_ptr<BodyProgress> progress = item.progress;
    lock.unlock();
    std::string body;
    const int error = segment.IsRange()
                          ? fetch_.Part(connection, segment.url, segment.from, segment.to,
                                        kMaxSegmentBytes, body, progress.get())
                          : fetch_.Whole(connection, segment.url, kMaxSegmentBytes, body, nullptr,
                                         progress.get());
    lock.lock();
    Item& done = plans_[next->first].items[next->second];
    done.error = error;
    done.body = std::move(body);
    // A failed fetch becomes ready too, as this is what ends the wait in Take and delivers its
    // error.
    done.state = State::kReady;
    held_bytes_ += done.body.size();
    fetched_bytes_ += static_cast<std::int64_t>(done.body.size());
    // Only the first error is kept, as later ones may just follow from it.
    if (error != 0 && !failed_) {
      failed_ = true;
      failure_ = error;
    }
    changed_.notify_all();
  }
}

}  // namespace clipwarden::save
