// The listing rule over both scopes, from a sighting's plain facts: what is
// listed, as which kind, with which size text.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "capture/ListingRule.h"

namespace clipwarden::capture {
namespace {

using Scope = ListingRule::Scope;

// A row holds the raw Content-Length text, the decimal separator to write with, and the exact text
// expected back.
struct SizeCase {
  const char* value;
  const char* separator;
  const char* text;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside
// SizeCase; without it a failing row would be printed as raw bytes. The quotes make blanks
// visible, which tells "42 " from "42".
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << "'" << c.value << "' sep '" << c.separator << "'";
}

class MakeSizeTextTest : public testing::TestWithParam<SizeCase> {};

TEST_P(MakeSizeTextTest, FormatsContentLength) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(MakeSizeText(c.value, c.separator), c.text);
}

// The number has to fit a signed 32-bit integer: 2147483648 is one above the top, -2147483649 one
// below the bottom, and $100000000 is 2 to the power of 32. A sign or hexadecimal prefix without
// digits is no number. Blanks are refused after the digits and between sign and digits, though the
// Bytes rows show that leading ones pass.
INSTANTIATE_TEST_SUITE_P(
    Unconvertible, MakeSizeTextTest,
    testing::Values(SizeCase{"", ".", "Unknown"}, SizeCase{"12ab", ".", "Unknown"},
                    SizeCase{"2147483648", ".", "Unknown"}, SizeCase{"-2147483649", ".", "Unknown"},
                    SizeCase{"42 ", ".", "Unknown"}, SizeCase{"1.5", ".", "Unknown"},
                    SizeCase{"+", ".", "Unknown"}, SizeCase{"$", ".", "Unknown"},
                    SizeCase{"0x", ".", "Unknown"}, SizeCase{"$100000000", ".", "Unknown"},
                    SizeCase{"- 5", ".", "Unknown"}));

// A value that converts but is not positive comes back as it was written, with no unit and no
// tidying: "00" keeps both zeros and "-$10" does not become -16. The last row is the lowest 32-bit
// value, one above the text that is "Unknown" in the suite before.
INSTANTIATE_TEST_SUITE_P(ZeroOrNegativeKeepTheValue, MakeSizeTextTest,
                         testing::Values(SizeCase{"0", ".", "0"}, SizeCase{"-1", ".", "-1"},
                                         SizeCase{"-5", ".", "-5"}, SizeCase{"-0", ".", "-0"},
                                         SizeCase{"00", ".", "00"}, SizeCase{"-$10", ".", "-$10"},
                                         SizeCase{"-2147483648", ".", "-2147483648"}));

// From 1 up to and including 1024 the unit is bytes. The text is built from the converted number
// and not from the input, so "+0512" loses its sign and leading zero, and "X1f" gives 1 * 16 + 15
// = 31.
INSTANTIATE_TEST_SUITE_P(
    Bytes, MakeSizeTextTest,
    testing::Values(SizeCase{"1", ".", "1Bytes"}, SizeCase{"512", ".", "512Bytes"},
                    SizeCase{"1024", ".", "1024Bytes"}, SizeCase{"+0512", ".", "512Bytes"},
                    SizeCase{"  7", ".", "7Bytes"},
                    // Hexadecimal forms convert; the text shows the decimal.
                    SizeCase{"$400", ".", "1024Bytes"}, SizeCase{"0x400", ".", "1024Bytes"},
                    SizeCase{"X1f", ".", "31Bytes"}, SizeCase{"+$10", ".", "16Bytes"}));

// A larger unit starts only past 1024 of the smaller one: 1048576 is still 1024KB, and one byte
// more is 1MB. Two decimals are kept with halves rounded up, so 1152 / 1024 = 1.125 gives 1.13,
// where rounding halves to even would give 1.12. Trailing zeros go, and the separator goes with
// them when no decimals are left. The largest input, 2147483647, lies just under 2GB and rounds up
// to it.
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

// Leaves out the expected URL, since a failed comparison prints that anyway.
void PrintTo(const UrlCase& c, std::ostream* os) {
  *os << c.host << " " << c.port << " '" << c.target << "'";
}

class MakeEntryURLTest : public testing::TestWithParam<UrlCase> {};

TEST_P(MakeEntryURLTest, WritesHostPortTargetAndLineEnd) {
  const UrlCase& c = GetParam();
  EXPECT_EQ(MakeEntryURL(c.host, c.port, c.target), c.url);
}

// The port is written even when it is 80, the host keeps its letter case, and the query stays part
// of the target. An empty target adds no slash, so the line end follows the port directly. Ports 1
// and 65535 are the ends of the usable range.
INSTANTIATE_TEST_SUITE_P(
    Cases, MakeEntryURLTest,
    testing::Values(UrlCase{"videohost", 80, "/v.flv", "http://videohost:80/v.flv\r\n"},
                    UrlCase{"VideoHost", 80, "/v.flv", "http://VideoHost:80/v.flv\r\n"},
                    UrlCase{"videohost", 8080, "/a.flv", "http://videohost:8080/a.flv\r\n"},
                    UrlCase{"10.0.0.1", 1, "/a/b.flv?x=1", "http://10.0.0.1:1/a/b.flv?x=1\r\n"},
                    UrlCase{"h", 65535, "", "http://h:65535\r\n"}));

struct RuleCase {
  Scope scope;
  std::string content_type;
  std::string target;
  std::optional<int> status;
  std::string content_length;
  // What the rule gives: nothing listed when `kind` is none.
  MediaKind kind;
  // Not compared when `kind` is kNone, so those rows leave it empty.
  std::string size_text;
};

// An absent status is printed as "none", which keeps it apart from a real number in the failure
// text.
void PrintTo(const RuleCase& c, std::ostream* os) {
  *os << (c.scope == Scope::kFlv ? "flv" : "media") << " '" << c.content_type << "' " << c.target
      << " status " << (c.status ? std::to_string(*c.status) : "none");
}

class ListingRuleTest : public testing::TestWithParam<RuleCase> {};

// One body serves both scopes: a row either expects no entry and ends early, or expects an entry
// whose kind and size text are then compared. The URL is not checked here.
TEST_P(ListingRuleTest, ListsByScopeAsTheKindSays) {
  const RuleCase& c = GetParam();
  Sighting sighting;
  sighting.host = "v.example";
  sighting.target = c.target;
  sighting.method = "GET";
  sighting.status = c.status;
  sighting.content_type = c.content_type;
  sighting.content_length = c.content_length;
  // No separator is passed, so the rows expecting "1.5KB" also hold the default one to a point.
  const std::optional<CatalogueEntry> entry = ListingRule(c.scope).Consider(sighting);
  if (c.kind == MediaKind::kNone) {
    // The message is evaluated only when the expectation fails, which is when an entry exists, so
    // a passing row never reads through the empty optional.
    EXPECT_FALSE(entry) << "listed as " << KindName(entry->kind);
    return;
  }
  // ASSERT and not EXPECT, because the lines below read through the optional.
  ASSERT_TRUE(entry);
  // Comparing names instead of enum values makes a failure readable.
  EXPECT_EQ(KindName(entry->kind), KindName(c.kind));
  EXPECT_EQ(entry->IsFlv(), c.kind == MediaKind::kFlv);
  EXPECT_EQ(entry->size_text, c.size_text);
}

// In this scope the FLV rule alone decides, by exact type or by ".flv" in the target. That is why
// the generic binary type at "/seg1.ts" is listed here, while the media scope drops the same
// response as a piece of a stream.
INSTANTIATE_TEST_SUITE_P(
    FlvScope, ListingRuleTest,
    testing::Values(
        RuleCase{Scope::kFlv, "video/x-flv", "/v", 200, "1536", MediaKind::kFlv, "1.5KB"},
        // The status plays no part: an error page at a ".flv" target is listed.
        RuleCase{Scope::kFlv, "text/html", "/gone.flv", 404, "", MediaKind::kFlv, "Unknown"},
        RuleCase{Scope::kFlv, "video/x-flv", "/v", std::nullopt, "9", MediaKind::kFlv, "9Bytes"},
        // Whatever else it is, what the FLV rule lists is Flash video here.
        RuleCase{Scope::kFlv, "application/octet-stream", "/seg1.ts", 200, "10", MediaKind::kFlv,
                 "10Bytes"},
        RuleCase{Scope::kFlv, "video/mp4", "/clip.mp4", 200, "10", MediaKind::kNone, ""},
        RuleCase{Scope::kFlv, "application/vnd.apple.mpegurl", "/index.m3u8", 200, "10",
                 MediaKind::kNone, ""}));

// The rows also fix which test wins when several match. A stream piece is dropped even if its type
// satisfies the FLV rule, Flash video beats a playlist ending, and a playlist ending beats an
// unrelated type such as text/plain. With no type at all the target's ending decides, ignoring
// letter case and the query.
INSTANTIATE_TEST_SUITE_P(
    MediaScope, ListingRuleTest,
    testing::Values(
        RuleCase{Scope::kMedia, "video/mp4", "/clip.mp4", 200, "1536", MediaKind::kMediaFile,
                 "1.5KB"},
        RuleCase{Scope::kMedia, "video/mp4", "/clip.mp4", 206, "1024", MediaKind::kMediaFile,
                 "1024Bytes"},
        RuleCase{Scope::kMedia, "audio/mpeg", "/song", 200, "1", MediaKind::kMediaFile, "1Bytes"},
        RuleCase{Scope::kMedia, "", "/Clip.WEBM?x=1", 200, "", MediaKind::kMediaFile, "Unknown"},
        // Only 200 and 206 are media; an unreadable status is neither.
        RuleCase{Scope::kMedia, "video/mp4", "/clip.mp4", 404, "10", MediaKind::kNone, ""},
        RuleCase{Scope::kMedia, "video/mp4", "/clip.mp4", std::nullopt, "10", MediaKind::kNone, ""},
        RuleCase{Scope::kMedia, "video/x-flv", "/v", 200, "1536", MediaKind::kFlv, "1.5KB"},
        RuleCase{Scope::kMedia, "text/html", "/gone.flv", 404, "", MediaKind::kNone, ""},
        // A playlist's length is its own, not the video's, whatever names it.
        RuleCase{Scope::kMedia, "application/vnd.apple.mpegurl", "/live/stream", 200, "300",
                 MediaKind::kPlaylist, "Unknown"},
        RuleCase{Scope::kMedia, "audio/x-mpegurl", "/radio/list", 200, "300", MediaKind::kPlaylist,
                 "Unknown"},
        RuleCase{Scope::kMedia, "audio/mpegurl", "/radio/list", 200, "300", MediaKind::kPlaylist,
                 "Unknown"},
        RuleCase{Scope::kMedia, "text/plain", "/hls/index.M3U8?t=1", 200, "300",
                 MediaKind::kPlaylist, "Unknown"},
        RuleCase{Scope::kMedia, "application/dash+xml", "/manifest", 200, "300",
                 MediaKind::kPlaylist, "Unknown"},
        // Flash video comes before a playlist's ending.
        RuleCase{Scope::kMedia, "video/x-flv", "/index.m3u8", 200, "1536", MediaKind::kFlv,
                 "1.5KB"},
        // A piece of a stream is never listed, not even by the FLV types.
        RuleCase{Scope::kMedia, "video/mp2t", "/seg1", 200, "10", MediaKind::kNone, ""},
        RuleCase{Scope::kMedia, "application/octet-stream", "/seg1.ts", 200, "10", MediaKind::kNone,
                 ""},
        RuleCase{Scope::kMedia, "video/mp4", "/chunk-1.m4s", 200, "10", MediaKind::kNone, ""},
        RuleCase{Scope::kMedia, "video/iso.segment", "/a", 206, "10", MediaKind::kNone, ""},
        RuleCase{Scope::kMedia, "text/html", "/index.html", 200, "10", MediaKind::kNone, ""}));

TEST(ListingRuleConsider, TheEntryCarriesWhatTheSightingSaid) {
  Sighting sighting;
  sighting.source = EntrySource::kBrowser;
  sighting.scheme = "https";
  sighting.host = "Cdn.Example";
  sighting.port = 443;
  sighting.target = "/v/clip.mp4?sig=1";
  sighting.method = "GET";
  sighting.status = 206;
  // Mixed case and a parameter, so that the two type fields of the entry must differ: content_type
  // keeps this text, media_type is the lowered part before the semicolon.
  sighting.content_type = "Video/MP4; codecs=x";
  // Above 2147483647, the most the size text can convert, yet well within the 64-bit length.
  sighting.content_length = "5000000000";
  // A fixed time makes the equality check below independent of the clock.
  sighting.time = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

  const std::optional<CatalogueEntry> entry = ListingRule(Scope::kMedia, ",").Consider(sighting);

  ASSERT_TRUE(entry);
  // The port is written although 443 is the default for https, and the host is not lowered.
  EXPECT_EQ(entry->url_text, "https://Cdn.Example:443/v/clip.mp4?sig=1\r\n");
  // Past 32 bits the size text is unknown, as it always was; the length is kept.
  EXPECT_EQ(entry->size_text, "Unknown");
  EXPECT_EQ(entry->length, 5000000000u);
  EXPECT_EQ(entry->media_type, "video/mp4");
  EXPECT_EQ(entry->content_type, "Video/MP4; codecs=x");
  EXPECT_EQ(entry->status, 206);
  EXPECT_EQ(entry->method, "GET");
  EXPECT_EQ(entry->time, sighting.time);
  EXPECT_EQ(entry->source, EntrySource::kBrowser);
  EXPECT_EQ(entry->state_image, 0);
}

// MakeEntryURL takes no scheme and writes http. The catalogue compares URL bytes, so both builders
// have to give identical text for the same http address, or one video would be listed twice. The
// second pair shares host, port and target, so the scheme alone sets it apart.
TEST(ListingRuleConsider, AProxyUrlAndABrowserUrlOfTheSameVideoAreOneIdentity) {
  EXPECT_EQ(EntryUrlOf("http", "videohost", 80, "/v.flv"), MakeEntryURL("videohost", 80, "/v.flv"));
  EXPECT_NE(EntryUrlOf("https", "videohost", 443, "/v.flv"),
            MakeEntryURL("videohost", 443, "/v.flv"));
}

// The numeric length is stricter than the size text: "$10" and "0x10" have forms that MakeSizeText
// converts, but they give no length here. The last refused value is 2 to the power of 64, one more
// than an unsigned 64-bit number can hold.
TEST(ListingRuleConsider, LengthIsHttpsDecimalFormOnly) {
  Sighting sighting;
  // The ".flv" target gets the sighting listed without a type or status, which the unchecked reads
  // through the returned optional below depend on.
  sighting.target = "/v.flv";
  for (const char* value : {"", "+5", " 5", "5 ", "$10", "0x10", "-1", "18446744073709551616"}) {
    sighting.content_length = value;
    // Tests for an absent length, not for zero: an optional holding 0 would count as true and fail
    // here.
    EXPECT_FALSE(ListingRule().Consider(sighting)->length) << "'" << value << "'";
  }
  // Zero is a real length and has to stay distinct from an absent one.
  sighting.content_length = "0";
  EXPECT_EQ(ListingRule().Consider(sighting)->length, 0u);
  sighting.content_length = "18446744073709551615";
  EXPECT_EQ(ListingRule().Consider(sighting)->length, 18446744073709551615u);
}

}  // namespace
}  // namespace clipwarden::capture
