// What a master playlist or a manifest offers, read from its text, and which
// of its variants a quality takes: tables of (text, expected) cases.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "save/PlaylistText.h"
#include "save/Variants.h"

namespace clipwarden::save {
namespace {

constexpr char kBase[] = "http://a.test/v/master.m3u8?token=1";

// A variant as a case expects it.
struct Expected {
  // For HLS this is the variant's resolved URL, for DASH the id attribute of its Representation.
  std::string id;
  int width;
  int height;
  // Bits per second. AVERAGE-BANDWIDTH is expected to win over BANDWIDTH, and a missing or
  // malformed rate gives 0.
  std::int64_t bit_rate;
  std::string codecs;
  std::string audio_group;
  // Set where the codecs name audio alone. A variant with neither codecs nor resolution is
  // expected to stay false, since nothing shows that it lacks video.
  bool audio_only;
};

struct ListCase {
  const char* name;
  std::string text;
  std::vector<Expected> variants;
  std::vector<std::string> audio_urls;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ListCase. Failure messages then show the case name.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class VariantListParse : public testing::TestWithParam<ListCase> {};

TEST_P(VariantListParse, ListsEachVariantWithItsSizeRateAndAudio) {
  const ListCase& c = GetParam();
  const VariantList list = VariantList::Parse(c.text, kBase);
  // A fatal check, because the loop below indexes list.variants by the expected count and would
  // read past the end of a shorter list.
  ASSERT_EQ(list.variants.size(), c.variants.size());
  for (std::size_t i = 0; i < c.variants.size(); ++i) {
    const Variant& got = list.variants[i];
    const Expected& want = c.variants[i];
    EXPECT_EQ(got.id, want.id) << i;
    EXPECT_EQ(got.width, want.width) << i;
    EXPECT_EQ(got.height, want.height) << i;
    EXPECT_EQ(got.bit_rate, want.bit_rate) << i;
    EXPECT_EQ(got.codecs, want.codecs) << i;
    EXPECT_EQ(got.audio_group, want.audio_group) << i;
    EXPECT_EQ(got.audio_only, want.audio_only) << i;
  }
  // Gathering the URLs into one vector lets a single comparison cover their number, order and
  // text.
  std::vector<std::string> audio;
  for (const AudioRendition& rendition : list.audio) audio.push_back(rendition.url);
  EXPECT_EQ(audio, c.audio_urls);
}

const char kDashHead[] =
    "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\">\n";

// The first case puts a blank line between a tag and its address, adds a SUBTITLES entry that must
// not appear among the audio URLs, and mixes relative with absolute addresses. In the DASH case v1
// takes height 360 and its codecs from the AdaptationSet, while v2 overrides both with its own 720
// and avc1.64001f. The audio set there adds neither a variant nor an audio URL, and p2 in the
// second Period is left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, VariantListParse,
    testing::Values(
        ListCase{"HlsMasterWithAnAudioGroup",
                 "#EXTM3U\n"
                 "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",DEFAULT=YES,"
                 "URI=\"audio/en.m3u8\"\n"
                 "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",URI=\"subs.m3u8\"\n"
                 "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,"
                 "CODECS=\"avc1.4d401e,mp4a.40.2\",AUDIO=\"aud\"\n"
                 "low/index.m3u8\n"
                 "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=1500000,BANDWIDTH=2000000,"
                 "RESOLUTION=1280x720,CODECS=\"avc1.64001f,mp4a.40.2\",AUDIO=\"aud\"\n\n"
                 "http://cdn.test/high.m3u8\n",
                 {{"http://a.test/v/low/index.m3u8", 640, 360, 800000, "avc1.4d401e,mp4a.40.2",
                   "aud", false},
                  {"http://cdn.test/high.m3u8", 1280, 720, 1500000, "avc1.64001f,mp4a.40.2", "aud",
                   false}},
                 {"http://a.test/v/audio/en.m3u8"}},
        ListCase{"HlsAudioOnlyVariantAndNoResolution",
                 "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\na.m3u8\n"
                 "#EXT-X-STREAM-INF:BANDWIDTH=500000\nb.m3u8\n",
                 {{"http://a.test/v/a.m3u8", 0, 0, 64000, "mp4a.40.2", "", true},
                  {"http://a.test/v/b.m3u8", 0, 0, 500000, "", "", false}},
                 {}},
        ListCase{"HlsMalformedNumbersAreLeftOut",
                 "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=-5,RESOLUTION=x720\nc.m3u8\n"
                 "#EXT-X-STREAM-INF:BANDWIDTH=abc,RESOLUTION=1280x\nd.m3u8\n",
                 {{"http://a.test/v/c.m3u8", 0, 0, 0, "", "", false},
                  {"http://a.test/v/d.m3u8", 0, 0, 0, "", "", false}},
                 {}},
        ListCase{
            "HlsMediaPlaylistOffersNone", "#EXTM3U\n#EXTINF:2,\na.ts\n#EXT-X-ENDLIST\n", {}, {}},
        ListCase{"DashVideoRepresentationsInheritFromTheirSet",
                 std::string(kDashHead) +
                     "<Period><AdaptationSet contentType=\"video\" mimeType=\"video/mp4\" "
                     "codecs=\"avc1.42c01e\" height=\"360\">\n"
                     "<Representation id=\"v1\" bandwidth=\"300000\" width=\"640\"/>\n"
                     "<Representation id='v2' bandwidth='900000' width='1280' height='720' "
                     "codecs='avc1.64001f'>\n<SegmentTemplate media=\"x\"/></Representation>\n"
                     "</AdaptationSet>\n<AdaptationSet mimeType=\"audio/mp4\">\n"
                     "<Representation id=\"a1\" bandwidth=\"64000\"/></AdaptationSet></Period>\n"
                     "<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"p2\" "
                     "width=\"1\" height=\"1\"/></AdaptationSet></Period></MPD>",
                 {{"v1", 640, 360, 300000, "avc1.42c01e", "", false},
                  {"v2", 1280, 720, 900000, "avc1.64001f", "", false}},
                 {}},
        ListCase{"NotAPlaylist", "<html><body>no</body></html>", {}, {}}),
    [](const testing::TestParamInfo<ListCase>& param_info) {
      // Becomes part of the test's name, so a case name must be unique in the suite and hold only
      // letters, digits and underscores.
      return std::string(param_info.param.name);
    });

struct QualityTextCase {
  const char* text;
  // nullopt means the text must be refused; the height of such a case is never compared.
  std::optional<Quality::Kind> kind;
  int height;
};

void PrintTo(const QualityTextCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class QualityParse : public testing::TestWithParam<QualityTextCase> {};

TEST_P(QualityParse, ReadsBestWorstOrAHeight_AndNothingElse) {
  const QualityTextCase& c = GetParam();
  const std::optional<Quality> quality = Quality::Parse(c.text);
  ASSERT_EQ(quality.has_value(), c.kind.has_value());
  // Both sides are empty here, as the assertion above has shown them equal, and dereferencing
  // either would be undefined.
  if (!quality) return;
  EXPECT_EQ(quality->GetKind(), *c.kind);
  EXPECT_EQ(quality->TargetHeight(), c.height);
}

// A height is bare digits with an optional trailing "p". Signs, leading spaces, other suffixes,
// zero and capitals are refused, and so is 999999, which is all digits but too large.
INSTANTIATE_TEST_SUITE_P(
    Cases, QualityParse,
    testing::Values(
        QualityTextCase{"best", Quality::Kind::kBest, 0},
        QualityTextCase{"worst", Quality::Kind::kWorst, 0},
        QualityTextCase{"720", Quality::Kind::kHeight, 720},
        QualityTextCase{"1080p", Quality::Kind::kHeight, 1080},
        QualityTextCase{"", std::nullopt, 0}, QualityTextCase{"p", std::nullopt, 0},
        QualityTextCase{"0", std::nullopt, 0}, QualityTextCase{"-720", std::nullopt, 0},
        QualityTextCase{"+720", std::nullopt, 0}, QualityTextCase{"720x", std::nullopt, 0},
        QualityTextCase{" 720", std::nullopt, 0}, QualityTextCase{"999999", std::nullopt, 0},
        QualityTextCase{"Best", std::nullopt, 0}, QualityTextCase{"high", std::nullopt, 0}),
    [](const testing::TestParamInfo<QualityTextCase>& param_info) {
      std::string name;
      for (const char c : std::string(param_info.param.text)) {
        // The cast matters because std::isalnum is undefined for negative char values.
        name += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : "_";
      }
      // The index keeps names unique: "-720", "+720" and " 720" all reduce to "_720", and the
      // first of them becomes "Text__720_7".
      return "Text_" + name + "_" + std::to_string(param_info.index);
    });

Variant Make(const char* id, int height, std::int64_t rate, bool audio_only = false) {
  Variant variant;
  variant.id = id;
  // Multiplying before dividing keeps the ratio in integer arithmetic: 720 * 16 / 9 is 1280,
  // whereas 16 / 9 alone would truncate to 1.
  variant.width = height * 16 / 9;
  variant.height = height;
  variant.bit_rate = rate;
  variant.audio_only = audio_only;
  return variant;
}

struct ChooseCase {
  const char* name;
  Quality quality;
  std::vector<Variant> variants;
  const char* chosen;  // nullptr: none
};

void PrintTo(const ChooseCase& c, std::ostream* os) { *os << c.name; }

class QualityChoose : public testing::TestWithParam<ChooseCase> {};

TEST_P(QualityChoose, TakesTheVariantItNames) {
  const ChooseCase& c = GetParam();
  const Variant* chosen = c.quality.Choose(c.variants);
  // Handled first, since comparing a std::string with a null char pointer below would be
  // undefined.
  if (c.chosen == nullptr) {
    EXPECT_EQ(chosen, nullptr);
    return;
  }
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->id, c.chosen);
}

// Deliberately out of height order, so position alone cannot give the right answer. Two entries
// share height 720 to exercise the bit rate tie-break, and the audio entry's height of 0 would win
// "worst" if it were not skipped.
const std::vector<Variant> kLadder = {Make("mid", 480, 1'000'000), Make("top", 720, 2'000'000),
                                      Make("top-lean", 720, 1'500'000), Make("low", 240, 300'000),
                                      Make("audio", 0, 64'000, true)};

// Height(600) passes over 720 and takes 480, while Height(144) has nothing below it and takes 240.
// A pick matches by id even though its rate of 1 differs from the ladder's; when the id is gone,
// its height of 500 leads to 480. Audio-only variants are chosen when there is nothing else, the
// higher rate winning.
INSTANTIATE_TEST_SUITE_P(
    Cases, QualityChoose,
    testing::Values(
        ChooseCase{"BestByResolutionThenBitRate", Quality::Best(), kLadder, "top"},
        ChooseCase{"WorstSkipsTheAudioOnlyVariant", Quality::Worst(), kLadder, "low"},
        ChooseCase{"HeightExactly", Quality::Height(480), kLadder, "mid"},
        ChooseCase{"HeightBetweenTakesTheTallestBelow", Quality::Height(600), kLadder, "mid"},
        ChooseCase{"HeightAboveAllTakesTheBest", Quality::Height(2160), kLadder, "top"},
        ChooseCase{"HeightBelowAllTakesTheSmallest", Quality::Height(144), kLadder, "low"},
        ChooseCase{"PickedById", Quality::Picked(Make("top-lean", 720, 1)), kLadder, "top-lean"},
        ChooseCase{"PickedButGoneTakesItsHeight", Quality::Picked(Make("gone", 500, 1)), kLadder,
                   "mid"},
        ChooseCase{"OnlyAudioVariantsStillChoose",
                   Quality::Best(),
                   {Make("a", 0, 64'000, true), Make("b", 0, 128'000, true)},
                   "b"},
        ChooseCase{"NoVariants", Quality::Best(), {}, nullptr}),
    [](const testing::TestParamInfo<ChooseCase>& param_info) {
      return std::string(param_info.param.name);
    });

// Rates from a million up read in Mbit/s and smaller ones in kbit/s, so 300'400 shows as 300. A
// rate of 0 is left out altogether.
TEST(VariantDescribe, SaysSizeAndBitRate) {
  EXPECT_EQ(Describe(Make("a", 720, 2'500'000)), "1280\u00d7720, 2.5 Mbit/s");
  EXPECT_EQ(Describe(Make("b", 180, 300'400)), "320\u00d7180, 300 kbit/s");
  EXPECT_EQ(Describe(Make("c", 0, 64'000, true)), "Audio only, 64 kbit/s");
  EXPECT_EQ(Describe(Make("d", 0, 0)), "Size not given");
}

TEST(PlaylistTextAttribute, ReadsQuotedAndPlainValues) {
  const std::string line =
      "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=5,CODECS=\"avc1,BANDWIDTH=9\",BANDWIDTH=7,"
      "NAME=\"a=b\"";
  // The name must match whole and outside quotes: neither the tail of AVERAGE-BANDWIDTH nor the
  // text inside CODECS may answer for it.
  EXPECT_EQ(PlaylistText::Attribute(line, "BANDWIDTH"), "7");
  EXPECT_EQ(PlaylistText::Attribute(line, "AVERAGE-BANDWIDTH"), "5");
  EXPECT_EQ(PlaylistText::Attribute(line, "CODECS"), "avc1,BANDWIDTH=9");
  EXPECT_EQ(PlaylistText::Attribute(line, "NAME"), "a=b");
  // An absent attribute reads as an empty string.
  EXPECT_EQ(PlaylistText::Attribute(line, "URI"), "");
  // Without a closing quote the value runs to the end of the line.
  EXPECT_EQ(PlaylistText::Attribute("#EXT-X-KEY:METHOD=\"unclosed", "METHOD"), "unclosed");
  // Attributes start after the tag's colon, and this line has none.
  EXPECT_EQ(PlaylistText::Attribute("#URI=\"a\"", "URI"), "");
  // Here URI follows a space inside the title, not a comma or the colon, so it does not count as
  // an attribute name.
  EXPECT_EQ(PlaylistText::Attribute("#EXTINF:2,title URI=\"a\"", "URI"), "");
}

}  // namespace
}  // namespace clipwarden::save
