#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace clipwarden::capture {

// One captured video. The URL text ends with CR LF and is the entry's
// identity; the size text is what the response's Content-Length gave.
// `flv` tells an entry the FLV rule lists from one only the wider media rule
// lists (its media type then says what it is), so that the window saves each
// the way it should be saved.
struct CatalogueEntry {
  std::string url_text;
  std::string size_text;
  int state_image = 0;
  bool flv = true;
  std::string media_type;
};

// What the screen has to apply after one video response: the entry appended
// (when `appended`), and the count after the addition either way.
struct CatalogueUpdate {
  bool appended = false;
  CatalogueEntry entry;
  std::size_t count = 0;
};

// Told that updates are waiting in the catalogue. Called on the proxy's
// worker threads, never under the catalogue's lock, possibly on several
// threads at once; an implementation hands the work to its own thread (for
// the window, a queued call to the GUI thread), which drains TakeUpdates().
class CatalogueUpdateSink {
 public:
  virtual ~CatalogueUpdateSink() = default;
  virtual void UpdatesPending() = 0;
};

// The captured videos of this run, in the order they were first seen; never
// reordered or shrunk. No two entries have byte-equal URL texts. Shared by
// the proxy's worker threads (AddIfAbsent) and the GUI thread (reads and
// TakeUpdates): every operation is one short critical section under a single
// mutex, and no foreign code runs under it.
class VideoCatalogue {
 public:
  struct AddResult {
    bool added = false;
    std::size_t count = 0;
  };

  VideoCatalogue() = default;
  VideoCatalogue(const VideoCatalogue&) = delete;
  VideoCatalogue& operator=(const VideoCatalogue&) = delete;

  // Registers the sink before the proxy runs; it must outlive every
  // AddIfAbsent call. While no sink is registered no updates are queued, so
  // a catalogue nobody watches does not grow a backlog.
  void SetUpdateSink(CatalogueUpdateSink* sink);

  // Appends (url, size) unless an entry with exactly this URL text exists.
  // Either way an update is queued in the same critical section, so the
  // queue follows the order of the calls, and then the sink is told.
  AddResult AddIfAbsent(std::string url_text, std::string size_text);
  // The same for a whole entry, its kind included; the URL text is still
  // the only identity.
  AddResult AddIfAbsent(CatalogueEntry entry);

  std::size_t Count() const;
  // The entry at `row`; throws std::out_of_range outside 0 .. Count()-1.
  CatalogueEntry EntryAt(std::size_t row) const;
  std::vector<CatalogueEntry> Snapshot() const;

  // Removes and returns every queued update, oldest first.
  std::vector<CatalogueUpdate> TakeUpdates();

 private:
  mutable std::mutex mutex_;
  std::vector<CatalogueEntry> entries_;
  std::unordered_set<std::string> urls_;
  std::vector<CatalogueUpdate> pending_;
  CatalogueUpdateSink* sink_ = nullptr;
};

}  // namespace clipwarden::capture
