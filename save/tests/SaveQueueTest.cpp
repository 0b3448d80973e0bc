// Saves queued from an origin on loopback that holds each answer until the
// test lets it go, so that what runs, what waits and what a stop does are
// seen while the saves are under way.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "save/SaveQueue.h"
#include "testsupport/LoopbackOrigin.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/TempDir.h"

namespace clipwarden::save {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::LoopbackOrigin;

// As an array, its sizeof counts the closing NUL, hence the "- 1" where the length of the body is
// sent.
constexpr char kBody[] = "four";

// Answers every request with a small file once Release() is called; until
// then it holds the connection open, and lets go when the client closes.
class HeldOrigin {
 public:
  HeldOrigin() : server_([this](int fd) { Serve(fd); }) {}
  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(server_.Port()) + "/" + name;
  }
  // There is no way back to holding: requests that arrive after this are answered at once, and
  // those already held notice within one 20 ms poll.
  void Release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
  }
  bool WaitForRequests(std::size_t count) const { return server_.WaitForRequests(count); }
  std::size_t Requests() const { return server_.Requests().size(); }

 private:
  // Handles one connection from request to answer: read the head, record it, hold, then send.
  // Returning early sends nothing, which is how a cancelled save's connection ends here.
  void Serve(int fd) {
    std::string head;
    char buffer[4096];
    // The head may arrive in several pieces, so it is gathered until the blank line that ends it.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    // Recorded before the hold, so that WaitForRequests can return while the saves are still
    // unanswered. The tests rely on this to know that a save is running.
    server_.Record(head.substr(0, head.find("\r\n")));
    for (;;) {
      {
        // Locked for the check alone; held across the poll, the mutex would make Release() wait
        // for it.
        const std::lock_guard lock(mutex_);
        if (released_) break;
      }
      pollfd watch{fd, POLLIN, 0};
      // Readable while held means the client closed (a cancel) or the
      // origin is shutting down.
      if (::poll(&watch, 1, 20) != 0) return;
    }
    const std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " +
                               std::to_string(sizeof kBody - 1) + "\r\n\r\n" + kBody;
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
  }

  std::mutex mutex_;
  bool released_ = false;
  // Declared last, so it is built after the mutex and flag that Serve uses, and destroyed before
  // them.
  LoopbackOrigin server_;
};

// Every end the queue reports, in order.
class Ends {
 public:
  // The callback keeps a pointer to this object, so an Ends must outlive its queue. The tests
  // declare it before the queue for that reason.
  SaveQueue::Ended Callback() {
    return [this](const SaveJob& job, const SaveOutcome& outcome) {
      const std::lock_guard lock(mutex_);
      ends_.push_back({job, outcome.GetKind()});
      changed_.notify_all();
    };
  }
  // The count is checked before any waiting, so ends reported earlier are not missed. False after
  // 30 seconds, which makes a hung save fail the test instead of blocking it.
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return ends_.size() >= count; });
  }
  // Returns a copy, so a test can walk it while saves go on reporting.
  std::vector<std::pair<SaveJob, SaveOutcome::Kind>> Taken() {
    const std::lock_guard lock(mutex_);
    return ends_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<SaveJob, SaveOutcome::Kind>> ends_;
};

SaveQueue::Setup SetupOf(int threads, SaveQueue::ThreadLife life, Ends& ends) {
  return SaveQueue::Setup{
      threads, life, [](const std::string&) { return SaveRoute::Direct(); }, {}, ends.Callback()};
}

std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory is listed in no fixed order. Sorted by byte, "clip (2).mp4" comes before
  // "clip.mp4", since a space is less than a dot.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SaveQueueTest, WhileOpen_RunsAsManyAsItsThreads_AndNamesNeverCollide) {
  const testsupport::TempDir folder;
  HeldOrigin origin;
  Ends ends;
  SaveQueue queue(SetupOf(2, SaveQueue::ThreadLife::kWhileOpen, ends));
  const std::string url = origin.Url("clip.mp4");
  // The origin is still holding, so no save has finished when the three names are given out; they
  // have to differ by what the queue remembers and not by finished files alone.
  EXPECT_EQ(queue.AddToFolder(folder.Path(), url, "video/mp4", MediaForm::kSingleFile),
            folder.Path() / "clip.mp4");
  EXPECT_EQ(queue.AddToFolder(folder.Path(), url, "video/mp4", MediaForm::kSingleFile),
            folder.Path() / "clip (2).mp4");
  EXPECT_EQ(queue.AddToFolder(folder.Path(), url, "video/mp4", MediaForm::kSingleFile),
            folder.Path() / "clip (3).mp4");
  ASSERT_TRUE(origin.WaitForRequests(2));
  // Two run; the third waits for one of them, held by the origin.
  EXPECT_EQ(origin.Requests(), 2u);
  EXPECT_TRUE(ends.Taken().empty());
  origin.Release();
  ASSERT_TRUE(ends.WaitFor(3));
  for (const auto& [job, kind] : ends.Taken()) {
    EXPECT_EQ(kind, SaveOutcome::Kind::kSaved) << job.destination;
    EXPECT_EQ(testsupport::ReadFileBytes(job.destination), kBody);
  }
  EXPECT_EQ(FilesIn(folder.Path()),
            (std::vector<std::string>{"clip (2).mp4", "clip (3).mp4", "clip.mp4"}));
}

