/*
 * Checks the list of found videos and the queue of updates that lets a display follow it.
 * AddIfAbsent appends a row unless the same URL bytes are already listed, and with a sink set it
 * also queues an update and then calls the sink. TakeUpdates hands over the queue and empties it,
 * while Snapshot and EntryAt read the rows themselves. The sink has to be set before the first
 * addition that should be reported. The last test runs these calls from several threads and
 * rebuilds the rows from the updates alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/VideoCatalogue.h"

namespace clipwarden::capture {
namespace {

// The counter is atomic because UpdatesPending runs on whichever thread made the addition, and the
// concurrent test has eight of them.
class CountingSink : public CatalogueUpdateSink {
 public:
  void UpdatesPending() override { ++calls; }
  std::atomic<int> calls = 0;
};

TEST(VideoCatalogueTest, AddIfAbsent_ComparesUrlBytesExactlyAndKeepsFirstSize) {
  struct Step {
    const char* url;
    const char* size;
    bool added;
    std::size_t count;
  };
  // The steps build on one another, as they share one catalogue: `count` is the number of rows
  // after the step, and the last step repeats the URL of the third.
  const Step steps[] = {
      {"http://videohost:80/v.flv\r\n", "1KB", true, 1},
      {"http://videohost:80/v.flv\r\n", "2KB", false, 1},  // same bytes, other size
      {"http://videohost:80/v.flv", "3KB", true, 2},       // without the line end
      {"http://VideoHost:80/v.flv\r\n", "4KB", true, 3},   // letter case counts
      {"http://videohost:80/v.flv\r\n ", "5KB", true, 4},  // trailing blank counts
      {"http://videohost:80/v.flv", "6KB", false, 4},
  };
  VideoCatalogue catalogue;
  for (const Step& step : steps) {
    const VideoCatalogue::AddResult result = catalogue.AddIfAbsent(step.url, step.size);
    EXPECT_EQ(result.added, step.added) << step.url << " " << step.size;
    EXPECT_EQ(result.count, step.count) << step.url << " " << step.size;
  }

  const std::vector<CatalogueEntry> entries = catalogue.Snapshot();
  // Has to stop the test on a mismatch, as the loop below indexes a four-element array by row.
  ASSERT_EQ(entries.size(), 4u);
  // "2KB" and "6KB" are missing because a repeat does not replace the size stored first.
  const char* expected_sizes[] = {"1KB", "3KB", "4KB", "5KB"};
  for (std::size_t row = 0; row < entries.size(); ++row) {
    EXPECT_EQ(entries[row].size_text, expected_sizes[row]) << row;
    EXPECT_EQ(entries[row].state_image, 0);
    // EntryAt and Snapshot have to number the rows alike, in the order of addition.
    EXPECT_EQ(catalogue.EntryAt(row).url_text, entries[row].url_text);
  }
  EXPECT_EQ(catalogue.Count(), 4u);
}

TEST(VideoCatalogueTest, EntryAt_OutsideRowsThrows) {
  VideoCatalogue catalogue;
  EXPECT_THROW(catalogue.EntryAt(0), std::out_of_range);
  catalogue.AddIfAbsent("http://h:80/a.flv\r\n", "1Bytes");
  EXPECT_NO_THROW(catalogue.EntryAt(0));
  // Rows count from zero, so with one entry index 1 is already the first one outside.
  EXPECT_THROW(catalogue.EntryAt(1), std::out_of_range);
}

TEST(VideoCatalogueTest, Snapshot_IsACopyUnaffectedByLaterAdditions) {
  VideoCatalogue catalogue;
  catalogue.AddIfAbsent("http://h:80/a.flv\r\n", "1Bytes");
  const std::vector<CatalogueEntry> before = catalogue.Snapshot();
  catalogue.AddIfAbsent("http://h:80/b.flv\r\n", "2Bytes");
  EXPECT_EQ(before.size(), 1u);
  EXPECT_EQ(catalogue.Snapshot().size(), 2u);
}

TEST(VideoCatalogueTest, Updates_QueuedInCallOrderIncludingRepeats) {
  VideoCatalogue catalogue;
  CountingSink sink;
  catalogue.SetUpdateSink(&sink);
  catalogue.AddIfAbsent("http://h:80/a.flv\r\n", "1Bytes");
  catalogue.AddIfAbsent("http://h:80/a.flv\r\n", "9Bytes");
  catalogue.AddIfAbsent("http://h:80/b.flv\r\n", "2Bytes");
  // The sink is called for the repeat as well, so the number of calls equals the number of
  // additions tried, not the number of rows.
  EXPECT_EQ(sink.calls, 3);

  const std::vector<CatalogueUpdate> updates = catalogue.TakeUpdates();
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_TRUE(updates[0].appended);
  EXPECT_EQ(updates[0].entry.url_text, "http://h:80/a.flv\r\n");
  EXPECT_EQ(updates[0].entry.size_text, "1Bytes");
  EXPECT_EQ(updates[0].count, 1u);
  // A repeat refreshes the count on screen but appends nothing.
  EXPECT_FALSE(updates[1].appended);
  EXPECT_EQ(updates[1].count, 1u);
  EXPECT_TRUE(updates[2].appended);
  EXPECT_EQ(updates[2].entry.url_text, "http://h:80/b.flv\r\n");
  EXPECT_EQ(updates[2].count, 2u);

  // The first call took the whole queue, so an update is delivered once only.
  EXPECT_TRUE(catalogue.TakeUpdates().empty());
}

// With no sink set nothing would drain the queue, so the addition reaches the rows but leaves no
// update behind.
TEST(VideoCatalogueTest, Updates_NotQueuedWithoutSink) {
  VideoCatalogue catalogue;
  catalogue.AddIfAbsent("http://h:80/a.flv\r\n", "1Bytes");
  EXPECT_TRUE(catalogue.TakeUpdates().empty());
  EXPECT_EQ(catalogue.Count(), 1u);
}

// The sink may reach the catalogue from another thread right away (a GUI
// thread draining): the lock must be free when UpdatesPending runs.
class CrossThreadDrainingSink : public CatalogueUpdateSink {
 public:
  explicit CrossThreadDrainingSink(VideoCatalogue& catalogue) : catalogue_(catalogue) {}
  void UpdatesPending() override {
    // The async policy forces a second thread. With a deferred task wait_for would never report
    // ready, and a call on this thread would not show whether another one can get the lock.
    auto drained = std::async(std::launch::async, [this] { return catalogue_.TakeUpdates(); });
    lock_was_free = drained.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    taken = drained.get();  // when the lock was held, completes once AddIfAbsent returns
  }
  bool lock_was_free = false;
  std::vector<CatalogueUpdate> taken;

 private:
  VideoCatalogue& catalogue_;
};

TEST(VideoCatalogueTest, Updates_SinkIsCalledWithTheLockReleased) {
  VideoCatalogue catalogue;
  CrossThreadDrainingSink sink(catalogue);
  catalogue.SetUpdateSink(&sink);
  catalogue.AddIfAbsent("http://h:80/a.flv\r\n", "1Bytes");
  // The sink ran inside AddIfAbsent on this thread, so its plain fields are already set and need
  // no lock.
  EXPECT_TRUE(sink.lock_was_free);
  ASSERT_EQ(sink.taken.size(), 1u);
  EXPECT_EQ(sink.taken[0].count, 1u);
}

// Eight workers add the same URLs at once, each in its own order, while a
// "GUI" thread drains updates as they come.
TEST(VideoCatalogueTest, ConcurrentAdds_ListEachUrlOnceAndUpdatesFollowCatalogueOrder) {
  constexpr int kThreads = 8;
  constexpr int kUrls = 300;
  VideoCatalogue catalogue;
  CountingSink sink;
  catalogue.SetUpdateSink(&sink);

  // One list per worker, written by that worker alone and read after the joins, so it needs no
  // lock.
  std::vector<std::vector<int>> added_by(kThreads);
  // The extra place is for the main thread, so that draining and adding begin together.
  std::latch start(kThreads + 1);
  std::atomic<int> running = kThreads;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    // The worker number is captured by value because the loop changes `t` while the threads run.
    workers.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kUrls; ++i) {
        // Shifts the start by 300 / 8 = 37 URLs per worker: worker 1 begins at 37 and, at i = 299,
        // ends at 336 % 300 = 36. Each worker still visits all 300 URLs once, but they meet on the
        // same ones at different moments.
        const int url = (i + t * (kUrls / kThreads)) % kUrls;
        // The worker's number serves as the size text, which later shows whose addition was kept.
        const auto result = catalogue.AddIfAbsent("http://h:80/" + std::to_string(url) + ".flv\r\n",
                                                  std::to_string(t));
        EXPECT_GE(result.count, 1u);
        EXPECT_LE(result.count, static_cast<std::size_t>(kUrls));
        if (result.added) added_by[static_cast<std::size_t>(t)].push_back(url);
      }
      // Comes after the worker's last addition, so zero means that no more updates will be queued.
      --running;
    });
  }
  std::vector<CatalogueUpdate> drained;
  start.arrive_and_wait();
  while (running > 0) {
    for (CatalogueUpdate& update : catalogue.TakeUpdates()) drained.push_back(std::move(update));
    std::this_thread::yield();
  }
  for (std::thread& worker : workers) worker.join();
  // Picks up what was queued between the last pass of the loop and the end of the workers. With a
  // single thread draining, `drained` keeps the queue's order.
  for (CatalogueUpdate& update : catalogue.TakeUpdates()) drained.push_back(std::move(update));

  const std::vector<CatalogueEntry> entries = catalogue.Snapshot();
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kUrls));
  std::set<std::string> distinct;
  for (const CatalogueEntry& entry : entries) distinct.insert(entry.url_text);
  EXPECT_EQ(distinct.size(), entries.size());

  // Whoever appended a URL gave it its size text.
  std::size_t total_added = 0;
  for (int t = 0; t < kThreads; ++t) {
    total_added += added_by[static_cast<std::size_t>(t)].size();
    for (const int url : added_by[static_cast<std::size_t>(t)]) {
      for (const CatalogueEntry& entry : entries) {
        if (entry.url_text == "http://h:80/" + std::to_string(url) + ".flv\r\n") {
          EXPECT_EQ(entry.size_text, std::to_string(t));
        }
      }
    }
  }
  // Equality means that no URL was reported as added to two workers, and none to nobody.
  EXPECT_EQ(total_added, static_cast<std::size_t>(kUrls));

  // Applying the updates in order rebuilds the catalogue row by row, and each
  // count is exactly the number of rows appended so far.
  ASSERT_EQ(drained.size(), static_cast<std::size_t>(kThreads * kUrls));
  // Repeats are reported too, so 8 * 300 = 2400 calls are expected for 300 rows.
  EXPECT_EQ(sink.calls, kThreads * kUrls);
  std::size_t rows = 0;
  for (const CatalogueUpdate& update : drained) {
    if (update.appended) {
      ASSERT_LT(rows, entries.size());
      EXPECT_EQ(update.entry.url_text, entries[rows].url_text) << rows;
      EXPECT_EQ(update.entry.size_text, entries[rows].size_text) << rows;
      ++rows;
    }
    // Holds for repeats as well: one queued after the first row and before the second carries 1.
    // This needs the append and the queueing to happen as one step; otherwise two workers could
    // queue their updates in the opposite order to their rows.
    ASSERT_EQ(update.count, rows);
  }
  EXPECT_EQ(rows, entries.size());
}

}  // namespace
}  // namespace clipwarden::capture
