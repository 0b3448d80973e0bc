// The segments a DASH save fetches, read from tables of manifests (no
// sockets): each form whose URLs the text names, and the forms it leaves
// to FFmpeg's DASH demuxer (no plan).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "save/DashPlan.h"

namespace clipwarden::save {
namespace {

constexpr const char* kBase = "http://cdn.test/v/manifest.mpd?token=1";

// Wraps `body` in a static MPD lasting 5 s. Passing an empty `attributes` takes the duration away,
// which leaves a template by number with no way to tell how many segments there are.
std::string Mpd(const std::string& body,
                const std::string& attributes = " mediaPresentationDuration=\"PT5S\"") {
  return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
         "type=\"static\"" +
         attributes + ">\n" + body + "</MPD>\n";
}

// One row of the table: the manifest, the id of the Representation asked for (empty for the
// default choice) and what the plan must list.
struct PlanCase {
  const char* name;
  std::string text;
  std::string representation;
  // Each stream's segments ("URL", or "URL first-last" for a range), video
  // first; empty: no plan.
  std::vector<std::vector<std::string>> streams;
};

// GoogleTest finds this overload by argument lookup and shows the case's name in its output
// instead of the raw bytes of the struct.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class DashPlanParse : public testing::TestWithParam<PlanCase> {};

// Flattens the plan into strings of the same form as the table's, so that one comparison covers
// the number of streams, their order, and each segment's URL and range.
TEST_P(DashPlanParse, ListsEachChosenStreamsSegmentsInOrder_OrNoPlan) {
  const PlanCase& c = GetParam();
  const std::optional<DashPlan> plan = DashPlan::Parse(c.text, kBase, c.representation);
  if (c.streams.empty()) {
    EXPECT_FALSE(plan);
    return;
  }
  // An ASSERT rather than an EXPECT, because the lines below dereference the plan and must not run
  // without one.
  ASSERT_TRUE(plan);
  std::vector<std::vector<std::string>> streams;
  for (const DashStream& stream : plan->streams) {
    std::vector<std::string>& segments = streams.emplace_back();
    for (const SegmentRef& segment : stream.segments) {
      segments.push_back(segment.IsRange() ? segment.url + " " + std::to_string(segment.from) +
                                                 "-" + std::to_string(segment.to)
                                           : segment.url);
    }
  }
  EXPECT_EQ(streams, c.streams);
  // The strings say nothing of a stream's type, so the rule that video comes first is checked on
  // its own.
  EXPECT_TRUE(plan->streams.front().video);
}

// The video template sits on the AdaptationSet and serves both Representations, while the audio
// one sits on the Representation itself. For video, 2000 units at a timescale of 1000 make 2 s,
// and %03d turns number 1 into 001. The audio template gives neither timescale nor startNumber, so
// both count as 1: 5 s in 3 s segments makes a-1 and a-2. It names no initialization, so the
// expected audio list starts straight with media.
const std::string kTwoVideos =
    "<Period><AdaptationSet contentType=\"video\">"
    "<SegmentTemplate timescale=\"1000\" duration=\"2000\" startNumber=\"1\" "
    "initialization=\"init-$RepresentationID$.mp4\" media=\"$RepresentationID$/$Number%03d$.m4s\"/>"
    "<Representation id=\"low\" bandwidth=\"100000\"/>"
    "<Representation id=\"high\" bandwidth=\"900000\"/>"
    "</AdaptationSet>"
    "<AdaptationSet mimeType=\"audio/mp4\">"
    "<Representation id=\"a1\" bandwidth=\"64000\">"
    "<SegmentTemplate duration=\"3\" media=\"a-$Number$.m4s\"/></Representation>"
    "</AdaptationSet></Period>";

// In the timeline by time, the first S starts at 100 with d=20 and r=1, one repeat, giving 100 and
// 120; the second S has no t and goes on where the first ended, at 140. In the timeline by number,
// r=-1 repeats until the Period ends: 6 s in steps of 2 gives three segments, numbered from
// startNumber 0. In the segment list with ranges, an entry without a URL of its own takes the
// BaseURL, while one with a media attribute resolves that instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, DashPlanParse,
    testing::Values(
        // 5 s in 2 s segments: three, the last one short.
        PlanCase{"TemplateByNumber_HighestBandwidthByDefault_AudioToo",
                 Mpd(kTwoVideos),
                 "",
                 {{"http://cdn.test/v/init-high.mp4", "http://cdn.test/v/high/001.m4s",
                   "http://cdn.test/v/high/002.m4s", "http://cdn.test/v/high/003.m4s"},
                  {"http://cdn.test/v/a-1.m4s", "http://cdn.test/v/a-2.m4s"}}},
        PlanCase{"TemplateByNumber_TheChosenRepresentation",
                 Mpd(kTwoVideos),
                 "low",
                 {{"http://cdn.test/v/init-low.mp4", "http://cdn.test/v/low/001.m4s",
                   "http://cdn.test/v/low/002.m4s", "http://cdn.test/v/low/003.m4s"},
                  {"http://cdn.test/v/a-1.m4s", "http://cdn.test/v/a-2.m4s"}}},
        PlanCase{"TimelineWithRepeatsByTime_BaseUrlAtEveryLevel",
                 Mpd("<BaseURL>http://media.test/root/</BaseURL><Period><BaseURL>p/</BaseURL>"
                     "<AdaptationSet contentType=\"video\"><BaseURL>s/</BaseURL>"
                     "<Representation id=\"v\" bandwidth=\"1\"><SegmentTemplate "
                     "timescale=\"10\" media=\"t$Time$.m4s\" initialization=\"i.mp4\">"
                     "<SegmentTimeline><S t=\"100\" d=\"20\" r=\"1\"/><S d=\"5\"/>"
                     "</SegmentTimeline></SegmentTemplate></Representation>"
                     "</AdaptationSet></Period>"),
                 "",
                 {{"http://media.test/root/p/s/i.mp4", "http://media.test/root/p/s/t100.m4s",
                   "http://media.test/root/p/s/t120.m4s", "http://media.test/root/p/s/t140.m4s"}}},
        PlanCase{
            "TimelineRepeatingToThePeriodsEnd_ByNumber",
            Mpd("<Period duration=\"PT6S\"><AdaptationSet contentType=\"video\">"
                "<Representation id=\"v\"><SegmentTemplate startNumber=\"0\" "
                "media=\"n$Number$.m4s\"><SegmentTimeline><S t=\"0\" d=\"2\" r=\"-1\"/>"
                "</SegmentTimeline></SegmentTemplate></Representation>"
                "</AdaptationSet></Period>"),
            "",
            {{"http://cdn.test/v/n0.m4s", "http://cdn.test/v/n1.m4s", "http://cdn.test/v/n2.m4s"}}},
        PlanCase{"SegmentList",
                 Mpd("<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\">"
                     "<SegmentList><Initialization sourceURL=\"init.mp4\"/>"
                     "<SegmentURL media=\"one.m4s\"/><SegmentURL media=\"/two.m4s\"/>"
                     "</SegmentList></Representation></AdaptationSet></Period>"),
                 "",
                 {{"http://cdn.test/v/init.mp4", "http://cdn.test/v/one.m4s",
                   "http://cdn.test/two.m4s"}}},
        PlanCase{"SegmentBaseIsNoPlan",
                 Mpd("<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\">"
                     "<BaseURL>all.mp4</BaseURL><SegmentBase indexRange=\"800-1000\"/>"
                     "</Representation></AdaptationSet></Period>"),
                 "",
                 {}},
        PlanCase{"RangesOfTheBaseUrlInASegmentList",
                 Mpd("<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\">"
                     "<BaseURL>all.mp4</BaseURL><SegmentList><Initialization range=\"0-99\"/>"
                     "<SegmentURL mediaRange=\"100-199\"/>"
                     "<SegmentURL media=\"more.mp4\" mediaRange=\"0-49\"/>"
                     "</SegmentList></Representation></AdaptationSet></Period>"),
                 "",
                 {{"http://cdn.test/v/all.mp4 0-99", "http://cdn.test/v/all.mp4 100-199",
                   "http://cdn.test/v/more.mp4 0-49"}}},
        PlanCase{"MalformedRangeIsNoPlan",
                 Mpd("<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\">"
                     "<SegmentList><SegmentURL media=\"all.mp4\" mediaRange=\"99-0\"/>"
                     "</SegmentList></Representation></AdaptationSet></Period>"),
                 "",
                 {}},
        PlanCase{"TwoPeriodsAreNoPlan", Mpd("<Period/><Period/>"), "", {}},
        PlanCase{"NoDurationForATemplateByNumberIsNoPlan", Mpd(kTwoVideos, ""), "", {}},
        PlanCase{"UnknownTemplateNameIsNoPlan",
                 Mpd("<Period><AdaptationSet contentType=\"video\"><Representation id=\"v\">"
                     "<SegmentTemplate duration=\"1\" media=\"$SubNumber$.m4s\"/>"
                     "</Representation></AdaptationSet></Period>"),
                 "",
                 {}},
        PlanCase{
            "DynamicIsNoPlan",
            "<MPD type=\"dynamic\" mediaPresentationDuration=\"PT5S\">" + kTwoVideos + "</MPD>",
            "",
            {}},
        PlanCase{"NotXmlIsNoPlan", "#EXTM3U\n#EXTINF:2,\na.ts\n", "", {}}),
    [](const testing::TestParamInfo<PlanCase>& param_info) {
      // The case's name becomes the end of the test's name, so GoogleTest needs it to be unique in
      // the table and made of letters, digits and underscores only.
      return std::string(param_info.param.name);
    });

// An empty `seconds` means that the text must be refused, which is not the same as a duration of
// 0.
struct DurationCase {
  const char* text;
  std::optional<double> seconds;
};

// "PT1H2M3.5S" is 3600 + 120 + 3.5 = 3723.5, and "P1DT1S" is 86400 + 1 = 86401. "PT0S" is a valid
// zero, while "PT" names no amount at all. The M in "P5M" stands before the T and so means months,
// which have no fixed length in seconds.
TEST(IsoDuration, ReadsDaysHoursMinutesAndSeconds_AndNothingElse) {
  const DurationCase cases[] = {
      {"PT8.0S", 8.0},        {"PT1H2M3.5S", 3723.5}, {"P1DT1S", 86401.0},
      {"PT0S", 0.0},          {"PT", std::nullopt},   {"8S", std::nullopt},
      {"PT5X", std::nullopt}, {"P5M", std::nullopt},  {"", std::nullopt},
  };
  // Exact comparison works here because each expected value is a whole or a half number, which a
  // double holds exactly. The text is added to the message because the rows share one test and a
  // failure would not tell them apart.
  for (const DurationCase& c : cases) EXPECT_EQ(IsoDuration(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace clipwarden::save
