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

class CountingSink : public CatalogueUpdateSink {
 public:
  void UpdatesPending() override { ++calls; }
  int calls = 0;
};

struct ClassifyCase {
  const char* content_type;
  const char* target;
  bool video;
};

void PrintTo(const ClassifyCase& c, std::ostream* os) {
  *os << "type '" << c.content_type << "' target '" << c.target << "'";
}

class IsVideoResponseTest : public testing::TestWithParam<ClassifyCase> {};

TEST_P(IsVideoResponseTest, ClassifiesByExactTypeThenByFlvInTarget) {
  const ClassifyCase& c = GetParam();
  EXPECT_EQ(IsVideoResponse(c.content_type, c.target), c.video);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsVideoResponseTest,
    testing::Values(
        // The three video types, compared whole after lowering ASCII letters.
        ClassifyCase{"video/x-flv", "/watch?id=7", true},
        ClassifyCase{"Video/X-FLV", "/watch?id=7", true}, ClassifyCase{"video/flv", "/", true},
        ClassifyCase{"APPLICATION/OCTET-STREAM", "/setup.exe", true},
        // Anything else about the type does not match: parameters, blanks
        // inside, near misses, other video types.
        ClassifyCase{"video/x-flv; charset=x", "/watch?id=7", false},
        ClassifyCase{"video/x-flv ", "/watch?id=7", false},
        ClassifyCase{"video/mp4", "/clip.mp4", false},
        ClassifyCase{"text/html", "/index.html", false}, ClassifyCase{"", "/", false},
        // ".flv" anywhere in the lowered target makes any response a video.
        ClassifyCase{"video/x-flv; charset=x", "/get/clip.FLV", true},
        ClassifyCase{"text/html", "/page.flv.html", true},
        ClassifyCase{"text/html", "/search?q=.flv", true}, ClassifyCase{"", "/a/b.flv?x=1", true},
        ClassifyCase{"text/html", "/flv/clip", false},
        ClassifyCase{"text/html", "/clip.fl", false}));

struct SizeCase {
  const char* value;
  const char* separator;
  const char* text;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << "'" << c.value << "' sep '" << c.separator << "'";
}

class MakeSizeTextTest : public testing::TestWithParam<SizeCase> {};

TEST_P(MakeSizeTextTest, FormatsContentLength) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(MakeSizeText(c.value, c.separator), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Unconvertible, MakeSizeTextTest,
    testing::Values(SizeCase{"", ".", "Unknown"}, SizeCase{"12ab", ".", "Unknown"},
                    SizeCase{"2147483648", ".", "Unknown"}, SizeCase{"-2147483649", ".", "Unknown"},
                    SizeCase{"42 ", ".", "Unknown"}, SizeCase{"1.5", ".", "Unknown"},
                    SizeCase{"+", ".", "Unknown"}, SizeCase{"$", ".", "Unknown"},
                    SizeCase{"0x", ".", "Unknown"}, SizeCase{"$100000000", ".", "Unknown"},
                    SizeCase{"- 5", ".", "Unknown"}));

INSTANTIATE_TEST_SUITE_P(ZeroOrNegativeKeepTheValue, MakeSizeTextTest,
                         testing::Values(SizeCase{"0", ".", "0"}, SizeCase{"-1", ".", "-1"},
                                         SizeCase{"-5", ".", "-5"}, SizeCase{"-0", ".", "-0"},
                                         SizeCase{"00", ".", "00"}, SizeCase{"-$10", ".", "-$10"},
                                         SizeCase{"-2147483648", ".", "-2147483648"}));

INSTANTIATE_TEST_SUITE_P(
    Bytes, MakeSizeTextTest,
    testing::Values(SizeCase{"1", ".", "1Bytes"}, SizeCase{"512", ".", "512Bytes"},
                    SizeCase{"1024", ".", "1024Bytes"}, SizeCase{"+0512", ".", "512Bytes"},
                    SizeCase{"  7", ".", "7Bytes"},
                    // Hexadecimal forms convert; the text shows the decimal.
                    SizeCase{"$400", ".", "1024Bytes"}, SizeCase{"0x400", ".", "1024Bytes"},
                    SizeCase{"X1f", ".", "31Bytes"}, SizeCase{"+$10", ".", "16Bytes"}));

