// Streams joined into one file, saved from an origin on loopback as a user
// saves them: media made by the ffmpeg program at test time
// (testsupport/StreamMedia.h), the saved files read back with ffprobe.
// Where the file starts and how long it lasts, which of a master
// playlist's or a manifest's variants it holds, and that a separate audio
// rendition is joined to the video.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "save/MediaSaver.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/SkipOrFail.h"
#include "testsupport/StreamMedia.h"
#include "testsupport/TempDir.h"

namespace clipwarden::save {
namespace {

namespace fs = std::filesystem;
using testsupport::FolderOrigin;
using testsupport::MediaProbe;
using testsupport::StreamMedia;

constexpr double kFrame = StreamMedia::kFrameSeconds;

class PlaylistRemuxTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!StreamMedia::Get().Ready()) {
      CLIPWARDEN_SKIP_OR_FAIL_IN_CI("the ffmpeg program could not make the test streams");
    }
  }

  SaveOutcome SaveAs(const std::string& path, const Quality& quality, const fs::path& to) {
    return MediaSaver(SaveRoute::Direct(), quality).Save(origin_.Url(path), to, nullptr, cancel_);
  }

  FolderOrigin origin_{StreamMedia::Get().Root()};
  testsupport::TempDir out_;
  std::atomic<bool> cancel_ = false;
};

