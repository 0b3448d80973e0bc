// Saves from an origin server on loopback, as a user saving a video would:
// media made by the ffmpeg program at test time (MP4, WebM, an HLS stream
// and a DASH manifest), served with a length and paced, through a direct
// route or a small test proxy that marks what it relays. The saved files
// are read back with ffprobe and decoded with ffmpeg.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "save/MediaSaver.h"
#include "testsupport/LoopbackOrigin.h"
#include "testsupport/SkipOrFail.h"
#include "testsupport/SocketClient.h"
#include "testsupport/TempDir.h"

namespace clipwarden::save {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::LoopbackOrigin;

constexpr double kSegmentSeconds = 2.0;

// Runs a shell command; its standard output, and whether it exited with 0.
bool Run(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  std::string text;
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  if (output != nullptr) *output = text;
  return ::pclose(pipe) == 0;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

double ProbeDuration(const fs::path& file) {
  std::string text;
  if (!Run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quoted(file), &text)) {
    return -1.0;
  }
  return std::atof(text.c_str());
}

// Decodes every frame; true when ffmpeg finds nothing wrong.
bool Plays(const fs::path& file) {
  std::string errors;
  const bool ok = Run("ffmpeg -nostdin -v error -i " + Quoted(file) + " -f null - 2>&1", &errors);
  return ok && errors.empty();
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

// Sends bytes, giving up quietly when the client has gone (a cancel).
bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// The media every test saves, made once: an 8 s clip (2 s between key
// frames) as MP4 and WebM, the MP4 cut into an HLS stream and a DASH
// manifest, and the playlists no save may accept.
class Media {
 public:
  static Media& Get() {
    static Media media;
    return media;
  }
  bool Ready() const { return ready_; }
  const fs::path& Root() const { return dir_.Path(); }
  double SourceSeconds() const { return source_seconds_; }

 private:
  Media() {
    const std::string in = "cd " + Quoted(Root()) + " && ffmpeg -nostdin -v error -y ";
    const std::string source =
        "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 8 ";
    ready_ = Run(in + source +
                 "-c:v libx264 -preset ultrafast -g 50 -keyint_min 50 -sc_threshold 0 "
                 "-pix_fmt yuv420p -c:a aac clip.mp4") &&
             Run(in + source +
                 "-c:v libvpx -deadline realtime -cpu-used 8 -g 50 -c:a libopus "
                 "clip.webm") &&
             Run(in +
                 "-i clip.mp4 -c copy -f hls -hls_time 2 -hls_playlist_type vod "
                 "-hls_segment_filename 'seg%d.ts' index.m3u8") &&
             Run(in +
                 "-i clip.mp4 -c copy -f dash -seg_duration 2 -use_template 1 -use_timeline 0 "
                 "manifest.mpd");
    if (!ready_) return;
    source_seconds_ = ProbeDuration(Root() / "clip.mp4");
    std::string playlist = ReadFile(Root() / "index.m3u8");
    std::string live = playlist;
    Replace(live, "#EXT-X-ENDLIST", "");
    Replace(live, "#EXT-X-PLAYLIST-TYPE:VOD\n", "");
    WriteFile(Root() / "live.m3u8", live);
    std::string encrypted = playlist;
    Replace(encrypted, "#EXTINF", "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n#EXTINF");
    WriteFile(Root() / "encrypted.m3u8", encrypted);
    WriteFile(Root() / "key.bin", std::string(16, 'k'));
    WriteFile(Root() / "master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=500000\nlive.m3u8\n");
    std::string dynamic = ReadFile(Root() / "manifest.mpd");
    Replace(dynamic, "type=\"static\"", "type=\"dynamic\"");
    WriteFile(Root() / "dynamic.mpd", dynamic);
  }

  testsupport::TempDir dir_;
  bool ready_ = false;
  double source_seconds_ = 0.0;
};

// What the origin does wrong with one file, after half of its body.
enum class Fault { kNone, kCutHalf, kStallHalf };

// Serves the media folder, one request per connection, each body with its
// Content-Length and paced (a 40th of it every 20 ms, so at least 0.8 s a
// file), so that on any machine a save lasts long enough for progress
// reports (every 100 ms) to come between its start and its end.
class MediaOrigin {
 public:
  MediaOrigin(std::string faulty_file = "", Fault fault = Fault::kNone)
      : faulty_file_(std::move(faulty_file)),
        fault_(fault),
        server_([this](int fd) { Serve(fd); }) {}

  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(server_.Port()) + "/" + name;
  }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::uint16_t Port() const { return server_.Port(); }
  bool Stalled() const { return stalled_; }

 private:
  void Serve(int fd) {
    const std::string head = testsupport::ReadHttpMessage(fd);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(head);
    }
    const std::size_t start = head.find(' ') + 2;
    std::string name = head.substr(start, head.find(' ', start) - start);
    name = name.substr(0, name.find('?'));
    const fs::path file = Media::Get().Root() / name;
    if (name.empty() || name.find('/') != std::string::npos || !fs::is_regular_file(file)) {
      const std::string missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      SendAll(fd, missing.data(), missing.size());
      return;
    }
    const std::string body = ReadFile(file);
    const std::string response_head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n";
    if (!SendAll(fd, response_head.data(), response_head.size())) return;
    const bool faulty = name == faulty_file_ && fault_ != Fault::kNone;
    const std::size_t end = faulty ? body.size() / 2 : body.size();
    const std::size_t piece = std::max<std::size_t>(body.size() / 40, 4096);
    for (std::size_t at = 0; at < end; at += piece) {
      if (!SendAll(fd, body.data() + at, std::min(piece, end - at))) return;
      std::this_thread::sleep_for(20ms);
    }
    if (faulty && fault_ == Fault::kStallHalf) {
      // Holds the connection open until the client leaves or the test ends.
      stalled_ = true;
      char ignored;
      while (::recv(fd, &ignored, 1, 0) > 0) {
      }
    }
  }

