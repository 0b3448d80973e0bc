// The segment list of an HLS media playlist and its text with every URI
// written out absolute, from tables of playlists (no sockets).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "save/PlaylistSegments.h"

namespace clipwarden::save {
namespace {

constexpr const char* kBase = "http://cdn.test:8080/v/index.m3u8?token=1";

struct SegmentsCase {
  const char* name;
  std::string text;
  std::vector<std::string> segments;
  std::string absolute;
};

void PrintTo(const SegmentsCase& c, std::ostream* os) { *os << c.name; }

class PlaylistSegmentsParse : public testing::TestWithParam<SegmentsCase> {};

TEST_P(PlaylistSegmentsParse, ListsSegmentsInOrderAndWritesEveryUriAbsolute) {
  const SegmentsCase& c = GetParam();
  const PlaylistSegments parsed = PlaylistSegments::Parse(c.text, kBase);
  EXPECT_EQ(parsed.segments, c.segments);
  EXPECT_EQ(parsed.absolute, c.absolute);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaylistSegmentsParse,
    testing::Values(
        SegmentsCase{
            "RelativeAbsoluteAndRootedLines",
            "#EXTM3U\n#EXTINF:2,\na.ts\n#EXTINF:2,\nhttp://other.test/b.ts\n"
            "#EXTINF:2,\n/c.ts\n#EXT-X-ENDLIST\n",
            {"http://cdn.test:8080/v/a.ts", "http://other.test/b.ts", "http://cdn.test:8080/c.ts"},
            "#EXTM3U\n#EXTINF:2,\nhttp://cdn.test:8080/v/a.ts\n#EXTINF:2,\n"
            "http://other.test/b.ts\n#EXTINF:2,\nhttp://cdn.test:8080/c.ts\n"
            "#EXT-X-ENDLIST\n"},
        SegmentsCase{"KeyAndInitSectionAttributes",
                     "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\",IV=0x01\n"
                     "#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\na.m4s\n",
                     {"http://cdn.test:8080/v/init.mp4", "http://cdn.test:8080/v/a.m4s"},
                     "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"http://cdn.test:8080/v/k.bin\","
                     "IV=0x01\n#EXT-X-MAP:URI=\"http://cdn.test:8080/v/init.mp4\"\n#EXTINF:2,\n"
                     "http://cdn.test:8080/v/a.m4s\n"},
        // A player fetches an init section again only when it changes.
        SegmentsCase{"RepeatedInitSectionListedOnce",
                     "#EXTM3U\n#EXT-X-MAP:URI=\"i.mp4\"\n#EXTINF:2,\na.m4s\n"
                     "#EXT-X-MAP:URI=\"i.mp4\"\n#EXTINF:2,\nb.m4s\n",
                     {"http://cdn.test:8080/v/i.mp4", "http://cdn.test:8080/v/a.m4s",
                      "http://cdn.test:8080/v/b.m4s"},
                     "#EXTM3U\n#EXT-X-MAP:URI=\"http://cdn.test:8080/v/i.mp4\"\n#EXTINF:2,\n"
                     "http://cdn.test:8080/v/a.m4s\n#EXT-X-MAP:URI=\"http://cdn.test:8080/v/"
                     "i.mp4\"\n#EXTINF:2,\nhttp://cdn.test:8080/v/b.m4s\n"},
        // Byte ranges of one file are fetched as the demuxer asks.
        SegmentsCase{"ByteRangesListNoSegments",
                     "#EXTM3U\n#EXTINF:2,\n#EXT-X-BYTERANGE:100@0\nall.ts\n",
                     {},
                     "#EXTM3U\n#EXTINF:2,\n#EXT-X-BYTERANGE:100@0\nhttp://cdn.test:8080/v/"
                     "all.ts\n"},
        SegmentsCase{"CrlfAndBlankLines",
                     "#EXTM3U\r\n\r\n#EXTINF:2,\r\n  a.ts  \r\n",
                     {"http://cdn.test:8080/v/a.ts"},
                     "#EXTM3U\n\n#EXTINF:2,\nhttp://cdn.test:8080/v/a.ts\n"},
        SegmentsCase{"UnclosedAttributeLeftAsWritten",
                     "#EXTM3U\n#EXT-X-KEY:URI=\"k\n",
                     {},
                     "#EXTM3U\n#EXT-X-KEY:URI=\"k\n"},
        // "URI=" inside another attribute's value is no URI: only the
        // attribute itself is written out, and the text reads the same again.
        SegmentsCase{"UriTextInsideAnotherValueLeftAlone",
                     "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,KEYFORMAT=x URI=\"a\",URI=\"k.bin\"\n"
                     "#EXT-X-MAP:BYTERANGE=880@0 URI=\"i.mp4\"\n#EXT-X-MAP:URI=\"i.mp4\"\n"
                     "#EXTINF:2,\na.m4s\n",
                     {"http://cdn.test:8080/v/i.mp4", "http://cdn.test:8080/v/a.m4s"},
                     "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,KEYFORMAT=x URI=\"a\",URI=\"http://"
                     "cdn.test:8080/v/k.bin\"\n#EXT-X-MAP:BYTERANGE=880@0 URI=\"i.mp4\"\n"
                     "#EXT-X-MAP:URI=\"http://cdn.test:8080/v/i.mp4\"\n#EXTINF:2,\n"
                     "http://cdn.test:8080/v/a.m4s\n"},
        SegmentsCase{"Empty", "", {}, ""}),
    [](const testing::TestParamInfo<SegmentsCase>& param_info) {
      return std::string(param_info.param.name);
    });

struct RangesCase {
  const char* name;
  std::string text;
  // "URL first-last" for a range, "URL" for a whole file; empty: none.
  std::vector<std::string> ranges;
};

void PrintTo(const RangesCase& c, std::ostream* os) { *os << c.name; }

class PlaylistSegmentRanges : public testing::TestWithParam<RangesCase> {};

TEST_P(PlaylistSegmentRanges, ListsEachRangeOfItsFile_OrNoneWhenOneCannotBeRead) {
  const RangesCase& c = GetParam();
  std::vector<std::string> ranges;
  for (const SegmentRef& range : PlaylistSegments::Parse(c.text, kBase).ranges) {
    ranges.push_back(range.IsRange() ? range.url + " " + std::to_string(range.from) + "-" +
                                           std::to_string(range.to)
                                     : range.url);
  }
  EXPECT_EQ(ranges, c.ranges);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaylistSegmentRanges,
    testing::Values(
        RangesCase{
            "OffsetsGivenAndFollowingThePrevious",
            "#EXTM3U\n#EXT-X-MAP:URI=\"all.mp4\",BYTERANGE=\"50@0\"\n"
            "#EXTINF:2,\n#EXT-X-BYTERANGE:100@50\nall.mp4\n"
            "#EXTINF:2,\n#EXT-X-BYTERANGE:70\nall.mp4\n"
            "#EXTINF:2,\n#EXT-X-BYTERANGE:30\nother.mp4\n#EXT-X-ENDLIST\n",
            {"http://cdn.test:8080/v/all.mp4 0-49", "http://cdn.test:8080/v/all.mp4 50-149",
             "http://cdn.test:8080/v/all.mp4 150-219", "http://cdn.test:8080/v/other.mp4 0-29"}},
        RangesCase{
            "InitSectionWholeAndSegmentsInRanges",
            "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\n#EXT-X-BYTERANGE:10@5\na.mp4\n",
            {"http://cdn.test:8080/v/init.mp4", "http://cdn.test:8080/v/a.mp4 5-14"}},
        RangesCase{"UnreadableRangeLeavesNone",
                   "#EXTM3U\n#EXTINF:2,\n#EXT-X-BYTERANGE:ten@0\nall.ts\n",
                   {}},
        RangesCase{
            "ZeroLengthLeavesNone", "#EXTM3U\n#EXTINF:2,\n#EXT-X-BYTERANGE:0@0\nall.ts\n", {}},
        RangesCase{"NoRangesListsNone", "#EXTM3U\n#EXTINF:2,\na.ts\n", {}}),
    [](const testing::TestParamInfo<RangesCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace clipwarden::save
