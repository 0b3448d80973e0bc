#include "capture/VideoCatalogue.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace clipwarden::capture {

VideoCatalogue::Subscription* VideoCatalogue::Find(const CatalogueUpdateSink& sink) {
  const auto found = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                                  [&sink](const Subscription& s) { return s.sink == &sink; });
  return found == subscriptions_.end() ? nullptr : &*found;
}

void VideoCatalogue::Subscribe(CatalogueUpdateSink& sink) {
  const std::lock_guard lock(mutex_);
  if (Find(sink) == nullptr) subscriptions_.push_back(Subscription{&sink, {}});
}

void VideoCatalogue::Unsubscribe(CatalogueUpdateSink& sink) {
  std::unique_lock lock(mutex_);
  std::erase_if(subscriptions_, [&sink](const Subscription& s) { return s.sink == &sink; });
  if (single_sink_ == &sink) single_sink_ = nullptr;
  told_.wait(lock, [this] { return telling_ == 0; });
}

void VideoCatalogue::SetUpdateSink(CatalogueUpdateSink* sink) {
  if (single_sink_ != nullptr) Unsubscribe(*single_sink_);
  if (sink == nullptr) return;
  Subscribe(*sink);
  const std::lock_guard lock(mutex_);
  single_sink_ = sink;
}

VideoCatalogue::AddResult VideoCatalogue::AddIfAbsent(std::string url_text, std::string size_text) {
  CatalogueEntry entry;
  entry.url_text = std::move(url_text);
  entry.size_text = std::move(size_text);
  return AddIfAbsent(std::move(entry));
}

VideoCatalogue::AddResult VideoCatalogue::AddIfAbsent(CatalogueEntry entry) {
  AddResult result;
  std::vector<CatalogueUpdateSink*> to_tell;
  entry.state_image = 0;
  {
    const std::lock_guard lock(mutex_);
    const bool added = urls_.insert(entry.url_text).second;
    if (added) entries_.push_back(std::move(entry));
    result = AddResult{added, entries_.size()};
    for (Subscription& subscription : subscriptions_) {
      subscription.pending.push_back(
          CatalogueUpdate{added, added ? entries_.back() : CatalogueEntry{}, entries_.size()});
      to_tell.push_back(subscription.sink);
    }
    if (!to_tell.empty()) ++telling_;
  }
  if (to_tell.empty()) return result;
  // Outside the lock: a subscriber may take its own locks or post to another
  // thread, and a drain it triggers must be able to take ours.
  for (CatalogueUpdateSink* sink : to_tell) sink->UpdatesPending();
  {
    const std::lock_guard lock(mutex_);
    --telling_;
  }
  told_.notify_all();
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

std::vector<CatalogueUpdate> VideoCatalogue::TakeUpdates(const CatalogueUpdateSink& sink) {
  std::vector<CatalogueUpdate> updates;
  const std::lock_guard lock(mutex_);
  if (Subscription* subscription = Find(sink)) updates.swap(subscription->pending);
  return updates;
}

std::vector<CatalogueUpdate> VideoCatalogue::TakeUpdates() {
  std::vector<CatalogueUpdate> updates;
  const std::lock_guard lock(mutex_);
  if (single_sink_ == nullptr) return updates;
  if (Subscription* subscription = Find(*single_sink_)) updates.swap(subscription->pending);
  return updates;
}

}  // namespace clipwarden::capture