  const std::string faulty_file_;
  const Fault fault_;
  std::atomic<bool> stalled_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  LoopbackOrigin server_;
};

// A forward proxy for one request per connection: it takes the absolute URL,
// asks the origin for its path with an X-Test-Proxy header added, and relays
// the answer until the origin closes.
class MarkingProxy {
 public:
  MarkingProxy() : server_([this](int fd) { Relay(fd); }) {}
  std::uint16_t Port() const { return server_.Port(); }
  int Relayed() const { return relayed_; }

 private:
  void Relay(int fd) {
    std::string head = testsupport::ReadHttpMessage(fd);
    const std::size_t target = head.find(" http://");
    if (target == std::string::npos) return;
    const std::size_t host = target + 8;
    const std::size_t path = head.find('/', host);
    const int port = std::atoi(head.substr(head.find(':', host) + 1).c_str());
    head.replace(target + 1, path - target - 1, "");
    head.insert(head.find("\r\n") + 2, "X-Test-Proxy: 1\r\n");
    ++relayed_;
    testsupport::SocketClient origin(static_cast<std::uint16_t>(port));
    if (!SendAll(origin.Fd(), head.data(), head.size())) return;
    char buffer[64 * 1024];
    ssize_t got = 0;
    while ((got = ::recv(origin.Fd(), buffer, sizeof buffer, 0)) > 0) {
      if (!SendAll(fd, buffer, static_cast<std::size_t>(got))) return;
    }
  }

  std::atomic<int> relayed_ = 0;
  LoopbackOrigin server_;
};

struct Saving {
  SaveOutcome outcome = SaveOutcome::Saved();
  std::vector<SaveProgress> reports;
};

// Saves `url` to `destination`; `on_progress` sees each report as well.
Saving SaveWith(const MediaSaver& saver, const std::string& url, const fs::path& destination,
                std::atomic<bool>& cancel,
                const std::function<void(const SaveProgress&)>& on_progress = nullptr) {
  Saving saving;
  saving.outcome = saver.Save(
      url, destination,
      [&](const SaveProgress& progress) {
        saving.reports.push_back(progress);
        if (on_progress) on_progress(progress);
      },
      cancel);
  return saving;
}

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path().filename());
  return files;
}

class MediaSaverTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!Media::Get().Ready()) {
      CLIPWARDEN_SKIP_OR_FAIL_IN_CI("the ffmpeg program could not make the test media");
    }
  }
  testsupport::TempDir out_;
  std::atomic<bool> cancel_ = false;
};

struct KindCase {
  const char* name;
  const char* file;
  const char* saved_as;
  bool byte_for_byte;
};

class SaveEachKind : public MediaSaverTest, public testing::WithParamInterface<KindCase> {};

