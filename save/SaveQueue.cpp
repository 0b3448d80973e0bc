/*
 * Runs saves on worker threads that take entries from the front of one queue. Queue appends an
 * entry and, for kWhileSaving, starts a worker if too few are live; Work takes it, runs MediaSaver
 * and reports through `ended`. The mutex guards the queue, the worker list, the names taken and
 * the stop flag, and it is released before any callback or join, as a worker needs it to finish.
 */
#include "save/SaveQueue.h"

#include <algorithm>
#include <utility>

#include "save/MediaSaver.h"

namespace clipwarden::save {

SaveQueue::SaveQueue(Setup setup) : setup_(std::move(setup)) {
  if (setup_.life != ThreadLife::kWhileOpen) return;
  const std::lock_guard lock(mutex_);
  for (int i = 0; i < setup_.threads; ++i) StartWorker();
}

SaveQueue::~SaveQueue() { Stop(); }

void SaveQueue::Add(SaveJob job) {
  // The route is asked for before `job` is moved from, and outside the lock, as `route_for` is the
  // owner's code.
  SaveRoute route = setup_.route_for(job.url);
  Queue(std::move(job), std::move(route));
}

std::filesystem::path SaveQueue::AddToFolder(const std::filesystem::path& folder, std::string url,
                                             std::string_view media_type, MediaForm form,
                                             std::shared_ptr<const base::RequestHeaders> request,
                                             Quality quality) {
  SaveRoute route = setup_.route_for(url);
  const std::string name = SuggestedFileName(url, media_type, form);
  std::filesystem::path destination;
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return {};
    // The name stays in `taken_` even if the save is cancelled or fails, so this queue does not
    // give it out again.
    destination = FreePath(folder, name, taken_);
  }
  Queue(SaveJob{std::move(url), destination, std::move(request), std::move(quality)},
        std::move(route));
  return destination;
}

void SaveQueue::Queue(SaveJob job, SaveRoute route) {
  // Workers that have ended are joined before the lock is taken; this may wait for one still
  // inside its last `ended` call.
  std::list<Worker> ended = TakeEnded();
  for (Worker& worker : ended) worker.thread.join();
  const std::lock_guard lock(mutex_);
  if (stopping_) return;
  waiting_.push_back(
      Entry{std::move(job), std::move(route), std::make_shared<std::atomic<bool>>(false)});
  if (setup_.life == ThreadLife::kWhileSaving) {
    // A worker marks itself ended under this same lock, and only when it will take nothing more,
    // so one counted as live here is sure to look at the queue again.
    const auto live = std::count_if(workers_.begin(), workers_.end(),
                                    [](const Worker& worker) { return !worker.ended; });
    if (live < setup_.threads) StartWorker();
  }
  wake_.notify_one();
}

void SaveQueue::CancelAll() {
  const std::lock_guard lock(mutex_);
  // Waiting entries stay queued with their flag set; a worker still takes each one and reports its
  // end.
  for (const Entry& entry : waiting_) *entry.cancel = true;
  for (const Worker& worker : workers_) {
    if (worker.running) *worker.running = true;
  }
}

void SaveQueue::Cancel(const std::filesystem::path& destination) {
  std::deque<Entry> dropped;
  {
    const std::lock_guard lock(mutex_);
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->job.destination == destination) {
        dropped.push_back(std::move(*it));
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
    for (const Worker& worker : workers_) {
      // `destination` keeps its value after a save, so `running` must be tested first to tell
      // whether it is current.
      if (worker.running && worker.destination == destination) *worker.running = true;
    }
  }
  for (const Entry& entry : dropped) setup_.ended(entry.job, SaveOutcome::Cancelled());
}

void SaveQueue::JoinEnded() {
  std::list<Worker> ended = TakeEnded();
  for (Worker& worker : ended) worker.thread.join();
}

void SaveQueue::Stop() {
  std::deque<Entry> dropped;
  std::list<Worker> workers;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const Worker& worker : workers_) {
      if (worker.running) *worker.running = true;
    }
    // Emptying the queue under the lock leaves each entry with one owner, so no worker can also
    // take and report it.
    dropped.swap(waiting_);
    workers.splice(workers.end(), workers_);
    wake_.notify_all();
  }
  for (const Entry& entry : dropped) setup_.ended(entry.job, SaveOutcome::Cancelled());
  for (Worker& worker : workers) worker.thread.join();
}

// Called under the lock.
void SaveQueue::StartWorker() {
  // The worker keeps this reference for its whole life. List elements do not move, and splicing
  // them into another list leaves the reference valid.
  Worker& worker = workers_.emplace_back();
  worker.thread = std::thread([this, &worker] { Work(worker); });
}

std::list<SaveQueue::Worker> SaveQueue::TakeEnded() {
  std::list<Worker> ended;
  const std::lock_guard lock(mutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    const auto next = std::next(it);
    if (it->ended) ended.splice(ended.end(), workers_, it);
    it = next;
  }
  return ended;
}

void SaveQueue::Work(Worker& worker) {
  const bool standing = setup_.life == ThreadLife::kWhileOpen;
  for (;;) {
    Entry entry;
    {
      std::unique_lock lock(mutex_);
      if (standing) wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      // The queue can be empty here without a stop, when Cancel removed the entry or another
      // worker took it first.
      if (stopping_ || waiting_.empty()) {
        worker.ended = true;
        return;
      }
      entry = std::move(waiting_.front());
      waiting_.pop_front();
      // Set under the lock that removed the entry, so a cancel finds the save either waiting or
      // running, never in between.
      worker.running = entry.cancel;
      worker.destination = entry.job.destination;
    }
    ProgressCallback progress;
    if (setup_.progressed) {
      progress = [this, &entry](const SaveProgress& now) { setup_.progressed(entry.job, now); };
    }
    const SaveOutcome outcome = MediaSaver(entry.route, entry.job.quality, setup_.connections)
                                    .Save(entry.job.url, entry.job.destination, progress,
                                          *entry.cancel, entry.job.request.get());
    bool leaving = false;
    {
      const std::lock_guard lock(mutex_);
      worker.running.reset();
      // A thread of kWhileSaving with nothing left ends before its last
      // report, so that the owner, told of the end, can join it at once.
      leaving = !standing && (stopping_ || waiting_.empty());
      if (leaving) worker.ended = true;
    }
    setup_.ended(entry.job, outcome);
    if (leaving) return;
  }
}

}  // namespace clipwarden::save
