#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "capture/MediaKind.h"
#include "capture/Sighting.h"

namespace clipwarden::capture {

// One captured video, the one record every subscriber reads. The URL text
// ends with CR LF and is the entry's identity; the size text is what the
// response's Content-Length gave. The kind tells Flash video, which the FLV
// rule lists, from what only the wider media rule lists (its media type then
// says what it is), so that the window saves each the way it should be
// saved. The rest is what the response head said when the entry was first
// seen.
struct CatalogueEntry {
  std::string url_text;
  std::string size_text;
  int state_image = 0;
  std::string media_type;  // MediaTypeOf the Content-Type value
  MediaKind kind = MediaKind::kFlv;
  std::string content_type;             // the Content-Type value, empty when none
  std::optional<std::uint64_t> length;  // Content-Length when it is a decimal number
  std::optional<int> status;            // none when the status line cannot be read
  std::string method;
  std::chrono::system_clock::time_point time;
  // Flash video, which the window hands to the browser rather than saving.
  bool IsFlv() const { return kind == MediaKind::kFlv; }

  EntrySource source = EntrySource::kProxy;
  // What the browser's request carried, secrets included: never printed.
  std::shared_ptr<const RequestHeaders> request;
};

// What a subscriber has to apply after one listed response: the entry
// appended (when `appended`), and the count after the addition either way.
struct CatalogueUpdate {
  bool appended = false;
  CatalogueEntry entry;
  std::size_t count = 0;
};

// A subscriber: told that updates are waiting for it in the catalogue.
// Called on the sources' threads (the proxy's workers, a browser
// connection's reader), never under the catalogue's lock, possibly on
// several threads at once; an implementation hands the work to its own
// thread (for the window, a queued call to the GUI thread), which drains
// TakeUpdates(*this).
class CatalogueUpdateSink {
 public:
  virtual ~CatalogueUpdateSink() = default;
  virtual void UpdatesPending() = 0;
};

// The captured videos of this run, in the order they were first seen; never
// reordered or shrunk. No two entries have byte-equal URL texts. Shared by
// the sources' threads (AddIfAbsent) and the subscribers' threads (reads and
// TakeUpdates): every operation is one short critical section under a single
// mutex, and no foreign code runs under it. Each subscriber has a queue of
// its own, filled in the order of the AddIfAbsent calls.
class VideoCatalogue {
 public:
  struct AddResult {
    bool added = false;
    std::size_t count = 0;
  };

  VideoCatalogue() = default;
  VideoCatalogue(const VideoCatalogue&) = delete;
  VideoCatalogue& operator=(const VideoCatalogue&) = delete;

  // Registers a subscriber before the sources run; it must outlive every
  // AddIfAbsent call until it unsubscribes. Its queue starts empty: a
  // catalogue nobody watches does not grow a backlog.
  void Subscribe(CatalogueUpdateSink& sink);
  // Removes the subscriber and drops its queue; nothing more is queued for
  // it, and it is told nothing more once this returns (a call under way on
  // another thread is waited for). Never from inside UpdatesPending.
  void Unsubscribe(CatalogueUpdateSink& sink);
  // The one-subscriber form: replaces the subscriber that the previous call
  // registered (nullptr removes it).
  void SetUpdateSink(CatalogueUpdateSink* sink);

  // Appends (url, size) unless an entry with exactly this URL text exists.
  // Either way an update is queued for every subscriber in the same critical
  // section, so each queue follows the order of the calls, and then the
  // subscribers are told.
  AddResult AddIfAbsent(std::string url_text, std::string size_text);
  // The same for a whole entry, its kind included; the URL text is still
  // the only identity.
  AddResult AddIfAbsent(CatalogueEntry entry);

  std::size_t Count() const;
  // The entry at `row`; throws std::out_of_range outside 0 .. Count()-1.
  CatalogueEntry EntryAt(std::size_t row) const;
  std::vector<CatalogueEntry> Snapshot() const;

  // Removes and returns every update queued for `sink`, oldest first.
  std::vector<CatalogueUpdate> TakeUpdates(const CatalogueUpdateSink& sink);
  // The same for the subscriber of SetUpdateSink.
  std::vector<CatalogueUpdate> TakeUpdates();

 private:
  struct Subscription {
    CatalogueUpdateSink* sink;
    std::vector<CatalogueUpdate> pending;
  };

  Subscription* Find(const CatalogueUpdateSink& sink);

  mutable std::mutex mutex_;
  std::vector<CatalogueEntry> entries_;
  std::unordered_set<std::string> urls_;
  std::vector<Subscription> subscriptions_;
  CatalogueUpdateSink* single_sink_ = nullptr;
  // Subscribers being told outside the lock right now, which Unsubscribe
  // waits for.
  int telling_ = 0;
  std::condition_variable told_;
};

}  // namespace clipwarden::capture
