#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/RequestHeaders.h"
#include "save/SaveName.h"
#include "save/SaveOutcome.h"
#include "save/SaveProgress.h"
#include "save/SaveRoute.h"
#include "save/Variants.h"

namespace clipwarden::save {

// One save: the URL of the video and the file it becomes.
struct SaveJob {
  // Any fields left out keep their defaults (no quality asked: the best).
  SaveJob() = default;
  SaveJob(std::string url_in, std::filesystem::path destination_in,
          std::shared_ptr<const base::RequestHeaders> request_in = nullptr, Quality quality_in = {})
      : url(std::move(url_in)),
        destination(std::move(destination_in)),
        request(std::move(request_in)),
        quality(std::move(quality_in)) {}

  std::string url;
  std::filesystem::path destination;
  // What the browser sent for the video (a browser entry's Referer,
  // User-Agent and secrets); none for a video the proxy saw.
  std::shared_ptr<const base::RequestHeaders> request;
  // Which variant of a master playlist or manifest is saved.
  Quality quality;
};

// Saves (MediaSaver) on threads of its own, a few at a time, the rest
// waiting their turn in the order they were added. It owns those threads,
// the queue, each save's cancel flag, the choice of the route (through the
// caller's `route_for`) and the naming of files saved into a folder.
//
// How many threads and how long they live is the owner's choice:
// kWhileSaving starts a thread when a save is added and ends it when no save
// is left to take (the window: one save at a time, no thread while idle);
// kWhileOpen starts them all with the queue and ends them at Stop (the
// capture tool).
//
// Threads: Add, AddToFolder, CancelAll, JoinEnded and Stop are called from
// the owner's thread, never from a callback. `route_for` runs on the thread
// that adds; `progressed` and `ended` run on the saving thread, except that
// Stop reports the saves it drops (as cancelled) on its own thread. `ended`
// is called exactly once per save added before Stop, and may be called on
// two threads at once when more than one thread saves. None of them is
// called under the queue's lock.
class SaveQueue {
 public:
  enum class ThreadLife { kWhileSaving, kWhileOpen };

  using RouteFor = std::function<SaveRoute(const std::string& url)>;
  using Progressed = std::function<void(const SaveJob&, const SaveProgress&)>;
  using Ended = std::function<void(const SaveJob&, const SaveOutcome&)>;

  struct Setup {
    int threads = 1;  // saves at once
    ThreadLife life = ThreadLife::kWhileSaving;
    RouteFor route_for;     // required
    Progressed progressed;  // may be empty
    Ended ended;            // required
    // Segments of a stream fetched at once by each save, 1 to 16.
    int connections = kDefaultConnections;
  };
  static constexpr int kDefaultConnections = 6;

  explicit SaveQueue(Setup setup);
  // Stop().
  ~SaveQueue();
  SaveQueue(const SaveQueue&) = delete;
  SaveQueue& operator=(const SaveQueue&) = delete;

  // Queues `job`; ignored after Stop.
  void Add(SaveJob job);
  // Queues the video at `url` under a name of its own in `folder`
  // (SuggestedFileName, then FreePath: no existing file and no file named
  // for an earlier save of this queue is ever taken). Returns the path, or
  // an empty one after Stop.
  std::filesystem::path AddToFolder(const std::filesystem::path& folder, std::string url,
                                    std::string_view media_type, MediaForm form,
                                    std::shared_ptr<const base::RequestHeaders> request = nullptr,
                                    Quality quality = {});
  // Cancels every save added so far, running or waiting: each ends as
  // cancelled, through `ended`. Saves added afterwards run as usual.
  void CancelAll();
  // Cancels the saves to `destination` alone, the others going on: a
  // waiting one leaves the queue and is reported as cancelled through
  // `ended` on this thread, before Cancel returns; a running one ends as
  // cancelled on its own thread.
  void Cancel(const std::filesystem::path& destination);
  // Joins the threads of kWhileSaving that have no save left; one that is
  // still reporting its last end is waited for.
  void JoinEnded();
  // Cancels the running saves, drops the waiting ones (each reported as
  // cancelled) and returns once every thread has ended. Nothing is saved
  // after it; a second call does nothing.
  void Stop();

 private:
  struct Entry {
    SaveJob job;
    SaveRoute route = SaveRoute::Direct();
    std::shared_ptr<std::atomic<bool>> cancel;
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> running;  // the cancel flag of its save
    std::filesystem::path destination;           // of its save
    bool ended = false;                          // takes no more saves
  };

  void Queue(SaveJob job, SaveRoute route);
  void StartWorker();
  void Work(Worker& worker);
  std::list<Worker> TakeEnded();

  const Setup setup_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Entry> waiting_;
  std::list<Worker> workers_;
  std::set<std::filesystem::path> taken_;
  bool stopping_ = false;
};

}  // namespace clipwarden::save