TEST_P(SaveEachKind, SavedFilePlaysWithTheSourceDurationAndProgressReachesTheEnd) {
  const KindCase& c = GetParam();
  MediaOrigin origin;
  const fs::path destination = out_.Path() / c.saved_as;
  const Saving saving =
      SaveWith(MediaSaver(SaveRoute::Direct()), origin.Url(c.file), destination, cancel_);

  ASSERT_TRUE(saving.outcome.Ok()) << saving.outcome.Sentence();
  EXPECT_EQ(FilesIn(out_.Path()), std::vector<fs::path>{c.saved_as});
  if (c.byte_for_byte) {
    EXPECT_EQ(ReadFile(destination), ReadFile(Media::Get().Root() / c.file));
  }
  EXPECT_TRUE(Plays(destination));
  EXPECT_NEAR(ProbeDuration(destination), Media::Get().SourceSeconds(), kSegmentSeconds);

  ASSERT_FALSE(saving.reports.empty());
  EXPECT_TRUE(saving.reports.back().finished);
  EXPECT_EQ(saving.reports.back().fraction, 1.0);
  const bool moved = std::any_of(saving.reports.begin(), saving.reports.end(), [](auto& r) {
    return !r.finished && r.fraction && *r.fraction > 0.0 && *r.fraction < 1.0 && r.seconds_left;
  });
  EXPECT_TRUE(moved) << "no report between the start and the end";
  for (std::size_t i = 1; i < saving.reports.size(); ++i) {
    EXPECT_GE(saving.reports[i].fraction.value_or(0), saving.reports[i - 1].fraction.value_or(0));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SaveEachKind,
                         testing::Values(KindCase{"Mp4", "clip.mp4", "saved.mp4", true},
                                         KindCase{"WebM", "clip.webm", "saved.webm", true},
                                         KindCase{"Hls", "index.m3u8", "saved.mp4", false},
                                         KindCase{"HlsIntoMatroska", "index.m3u8", "saved.mkv",
                                                  false},
                                         KindCase{"Dash", "manifest.mpd", "saved.mp4", false}),
                         [](const testing::TestParamInfo<KindCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

struct FaultCase {
  const char* name;
  const char* url_file;
  const char* faulty_file;
};

class SaveInterrupted : public MediaSaverTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(SaveInterrupted, CancelHalfwayFromAnotherThreadLeavesNoFile) {
  const FaultCase& c = GetParam();
  // The origin stops sending halfway, so only the cancel can end the save.
  MediaOrigin origin(c.faulty_file, Fault::kStallHalf);
  std::atomic<bool> done = false;
  std::thread canceller([&] {
    while (!origin.Stalled() && !done) std::this_thread::sleep_for(5ms);
    cancel_ = true;
  });
  const Saving saving = SaveWith(MediaSaver(SaveRoute::Direct()), origin.Url(c.url_file),
                                 out_.Path() / "saved.mp4", cancel_);
  done = true;
  canceller.join();

  EXPECT_EQ(saving.outcome.GetKind(), SaveOutcome::Kind::kCancelled);
  EXPECT_EQ(saving.outcome.Sentence(), "The download was cancelled.");
  EXPECT_TRUE(FilesIn(out_.Path()).empty());
}

TEST_P(SaveInterrupted, ServerStoppingHalfwayIsReportedAndLeavesNoFile) {
  const FaultCase& c = GetParam();
  MediaOrigin origin(c.faulty_file, Fault::kCutHalf);
  const Saving saving = SaveWith(MediaSaver(SaveRoute::Direct()), origin.Url(c.url_file),
                                 out_.Path() / "saved.mp4", cancel_);

  EXPECT_EQ(saving.outcome.GetKind(), SaveOutcome::Kind::kConnectionLost);
  EXPECT_EQ(saving.outcome.Sentence(), "The server stopped sending before the video was complete.");
  EXPECT_TRUE(FilesIn(out_.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, SaveInterrupted,
                         testing::Values(FaultCase{"Mp4", "clip.mp4", "clip.mp4"},
                                         FaultCase{"Hls", "index.m3u8", "seg2.ts"},
                                         FaultCase{"Dash", "manifest.mpd",
                                                   "chunk-stream0-00002.m4s"}),
                         [](const testing::TestParamInfo<FaultCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

struct RefusalCase {
  const char* name;
  const char* file;
  SaveOutcome::Kind kind;
  const char* sentence;
};

class SaveRefused : public MediaSaverTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(SaveRefused, GivesItsSentenceFetchesNoSegmentAndKeepsTheExistingFile) {
  const RefusalCase& c = GetParam();
  MediaOrigin origin;
  const fs::path destination = out_.Path() / "saved.mp4";
  WriteFile(destination, "the user's earlier file");
  const Saving saving =
      SaveWith(MediaSaver(SaveRoute::Direct()), origin.Url(c.file), destination, cancel_);

  EXPECT_EQ(saving.outcome.GetKind(), c.kind);
  EXPECT_EQ(saving.outcome.Sentence(), c.sentence);
  EXPECT_EQ(FilesIn(out_.Path()), std::vector<fs::path>{"saved.mp4"});
  EXPECT_EQ(ReadFile(destination), "the user's earlier file");
  for (const std::string& request : origin.Requests()) {
    EXPECT_EQ(request.find(".ts"), std::string::npos) << request;
    EXPECT_EQ(request.find(".m4s"), std::string::npos) << request;
    EXPECT_EQ(request.find("key.bin"), std::string::npos) << request;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveRefused,
    testing::Values(RefusalCase{"Missing", "gone.mp4", SaveOutcome::Kind::kRefused,
                                "The server refused the download (HTTP status 404)."},
                    RefusalCase{"EncryptedHls", "encrypted.m3u8", SaveOutcome::Kind::kEncrypted,
                                "This stream is encrypted, so it cannot be saved this way."},
                    RefusalCase{"LiveHls", "live.m3u8", SaveOutcome::Kind::kLive,
                                "This is a live stream, which cannot be saved this way."},
                    RefusalCase{"LiveVariantOfMaster", "master.m3u8", SaveOutcome::Kind::kLive,
                                "This is a live stream, which cannot be saved this way."},
                    RefusalCase{"LiveDash", "dynamic.mpd", SaveOutcome::Kind::kLive,
                                "This is a live stream, which cannot be saved this way."}),
    [](const testing::TestParamInfo<RefusalCase>& param_info) {
      return std::string(param_info.param.name);
    });

class ProxyRoute : public MediaSaverTest, public testing::WithParamInterface<const char*> {};

TEST_P(ProxyRoute, CarriesEveryRequest) {
  MediaOrigin origin;
  MarkingProxy proxy;
  const Saving saving = SaveWith(MediaSaver(SaveRoute::Proxy("127.0.0.1", proxy.Port())),
                                 origin.Url(GetParam()), out_.Path() / "saved.mp4", cancel_);

  ASSERT_TRUE(saving.outcome.Ok()) << saving.outcome.Sentence();
  const std::vector<std::string> requests = origin.Requests();
  EXPECT_FALSE(requests.empty());
  EXPECT_EQ(proxy.Relayed(), static_cast<int>(requests.size()));
  for (const std::string& request : requests) {
    EXPECT_NE(request.find("X-Test-Proxy: 1"), std::string::npos) << request;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProxyRoute,
                         testing::Values("clip.mp4", "index.m3u8", "manifest.mpd"));

class DirectRoute : public MediaSaverTest, public testing::WithParamInterface<const char*> {};

TEST_P(DirectRoute, IgnoresTheEnvironmentsProxy) {
  MediaOrigin origin;
  MarkingProxy proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/";
  ::setenv("http_proxy", proxy_url.c_str(), 1);
  const Saving saving = SaveWith(MediaSaver(SaveRoute::Direct()), origin.Url(GetParam()),
                                 out_.Path() / "saved.mp4", cancel_);
  ::unsetenv("http_proxy");

  ASSERT_TRUE(saving.outcome.Ok()) << saving.outcome.Sentence();
  EXPECT_EQ(proxy.Relayed(), 0);
  EXPECT_FALSE(origin.Requests().empty());
  for (const std::string& request : origin.Requests()) {
    EXPECT_EQ(request.find("X-Test-Proxy"), std::string::npos) << request;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DirectRoute,
                         testing::Values("clip.mp4", "index.m3u8", "manifest.mpd"));

TEST_F(MediaSaverTest, UnreachableServerAndCancelBeforeStartLeaveNoFile) {
  const std::string url =
      "http://127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "/clip.mp4";
  const Saving unreachable =
      SaveWith(MediaSaver(SaveRoute::Direct()), url, out_.Path() / "a.mp4", cancel_);
  EXPECT_EQ(unreachable.outcome.GetKind(), SaveOutcome::Kind::kUnreachable);
  EXPECT_EQ(unreachable.outcome.Sentence(), "The server could not be reached.");

  cancel_ = true;
  MediaOrigin origin;
  const Saving cancelled = SaveWith(MediaSaver(SaveRoute::Direct()), origin.Url("clip.mp4"),
                                    out_.Path() / "b.mp4", cancel_);
  EXPECT_EQ(cancelled.outcome.GetKind(), SaveOutcome::Kind::kCancelled);
  EXPECT_TRUE(origin.Requests().empty());
  EXPECT_TRUE(FilesIn(out_.Path()).empty());
}

}  // namespace
}  // namespace clipwarden::save
