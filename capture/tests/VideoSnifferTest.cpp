/*
 * Runs the sniffer on hand-built proxy contexts and checks what reaches the catalogue. The fixture
 * fills a context with a response block and an upstream client, the sniffer is called on it like a
 * function, and the tests then read the rows, the queued updates and the number of sink calls. No
 * network traffic is involved. The sniffer may only read the context, which the first test checks
 * field by field.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "capture/VideoSniffer.h"
#include "proxy/TIdCustomTCPServer.h"
#include "proxy/TIdHTTPProxyServerContext.h"
#include "proxy/TIdTCPConnection.h"

namespace clipwarden::capture {
namespace {

// A plain int is enough, as the sniffer is called on the test's own thread.
class CountingSink : public CatalogueUpdateSink {
 public:
  void UpdatesPending() override { ++calls; }
  int calls = 0;
};

// A server that is never activated: it only gives contexts their owner.
class IdleServer : public proxy::TIdCustomTCPServer {
 protected:
  bool ServeOneLine(proxy::TIdContext& /*context*/) override { return false; }
};

// A context as the relay hands it to OnHTTPResponse: the origin's response
// block in HeaderList and an upstream client naming the origin.
class SnifferHandlerTest : public testing::Test {
 protected:
  // Each test keeps its context inside the test body, so it is gone before the fixture's
  // `server_`, which it was built on.
  std::unique_ptr<proxy::TIdHTTPProxyServerContext> MakeContext(
      const std::string& host, std::uint16_t port, const std::string& target,
      const std::vector<std::string>& response_lines) {
    auto context = std::make_unique<proxy::TIdHTTPProxyServerContext>(
        server_, std::make_unique<proxy::TIdTCPConnection>());
    context->CommandWord = "GET";
    context->RequestTarget = target;
    context->TransferMode = proxy::TIdHTTPProxyTransferMode::tmStreaming;
    context->TransferDirection = proxy::TIdHTTPProxyTransferDirection::tdFromServer;
    for (const std::string& line : response_lines) context->HeaderList.Add(line);
    // Host and port for the listed URL are set here and nowhere else; the header lines passed in
    // carry no Host.
    proxy::TIdTCPClient& upstream = context->CreateUpstreamClient();
    upstream.Host = host;
    upstream.Port = port;
    return context;
  }

  // Updates are queued only while a sink is set, so this has to precede the first sniffed
  // response.
  void SetUp() override { catalogue_.SetUpdateSink(&sink_); }

  IdleServer server_;
  CountingSink sink_;
  VideoCatalogue catalogue_;
};

TEST_F(SnifferHandlerTest, ListsVideoAndLeavesContextUnchanged) {
  // The lower-case header name and the blanks around the type are deliberate input. The size comes
  // from 1152 / 1024 = 1.125, which rounds to 1.13KB.
  const std::vector<std::string> lines = {"HTTP/1.1 200 OK", "content-type:  Video/X-FLV ",
                                          "Content-Length: 1152"};
  auto context = MakeContext("VideoHost", 80, "/dir/clip.flv?x=1", lines);
  VideoSniffer sniffer(catalogue_);

  sniffer(*context);

  ASSERT_EQ(catalogue_.Count(), 1u);
  const CatalogueEntry entry = catalogue_.EntryAt(0);
  EXPECT_EQ(entry.url_text, "http://VideoHost:80/dir/clip.flv?x=1\r\n");
  EXPECT_EQ(entry.size_text, "1.13KB");
  EXPECT_EQ(entry.state_image, 0);
  // Compared with the lines as put in, so the odd blanks and letter case have to survive too.
  EXPECT_EQ(context->HeaderList.Lines(), lines);
  EXPECT_EQ(context->RequestTarget, "/dir/clip.flv?x=1");
  EXPECT_EQ(context->CommandWord, "GET");
  EXPECT_EQ(context->TransferMode, proxy::TIdHTTPProxyTransferMode::tmStreaming);
  EXPECT_EQ(context->TransferDirection, proxy::TIdHTTPProxyTransferDirection::tdFromServer);
  EXPECT_EQ(context->UpstreamClient()->Host, "VideoHost");
  EXPECT_EQ(context->UpstreamClient()->Port, 80);
}