struct TimingCase {
  const char* name;
  const char* path;
  const char* saved_as;
  double source_starts_at_least;  // how late the source's first packet is
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class SavedTiming : public PlaylistRemuxTest, public testing::WithParamInterface<TimingCase> {};

TEST_P(SavedTiming, StartsAtZeroAndLastsAsLongAsTheSource) {
  const TimingCase& c = GetParam();
  const MediaProbe source = testsupport::Probe(StreamMedia::Get().Root() / c.path);
  ASSERT_TRUE(source.ok);
  ASSERT_GE(source.first_packet, c.source_starts_at_least);
  const fs::path destination = out_.Path() / c.saved_as;

  const SaveOutcome outcome = SaveAs(c.path, Quality::Best(), destination);

  ASSERT_TRUE(outcome.Ok()) << outcome.Sentence();
  const MediaProbe saved = testsupport::Probe(destination);
  ASSERT_TRUE(saved.ok);
  EXPECT_NEAR(saved.start, 0.0, 0.001);
  // No packet starts after 0. One may lie just before it: AAC's priming
  // samples, which FFmpeg 7's MP4 muxer keeps before 0 under an edit list
  // that hides them (the file's start stays 0).
  EXPECT_LE(saved.first_packet, 0.001);
  EXPECT_GE(saved.first_packet, -kFrame);
  EXPECT_NEAR(saved.duration, source.packets_end - source.first_packet, kFrame)
      << "the source runs from " << source.first_packet << " s to " << source.packets_end << " s";
  EXPECT_EQ(saved.video_streams, 1);
  EXPECT_EQ(saved.audio_streams, 1);
  EXPECT_TRUE(testsupport::DecodesCleanly(destination));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SavedTiming,
    testing::Values(
        TimingCase{"MpegTsSegmentsFrom1s4", "plain/index.m3u8", "saved.mp4", 1.4},
        TimingCase{"MpegTsIntoMatroska", "plain/index.m3u8", "saved.mkv", 1.4},
        TimingCase{"PlaylistOfALongerStreamsLastSegments", "plain/later.m3u8", "saved.mp4", 3.4},
        TimingCase{"VariantWithASeparateAudioRendition", "hls/master.m3u8", "saved.mp4", 1.4},
        TimingCase{"DashWithSeparateAudioAndVideo", "dash/manifest.mpd", "saved.mp4", -1.0}),
    [](const testing::TestParamInfo<TimingCase>& param_info) {
      return std::string(param_info.param.name);
    });

struct ChoiceCase {
  const char* name;
  const char* path;
  Quality quality;
  int height;  // of the saved video
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class SavedVariant : public PlaylistRemuxTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(SavedVariant, HoldsTheChosenVideoAndTheAudio_AndFetchesNoOtherVariant) {
  const ChoiceCase& c = GetParam();
  const fs::path destination = out_.Path() / "saved.mp4";

  const SaveOutcome outcome = SaveAs(c.path, c.quality, destination);

  ASSERT_TRUE(outcome.Ok()) << outcome.Sentence();
  const MediaProbe saved = testsupport::Probe(destination);
  EXPECT_EQ(saved.video_height, c.height);
  EXPECT_EQ(saved.video_streams, 1);
  EXPECT_EQ(saved.audio_streams, 1);
  EXPECT_TRUE(testsupport::DecodesCleanly(destination));
  if (std::string(c.path).starts_with("hls/")) {
    // v0/ v1/ v2/ hold the variants by height, v3/ the audio.
    const auto at =
        std::find(std::begin(StreamMedia::kHeights), std::end(StreamMedia::kHeights), c.height);
    const std::string chosen = "v" + std::to_string(at - std::begin(StreamMedia::kHeights)) + "/";
    for (const std::string& path : origin_.Paths()) {
      if (path.ends_with(".ts")) {
        EXPECT_TRUE(path.starts_with("hls/" + chosen) || path.starts_with("hls/v3/")) << path;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, SavedVariant,
    testing::Values(
        ChoiceCase{"HlsBestByDefault", "hls/master.m3u8", Quality(), 360},
        ChoiceCase{"HlsWorst", "hls/master.m3u8", Quality::Worst(), 90},
        ChoiceCase{"HlsHeightBetweenTakesTheOneBelow", "hls/master.m3u8", Quality::Height(300),
                   180},
        ChoiceCase{"HlsHeightBelowEveryVariantTakesTheSmallest", "hls/master.m3u8",
                   Quality::Height(60), 90},
        ChoiceCase{"HlsMasterOfOneVariantWithItsOwnAudio", "muxed.m3u8", Quality::Worst(), 180},
        ChoiceCase{"DashBestByDefault", "dash/manifest.mpd", Quality(), 360},
        ChoiceCase{"DashWorst", "dash/manifest.mpd", Quality::Worst(), 90},
        ChoiceCase{"DashHeightExactly", "dash/manifest.mpd", Quality::Height(180), 180}),
    [](const testing::TestParamInfo<ChoiceCase>& param_info) {
      return std::string(param_info.param.name);
    });

class PickedVariant : public PlaylistRemuxTest, public testing::WithParamInterface<const char*> {};

TEST_P(PickedVariant, ListedWithSizeAndBitRate_AndTheOnePickedIsSaved) {
  const std::atomic<bool> cancel = false;
  const VariantListing listing =
      MediaSaver(SaveRoute::Direct()).ListVariants(origin_.Url(GetParam()), cancel);
  ASSERT_FALSE(listing.failure) << listing.failure->Sentence();
  std::vector<std::string> described;
  for (const Variant& variant : listing.list.variants) described.push_back(Describe(variant));
  ASSERT_EQ(listing.list.variants.size(), 3u);
  EXPECT_EQ(described[0].substr(0, 8), "160\u00d790,");
  EXPECT_EQ(described[1].substr(0, 9), "320\u00d7180,");
  EXPECT_EQ(described[2].substr(0, 9), "640\u00d7360,");
  for (const Variant& variant : listing.list.variants) EXPECT_GT(variant.bit_rate, 0);
  EXPECT_LT(listing.list.variants[0].bit_rate, listing.list.variants[1].bit_rate);
  EXPECT_LT(listing.list.variants[1].bit_rate, listing.list.variants[2].bit_rate);

  const fs::path destination = out_.Path() / "saved.mp4";
  const SaveOutcome outcome =
      SaveAs(GetParam(), Quality::Picked(listing.list.variants[1]), destination);

  ASSERT_TRUE(outcome.Ok()) << outcome.Sentence();
  EXPECT_EQ(testsupport::Probe(destination).video_height, 180);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PickedVariant,
                         testing::Values("hls/master.m3u8", "dash/manifest.mpd"));

TEST_F(PlaylistRemuxTest, VariantsAreReadWithWhatTheBrowserSent) {
  base::RequestHeaders request;
  request.referer = "http://page.test/watch";
  request.user_agent = "TestBrowser/1.0";
  request.cookie = "session=s3cret";
  const std::atomic<bool> cancel = false;
  const VariantListing listing =
      MediaSaver(SaveRoute::Direct())
          .ListVariants(origin_.Url("hls/master.m3u8"), cancel, &request);
  ASSERT_FALSE(listing.failure) << listing.failure->Sentence();
  EXPECT_EQ(listing.list.variants.size(), 3u);
  const std::vector<std::string> heads = origin_.Heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_NE(heads[0].find("\r\nReferer: http://page.test/watch\r\n"), std::string::npos)
      << heads[0];
  EXPECT_NE(heads[0].find("\r\nUser-Agent: TestBrowser/1.0\r\n"), std::string::npos) << heads[0];
  EXPECT_NE(heads[0].find("\r\nCookie: session=s3cret\r\n"), std::string::npos) << heads[0];
}

TEST_F(PlaylistRemuxTest, MediaPlaylistAndSingleFileOfferNoVariants) {
  const std::atomic<bool> cancel = false;
  for (const char* path : {"plain/index.m3u8", "plain/seg0.ts"}) {
    const VariantListing listing =
        MediaSaver(SaveRoute::Direct()).ListVariants(origin_.Url(path), cancel);
    EXPECT_FALSE(listing.failure) << path;
    EXPECT_TRUE(listing.list.variants.empty()) << path;
  }
  const VariantListing missing =
      MediaSaver(SaveRoute::Direct()).ListVariants(origin_.Url("gone.m3u8"), cancel);
  ASSERT_TRUE(missing.failure);
  EXPECT_EQ(missing.failure->Sentence(), "The server refused the download (HTTP status 404).");
}

}  // namespace
}  // namespace clipwarden::save
