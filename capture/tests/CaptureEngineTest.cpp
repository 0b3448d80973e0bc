// The capture unit as both programs make it: a real proxy on loopback in
// front of an origin the test starts, a second source offering sightings,
// and several subscribers of one catalogue.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/CaptureEngine.h"
#include "testsupport/LoopbackOrigin.h"
#include "testsupport/SocketClient.h"

namespace clipwarden::capture {
namespace {

using namespace std::chrono_literals;

// Counts its calls; a test drains its queue itself.
class CountingSink : public CatalogueUpdateSink {
 public:
  void UpdatesPending() override { ++calls; }
  std::atomic<int> calls = 0;
};

constexpr char kFlvResponse[] =
    "HTTP/1.0 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 1536\r\n\r\n";

// An engine listening on a free loopback port, stopped at the end.
class CaptureEngineTest : public testing::Test {
 protected:
  void Start(CaptureOptions options = {}) {
    options.port = 0;
    engine_ = std::make_unique<CaptureEngine>(std::move(options));
    engine_->Catalogue().Subscribe(first_);
    engine_->Catalogue().Subscribe(second_);
    engine_->Server().SetActive(true);
  }
  void TearDown() override {
    if (engine_) engine_->Server().SetActive(false);
  }

  // A GET through the proxy, read to the end as a browser would.
  std::string GetThroughProxy(const std::string& url) {
    testsupport::SocketClient client(engine_->ListeningPort());
    client.Send("GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return client.ReadUntilClose();
  }

  static Sighting BrowserSighting(std::string scheme, std::uint16_t port, std::string target) {
    Sighting sighting;
    sighting.source = EntrySource::kBrowser;
    sighting.scheme = std::move(scheme);
    sighting.host = "127.0.0.1";
    sighting.port = port;
    sighting.target = std::move(target);
    sighting.method = "GET";
    sighting.status = 200;
    sighting.content_type = "video/x-flv";
    sighting.content_length = "99";
    return sighting;
  }

  CountingSink first_;
  CountingSink second_;
  std::unique_ptr<CaptureEngine> engine_;
};

TEST_F(CaptureEngineTest, TheSameUrlFromTheProxyAndTheBrowserIsOneEntry) {
  Start();
  testsupport::LoopbackOrigin origin(testsupport::LoopbackOrigin::Replying(kFlvResponse));
  const std::string port = std::to_string(origin.Port());

  EXPECT_NE(GetThroughProxy("http://127.0.0.1:" + port + "/v.flv").find("200 OK"),
            std::string::npos);
  // The browser reports the URL the proxy relayed, and one over HTTPS.
  EXPECT_FALSE(engine_->Offer(BrowserSighting("http", origin.Port(), "/v.flv")));
  EXPECT_TRUE(engine_->Offer(BrowserSighting("https", 443, "/v.flv")));

  const std::vector<CatalogueEntry> entries = engine_->Catalogue().Snapshot();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].url_text, "http://127.0.0.1:" + port + "/v.flv\r\n");
  EXPECT_EQ(entries[0].source, EntrySource::kProxy);
  EXPECT_EQ(entries[0].size_text, "1.5KB") << "the first sighting's size stays";
  EXPECT_EQ(entries[0].status, 200);
  EXPECT_EQ(entries[1].url_text, "https://127.0.0.1:443/v.flv\r\n");
  EXPECT_EQ(entries[1].source, EntrySource::kBrowser);
  EXPECT_EQ(entries[1].size_text, "99Bytes");
}

TEST_F(CaptureEngineTest, EverySubscriberGetsEveryUpdateInCatalogueOrder) {
  Start();
  testsupport::LoopbackOrigin origin(testsupport::LoopbackOrigin::Replying(kFlvResponse));
  const std::string base = "http://127.0.0.1:" + std::to_string(origin.Port());

  // Proxy workers and a browser source's thread add at once.
  std::vector<std::thread> sources;
  for (int i = 0; i < 8; ++i) {
    sources.emplace_back([&, i] { GetThroughProxy(base + "/p" + std::to_string(i) + ".flv"); });
    sources.emplace_back(
        [&, i] { engine_->Offer(BrowserSighting("https", 443, "/b" + std::to_string(i % 4))); });
  }
  for (std::thread& source : sources) source.join();

  VideoCatalogue& catalogue = engine_->Catalogue();
  const std::vector<CatalogueEntry> entries = catalogue.Snapshot();
  ASSERT_EQ(entries.size(), 12u);
  for (const CountingSink* sink : {&first_, &second_}) {
    const std::vector<CatalogueUpdate> updates = catalogue.TakeUpdates(*sink);
    ASSERT_EQ(updates.size(), 16u);
    std::size_t row = 0;
    for (const CatalogueUpdate& update : updates) {
      if (!update.appended) continue;
      EXPECT_EQ(update.entry.url_text, entries[row].url_text);
      EXPECT_EQ(update.count, ++row);
    }
    EXPECT_EQ(row, entries.size());
    EXPECT_TRUE(catalogue.TakeUpdates(*sink).empty());
  }
  EXPECT_EQ(first_.calls, 16);
  EXPECT_EQ(second_.calls, 16);
}

TEST_F(CaptureEngineTest, AnUnsubscribedSinkIsToldNothingMore) {
  Start();
  engine_->Catalogue().Unsubscribe(second_);
  engine_->Offer(BrowserSighting("https", 443, "/a.flv"));
  EXPECT_EQ(first_.calls, 1);
  EXPECT_EQ(second_.calls, 0);
  EXPECT_TRUE(engine_->Catalogue().TakeUpdates(second_).empty());
  EXPECT_EQ(engine_->Catalogue().TakeUpdates(first_).size(), 1u);
}

// A subscriber that a source is telling right now is not gone until the
// call is over, so it may be destroyed as soon as Unsubscribe returns.
TEST(VideoCatalogueSubscribers, UnsubscribeWaitsForACallUnderWay) {
  struct BlockingSink : CatalogueUpdateSink {
    void UpdatesPending() override {
      entered.set_value();
      std::unique_lock lock(mutex);
      released.wait(lock, [this] { return release; });
    }
    std::promise<void> entered;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
  };
  VideoCatalogue catalogue;
  BlockingSink sink;
  catalogue.Subscribe(sink);
  std::thread source([&] { catalogue.AddIfAbsent("http://h:80/v.flv\r\n", "1KB"); });
  sink.entered.get_future().wait();

  std::atomic<bool> returned = false;
  std::thread leaving([&] {
    catalogue.Unsubscribe(sink);
    returned = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned) << "Unsubscribe returned while its sink was being told";
  {
    const std::lock_guard lock(sink.mutex);
    sink.release = true;
  }
  sink.released.notify_all();
  source.join();
  leaving.join();
  EXPECT_TRUE(returned);
}

TEST_F(CaptureEngineTest, IsMadeFromItsOptions) {
  CaptureOptions options;
  options.list_all_media = true;
  options.decimal_separator = ",";
  options.parent = proxy::ParentProxy{"127.0.0.2", 3128, {"localhost"}};
  Start(std::move(options));
  EXPECT_TRUE(engine_->ListsAllMedia());
  EXPECT_EQ(engine_->Server().Parent.Address(), "127.0.0.2:3128");
  EXPECT_EQ(engine_->Server().DefaultTransferMode, proxy::TIdHTTPProxyTransferMode::tmStreaming);
  Sighting mp4 = BrowserSighting("https", 443, "/clip.mp4");
  mp4.content_type = "video/mp4";
  mp4.content_length = "1536";
  ASSERT_TRUE(engine_->Offer(mp4));
  EXPECT_EQ(engine_->Catalogue().EntryAt(0).size_text, "1,5KB");
  EXPECT_EQ(engine_->Catalogue().EntryAt(0).kind, MediaKind::kMediaFile);

  const CaptureEngine flv_only{CaptureOptions{}};
  EXPECT_FALSE(flv_only.ListsAllMedia());
  EXPECT_EQ(flv_only.ListeningPort(), proxy::kDefaultProxyPort);
}

}  // namespace
}  // namespace clipwarden::capture
