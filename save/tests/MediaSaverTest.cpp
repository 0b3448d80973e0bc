// Saves from an origin server on loopback, as a user saving a video would:
// media made by the ffmpeg program at test time (MP4, WebM, an HLS stream
// and a DASH manifest, testsupport/MediaFiles.h), served with a length and
// paced, through a direct route or a small test proxy that marks what it
// relays. The saved files are read back with ffprobe and decoded with ffmpeg.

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
#include "testsupport/MediaFiles.h"
#include "testsupport/SkipOrFail.h"
#include "testsupport/SocketClient.h"
#include "testsupport/TempDir.h"
#include "testsupport/TinyProxy.h"

namespace clipwarden::save {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::LoopbackOrigin;

constexpr double kSegmentSeconds = testsupport::MediaFiles::kSegmentSeconds;
using Media = testsupport::MediaFiles;
using testsupport::MediaOrigin;
using Fault = testsupport::MediaFault;

double ProbeDuration(const fs::path& file) { return testsupport::ProbeDuration(file); }
bool Plays(const fs::path& file) { return testsupport::DecodesCleanly(file); }
std::string ReadFile(const fs::path& path) { return testsupport::ReadFileBytes(path); }
void WriteFile(const fs::path& path, const std::string& bytes) {
  testsupport::WriteFileBytes(path, bytes);
}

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
    if (!testsupport::SendQuietly(origin.Fd(), head)) return;
    char buffer[64 * 1024];
    ssize_t got = 0;
    while ((got = ::recv(origin.Fd(), buffer, sizeof buffer, 0)) > 0) {
      if (!testsupport::SendQuietly(fd, std::string_view(buffer, static_cast<std::size_t>(got))))
        return;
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

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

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
                                         KindCase{"HlsAes128", "aes.m3u8", "saved.mp4", false},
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

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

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

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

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
                    RefusalCase{"SampleAesHls", "encrypted.m3u8", SaveOutcome::Kind::kEncrypted,
                                "This stream is encrypted, so it cannot be saved this way."},
                    RefusalCase{"KeySystemHls", "drm.m3u8", SaveOutcome::Kind::kEncrypted,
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

// The route's login as FFmpeg's proxy option carries it: percent-encoded
// user-info, so that no character of a login ends its part of the URL.
struct ProxyOptionCase {
  const char* name;
  const char* host;
  const char* user;
  const char* password;
  const char* option;
  bool has_login;
};

void PrintTo(const ProxyOptionCase& c, std::ostream* os) { *os << c.name; }

class ProxyOption : public testing::TestWithParam<ProxyOptionCase> {};

TEST_P(ProxyOption, CarriesTheLoginAsEncodedUserInfo) {
  const ProxyOptionCase& c = GetParam();
  const SaveRoute route = SaveRoute::Proxy(c.host, 3128, c.user, c.password);
  EXPECT_EQ(route.ProxyOption(), c.option);
  EXPECT_EQ(route.HasLogin(), c.has_login);
  EXPECT_EQ(route.User(), c.user);
  EXPECT_EQ(route.Password(), c.has_login ? c.password : "");
}

INSTANTIATE_TEST_SUITE_P(
    Logins, ProxyOption,
    testing::Values(
        ProxyOptionCase{"NoLogin", "proxy.corp", "", "", "http://proxy.corp:3128/", false},
        ProxyOptionCase{"NoUserNoPassword", "proxy.corp", "", "secret", "http://proxy.corp:3128/",
                        false},
        ProxyOptionCase{"Plain", "proxy.corp", "user", "secret",
                        "http://user:secret@proxy.corp:3128/", true},
        ProxyOptionCase{"EmptyPassword", "proxy.corp", "user", "", "http://user:@proxy.corp:3128/",
                        true},
        ProxyOptionCase{"ReservedCharacters", "proxy.corp", "DOMAIN\\me@corp", "p@ss:w/rd%?#",
                        "http://DOMAIN%5Cme%40corp:p%40ss%3Aw%2Frd%25%3F%23@proxy.corp:3128/",
                        true},
        ProxyOptionCase{"Utf8", "proxy.corp", "j\xC3\xBCrgen", "caf\xC3\xA9",
                        "http://j%C3%BCrgen:caf%C3%A9@proxy.corp:3128/", true},
        ProxyOptionCase{"Ipv6", "::1", "user", "secret", "http://user:secret@[::1]:3128/", true}),
    [](const testing::TestParamInfo<ProxyOptionCase>& param_info) {
      return std::string(param_info.param.name);
    });

// Through Debian's tinyproxy with BasicAuth: a save without the login, or
// with a wrong one, says that the proxy asks for one and leaves no file; the
// right login saves the video.
constexpr char kProxyUser[] = "user";
// tinyproxy takes letters, digits, "-", "." and "_" in a login.
constexpr char kProxyPassword[] = "pa-ss.w_rd";

struct LoginCase {
  const char* name;
  const char* file;
  const char* user;
  const char* password;
  bool saved;
};

void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class ProxyLogin : public MediaSaverTest, public testing::WithParamInterface<LoginCase> {};

TEST_P(ProxyLogin, TheProxysQuestionIsItsOwnOutcome_AndTheRightLoginSaves) {
  const LoginCase& c = GetParam();
  MediaOrigin origin;
  testsupport::TinyProxy proxy(std::string("BasicAuth ") + kProxyUser + " " + kProxyPassword +
                               "\n");
  const fs::path destination = out_.Path() / "saved.mp4";
  const Saving saving =
      SaveWith(MediaSaver(SaveRoute::Proxy("127.0.0.1", proxy.Port(), c.user, c.password)),
               origin.Url(c.file), destination, cancel_);

  if (c.saved) {
    ASSERT_TRUE(saving.outcome.Ok()) << saving.outcome.Sentence();
    EXPECT_TRUE(Plays(destination));
    EXPECT_FALSE(origin.Requests().empty());
    return;
  }
  EXPECT_EQ(saving.outcome.GetKind(), SaveOutcome::Kind::kProxyLogin);
  EXPECT_EQ(saving.outcome.Sentence(),
            "The network's proxy server asks for a user name and password, so the video could "
            "not be saved.");
  EXPECT_TRUE(origin.Requests().empty()) << "the proxy let a request through";
  EXPECT_TRUE(FilesIn(out_.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyLogin,
    testing::Values(LoginCase{"NoLogin", "clip.mp4", "", "", false},
                    LoginCase{"WrongPassword", "clip.mp4", kProxyUser, "wrong", false},
                    LoginCase{"WrongUser", "index.m3u8", "someone", kProxyPassword, false},
                    LoginCase{"RightLoginFile", "clip.mp4", kProxyUser, kProxyPassword, true},
                    LoginCase{"RightLoginHls", "index.m3u8", kProxyUser, kProxyPassword, true},
                    LoginCase{"RightLoginDash", "manifest.mpd", kProxyUser, kProxyPassword, true}),
    [](const testing::TestParamInfo<LoginCase>& param_info) {
      return std::string(param_info.param.name);
    });

// The video's own server asking for a login is no question of the proxy's:
// through the right proxy login, its 401 stays a refusal.
TEST_F(MediaSaverTest, ProxyLogin_TheServersOwn401StaysARefusal) {
  LoopbackOrigin origin(LoopbackOrigin::Replying(
      "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"site\"\r\n"
      "Content-Length: 0\r\n\r\n"));
  testsupport::TinyProxy proxy(std::string("BasicAuth ") + kProxyUser + " " + kProxyPassword +
                               "\n");
  const std::string url = "http://127.0.0.1:" + std::to_string(origin.Port()) + "/clip.mp4";
  const Saving saving =
      SaveWith(MediaSaver(SaveRoute::Proxy("127.0.0.1", proxy.Port(), kProxyUser, kProxyPassword)),
               url, out_.Path() / "saved.mp4", cancel_);
  EXPECT_EQ(saving.outcome.GetKind(), SaveOutcome::Kind::kRefused);
  EXPECT_EQ(saving.outcome.Sentence(), "The server refused the download (HTTP status 401).");
  EXPECT_TRUE(FilesIn(out_.Path()).empty());
}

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
