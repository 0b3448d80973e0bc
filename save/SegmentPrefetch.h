#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "save/HttpFetch.h"
#include "save/SaveRoute.h"
#include "save/SegmentRef.h"

namespace clipwarden::save {

// Fetches the segments of a save's media playlists ahead of the demuxer,
// several at a time: `connections` threads, each with a connection of its
// own kept open from segment to segment (HttpConnection). A playlist's
// segments are only planned at first (AddPlan); fetching starts when the
// demuxer asks for one of them (Take), so the variants it never reads cost
// nothing, and stays within a window of segments ahead of the last one
// taken (and a bound on the bytes held), never the whole stream.
//
// Each segment is fetched whole, tried again on a failure that may pass
// (HttpFetch::Whole: backoff, a pause of the save for 429 and 503), and
// held until taken; its bytes are the body as its length or its chunked
// end said, never less. The first segment that cannot be had stops the
// fetching of the others.
//
// AddPlan and Take are called from the demuxer's thread; the threads are
// started by the first Take of a planned segment and joined by the
// destructor (after `fetch`'s stop turns true, or at once when the save
// ends, whichever comes first).
class SegmentPrefetch {
 public:
  SegmentPrefetch(HttpFetch& fetch, SaveRoute route, int connections);
  ~SegmentPrefetch();
  SegmentPrefetch(const SegmentPrefetch&) = delete;
  SegmentPrefetch& operator=(const SegmentPrefetch&) = delete;

  // The segments of one media playlist, absolute URLs in order.
  void AddPlan(std::vector<std::string> urls);
  // The segments of one stream, whole bodies or byte ranges, in order.
  void AddPlan(std::vector<SegmentRef> segments);
  // The body of `url` when it is a planned segment, waiting for it: 0 and
  // the bytes in `body`, or the FFmpeg error that it met. Nothing when `url`
  // is not planned (or was taken already): the caller fetches it itself.
  std::optional<int> Take(const std::string& url, std::string& body);
  std::optional<int> Take(const SegmentRef& segment, std::string& body);

  // Called on the demuxer's thread while Take waits (about every 100 ms):
  // the bytes of segments fetched so far, and the share of the plan the
  // demuxer stands at (the segments taken, and the part of the one it
  // waits for that has come).
  using Waiting = std::function<void(std::int64_t bytes, double share)>;
  void SetWaiting(Waiting waiting) { waiting_ = std::move(waiting); }

 private:
  enum class State { kPlanned, kFetching, kReady, kTaken };
  struct Item {
    SegmentRef segment;
    State state = State::kPlanned;
    std::string body;
    int error = 0;
    std::shared_ptr<BodyProgress> progress = std::make_shared<BodyProgress>();
  };
  struct Plan {
    std::vector<Item> items;
    std::size_t next = 0;   // the next item to fetch
    std::size_t taken = 0;  // items before it were taken or passed over
    bool active = false;
  };

  void Work();
  // Under the lock: an item a thread may fetch now, or nothing.
  std::optional<std::pair<std::size_t, std::size_t>> NextToFetch();
  bool Stopping() const;
  // What a segment is found by: its URL, and its range where it has one.
  static std::string Key(const SegmentRef& segment);

  HttpFetch& fetch_;
  const SaveRoute route_;
  const int connections_;
  const std::size_t window_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Plan> plans_;
  std::multimap<std::string, std::pair<std::size_t, std::size_t>> where_;
  std::size_t held_bytes_ = 0;
  std::int64_t fetched_bytes_ = 0;
  Waiting waiting_;
  std::atomic<bool> ending_ = false;
  bool failed_ = false;
  int failure_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace clipwarden::save
