// The table of media kinds, piece by piece: the media type and the FLV
// rule. Which responses each scope lists is in ListingRuleTest, and through
// the real tool in CaptureToolTest.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "capture/MediaKind.h"

namespace clipwarden::capture {
namespace {

struct TypeCase {
  std::string content_type;
  std::string media_type;
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << "'" << c.content_type << "'"; }

class MediaTypeOfTest : public testing::TestWithParam<TypeCase> {};

TEST_P(MediaTypeOfTest, DropsParametersAndBlanksAndLowersLetters) {
  const TypeCase& c = GetParam();
  EXPECT_EQ(MediaTypeOf(c.content_type), c.media_type);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MediaTypeOfTest,
    testing::Values(TypeCase{"video/mp4", "video/mp4"}, TypeCase{"Video/MP4", "video/mp4"},
                    TypeCase{"video/webm; codecs=\"vp9\"", "video/webm"},
                    TypeCase{"  audio/mpegURL ;charset=utf-8", "audio/mpegurl"},
                    TypeCase{"application/dash+xml;", "application/dash+xml"},
                    TypeCase{";video/mp4", ""}, TypeCase{"", ""},
                    // Only ASCII letters are lowered; other bytes stay.
                    TypeCase{"VIDEO/\xC3\x89X", "video/\xC3\x89x"}));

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

}  // namespace
}  // namespace clipwarden::capture