// With one thread, "a" runs and "b" waits, so one Stop meets both states. The ends are read
// straight after it with no WaitFor: both must have been reported by the time Stop returns. The
// single request shows that "b" was dropped without being fetched, and a second Stop must add no
// further report.
TEST(SaveQueueTest, Stop_CancelsTheRunning_DropsTheWaiting_AndReportsEachOnce) {
  const testsupport::TempDir folder;
  HeldOrigin origin;
  Ends ends;
  SaveQueue queue(SetupOf(1, SaveQueue::ThreadLife::kWhileOpen, ends));
  queue.AddToFolder(folder.Path(), origin.Url("a.mp4"), "video/mp4", MediaForm::kSingleFile);
  queue.AddToFolder(folder.Path(), origin.Url("b.mp4"), "video/mp4", MediaForm::kSingleFile);
  // Without this wait Stop could come before "a" had reached the origin, and the running case
  // would go untested.
  ASSERT_TRUE(origin.WaitForRequests(1));
  queue.Stop();
  const auto taken = ends.Taken();
  ASSERT_EQ(taken.size(), 2u);
  for (const auto& [job, kind] : taken) EXPECT_EQ(kind, SaveOutcome::Kind::kCancelled);
  EXPECT_TRUE(FilesIn(folder.Path()).empty());
  EXPECT_EQ(origin.Requests(), 1u);
  // Nothing is taken after a stop.
  EXPECT_EQ(queue.AddToFolder(folder.Path(), origin.Url("c.mp4"), "", MediaForm::kSingleFile),
            fs::path());
  queue.Stop();
  EXPECT_EQ(ends.Taken().size(), 2u);
}

TEST(SaveQueueTest, WhileSaving_CancelAllEndsRunningAndWaiting_AndLaterSavesRun) {
  const testsupport::TempDir folder;
  HeldOrigin origin;
  Ends ends;
  SaveQueue queue(SetupOf(1, SaveQueue::ThreadLife::kWhileSaving, ends));
  queue.Add(SaveJob{origin.Url("a.mp4"), folder.Path() / "a.mp4", nullptr});
  queue.Add(SaveJob{origin.Url("b.mp4"), folder.Path() / "b.mp4", nullptr});
  ASSERT_TRUE(origin.WaitForRequests(1));
  queue.CancelAll();
  // Unlike after Stop, the ends have to be waited for here, as a running save may still be winding
  // up when CancelAll returns.
  ASSERT_TRUE(ends.WaitFor(2));
  for (const auto& [job, kind] : ends.Taken()) {
    EXPECT_EQ(kind, SaveOutcome::Kind::kCancelled) << job.destination;
  }
  // Called before the folder is checked and before another save is added, so that the ended
  // threads are done with first.
  queue.JoinEnded();
  EXPECT_TRUE(FilesIn(folder.Path()).empty());

  // Released only now, so the cancelled saves could not have finished by being served; "c" is
  // answered at once.
  origin.Release();
  queue.Add(SaveJob{origin.Url("c.mp4"), folder.Path() / "c.mp4", nullptr});
  ASSERT_TRUE(ends.WaitFor(3));
  EXPECT_EQ(ends.Taken()[2].second, SaveOutcome::Kind::kSaved);
  EXPECT_EQ(FilesIn(folder.Path()), std::vector<std::string>{"c.mp4"});
}

// Four saves on two threads: "a" and "b" run, "c" and "d" wait. Cancelling "d" and then "a" covers
// a waiting and a running save, and the destination path is what picks the save out.
TEST(SaveQueueTest, CancelOfOne_EndsThatSaveAlone_RunningOrWaiting) {
  const testsupport::TempDir folder;
  HeldOrigin origin;
  Ends ends;
  SaveQueue queue(SetupOf(2, SaveQueue::ThreadLife::kWhileSaving, ends));
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4", "d.mp4"}) {
    queue.Add(SaveJob{origin.Url(name), folder.Path() / name, nullptr});
  }
  ASSERT_TRUE(origin.WaitForRequests(2));
  // A waiting save leaves at once, before Cancel returns; a running one
  // ends on its thread.
  queue.Cancel(folder.Path() / "d.mp4");
  ASSERT_EQ(ends.Taken().size(), 1u);
  EXPECT_EQ(ends.Taken()[0].first.destination, folder.Path() / "d.mp4");
  EXPECT_EQ(ends.Taken()[0].second, SaveOutcome::Kind::kCancelled);
  queue.Cancel(folder.Path() / "a.mp4");
  ASSERT_TRUE(ends.WaitFor(2));
  EXPECT_EQ(ends.Taken()[1].first.destination, folder.Path() / "a.mp4");
  EXPECT_EQ(ends.Taken()[1].second, SaveOutcome::Kind::kCancelled);

  // The others go on: c takes a's thread, and both save once released.
  ASSERT_TRUE(origin.WaitForRequests(3));
  // The third request has arrived while "b" is still held, so "c" can only be running on the
  // thread that "a" gave up. Releasing earlier would not show this.
  origin.Release();
  ASSERT_TRUE(ends.WaitFor(4));
  // "b" and "c" may finish in either order, so both entries are checked for success and neither
  // for its name.
  for (std::size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(ends.Taken()[i].second, SaveOutcome::Kind::kSaved)
        << ends.Taken()[i].first.destination;
  }
  EXPECT_EQ(origin.Requests(), 3u) << "the cancelled waiting save was fetched";
  EXPECT_EQ(FilesIn(folder.Path()), (std::vector<std::string>{"b.mp4", "c.mp4"}));
}

}  // namespace
}  // namespace clipwarden::save
