// Saves of streams and files over the save's own connections, from an
// origin on loopback that keeps its connections alive and fails as real
// servers do (testsupport/StreamOrigin.h): segments fetched several at a
// time and joined in order, each one accounted for by its bytes, retried
// when its failure may pass; the browser's headers by host; a single file
// taken up again after a dropped connection; a proxy that wants a login.
// HLS and DASH alike: a DASH Representation's segments (files, or byte
// ranges of one file) and HLS byte ranges go through the same client.
// Media made by the ffmpeg program at test time (testsupport/MediaFiles.h).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "save/MediaSaver.h"
#include "testsupport/LoopbackOrigin.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/SkipOrFail.h"
#include "testsupport/SocketClient.h"
#include "testsupport/StreamMedia.h"
#include "testsupport/StreamOrigin.h"
#include "testsupport/TempDir.h"
#include "testsupport/TinyProxy.h"

extern char** environ;

namespace clipwarden::save {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;
using Media = testsupport::MediaFiles;
using testsupport::StreamOrigin;

constexpr int kSegments = Media::kManySegments;
constexpr const char* kStream = "many.m3u8";

struct Saving {
  SaveOutcome outcome = SaveOutcome::Saved();
  std::vector<SaveProgress> reports;
};

Saving SaveUrl(const std::string& url, const fs::path& destination, int connections,
               const SaveRoute& route = SaveRoute::Direct(),
               const base::RequestHeaders* request = nullptr) {
  Saving saving;
  const std::atomic<bool> cancel = false;
  saving.outcome =
      MediaSaver(route, {}, connections)
          .Save(
              url, destination,
              [&](const SaveProgress& progress) { saving.reports.push_back(progress); }, cancel,
              request);
  return saving;
}

// Every packet of every stream, in order, by its size and hash as ffmpeg
// reads them without decoding (the timestamps left out): two files with the
// same list hold the same frames in the same order.
std::string Packets(const fs::path& file) {
  std::string output;
  testsupport::RunCommand("ffmpeg -nostdin -v error -i '" + file.string() +
                              "' -map 0 -c copy -f framemd5 - 2>/dev/null | grep -v '^#' | "
                              "awk -F', *' '{print $1, $5, $6}'",
                          &output);
  return output;
}

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path().filename());
  return files;
}

class StreamSaveTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!Media::Get().Ready()) {
      CLIPWARDEN_SKIP_OR_FAIL_IN_CI("the ffmpeg program could not make the test media");
    }
  }
  // The stream as the ffmpeg program joins it from the files themselves.
  const std::string& Reference() {
    if (reference_.empty()) {
      const fs::path file = out_.Path() / "reference.mp4";
      EXPECT_TRUE(testsupport::RunCommand("ffmpeg -nostdin -v error -i '" +
                                          (Media::Get().Root() / kStream).string() + "' -c copy '" +
                                          file.string() + "'"));
      reference_ = Packets(file);
      fs::remove(file);
    }
    return reference_;
  }
  testsupport::TempDir out_;
  std::string reference_;
};

class Connections : public StreamSaveTest, public testing::WithParamInterface<int> {};

TEST_P(Connections, SameFramesInOrder_OverConnectionsKeptOpen_ProgressNearTheEndBeforeIt) {
  const int connections = GetParam();
  StreamOrigin origin;
  const fs::path file = out_.Path() / "saved.mp4";
  const Saving saving = SaveUrl(origin.Url(kStream), file, connections);
  ASSERT_TRUE(saving.outcome.Ok()) << saving.outcome.Sentence();
  EXPECT_EQ(FilesIn(out_.Path()), std::vector<fs::path>{"saved.mp4"});

  const std::string packets = Packets(file);
  EXPECT_FALSE(packets.empty());
  EXPECT_EQ(packets, Reference()) << "the frames differ from the stream's own";
  EXPECT_TRUE(testsupport::DecodesCleanly(file));

  // Each segment fetched once, over no more connections than the save
  // keeps (the prefetch's and the one for the playlist), each kept open.
  for (int i = 0; i < kSegments; ++i) {
    EXPECT_EQ(origin.RequestsFor("many" + std::to_string(i) + ".ts"), 1) << i;
  }
  EXPECT_LE(origin.Connections(), connections + 1);
  // many1.ts and many10.ts to many19.ts: segments only.
  EXPECT_LE(origin.ConnectionsCarrying("many1"), connections);

  // The report before the final one stands within one segment of the end.
  ASSERT_GE(saving.reports.size(), 2u);
  EXPECT_TRUE(saving.reports.back().finished);
  const SaveProgress& before_end = saving.reports[saving.reports.size() - 2];
  EXPECT_FALSE(before_end.finished);
  ASSERT_TRUE(before_end.fraction);
  EXPECT_GE(*before_end.fraction, 1.0 - 1.0 / kSegments);
}

