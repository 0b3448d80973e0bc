// The browser companion as a source of the capture: the real host program
// relays reports, as the extension sends them, to an engine that owns the
// companion's socket in a private runtime folder.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "browser/NativeFrame.h"
#include "browser/tests/CompanionFixtures.h"
#include "capture/BrowserSource.h"
#include "capture/CaptureEngine.h"
#include "testsupport/LoopbackOrigin.h"
#include "testsupport/SocketClient.h"

namespace clipwarden::capture {
namespace {

using namespace std::chrono_literals;
using browser::EncodeFrame;
using browser::testing::ReportBody;

constexpr char kCookie[] = "session=s3cr3t-cookie-value";

// Waits, at most 10 s, until the catalogue holds `count` entries.
bool WaitForEntries(const VideoCatalogue& catalogue, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (catalogue.Count() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class BrowserSourceTest : public testing::Test {
 protected:
  void Start(bool list_all_media) {
    CaptureOptions options;
    options.port = 0;
    options.list_all_media = list_all_media;
    options.browser_companion = true;
    options.companion_runtime_dir = user_.runtime.Path();
    engine_ = std::make_unique<CaptureEngine>(std::move(options));
    ASSERT_TRUE(engine_->Browser()->Listening()) << engine_->Browser()->StateText();
  }
  void TearDown() override {
    if (engine_) engine_->Server().SetActive(false);
  }

  browser::testing::HostRun RunHost(const std::string& frames) {
    return browser::testing::RunHost({}, frames, user_.Environment());
  }

  browser::testing::PrivateUser user_;
  std::unique_ptr<CaptureEngine> engine_;
};

TEST_F(BrowserSourceTest, ReportsBecomeEntriesOfTheBrowserSourceWithTheirRequest) {
  Start(true);
  const std::string frames =
      EncodeFrame(ReportBody("https://cdn.test/v/clip.mp4?sig=1",
                             R"(,"cookie":")" + std::string(kCookie) + R"(")")) +
      // The rule decides: an HTML page is not listed, a 404 is no media.
      EncodeFrame(R"({"type":"report","url":"https://cdn.test/page","method":"GET",)"
                  R"("status":200,"content_type":"text/html","time":1700000000000})") +
      EncodeFrame(R"({"type":"report","url":"https://cdn.test/gone.mp4","method":"GET",)"
                  R"("status":404,"content_type":"video/mp4","time":1700000000000})") +
      EncodeFrame(R"({"type":"report","url":"https://cdn.test/hls/index.m3u8","method":"GET",)"
                  R"("status":200,"content_type":"application/vnd.apple.mpegurl","size":300,)"
                  R"("time":1700000000000})");
  const browser::testing::HostRun run = RunHost(frames);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(WaitForEntries(engine_->Catalogue(), 2));
  std::this_thread::sleep_for(100ms);  // a third entry, wrongly listed, would show by now

  const std::vector<CatalogueEntry> entries = engine_->Catalogue().Snapshot();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].url_text, "https://cdn.test:443/v/clip.mp4?sig=1\r\n");
  EXPECT_EQ(entries[0].source, EntrySource::kBrowser);
  EXPECT_EQ(entries[0].kind, MediaKind::kMediaFile);
  EXPECT_EQ(entries[0].size_text, "100Bytes");
  EXPECT_EQ(entries[0].status, 200);
  ASSERT_TRUE(entries[0].request);
  EXPECT_EQ(entries[0].request->cookie, kCookie);
  EXPECT_EQ(entries[0].request->referer, "https://site.test/");
  EXPECT_EQ(entries[0].request->page_url, "https://site.test/watch");
  EXPECT_EQ(entries[1].url_text, "https://cdn.test:443/hls/index.m3u8\r\n");
  EXPECT_EQ(entries[1].kind, MediaKind::kPlaylist);
  EXPECT_EQ(entries[1].size_text, "Unknown");

  // The cookie is in memory only: in no output of the host, in no file.
  EXPECT_EQ(run.out.find(kCookie), std::string::npos);
  EXPECT_EQ(run.err.find(kCookie), std::string::npos);
  EXPECT_FALSE(browser::testing::AnyFileHolds(user_.runtime.Path(), kCookie));
  EXPECT_FALSE(browser::testing::AnyFileHolds(user_.home.Path(), kCookie));
}

TEST_F(BrowserSourceTest, AUrlTheProxyListedIsListedOnceWhenTheBrowserReportsIt) {
  Start(false);
  engine_->Server().SetActive(true);
  testsupport::LoopbackOrigin origin(testsupport::LoopbackOrigin::Replying(
      "HTTP/1.0 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 1536\r\n\r\n"));
  const std::string url = "http://127.0.0.1:" + std::to_string(origin.Port()) + "/v.flv";
  testsupport::SocketClient client(engine_->ListeningPort());
  client.Send("GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  client.ReadUntilClose();
  ASSERT_EQ(engine_->Catalogue().Count(), 1u);

  // The browser names the same URL without the default port of its own
  // scheme; a different FLV over HTTPS is a second entry.
  const std::string flv = R"(","method":"GET","status":200,"content_type":"video/x-flv",)"
                          R"("time":1700000000000})";
  const browser::testing::HostRun run =
      RunHost(EncodeFrame(R"({"type":"report","url":")" + url + flv) +
              EncodeFrame(R"({"type":"report","url":"https://cdn.test/a.flv)" + flv));
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(WaitForEntries(engine_->Catalogue(), 2));
  const std::vector<CatalogueEntry> entries = engine_->Catalogue().Snapshot();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].url_text, url + "\r\n");
  EXPECT_EQ(entries[0].source, EntrySource::kProxy);
  EXPECT_EQ(entries[1].url_text, "https://cdn.test:443/a.flv\r\n");
  EXPECT_EQ(entries[1].source, EntrySource::kBrowser);
}

TEST(BrowserSourceSighting, TheDefaultPortIsWrittenAndAUrlThatIsNoneIsDropped) {
  browser::CompanionReport report;
  report.url = "http://VideoHost/a/v.flv?x=1#t=5";
  report.method = "GET";
  report.status = 206;
  report.size = 5000;
  const std::optional<Sighting> sighting = SightingOf(report);
  ASSERT_TRUE(sighting);
  EXPECT_EQ(EntryUrlOf(sighting->scheme, sighting->host, sighting->port, sighting->target),
            "http://VideoHost:80/a/v.flv?x=1\r\n");
  EXPECT_EQ(sighting->content_length, "5000");
  EXPECT_EQ(sighting->status, 206);
  report.url = "ftp://h/v.flv";
  EXPECT_FALSE(SightingOf(report));
}

}  // namespace
}  // namespace clipwarden::capture
