#include "capture/VideoCatalogue.h"

#include <stdexcept>
#include <utility>

namespace clipwarden::capture {

void VideoCatalogue::SetUpdateSink(CatalogueUpdateSink* sink) {
  const std::lock_guard lock(mutex_);
  sink_ = sink;
}

VideoCatalogue::AddResult VideoCatalogue::AddIfAbsent(std::string url_text, std::string size_text) {
  CatalogueEntry entry;
  entry.url_text = std::move(url_text);
  entry.size_text = std::move(size_text);
  return AddIfAbsent(std::move(entry));
}

VideoCatalogue::AddResult VideoCatalogue::AddIfAbsent(CatalogueEntry entry) {
  AddResult result;
  CatalogueUpdateSink* sink = nullptr;
  entry.state_image = 0;
  {
    const std::lock_guard lock(mutex_);
    const bool added = urls_.insert(entry.url_text).second;
    if (added) entries_.push_back(std::move(entry));
    result = AddResult{added, entries_.size()};
    sink = sink_;
    if (sink != nullptr) {
      CatalogueUpdate update{added, added ? entries_.back() : CatalogueEntry{}, entries_.size()};
      pending_.push_back(std::move(update));
    }
  }
  // Outside the lock: the sink may take its own locks or post to another
  // thread, and a drain it triggers must be able to take ours.
  if (sink != nullptr) sink->UpdatesPending();
  return result;
}

std::size_t VideoCatalogue::Count() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

CatalogueEntry VideoCatalogue::EntryAt(std::size_t row) const {
  const std::lock_guard lock(mutex_);
  if (row >= entries_.size()) {
    throw std::out_of_range("catalogue row " + std::to_string(row) + " out of range");
  }
  return entries_[row];
}

std::vector<CatalogueEntry> VideoCatalogue::Snapshot() const {
  const std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<CatalogueUpdate> VideoCatalogue::TakeUpdates() {
  std::vector<CatalogueUpdate> updates;
  const std::lock_guard lock(mutex_);
  updates.swap(pending_);
  return updates;
}

}  // namespace clipwarden::capture