INSTANTIATE_TEST_SUITE_P(
    Scaled, MakeSizeTextTest,
    testing::Values(SizeCase{"1025", ".", "1KB"}, SizeCase{"1152", ".", "1.13KB"},
                    SizeCase{"1536", ".", "1.5KB"}, SizeCase{"1048576", ".", "1024KB"},
                    // 1029/1024 = 1.0048828125 rounds down, 1034/1024 = 1.009765625 up to 1.01.
                    SizeCase{"1029", ".", "1KB"}, SizeCase{"1034", ".", "1.01KB"},
                    // 1044475/1024 = 1019.9951171875 carries into the whole part.
                    SizeCase{"1044475", ".", "1020KB"}, SizeCase{"1048577", ".", "1MB"},
                    SizeCase{"1572864", ".", "1.5MB"}, SizeCase{"1073741824", ".", "1024MB"},
                    SizeCase{"1073741825", ".", "1GB"}, SizeCase{"1610612736", ".", "1.5GB"},
                    SizeCase{"2147483647", ".", "2GB"}, SizeCase{"$7FFFFFFF", ".", "2GB"},
                    // The separator is the caller's (the user's locale).
                    SizeCase{"1152", ",", "1,13KB"}, SizeCase{"1572864", ",", "1,5MB"},
                    SizeCase{"1025", ",", "1KB"},
                    // Separators of more than one byte: Arabic (U+066B) and a two-character one.
                    SizeCase{"1536", "\u066B", "1\u066B5KB"},
                    SizeCase{"1152", "\u066B", "1\u066B13KB"}, SizeCase{"1572864", "::", "1::5MB"},
                    SizeCase{"1025", "\u066B", "1KB"}));

struct UrlCase {
  const char* host;
  std::uint16_t port;
  const char* target;
  const char* url;
};

void PrintTo(const UrlCase& c, std::ostream* os) {
  *os << c.host << " " << c.port << " '" << c.target << "'";
}

class MakeEntryURLTest : public testing::TestWithParam<UrlCase> {};

TEST_P(MakeEntryURLTest, WritesHostPortTargetAndLineEnd) {
  const UrlCase& c = GetParam();
  EXPECT_EQ(MakeEntryURL(c.host, c.port, c.target), c.url);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MakeEntryURLTest,
    testing::Values(UrlCase{"videohost", 80, "/v.flv", "http://videohost:80/v.flv\r\n"},
                    UrlCase{"VideoHost", 80, "/v.flv", "http://VideoHost:80/v.flv\r\n"},
                    UrlCase{"videohost", 8080, "/a.flv", "http://videohost:8080/a.flv\r\n"},
                    UrlCase{"10.0.0.1", 1, "/a/b.flv?x=1", "http://10.0.0.1:1/a/b.flv?x=1\r\n"},
                    UrlCase{"h", 65535, "", "http://h:65535\r\n"}));

// A server that is never activated: it only gives contexts their owner.
class IdleServer : public proxy::TIdCustomTCPServer {
 protected:
  bool ServeOneLine(proxy::TIdContext& /*context*/) override { return false; }
};

// A context as the relay hands it to OnHTTPResponse: the origin's response
// block in HeaderList and an upstream client naming the origin.
class SnifferHandlerTest : public testing::Test {
 protected:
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
    proxy::TIdTCPClient& upstream = context->CreateUpstreamClient();
    upstream.Host = host;
    upstream.Port = port;
    return context;
  }

  void SetUp() override { catalogue_.SetUpdateSink(&sink_); }

  IdleServer server_;
  CountingSink sink_;
  VideoCatalogue catalogue_;
};

TEST_F(SnifferHandlerTest, ListsVideoAndLeavesContextUnchanged) {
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
  EXPECT_EQ(context->HeaderList.Lines(), lines);
  EXPECT_EQ(context->RequestTarget, "/dir/clip.flv?x=1");
  EXPECT_EQ(context->CommandWord, "GET");
  EXPECT_EQ(context->TransferMode, proxy::TIdHTTPProxyTransferMode::tmStreaming);
  EXPECT_EQ(context->TransferDirection, proxy::TIdHTTPProxyTransferDirection::tdFromServer);
  EXPECT_EQ(context->UpstreamClient()->Host, "VideoHost");
  EXPECT_EQ(context->UpstreamClient()->Port, 80);
}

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
  const VideoSniffer sniffer(catalogue_, ",");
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
  context->FreeUpstreamClient();
  const VideoSniffer sniffer(catalogue_);
  sniffer(*context);
  EXPECT_EQ(catalogue_.Count(), 0u);
}

}  // namespace
}  // namespace clipwarden::capture