// The parameter keeps the type from matching whole, and the target holds no ".flv", so neither
// half of the rule applies. A response that is not listed must not wake the sink either.
TEST_F(SnifferHandlerTest, IgnoresNonVideoResponse) {
  auto context = MakeContext(
      "videohost", 80, "/watch?id=7",
      {"HTTP/1.1 200 OK", "Content-Type: video/x-flv; charset=x", "Content-Length: 10"});
  const VideoSniffer sniffer(catalogue_);
  sniffer(*context);
  EXPECT_EQ(catalogue_.Count(), 0u);
  EXPECT_TRUE(catalogue_.TakeUpdates().empty());
  EXPECT_EQ(sink_.calls, 0);
}

TEST_F(SnifferHandlerTest, ListsErrorResponseByTargetWithUnknownSize) {
  // The status is never looked at, and the status line has no name, so the
  // missing Content-Length is unknown.
  auto context = MakeContext("videohost", 8080, "/gone.flv", {"HTTP/1.0 404 Not Found"});
  const VideoSniffer sniffer(catalogue_);
  sniffer(*context);
  ASSERT_EQ(catalogue_.Count(), 1u);
  EXPECT_EQ(catalogue_.EntryAt(0).url_text, "http://videohost:8080/gone.flv\r\n");
  EXPECT_EQ(catalogue_.EntryAt(0).size_text, "Unknown");
}

TEST_F(SnifferHandlerTest, SameUrlTwiceKeepsFirstSizeAndHostCaseMakesNewEntry) {
  // The comma reaches the size text: 1536 bytes become "1,5KB".
  const VideoSniffer sniffer(catalogue_, ",");
  // No Content-Type is given, so the ".flv" target alone gets these listed. The context is a
  // temporary that is gone after the statement, so the entries read below cannot depend on it.
  sniffer(*MakeContext("videohost", 80, "/v.flv", {"HTTP/1.1 200 OK", "Content-Length: 1536"}));
  sniffer(*MakeContext("videohost", 80, "/v.flv", {"HTTP/1.1 200 OK", "Content-Length: 9"}));
  sniffer(*MakeContext("VideoHost", 80, "/v.flv", {"HTTP/1.1 200 OK", "Content-Length: 9"}));

  const std::vector<CatalogueEntry> entries = catalogue_.Snapshot();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].url_text, "http://videohost:80/v.flv\r\n");
  EXPECT_EQ(entries[0].size_text, "1,5KB");
  EXPECT_EQ(entries[1].url_text, "http://VideoHost:80/v.flv\r\n");
  EXPECT_EQ(entries[1].size_text, "9Bytes");

  const std::vector<CatalogueUpdate> updates = catalogue_.TakeUpdates();
  // Three responses give three updates but two rows; the middle one repeats a URL and leaves the
  // count at 1.
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_TRUE(updates[0].appended);
  EXPECT_FALSE(updates[1].appended);
  EXPECT_EQ(updates[1].count, 1u);
  EXPECT_TRUE(updates[2].appended);
  EXPECT_EQ(updates[2].count, 2u);
  EXPECT_EQ(sink_.calls, 3);
}

TEST_F(SnifferHandlerTest, WithoutUpstreamClientListsNothing) {
  auto context = MakeContext("videohost", 80, "/v.flv", {"Content-Type: video/x-flv"});
  // Type and target would both get this response listed. Removing the client takes away the host
  // and port, and the sniffer then has to return without an entry.
  context->FreeUpstreamClient();
  const VideoSniffer sniffer(catalogue_);
  sniffer(*context);
  EXPECT_EQ(catalogue_.Count(), 0u);
}

}  // namespace
}  // namespace clipwarden::capture
