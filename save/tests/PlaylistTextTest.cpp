/*
 * Checks how PlaylistText classifies a downloaded text and how it turns a playlist's references
 * into URLs. A table of texts goes through Parse, and each row compares its four answers: the
 * kind, whether the stream is live, whether its encryption counts as such, and the URIs of its
 * variants. A second, smaller table gives Resolve pairs of base and reference. Both work on
 * strings alone, with no network or file, so covering another form of playlist takes just another
 * row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "save/PlaylistText.h"

namespace clipwarden::save {
namespace {

using Kind = PlaylistText::Kind;

// Rows are filled by position, so a change to the order of these fields must be made in each
// ParseCase below as well.
struct ParseCase {
  const char* name;
  // A std::string and not a C string, because the Mp4Bytes row starts with NUL bytes and its
  // length has to travel with it.
  std::string text;
  Kind kind;
  bool live;
  bool encrypted;
  // Compared as a whole vector, so the order of the URIs counts as well as their text.
  std::vector<std::string> variants;
};

// GoogleTest finds this overload by its argument type and shows the row's name in a failure
// instead of a dump of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class PlaylistTextParse : public testing::TestWithParam<ParseCase> {};

TEST_P(PlaylistTextParse, TellsKindLiveAndEncrypted) {
  const ParseCase& c = GetParam();
  const PlaylistText playlist = PlaylistText::Parse(c.text);
  EXPECT_EQ(playlist.GetKind(), c.kind);
  EXPECT_EQ(playlist.Live(), c.live);
  EXPECT_EQ(playlist.Encrypted(), c.encrypted);
  EXPECT_EQ(playlist.Variants(), c.variants);
}

// The closing EXT-X-ENDLIST is what makes this one not live; HlsLiveHasNoEndList leaves it out and
// expects the opposite.
const std::string kVod =
    "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\na0.ts\n#EXTINF:2.0,\na1.ts\n"
    "#EXT-X-ENDLIST\n";

// The MP4 literal is split after \x20 because a hex escape runs on through the "f" of "ftyp"; its
// length is 4 + 8 = 12. Plain AES-128 is not reported as encrypted, but SAMPLE-AES is, and so is
// AES-128 with a KEYFORMAT other than "identity". A master playlist has no EXT-X-ENDLIST either,
// yet is not live. HlsMaster expects the audio URI first, in text order, and the blank line before
// the last URI skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlaylistTextParse,
    testing::Values(
        ParseCase{"Mp4Bytes",
                  std::string("\0\0\0\x20"
                              "ftypisom",
                              12),
                  Kind::kNotPlaylist,
                  false,
                  false,
                  {}},
        ParseCase{"Empty", "", Kind::kNotPlaylist, false, false, {}},
        ParseCase{"HtmlPage", "<html><body>no</body></html>", Kind::kNotPlaylist, false, false, {}},
        ParseCase{"HlsVod", kVod, Kind::kHlsMedia, false, false, {}},
        ParseCase{"HlsVodCrlfAndBom",
                  "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:2,\r\na.ts\r\n#EXT-X-ENDLIST\r\n",
                  Kind::kHlsMedia,
                  false,
                  false,
                  {}},
        ParseCase{"HlsLiveHasNoEndList",
                  "#EXTM3U\n#EXTINF:2.0,\na0.ts\n",
                  Kind::kHlsMedia,
                  true,
                  false,
                  {}},
        ParseCase{"HlsAes128IsSaved",
                  "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n#EXTINF:2,\na.ts\n"
                  "#EXT-X-ENDLIST\n",
                  Kind::kHlsMedia,
                  false,
                  false,
                  {}},
        ParseCase{"HlsAes128IdentityKeyFormatIsSaved",
                  "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"identity\"\n"
                  "#EXT-X-ENDLIST\n",
                  Kind::kHlsMedia,
                  false,
                  false,
                  {}},
        ParseCase{"HlsAes128OfAKeySystem",
                  "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"skd://k\","
                  "KEYFORMAT=\"com.apple.streamingkeydelivery\"\n#EXT-X-ENDLIST\n",
                  Kind::kHlsMedia,
                  false,
                  true,
                  {}},
        ParseCase{"HlsSampleAes",
                  "#EXTM3U\n#EXT-X-KEY:URI=\"k\",METHOD=SAMPLE-AES\n#EXT-X-ENDLIST\n",
                  Kind::kHlsMedia,
                  false,
                  true,
                  {}},
        ParseCase{"HlsKeyNoneIsClear",
                  "#EXTM3U\n#EXT-X-KEY:METHOD=NONE\n#EXT-X-ENDLIST\n",
                  Kind::kHlsMedia,
                  false,
                  false,
                  {}},
        ParseCase{"HlsSessionKey",
                  "#EXTM3U\n#EXT-X-SESSION-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n",
                  Kind::kHlsMaster,
                  false,
                  true,
                  {"low.m3u8"}},
        ParseCase{"HlsMaster",
                  "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"audio/en.m3u8\"\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=800000\nlow/index.m3u8\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=2000000\n\nhttp://cdn.test/high.m3u8\n",
                  Kind::kHlsMaster,
                  false,
                  false,
                  {"audio/en.m3u8", "low/index.m3u8", "http://cdn.test/high.m3u8"}},
        ParseCase{"DashStatic",
                  "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
                  "type=\"static\" mediaPresentationDuration=\"PT4S\"><Period/></MPD>",
                  Kind::kDash,
                  false,
                  false,
                  {}},
        ParseCase{
            "DashDynamic", "<MPD type=\"dynamic\"><Period/></MPD>", Kind::kDash, true, false, {}},
        ParseCase{
            "DashProtected",
            "<MPD type=\"static\"><Period><AdaptationSet><ContentProtection "
            "schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\"/></AdaptationSet></Period></MPD>",
            Kind::kDash,
            false,
            true,
            {}},
        ParseCase{"XmlThatIsNotDash",
                  "<?xml version=\"1.0\"?><rss/>",
                  Kind::kNotPlaylist,
                  false,
                  false,
                  {}}),
    [](const testing::TestParamInfo<ParseCase>& param_info) {
      // This becomes part of the test's name, so it may hold just letters, digits and underscores,
      // and two rows may not share one.
      return std::string(param_info.param.name);
    });

// A relative reference replaces what follows the last slash of the base's path, and the base's
// query is dropped: "/v/index.m3u8?token=1" with "low/i.m3u8" gives "/v/low/i.m3u8". A leading
// slash replaces the whole path, a full URL replaces everything including the port, and a base
// without a path gains the slash it lacks.
TEST(PlaylistTextResolve, ResolvesAgainstThePlaylistUrl) {
  const struct {
    const char* base;
    const char* reference;
    const char* expected;
  } cases[] = {
      {"http://a.test/v/index.m3u8", "seg0.ts", "http://a.test/v/seg0.ts"},
      {"http://a.test/v/index.m3u8?token=1", "low/i.m3u8", "http://a.test/v/low/i.m3u8"},
      {"http://a.test/v/index.m3u8", "/root/i.m3u8", "http://a.test/root/i.m3u8"},
      {"http://a.test:81/v/index.m3u8", "https://b.test/x.m3u8", "https://b.test/x.m3u8"},
      {"http://a.test", "i.m3u8", "http://a.test/i.m3u8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlaylistText::Resolve(c.base, c.reference), c.expected)
        << c.base << " + " << c.reference;
  }
}

}  // namespace
}  // namespace clipwarden::save