INSTANTIATE_TEST_SUITE_P(Counts, Connections, testing::Values(1, 6, 16),
                         [](const testing::TestParamInfo<int>& param_info) {
                           return std::to_string(param_info.param) + "Connections";
                         });

struct FaultCase {
  const char* name;
  void (*arrange)(StreamOrigin&);
  bool saved;
  const char* sentence;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// A fault case's end: saved with the `packets` expected, or refused with the
// case's sentence and no file left beside `file`.
void ExpectSavedOrRefused(const FaultCase& c, const Saving& saving, const fs::path& file,
                          const std::string& packets) {
  if (c.saved) {
    ASSERT_TRUE(saving.outcome.Ok()) << saving.outcome.Sentence();
    EXPECT_EQ(Packets(file), packets);
  } else {
    EXPECT_FALSE(saving.outcome.Ok());
    EXPECT_EQ(saving.outcome.Sentence(), c.sentence);
    EXPECT_TRUE(FilesIn(file.parent_path()).empty());
  }
}

std::size_t SizeOf(const std::string& name) { return fs::file_size(Media::Get().Root() / name); }

const FaultCase kFaults[] = {
    {"ServerErrorTwiceThenServed",
     [](StreamOrigin& origin) { origin.FailFirst("many30.ts", 2, 503); }, true, nullptr},
    {"CutTwiceThenServed",
     [](StreamOrigin& origin) { origin.CutFirst("many31.ts", 2, SizeOf("many31.ts") / 2); }, true,
     nullptr},
    {"TooManyRequestsPausesTheSaveThenServed",
     [](StreamOrigin& origin) { origin.FailFirst("many12.ts", 1, 429, "1"); }, true, nullptr},
    {"PlaylistFailingOnceThenServed",
     [](StreamOrigin& origin) { origin.FailFirst(kStream, 1, 500); }, true, nullptr},
    {"SegmentNeverServed", [](StreamOrigin& origin) { origin.FailFirst("many40.ts", 1000, 404); },
     false, "The server refused the download (HTTP status 404)."},
    {"SegmentAlwaysFailing", [](StreamOrigin& origin) { origin.FailFirst("many20.ts", 1000, 502); },
     false, "The server refused the download (HTTP status 5xx)."},
    // Under a second of media (a few hundred bytes of the last half-second
    // segment) missing: only its bytes tell.
    {"LastSegmentAlwaysCutShort",
     [](StreamOrigin& origin) { origin.CutFirst("many59.ts", 1000, SizeOf("many59.ts") - 376); },
     false, "The server stopped sending before the video was complete."},
};

class StreamFaults : public StreamSaveTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(StreamFaults, SavedWholeOrFailedWithItsSentenceAndNoFile) {
  const FaultCase& c = GetParam();
  StreamOrigin origin;
  c.arrange(origin);
  const fs::path file = out_.Path() / "saved.mp4";
  const Saving saving = SaveUrl(origin.Url(kStream), file, 6);
  ExpectSavedOrRefused(c, saving, file, Reference());
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamFaults, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// What a browser sent for an entry: a Referer and User-Agent for every
// host, and secrets for the entry's own.
base::RequestHeaders BrowserRequest() {
  base::RequestHeaders request;
  request.referer = "http://page.test/watch";
  request.user_agent = "TestBrowser/1.0";
  request.cookie = "session=secret-cookie";
  request.origin = "http://page.test";
  request.authorization = "Bearer secret-token";
  return request;
}

// Every request `origin` had carried the Referer and User-Agent, and the
// secrets exactly when it is the entry's own host.
void CheckSecrets(const StreamOrigin& origin, bool own_host) {
  const auto requests = origin.Requests();
  EXPECT_FALSE(requests.empty());
  for (const StreamOrigin::Request& r : requests) {
    EXPECT_NE(r.head.find("\r\nReferer: http://page.test/watch\r\n"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("\r\nUser-Agent: TestBrowser/1.0\r\n"), std::string::npos) << r.head;
    for (const char* secret : {"Cookie: session=secret-cookie", "Origin: http://page.test",
                               "Authorization: Bearer secret-token"}) {
      EXPECT_EQ(r.head.find(secret) != std::string::npos, own_host) << secret << "\n" << r.head;
    }
  }
}

// The entry's host serves the playlist and some segments; another host the
// key, the other segments, and one segment the entry's host redirects to.
TEST_F(StreamSaveTest, SecretsGoOnlyToTheEntrysHost_RefererAndUserAgentToEvery) {
  StreamOrigin own;
  StreamOrigin other;
  std::string playlist = testsupport::ReadFileBytes(Media::Get().Root() / "aes.m3u8");
  const auto replace = [&playlist](const std::string& from, const std::string& to) {
    playlist.replace(playlist.find(from), from.size(), to);
  };
  replace("URI=\"aes.key\"", "URI=\"" + other.Url("aes.key") + "\"");
  replace("\naes2.ts", "\n" + other.Url("aes2.ts"));
  own.Put("entry.m3u8", playlist);
  own.Redirect("aes1.ts", other.Url("aes1.ts"));
  const base::RequestHeaders request = BrowserRequest();

  const fs::path file = out_.Path() / "saved.mp4";
  const Saving saving = SaveUrl(own.Url("entry.m3u8"), file, 6, SaveRoute::Direct(), &request);
  ASSERT_TRUE(saving.outcome.Ok()) << saving.outcome.Sentence();
  EXPECT_TRUE(testsupport::DecodesCleanly(file));

  CheckSecrets(own, true);
  CheckSecrets(other, false);
  EXPECT_EQ(other.RequestsFor("aes.key"), 1);
  EXPECT_EQ(other.RequestsFor("aes1.ts"), 1);
  EXPECT_EQ(other.RequestsFor("aes2.ts"), 1);
}

// The entry's URL moved to another host: the playlist's relative segments
// come from where it moved, and none of the requests there carries a secret.
TEST_F(StreamSaveTest, EntryRedirectedToAnotherHost_SegmentsFromThereWithoutSecrets) {
  StreamOrigin own;
  StreamOrigin other;
  own.Redirect("moved.m3u8", other.Url("index.m3u8"));
  base::RequestHeaders request;
  request.user_agent = "TestBrowser/1.0";
  request.cookie = "session=secret-cookie";
  const fs::path file = out_.Path() / "saved.mp4";
  const Saving saving = SaveUrl(own.Url("moved.m3u8"), file, 6, SaveRoute::Direct(), &request);
  ASSERT_TRUE(saving.outcome.Ok()) << saving.outcome.Sentence();
  EXPECT_TRUE(testsupport::DecodesCleanly(file));

  for (const StreamOrigin::Request& r : own.Requests()) {
    EXPECT_NE(r.head.find("GET /moved.m3u8 "), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("Cookie: session=secret-cookie"), std::string::npos) << r.head;
  }
  EXPECT_EQ(other.RequestsFor("seg0.ts"), 1);
  for (const StreamOrigin::Request& r : other.Requests()) {
    EXPECT_EQ(r.head.find("Cookie"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("User-Agent: TestBrowser/1.0"), std::string::npos) << r.head;
  }
}

// The DASH manifest of MediaFiles (8 s, a video and an audio
// Representation, each an init segment and 2 s chunks by $Number$).
constexpr const char* kDash = "manifest.mpd";
constexpr int kDashChunks = 4;

std::string DashChunk(int stream, int number) {
  return "chunk-stream" + std::to_string(stream) + "-0000" + std::to_string(number) + ".m4s";
}

// Each segment fetched once, over connections kept open, the frames the
// same whatever the number of connections.
TEST_F(StreamSaveTest, Dash_SameFramesOverOneOrSixConnections_EachSegmentOnceOverKeptConnections) {
  std::string first;
  for (const int connections : {1, 6}) {
    StreamOrigin origin;
    const fs::path file = out_.Path() / ("saved" + std::to_string(connections) + ".mp4");
    const Saving saving = SaveUrl(origin.Url(kDash), file, connections);
    ASSERT_TRUE(saving.outcome.Ok()) << connections << ": " << saving.outcome.Sentence();
    EXPECT_TRUE(testsupport::DecodesCleanly(file)) << connections;
    const std::string packets = Packets(file);
    EXPECT_FALSE(packets.empty());
    if (first.empty()) {
      first = packets;
    } else {
      EXPECT_EQ(packets, first) << "the frames differ with " << connections << " connections";
    }
    for (const int stream : {0, 1}) {
      EXPECT_EQ(origin.RequestsFor("init-stream" + std::to_string(stream) + ".m4s"), 1) << stream;
      for (int number = 1; number <= kDashChunks; ++number) {
        EXPECT_EQ(origin.RequestsFor(DashChunk(stream, number)), 1) << DashChunk(stream, number);
      }
    }
    EXPECT_LE(origin.ConnectionsCarrying("chunk-stream"), connections);
    ASSERT_GE(saving.reports.size(), 2u);
    const SaveProgress& before_end = saving.reports[saving.reports.size() - 2];
    ASSERT_TRUE(before_end.fraction);
    EXPECT_GT(*before_end.fraction, 0.5);
  }
}

const FaultCase kDashFaults[] = {
    {"ServerErrorTwiceThenServed",
     [](StreamOrigin& origin) { origin.FailFirst(DashChunk(0, 2), 2, 503); }, true, nullptr},
    {"CutTwiceThenServed",
     [](StreamOrigin& origin) { origin.CutFirst(DashChunk(1, 3), 2, SizeOf(DashChunk(1, 3)) / 2); },
     true, nullptr},
    {"InitSegmentFailingOnceThenServed",
     [](StreamOrigin& origin) { origin.FailFirst("init-stream1.m4s", 1, 500); }, true, nullptr},
    {"SegmentNeverServed",
     [](StreamOrigin& origin) { origin.FailFirst(DashChunk(0, 3), 1000, 404); }, false,
     "The server refused the download (HTTP status 404)."},
    {"LastSegmentNeverServed",
     [](StreamOrigin& origin) { origin.FailFirst(DashChunk(1, kDashChunks), 1000, 404); }, false,
     "The server refused the download (HTTP status 404)."},
    {"SegmentAlwaysCutShort",
     [](StreamOrigin& origin) {
       origin.CutFirst(DashChunk(0, 2), 1000, SizeOf(DashChunk(0, 2)) - 100);
     },
     false, "The server stopped sending before the video was complete."},
};

class DashFaults : public StreamSaveTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(DashFaults, SavedWholeOrFailedWithItsSentenceAndNoFile) {
  const FaultCase& c = GetParam();
  std::string clean;
  {
    StreamOrigin origin;
    const fs::path file = out_.Path() / "clean.mp4";
    ASSERT_TRUE(SaveUrl(origin.Url(kDash), file, 6).outcome.Ok());
    clean = Packets(file);
    fs::remove(file);
  }
  StreamOrigin origin;
  c.arrange(origin);
  const fs::path file = out_.Path() / "saved.mp4";
  const Saving saving = SaveUrl(origin.Url(kDash), file, 6);
  ExpectSavedOrRefused(c, saving, file, clean);
}

INSTANTIATE_TEST_SUITE_P(Cases, DashFaults, testing::ValuesIn(kDashFaults),
                         [](const testing::TestParamInfo<FaultCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// A segment of the entry's host redirected to another host: the secrets
// stay with the entry's host, the redirect's host has none of them.
TEST_F(StreamSaveTest, Dash_SegmentRedirectedToAnotherHost_CarriesNoSecretsThere) {
  StreamOrigin own;
  StreamOrigin other;
  own.Redirect(DashChunk(0, 2), other.Url(DashChunk(0, 2)));
  own.Redirect("init-stream1.m4s", other.Url("init-stream1.m4s"));
  const base::RequestHeaders request = BrowserRequest();
  const fs::path file = out_.Path() / "saved.mp4";
  const Saving saving = SaveUrl(own.Url(kDash), file, 6, SaveRoute::Direct(), &request);
  ASSERT_TRUE(saving.outcome.Ok()) << saving.outcome.Sentence();
  EXPECT_TRUE(testsupport::DecodesCleanly(file));
  CheckSecrets(own, true);
  CheckSecrets(other, false);
  EXPECT_EQ(other.RequestsFor(DashChunk(0, 2)), 1);
  EXPECT_EQ(other.RequestsFor("init-stream1.m4s"), 1);
}

// A manifest whose segments are byte ranges of one file per Representation
// (as `ffmpeg -f dash -single_file 1` writes it, which FFmpeg 5's own DASH
// demuxer cannot read), the video's file redirected to another host: saved
// with Range requests, the frames of the manifest of a file per segment, no
// secret on the other host.
TEST_F(StreamSaveTest, DashOfRangesInOneFile_SavedAsRangeRequests_WithoutSecretsWhereRedirected) {
  const fs::path folder = out_.Path() / "single";
  fs::create_directories(folder);
  ASSERT_TRUE(
      testsupport::RunCommand("cd '" + folder.string() + "' && ffmpeg -nostdin -v error -i '" +
                              (Media::Get().Root() / "clip.mp4").string() +
                              "' -c copy -f dash -seg_duration 2 -single_file 1 single.mpd"));
  std::string files_per_segment;
  {
    StreamOrigin origin;
    const fs::path file = out_.Path() / "segments.mp4";
    ASSERT_TRUE(SaveUrl(origin.Url(kDash), file, 6).outcome.Ok());
    files_per_segment = Packets(file);
    fs::remove(file);
  }
  StreamOrigin own(folder);
  StreamOrigin other(folder);
  own.Redirect("single-stream0.mp4", other.Url("single-stream0.mp4"));
  const base::RequestHeaders request = BrowserRequest();
  const fs::path file = out_.Path() / "saved.mp4";
  const Saving saving = SaveUrl(own.Url("single.mpd"), file, 6, SaveRoute::Direct(), &request);
  ASSERT_TRUE(saving.outcome.Ok()) << saving.outcome.Sentence();
  // Every frame of the manifest of a file per segment, in order; the single
  // file's last range also holds the audio's last packet, which that
  // manifest leaves in a fifth chunk past its stated duration.
  const std::string packets = Packets(file);
  EXPECT_TRUE(packets.size() > files_per_segment.size() &&
              packets.compare(0, files_per_segment.size(), files_per_segment) == 0)
      << "the frames differ from those of the manifest of a file per segment";
  EXPECT_TRUE(testsupport::DecodesCleanly(file));
  CheckSecrets(own, true);
  CheckSecrets(other, false);
  // The initialization and the four chunks of each stream, each once.
  EXPECT_EQ(other.RequestsFor("single-stream0.mp4"), 1 + kDashChunks);
  EXPECT_EQ(own.RequestsFor("single-stream1.mp4"), 1 + kDashChunks);
  for (const StreamOrigin::Request& r : other.Requests()) {
    EXPECT_NE(r.head.find("\r\nRange: bytes="), std::string::npos) << r.head;
  }
}

// A manifest of the on-demand form (each Representation one file, with a
// SegmentBase index), which FFmpeg's DASH demuxer reads itself through
// FFmpeg's own http: none of its requests, on the entry's host or the one
// a file is redirected to, carries a secret; only the save's first read of
// the manifest, by the save's own client, does.
TEST_F(StreamSaveTest, DashLeftToFfmpeg_ItsRequestsCarryNoSecretToAnyHost) {
  const fs::path folder = out_.Path() / "single";
  fs::create_directories(folder);
  ASSERT_TRUE(
      testsupport::RunCommand("cd '" + folder.string() + "' && ffmpeg -nostdin -v error -i '" +
                              (Media::Get().Root() / "clip.mp4").string() +
                              "' -c copy -f dash -seg_duration 2 -single_file 1 single.mpd"));
  const std::string representation =
      "<Representation id=\"$\" mimeType=\"$/mp4\" bandwidth=\"1\">"
      "<BaseURL>single-stream#.mp4</BaseURL><SegmentBase indexRange=\"0-0\"/></Representation>";
  std::string manifest =
      "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
      "mediaPresentationDuration=\"PT8.0S\"><Period id=\"0\" start=\"PT0.0S\">";
  for (const char* kind : {"video", "audio"}) {
    std::string text = representation;
    const char* id = std::string(kind) == "video" ? "0" : "1";
    text.replace(text.find('$'), 1, id);
    text.replace(text.find('$'), 1, kind);
    text.replace(text.find('#'), 1, id);
    manifest +=
        std::string("<AdaptationSet contentType=\"") + kind + "\">" + text + "</AdaptationSet>";
  }
  manifest += "</Period></MPD>\n";
  StreamOrigin own(folder);
  StreamOrigin other(folder);
  own.Put("base.mpd", manifest);
  own.Redirect("single-stream0.mp4", other.Url("single-stream0.mp4"));
  const base::RequestHeaders request = BrowserRequest();
  const fs::path file = out_.Path() / "saved.mp4";
  const Saving saving = SaveUrl(own.Url("base.mpd"), file, 6, SaveRoute::Direct(), &request);
  ASSERT_TRUE(saving.outcome.Ok()) << saving.outcome.Sentence();
  EXPECT_TRUE(testsupport::DecodesCleanly(file));
  EXPECT_EQ(testsupport::Probe(file).video_streams, 1);

  const auto requests = own.Requests();
  ASSERT_GE(requests.size(), 3u);  // the manifest twice, then the files
  EXPECT_NE(requests.front().head.find("Cookie: session=secret-cookie"), std::string::npos);
  // FFmpeg's own http announces itself on every request with Icy-MetaData;
  // the save's own client does not. A DASH reader that opens its files
  // through the save's hook (FFmpeg 7's) has them fetched by the save's
  // client, by the same rule as every other request: the entry's host may
  // get the secrets, the other host not (checked below).
  for (std::size_t i = 1; i < requests.size(); ++i) {
    if (requests[i].head.find("\r\nIcy-MetaData:") == std::string::npos) continue;
    for (const char* secret : {"Cookie:", "Origin:", "Authorization:"}) {
      EXPECT_EQ(requests[i].head.find(secret), std::string::npos) << requests[i].head;
    }
  }
  EXPECT_GE(other.RequestsFor("single-stream0.mp4"), 1);
  CheckSecrets(other, false);
}

// An HLS stream of byte ranges of one file (EXT-X-BYTERANGE), made at test
// time; the entry's host redirects the file to another host.
TEST_F(StreamSaveTest, ByteRanges_SavedWhole_AsRangeRequests_WithoutSecretsOnTheOtherHost) {
  const fs::path folder = out_.Path() / "ranges";
  fs::create_directories(folder);
  ASSERT_TRUE(testsupport::RunCommand(
      "cd '" + folder.string() + "' && ffmpeg -nostdin -v error -i '" +
      (Media::Get().Root() / "clip.mp4").string() +
      "' -c copy -f hls -hls_time 2 -hls_playlist_type vod -hls_flags single_file all.m3u8"));
  const std::string playlist = testsupport::ReadFileBytes(folder / "all.m3u8");
  ASSERT_NE(playlist.find("#EXT-X-BYTERANGE"), std::string::npos) << playlist;
  std::string reference;
  {
    const fs::path file = out_.Path() / "reference.mp4";
    ASSERT_TRUE(testsupport::RunCommand("ffmpeg -nostdin -v error -i '" +
                                        (folder / "all.m3u8").string() + "' -c copy '" +
                                        file.string() + "'"));
    reference = Packets(file);
    fs::remove(file);
  }
  StreamOrigin own(folder);
  StreamOrigin other(folder);
  own.Redirect("all.ts", other.Url("all.ts"));
  const base::RequestHeaders request = BrowserRequest();
  const fs::path file = out_.Path() / "saved.mp4";
  const Saving saving = SaveUrl(own.Url("all.m3u8"), file, 6, SaveRoute::Direct(), &request);
  ASSERT_TRUE(saving.outcome.Ok()) << saving.outcome.Sentence();
  EXPECT_EQ(Packets(file), reference);
  CheckSecrets(own, true);
  CheckSecrets(other, false);
  // Each range asked for once, fetched ahead over connections kept open.
  std::size_t ranges = 0;
  for (std::size_t at = 0; (at = playlist.find("#EXT-X-BYTERANGE:", at)) != std::string::npos;
       ++at) {
    ++ranges;
  }
  const auto requests = other.Requests();
  EXPECT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.size(), ranges);
  for (const StreamOrigin::Request& r : requests) {
    EXPECT_NE(r.head.find("\r\nRange: bytes="), std::string::npos) << r.head;
  }
  EXPECT_LE(other.Connections(), 6);
}

struct ResumeCase {
  const char* name;
  const char* etag;       // sent by the origin; empty: no validator
  const char* next_etag;  // the file's after the drop (it changed), or empty
  bool asks_range;        // the second request asks for the rest
};

void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

class FileResume : public StreamSaveTest, public testing::WithParamInterface<ResumeCase> {};

TEST_P(FileResume, DroppedHalfwayThenByteIdentical_RangeOnlyWithTheSameValidator) {
  const ResumeCase& c = GetParam();
  StreamOrigin origin;
  const std::string whole = testsupport::ReadFileBytes(Media::Get().Root() / "clip.mp4");
  origin.SetEtag(c.etag);
  origin.CutFirst("clip.mp4", 1, whole.size() / 2);
  if (*c.next_etag != '\0') origin.SetEtagAfterCut(c.next_etag);
  const fs::path file = out_.Path() / "saved.mp4";
  const Saving saving = SaveUrl(origin.Url("clip.mp4"), file, 6);
  ASSERT_TRUE(saving.outcome.Ok()) << saving.outcome.Sentence();
  EXPECT_EQ(testsupport::ReadFileBytes(file), whole);

  const auto requests = origin.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string range = "Range: bytes=" + std::to_string(whole.size() / 2) + "-";
  EXPECT_EQ(requests[1].head.find(range) != std::string::npos, c.asks_range) << requests[1].head;
  if (c.asks_range) {
    EXPECT_NE(requests[1].head.find(std::string("If-Range: ") + c.etag), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FileResume,
                         testing::Values(ResumeCase{"StrongEtag", "\"v1\"", "", true},
                                         // If-Range fails: the whole body comes with 200.
                                         ResumeCase{"FileChanged", "\"v1\"", "\"v2\"", true},
                                         ResumeCase{"NoValidator", "", "", false},
                                         ResumeCase{"WeakEtag", "W/\"v1\"", "", false}),
                         [](const testing::TestParamInfo<ResumeCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST_F(StreamSaveTest, ProxyLoginIsSentAndARefusedLoginIsItsOwnOutcome) {
  testsupport::TinyProxy proxy("BasicAuth saver s3cret-word\n");
  StreamOrigin origin;
  // A stream through the save's own client, and DASH through FFmpeg's.
  for (const char* name : {kStream, "manifest.mpd"}) {
    const Saving saved =
        SaveUrl(origin.Url(name), out_.Path() / "saved.mp4", 6,
                SaveRoute::Proxy("127.0.0.1", proxy.Port(), "saver", "s3cret-word"));
    ASSERT_TRUE(saved.outcome.Ok()) << name << ": " << saved.outcome.Sentence();
    EXPECT_TRUE(testsupport::DecodesCleanly(out_.Path() / "saved.mp4")) << name;
  }

  const Saving refused = SaveUrl(origin.Url(kStream), out_.Path() / "refused.mp4", 6,
                                 SaveRoute::Proxy("127.0.0.1", proxy.Port(), "saver", "wrong"));
  // tinyproxy answers a wrong login with 401, as an origin would.
  EXPECT_FALSE(refused.outcome.Ok());
  const Saving none = SaveUrl(origin.Url(kStream), out_.Path() / "none.mp4", 6,
                              SaveRoute::Proxy("127.0.0.1", proxy.Port()));
  EXPECT_EQ(none.outcome.GetKind(), SaveOutcome::Kind::kProxyLogin);
  EXPECT_EQ(FilesIn(out_.Path()), std::vector<fs::path>{"saved.mp4"});
}

// OpenSSL's own test server over MediaFiles' folder on 127.0.0.1 (one
// connection at a time, each answer ended by closing), with a certificate
// for 127.0.0.1 made for the test; stopped by its pid.
class HttpsOrigin {
 public:
  HttpsOrigin() : port_(testsupport::UnusedPort()) {
    const std::string cert = CertFile().string();
    const std::string key = (dir_.Path() / "key.pem").string();
    made_ = testsupport::RunCommand(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' >/dev/null 2>&1");
    if (!made_) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, Media::Get().Root().c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string accept = "127.0.0.1:" + std::to_string(port_);
    const char* argv[] = {"openssl",    "s_server", "-quiet",    "-accept", accept.c_str(), "-cert",
                          cert.c_str(), "-key",     key.c_str(), "-WWW",    nullptr};
    if (posix_spawnp(&pid_, "openssl", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      if (testsupport::SocketClient(port_).Connected()) return;
      std::this_thread::sleep_for(10ms);
    }
    made_ = false;
  }
  ~HttpsOrigin() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  HttpsOrigin(const HttpsOrigin&) = delete;
  HttpsOrigin& operator=(const HttpsOrigin&) = delete;

  bool Ready() const { return made_; }
  std::string Url(const std::string& name) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }
  fs::path CertFile() const { return dir_.Path() / "cert.pem"; }

 private:
  testsupport::TempDir dir_;
  std::uint16_t port_;
  pid_t pid_ = -1;
  bool made_ = false;
};

// The certificate authority the save trusts, for the length of a test.
class TrustedAuthority {
 public:
  explicit TrustedAuthority(const fs::path& file) { ::setenv("SSL_CERT_FILE", file.c_str(), 1); }
  ~TrustedAuthority() { ::unsetenv("SSL_CERT_FILE"); }
  TrustedAuthority(const TrustedAuthority&) = delete;
  TrustedAuthority& operator=(const TrustedAuthority&) = delete;
};

struct HttpsCase {
  const char* name;
  const char* file;
  bool through_proxy;
};

void PrintTo(const HttpsCase& c, std::ostream* os) { *os << c.name; }

class Https : public StreamSaveTest, public testing::WithParamInterface<HttpsCase> {};

TEST_P(Https, SavedOverTls_DirectOrTunnelledThroughTheProxy) {
  const HttpsCase& c = GetParam();
  HttpsOrigin origin;
  if (!origin.Ready()) CLIPWARDEN_SKIP_OR_FAIL_IN_CI("openssl could not serve HTTPS");
  testsupport::TinyProxy proxy;
  const SaveRoute route =
      c.through_proxy ? SaveRoute::Proxy("127.0.0.1", proxy.Port()) : SaveRoute::Direct();
  const fs::path file = out_.Path() / "saved.mp4";
  {
    const TrustedAuthority trusted(origin.CertFile());
    const Saving saving = SaveUrl(origin.Url(c.file), file, 6, route);
    ASSERT_TRUE(saving.outcome.Ok()) << saving.outcome.Sentence();
  }
  if (std::string(c.file) == "clip.mp4") {
    EXPECT_EQ(testsupport::ReadFileBytes(file),
              testsupport::ReadFileBytes(Media::Get().Root() / c.file));
  }
  EXPECT_TRUE(testsupport::DecodesCleanly(file));
  EXPECT_EQ(proxy.Log().find("CONNECT 127.0.0.1:") != std::string::npos, c.through_proxy)
      << proxy.Log();
  fs::remove(file);

  // A certificate no trusted authority signed is refused.
  const Saving untrusted = SaveUrl(origin.Url(c.file), file, 6, route);
  EXPECT_EQ(untrusted.outcome.GetKind(), SaveOutcome::Kind::kUntrusted)
      << untrusted.outcome.Sentence();
  EXPECT_TRUE(FilesIn(out_.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Https,
                         testing::Values(HttpsCase{"File", "clip.mp4", false},
                                         HttpsCase{"Stream", "index.m3u8", false},
                                         HttpsCase{"FileThroughProxy", "clip.mp4", true},
                                         HttpsCase{"StreamThroughProxy", "index.m3u8", true}),
                         [](const testing::TestParamInfo<HttpsCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST_F(StreamSaveTest, TunnelThroughALoginProxy_SendsTheLogin_WithoutOneAsksForIt) {
  HttpsOrigin origin;
  if (!origin.Ready()) CLIPWARDEN_SKIP_OR_FAIL_IN_CI("openssl could not serve HTTPS");
  testsupport::TinyProxy proxy("BasicAuth saver s3cret-word\n");
  const TrustedAuthority trusted(origin.CertFile());
  const Saving none = SaveUrl(origin.Url("clip.mp4"), out_.Path() / "none.mp4", 6,
                              SaveRoute::Proxy("127.0.0.1", proxy.Port()));
  EXPECT_EQ(none.outcome.GetKind(), SaveOutcome::Kind::kProxyLogin) << none.outcome.Sentence();
  const Saving saved = SaveUrl(origin.Url("clip.mp4"), out_.Path() / "saved.mp4", 6,
                               SaveRoute::Proxy("127.0.0.1", proxy.Port(), "saver", "s3cret-word"));
  ASSERT_TRUE(saved.outcome.Ok()) << saved.outcome.Sentence();
  EXPECT_EQ(testsupport::ReadFileBytes(out_.Path() / "saved.mp4"),
            testsupport::ReadFileBytes(Media::Get().Root() / "clip.mp4"));
  EXPECT_EQ(FilesIn(out_.Path()), std::vector<fs::path>{"saved.mp4"});
}

}  // namespace
}  // namespace clipwarden::save
