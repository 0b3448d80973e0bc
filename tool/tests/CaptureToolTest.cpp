// Runs the built clipwarden-capture binary as a user would: a loopback
// origin, curl going through the tool's proxy, and signals to stop it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testsupport/LoopbackOrigin.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/SocketClient.h"
#include "testsupport/StreamMedia.h"
#include "testsupport/StreamOrigin.h"
#include "testsupport/TempDir.h"
#include "testsupport/TinyProxy.h"

namespace clipwarden::tool {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Reads what is available on `fd` into `buffer` until `done(buffer)` holds,
// the writer closes, or the deadline passes. Returns whether `done` held.
template <typename Done>
bool ReadUntil(int fd, std::string& buffer, Done done, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!done(buffer)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return done(buffer);
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

// A child process with its stdout and stderr on pipes. The destructor kills
// it (by its own pid) if it is still running, and reaps it.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& args, char* const* environment) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environment) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  ~ChildProcess() {
    if (pid_ > 0 && !exit_status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  void Signal(int signal) const { ::kill(pid_, signal); }

  bool ReadStderrLine(std::chrono::milliseconds timeout = 10s) {
    return ReadUntil(
        err_fd_, err_, [](const std::string& text) { return text.find('\n') != text.npos; },
        timeout);
  }
  // Everything the child writes until it closes its end.
  const std::string& ReadAllStdout(std::chrono::milliseconds timeout = 10s) {
    ReadUntil(
        out_fd_, out_, [](const std::string&) { return false; }, timeout);
    return out_;
  }
  const std::string& ReadAllStderr(std::chrono::milliseconds timeout = 10s) {
    ReadUntil(
        err_fd_, err_, [](const std::string&) { return false; }, timeout);
    return err_;
  }
  template <typename Done>
  bool ReadStderrUntil(Done done, std::chrono::milliseconds timeout) {
    return ReadUntil(err_fd_, err_, done, timeout);
  }
  bool ReadStdoutUntil(const std::string& text, std::chrono::milliseconds timeout = 10s) {
    return ReadUntil(
        out_fd_, out_, [&](const std::string& buffer) { return buffer.find(text) != buffer.npos; },
        timeout);
  }

  // The exit code, or 128 + the signal that ended it; none on time-out.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = 10s) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!exit_status_ && Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    return exit_status_;
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> exit_status_;
};

char* const* ToolEnvironment() { return environ; }

// curl with no proxy variables in its environment, so that only -x counts.
std::string CurlThroughProxy(std::uint16_t proxy_port, const std::string& url) {
  static char path[] = "PATH=/usr/local/bin:/usr/bin:/bin";
  static char* const clean_environment[] = {path, nullptr};
  ChildProcess curl({"curl", "-s", "--max-time", "10", "-x",
                     "http://127.0.0.1:" + std::to_string(proxy_port), url},
                    clean_environment);
  EXPECT_TRUE(curl.Started());
  std::string body = curl.ReadAllStdout(15s);
  EXPECT_EQ(curl.WaitExit(15s), 0) << url;
  return body;
}

std::string HttpResponse(const std::string& content_type, const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Serves /clip.flv as FLV video (1152 bytes) and every other path as a page.
void ServePageAndVideo(int fd) {
  const std::string request = testsupport::ReadHttpMessage(fd);
  const std::string request_line = request.substr(0, request.find("\r\n"));
  if (request_line.find(" /clip.flv ") != std::string::npos) {
    testsupport::WriteAll(fd, HttpResponse("video/x-flv", "FLV\x01" + std::string(1148, 'v')));
  } else {
    testsupport::WriteAll(fd, HttpResponse("text/html", "<html>clip page</html>"));
  }
}

// The tool running on a free port, with an origin serving a page and a video;
// StartTool returns once the tool has said where it listens.
class RunningTool {
 protected:
  void StartTool() {
    tool_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{CLIPWARDEN_CAPTURE_TOOL, "--port", std::to_string(proxy_port_)},
        ToolEnvironment());
    ASSERT_TRUE(tool_->Started());
    ASSERT_TRUE(tool_->ReadStderrLine()) << tool_->ReadAllStderr(1s);
    EXPECT_NE(tool_->ReadAllStderr(0ms).find("127.0.0.1:" + std::to_string(proxy_port_)),
              std::string::npos);
  }

  testsupport::LoopbackOrigin origin_{ServePageAndVideo};
  const std::string origin_url_ = "http://127.0.0.1:" + std::to_string(origin_.Port());
  const std::uint16_t proxy_port_ = testsupport::UnusedPort();
  std::unique_ptr<ChildProcess> tool_;
};

class CaptureToolStopTest : public RunningTool, public testing::TestWithParam<int> {
 protected:
  void SetUp() override { StartTool(); }
};

TEST_P(CaptureToolStopTest, PrintsEachNewVideoOnceAndStopsCleanly) {
  EXPECT_EQ(CurlThroughProxy(proxy_port_, origin_url_ + "/index.html"), "<html>clip page</html>");
  EXPECT_EQ(CurlThroughProxy(proxy_port_, origin_url_ + "/clip.flv").size(), 1152u);
  EXPECT_EQ(CurlThroughProxy(proxy_port_, origin_url_ + "/clip.flv").size(), 1152u);
  const std::string expected_line = origin_url_ + "/clip.flv\t1.13KB\n";
  // Printed while the tool runs, not only when it ends.
  EXPECT_TRUE(tool_->ReadStdoutUntil(expected_line));

  tool_->Signal(GetParam());
  EXPECT_EQ(tool_->WaitExit(), 0);
  EXPECT_EQ(tool_->ReadAllStdout(), expected_line);
}

class CaptureToolOutputTest : public RunningTool, public testing::Test {
 protected:
  void SetUp() override { StartTool(); }
};

TEST_F(CaptureToolOutputTest, ControlBytesInCapturedUrlArePrintedPercentEncoded) {
  // A terminal escape (clear screen), a C1 control and DEL in the path.
  testsupport::SocketClient browser(proxy_port_);
  ASSERT_TRUE(browser.Connected());
  browser.Send("GET " + origin_url_ + "/a\x1b[2J\x9b\x7f.flv HTTP/1.0\r\n\r\n");
  EXPECT_NE(browser.ReadUntilClose().find("<html>clip page</html>"), std::string::npos);

  const std::string expected_line = origin_url_ + "/a%1B[2J%9B%7F.flv\t22Bytes\n";
  EXPECT_TRUE(tool_->ReadStdoutUntil(expected_line));
  tool_->Signal(SIGTERM);
  EXPECT_EQ(tool_->WaitExit(), 0);
  EXPECT_EQ(tool_->ReadAllStdout(), expected_line);
}

INSTANTIATE_TEST_SUITE_P(Signals, CaptureToolStopTest, testing::Values(SIGTERM, SIGINT));

// Behind a network proxy: the tool asks that proxy for a name it never looks
// up itself, and lists the video under the address the browser asked for.
TEST(CaptureToolTest, ParentProxy_RelaysThroughItAndListsTheOriginsAddress) {
  std::mutex mutex;
  std::string request_line;
  testsupport::LoopbackOrigin parent([&](int fd) {
    const std::string request = testsupport::ReadHttpMessage(fd);
    {
      std::lock_guard lock(mutex);
      request_line = request.substr(0, request.find("\r\n"));
    }
    testsupport::WriteAll(fd, HttpResponse("video/x-flv", "FLV\x01" + std::string(1148, 'v')));
  });
  const std::uint16_t proxy_port = testsupport::UnusedPort();
  const std::string parent_address = "127.0.0.1:" + std::to_string(parent.Port());
  ChildProcess tool({CLIPWARDEN_CAPTURE_TOOL, "--port", std::to_string(proxy_port),
                     "--parent-proxy", parent_address},
                    ToolEnvironment());
  ASSERT_TRUE(tool.Started());
  ASSERT_TRUE(tool.ReadStderrLine());
  EXPECT_EQ(CurlThroughProxy(proxy_port, "http://video.invalid/clip.flv").size(), 1152u);
  const std::string expected_line = "http://video.invalid:80/clip.flv\t1.13KB\n";
  EXPECT_TRUE(tool.ReadStdoutUntil(expected_line));
  tool.Signal(SIGTERM);
  EXPECT_EQ(tool.WaitExit(), 0);
  EXPECT_EQ(tool.ReadAllStdout(), expected_line);
  EXPECT_NE(tool.ReadAllStderr().find("relaying through " + parent_address), std::string::npos);
  std::lock_guard lock(mutex);
  EXPECT_EQ(request_line, "GET http://video.invalid:80/clip.flv HTTP/1.0");
}

TEST(CaptureToolTest, PortInUseReportsBindFailure) {
  testsupport::LoopbackOrigin occupant([](int) {});
  ChildProcess tool({CLIPWARDEN_CAPTURE_TOOL, "--port", std::to_string(occupant.Port())},
                    ToolEnvironment());
  ASSERT_TRUE(tool.Started());
  EXPECT_EQ(tool.WaitExit(), 1);
  EXPECT_NE(
      tool.ReadAllStderr().find("Could not bind socket. Address and port are already in use."),
      std::string::npos);
  EXPECT_EQ(tool.ReadAllStdout(), "");
}

TEST(CaptureToolHelpTest, Help_PrintsTheUsageOnStandardOutput) {
  ChildProcess tool({CLIPWARDEN_CAPTURE_TOOL, "--help"}, ToolEnvironment());
  ASSERT_TRUE(tool.Started());
  EXPECT_EQ(tool.WaitExit(), 0);
  EXPECT_NE(tool.ReadAllStdout().find("Usage: clipwarden-capture [--port N]"), std::string::npos);
  EXPECT_EQ(tool.ReadAllStderr(), "");
}

TEST(CaptureToolHelpTest, Version_PrintsTheProgramAndItsVersion) {
  ChildProcess tool({CLIPWARDEN_CAPTURE_TOOL, "--version"}, ToolEnvironment());
  ASSERT_TRUE(tool.Started());
  EXPECT_EQ(tool.WaitExit(), 0);
  EXPECT_EQ(tool.ReadAllStdout(), "clipwarden-capture " CLIPWARDEN_VERSION "\n");
  EXPECT_EQ(tool.ReadAllStderr(), "");
}

// A wrong argument: status 2 and exactly one line on standard error, which
// names the argument and what was expected; no usage text, nothing on
// standard output, and no proxy started.
struct ArgumentCase {
  std::vector<std::string> args;
  std::string error_line;  // without the program's name and the line end
};

void PrintTo(const ArgumentCase& c, std::ostream* os) {
  for (const std::string& arg : c.args) *os << "'" << arg << "' ";
}

class CaptureToolArgumentsTest : public testing::TestWithParam<ArgumentCase> {};

TEST_P(CaptureToolArgumentsTest, BadArgument_OneLineNamingItAndWhatWasExpected_Status2) {
  const ArgumentCase& c = GetParam();
  std::vector<std::string> args = {CLIPWARDEN_CAPTURE_TOOL};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ChildProcess tool(args, ToolEnvironment());
  ASSERT_TRUE(tool.Started());
  EXPECT_EQ(tool.WaitExit(), 2);
  EXPECT_EQ(tool.ReadAllStderr(), "clipwarden-capture: " + c.error_line + "\n");
  EXPECT_EQ(tool.ReadAllStdout(), "");
}

const std::string kPortExpected = "expected a port number from 1 to 65535";
const std::string kParentExpected =
    "expected HOST:PORT or http://[USER:PASSWORD@]HOST:PORT (a port from 1 to 65535)";
const std::string kOptionsExpected =
    "unknown option, expected --port, --parent-proxy, --json, --media, --save, --save-quality, "
    "--save-connections, --help or --version";
const std::string kFolderExpected = "expected a folder to save into";
const std::string kQualityExpected = "expected best, worst or a height in pixels such as 720";
const std::string kConnectionsExpected = "expected a number of connections from 1 to 16";

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureToolArgumentsTest,
    testing::Values(
        ArgumentCase{{"--port"}, "--port: " + kPortExpected + ", got nothing"},
        ArgumentCase{{"--port", "abc"}, "--port: " + kPortExpected + ", got \"abc\""},
        ArgumentCase{{"--port", "0"}, "--port: " + kPortExpected + ", got \"0\""},
        ArgumentCase{{"--port", "65536"}, "--port: " + kPortExpected + ", got \"65536\""},
        ArgumentCase{{"--port", "+80"}, "--port: " + kPortExpected + ", got \"+80\""},
        ArgumentCase{{"--port=8x"}, "--port: " + kPortExpected + ", got \"8x\""},
        ArgumentCase{{"--port="}, "--port: " + kPortExpected + ", got \"\""},
        ArgumentCase{{"--verbose"}, "--verbose: " + kOptionsExpected},
        ArgumentCase{{"--verbose=2"}, "--verbose: " + kOptionsExpected},
        ArgumentCase{{"-p", "80"}, "-p: " + kOptionsExpected},
        ArgumentCase{{"--json=yes"}, "--json: expected no value, got \"yes\""},
        ArgumentCase{{"--parent-proxy"}, "--parent-proxy: " + kParentExpected + ", got nothing"},
        ArgumentCase{{"--parent-proxy", "proxy.corp"},
                     "--parent-proxy: " + kParentExpected + ", got \"proxy.corp\""},
        ArgumentCase{{"--parent-proxy", ":3128"},
                     "--parent-proxy: " + kParentExpected + ", got \":3128\""},
        ArgumentCase{{"--parent-proxy=proxy.corp:0"},
                     "--parent-proxy: " + kParentExpected + ", got \"proxy.corp:0\""},
        ArgumentCase{{"--parent-proxy", "--json"},
                     "--parent-proxy: " + kParentExpected + ", got \"--json\""},
        // A login in a wrong value is quoted without its password.
        ArgumentCase{{"--parent-proxy", "http://user:secret@proxy.corp"},
                     "--parent-proxy: " + kParentExpected + ", got \"http://user:***@proxy.corp\""},
        ArgumentCase{
            {"--parent-proxy=http://user:se%ZZcret@proxy.corp:3128"},
            "--parent-proxy: " + kParentExpected + ", got \"http://user:***@proxy.corp:3128\""},
        ArgumentCase{
            {"--parent-proxy", "http://:secret@proxy.corp:3128/"},
            "--parent-proxy: " + kParentExpected + ", got \"http://:***@proxy.corp:3128/\""},
        ArgumentCase{{"--parent-proxy", "user:secret@proxy.corp:0"},
                     "--parent-proxy: " + kParentExpected + ", got \"user:***@proxy.corp:0\""},
        ArgumentCase{{"--parent-proxy", "https://proxy.corp:3128"},
                     "--parent-proxy: " + kParentExpected + ", got \"https://proxy.corp:3128\""},
        // A value that would break the line is shown escaped.
        ArgumentCase{{"--port", "8\n0"}, "--port: " + kPortExpected + ", got \"8\\x0a0\""},
        ArgumentCase{{"--save"}, "--save: " + kFolderExpected + ", got nothing"},
        ArgumentCase{{"--save="}, "--save: " + kFolderExpected + ", got \"\""},
        ArgumentCase{{"--save", "--json"}, "--save: " + kFolderExpected + ", got \"--json\""},
        ArgumentCase{
            {"--save", "/nonexistent/clipwarden"},
            "--save: " + kFolderExpected + ", got \"/nonexistent/clipwarden\" (no such folder)"},
        ArgumentCase{{"--save=/etc/hostname"},
                     "--save: " + kFolderExpected + ", got \"/etc/hostname\" (not a folder)"},
        ArgumentCase{{"--save-quality"}, "--save-quality: " + kQualityExpected + ", got nothing"},
        ArgumentCase{{"--save-quality", "high"},
                     "--save-quality: " + kQualityExpected + ", got \"high\""},
        ArgumentCase{{"--save-quality=0"}, "--save-quality: " + kQualityExpected + ", got \"0\""},
        ArgumentCase{{"--save-quality", "-720"},
                     "--save-quality: " + kQualityExpected + ", got \"-720\""},
        ArgumentCase{{"--save-quality=720x480"},
                     "--save-quality: " + kQualityExpected + ", got \"720x480\""},
        ArgumentCase{{"--save-connections"},
                     "--save-connections: " + kConnectionsExpected + ", got nothing"},
        ArgumentCase{{"--save-connections", "0"},
                     "--save-connections: " + kConnectionsExpected + ", got \"0\""},
        ArgumentCase{{"--save-connections=17"},
                     "--save-connections: " + kConnectionsExpected + ", got \"17\""},
        ArgumentCase{{"--save-connections", "six"},
                     "--save-connections: " + kConnectionsExpected + ", got \"six\""},
        // The first wrong argument is the one named.
        ArgumentCase{{"--json", "--port", "x", "--bogus"},
                     "--port: " + kPortExpected + ", got \"x\""},
        ArgumentCase{{"16888"},
                     "\"16888\": unexpected argument, expected an option such as --port N"}));

// The tool started with `args` on a free port; returns once it listens.
std::unique_ptr<ChildProcess> StartToolOn(std::uint16_t port, std::vector<std::string> args) {
  args.insert(args.begin(), {CLIPWARDEN_CAPTURE_TOOL, "--port", std::to_string(port)});
  auto tool = std::make_unique<ChildProcess>(args, ToolEnvironment());
  EXPECT_TRUE(tool->Started());
  EXPECT_TRUE(tool->ReadStderrLine()) << tool->ReadAllStderr(1s);
  return tool;
}

// Stops the tool as a user does and returns everything it printed.
std::string StopTool(ChildProcess& tool) {
  tool.Signal(SIGTERM);
  EXPECT_EQ(tool.WaitExit(), 0);
  return tool.ReadAllStdout();
}

// Sends one request through the proxy as a browser would, bytes exactly as
// given, and waits until the proxy has closed the connection.
void FetchThroughProxy(std::uint16_t proxy_port, const std::string& request) {
  testsupport::SocketClient browser(proxy_port);
  ASSERT_TRUE(browser.Connected());
  browser.Send(request);
  browser.ReadUntilClose();
}

std::string RequestTarget(const std::string& request) {
  const std::size_t start = request.find(' ') + 1;
  return request.substr(start, request.find(' ', start) - start);
}

// Answers each request with the response given for its target; 404 for
// anything else.
testsupport::LoopbackOrigin::Handler ServeByTarget(std::map<std::string, std::string> responses) {
  return [responses = std::move(responses)](int fd) {
    const auto found = responses.find(RequestTarget(testsupport::ReadHttpMessage(fd)));
    testsupport::WriteAll(fd, found != responses.end()
                                  ? found->second
                                  : "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  };
}

// What the origin answers at one target, and whether the tool lists it:
// by the window's rule, and with --media.
struct ListingRow {
  std::string target;
  std::string status_line;
  std::string content_type;  // no Content-Type line when empty
  bool listed;
  bool listed_with_media;
};

const std::vector<ListingRow> kListingTable = {
    // The window's FLV rule: its types, or ".flv" anywhere in the target.
    {"/a/clip.flv", "HTTP/1.1 200 OK", "video/x-flv", true, true},
    {"/dl/file.bin", "HTTP/1.1 200 OK", "application/octet-stream", true, true},
    {"/watch?file=clip.flv", "HTTP/1.1 200 OK", "text/html", true, true},
    {"/a/page.html", "HTTP/1.1 200 OK", "text/html", false, false},
    {"/img/logo.png", "HTTP/1.1 200 OK", "image/png", false, false},
    // The window lists whatever the status; media only 200 and 206.
    {"/a/missing.flv", "HTTP/1.1 404 Not Found", "text/html", true, false},
    {"/a/moved.flv", "HTTP/1.1 302 Found", "video/x-flv", true, false},
    {"/a/shout.flv", "ICY 200 OK", "video/x-flv", true, false},
    {"/v/gone.mp4", "HTTP/1.1 404 Not Found", "video/mp4", false, false},
    {"/v/cached.mp4", "HTTP/1.1 304 Not Modified", "", false, false},
    {"/v/odd.mp4", "HTTP/1.1 2OO OK", "video/mp4", false, false},
    // Video and audio types, without parameters and letter case.
    {"/v/movie", "HTTP/1.1 200 OK", "video/mp4", false, true},
    {"/v/range", "HTTP/1.1 206 Partial Content", "video/mp4", false, true},
    {"/v/clip", "HTTP/1.0 200 OK", "Video/WebM ; codecs=\"vp9\"", false, true},
    {"/a/song", "HTTP/1.1 200 OK", "audio/mpeg", false, true},
    {"/v/empty-subtype", "HTTP/1.1 200 OK", "video/", false, false},
    // Playlists and manifests.
    {"/live/chan", "HTTP/1.1 200 OK", "application/vnd.apple.mpegurl", false, true},
    {"/live/other", "HTTP/1.1 200 OK", "application/x-mpegURL", false, true},
    {"/radio/list", "HTTP/1.1 200 OK", "audio/mpegurl; charset=utf-8", false, true},
    {"/dash/stream", "HTTP/1.1 200 OK", "application/dash+xml", false, true},
    // Paths, whatever the type, in any letter case, without the query.
    {"/v/a.mp4", "HTTP/1.1 200 OK", "", false, true},
    {"/v/B.M4V", "HTTP/1.1 200 OK", "application/x-unknown", false, true},
    {"/v/c.webm?t=10", "HTTP/1.1 200 OK", "text/plain", false, true},
    {"/v/d.ogv", "HTTP/1.1 206 Partial Content", "", false, true},
    {"/live/index.m3u8?token=a.ts", "HTTP/1.1 200 OK", "text/plain", false, true},
    {"/dash/manifest.mpd", "HTTP/1.1 200 OK", "application/xml", false, true},
    {"/page?file=movie.mp4", "HTTP/1.1 200 OK", "text/html", false, false},
    {"/v/mp4.html", "HTTP/1.1 200 OK", "text/html", false, false},
    {"/v/a.mp4.part", "HTTP/1.1 200 OK", "application/x-unknown", false, false},
    // The pieces of a stream, never listed as media, even where the window's
    // rule lists them.
    {"/live/seg1.ts", "HTTP/1.1 200 OK", "video/mp2t", false, false},
    {"/live/seg2.TS", "HTTP/1.1 200 OK", "application/octet-stream", true, false},
    {"/live/seg3", "HTTP/1.1 200 OK", "video/MP2T", false, false},
    {"/dash/chunk1.m4s", "HTTP/1.1 200 OK", "video/mp4", false, false},
    {"/dash/chunk2.m4s?name=a.mp4", "HTTP/1.1 206 Partial Content", "video/mp4", false, false},
    {"/dash/chunk3", "HTTP/1.1 200 OK", "video/iso.segment", false, false},
    {"/live/seg4.ts?from=a.flv", "HTTP/1.1 200 OK", "video/mp2t", true, false},
};

// The rows above that are HLS playlists or DASH manifests.
const std::set<std::string> kPlaylistTargets = {"/live/chan",
                                                "/live/other",
                                                "/radio/list",
                                                "/dash/stream",
                                                "/live/index.m3u8?token=a.ts",
                                                "/dash/manifest.mpd"};

std::string RowResponse(const ListingRow& row) {
  std::string response = row.status_line + "\r\n";
  if (!row.content_type.empty()) response += "Content-Type: " + row.content_type + "\r\n";
  return response + "Content-Length: 4\r\n\r\ndata";
}

TEST(CaptureToolListingTest, ListsEachUrlOnceByTheWindowsRuleOrWithMediaByTheMediaRule) {
  std::map<std::string, std::string> responses;
  for (const ListingRow& row : kListingTable) responses[row.target] = RowResponse(row);
  testsupport::LoopbackOrigin origin(ServeByTarget(responses));
  const std::string origin_url = "http://127.0.0.1:" + std::to_string(origin.Port());
  const std::uint16_t plain_port = testsupport::UnusedPort();
  const std::unique_ptr<ChildProcess> plain = StartToolOn(plain_port, {});
  const std::uint16_t media_port = testsupport::UnusedPort();
  const std::unique_ptr<ChildProcess> media = StartToolOn(media_port, {"--media"});

  // Every row twice: a URL is listed once.
  for (int round = 0; round < 2; ++round) {
    for (const ListingRow& row : kListingTable) {
      for (const std::uint16_t port : {plain_port, media_port}) {
        FetchThroughProxy(port, "GET " + origin_url + row.target + " HTTP/1.1\r\n\r\n");
      }
    }
  }

  std::string expected_plain;
  std::string expected_media;
  for (const ListingRow& row : kListingTable) {
    const std::string line = origin_url + row.target + "\t4Bytes\n";
    if (row.listed) expected_plain += line;
    // A playlist's own length is not the video's.
    const bool playlist = kPlaylistTargets.contains(row.target);
    if (row.listed_with_media) {
      expected_media += playlist ? origin_url + row.target + "\tUnknown\n" : line;
    }
  }
  EXPECT_EQ(StopTool(*plain), expected_plain);
  EXPECT_EQ(StopTool(*media), expected_media);
}

// Reads a file of JSON lines with Python's own JSON reader: each line must be
// strict UTF-8 and one JSON object with the tool's fields in order and an
// RFC 3339 UTC time of the last minutes. Prints each object again in
// Python's ASCII form, the time replaced by "T".
constexpr const char* kJsonLinesReader = R"(
import datetime, json, re, sys, time
data = open(sys.argv[1], 'rb').read()
assert data.endswith(b'\n'), 'no line end at the end: %r' % data[-40:]
for raw in data[:-1].split(b'\n'):
    record = json.loads(raw.decode('utf-8'))
    assert list(record) == ['url', 'size', 'length', 'type', 'status', 'method', 'time', 'source'], raw
    assert record.pop('source') == 'proxy', raw
    stamp = record['time']
    assert re.fullmatch(r'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z', stamp), stamp
    when = datetime.datetime.strptime(stamp, '%Y-%m-%dT%H:%M:%S.%fZ')
    age = time.time() - when.replace(tzinfo=datetime.timezone.utc).timestamp()
    assert -5 < age < 600, stamp
    record['time'] = 'T'
    print(json.dumps(record))
)";

// One request of the JSON table, the origin's answer, and the object a JSON
// reader gets, in Python's ASCII form, with ORIGIN for the origin's URL.
struct JsonRow {
  std::string method;
  std::string target;
  std::string response;
  std::string expected;
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

TEST(CaptureToolJsonTest, EveryLineIsStrictJsonWhateverTheBytesOfUrlsAndHeaders) {
  const std::string flv =
      "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 4\r\n\r\ndata";
  const std::vector<JsonRow> table = {
      // A Latin-1 byte, valid UTF-8, a cut-off sequence and encoded surrogates.
      {"GET", "/caf\xE9.flv", flv,
       R"({"url": "ORIGIN/caf\ufffd.flv", "size": "4Bytes", "length": 4, "type": "video/x-flv", "status": 200, "method": "GET", "time": "T"})"},
      {"GET", "/vid\xC3\xA9o.flv", flv,
       R"({"url": "ORIGIN/vid\u00e9o.flv", "size": "4Bytes", "length": 4, "type": "video/x-flv", "status": 200, "method": "GET", "time": "T"})"},
      {"GET", "/cut\xE2\x82-\xED\xA0\x80.flv", flv,
       R"({"url": "ORIGIN/cut\ufffd-\ufffd\ufffd\ufffd.flv", "size": "4Bytes", "length": 4, "type": "video/x-flv", "status": 200, "method": "GET", "time": "T"})"},
      // Quotes and control bytes (a terminal escape, DEL, a C1 control).
      {"GET", "/say\"hi\".flv", flv,
       R"({"url": "ORIGIN/say\"hi\".flv", "size": "4Bytes", "length": 4, "type": "video/x-flv", "status": 200, "method": "GET", "time": "T"})"},
      {"GET", "/ctl\x01\x1b[2J\x7f\x9b.flv", flv,
       R"({"url": "ORIGIN/ctl\u0001\u001b[2J\u007f\ufffd.flv", "size": "4Bytes", "length": 4, "type": "video/x-flv", "status": 200, "method": "GET", "time": "T"})"},
      // A header value with a tab, quotes, a backslash and a Latin-1 byte.
      {"GET", "/typed.flv",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain;\ttitle=\"C:\\caf\xE9\"\r\nContent-Length: "
       "4\r\n\r\ndata",
       R"({"url": "ORIGIN/typed.flv", "size": "4Bytes", "length": 4, "type": "text/plain;\ttitle=\"C:\\caf\ufffd\"", "status": 200, "method": "GET", "time": "T"})"},
      // Method, status, and lengths that are no number or beyond the size text.
      {"POST", "/post.flv", flv,
       R"({"url": "ORIGIN/post.flv", "size": "4Bytes", "length": 4, "type": "video/x-flv", "status": 200, "method": "POST", "time": "T"})"},
      {"GET", "/missing.flv", "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n",
       R"({"url": "ORIGIN/missing.flv", "size": "Unknown", "length": null, "type": "text/html", "status": 404, "method": "GET", "time": "T"})"},
      {"GET", "/shout.flv", "ICY 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 0\r\n\r\n",
       R"({"url": "ORIGIN/shout.flv", "size": "0", "length": 0, "type": "audio/mpeg", "status": null, "method": "GET", "time": "T"})"},
      {"GET", "/bad-length.flv",
       "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 12abc\r\n\r\n",
       R"({"url": "ORIGIN/bad-length.flv", "size": "Unknown", "length": null, "type": "video/x-flv", "status": 200, "method": "GET", "time": "T"})"},
      {"GET", "/hex-length.flv",
       "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 0x4\r\n\r\ndata",
       R"({"url": "ORIGIN/hex-length.flv", "size": "4Bytes", "length": null, "type": "video/x-flv", "status": 200, "method": "GET", "time": "T"})"},
      {"GET", "/huge.flv",
       "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 5000000000\r\n\r\ndata",
       R"({"url": "ORIGIN/huge.flv", "size": "Unknown", "length": 5000000000, "type": "video/x-flv", "status": 200, "method": "GET", "time": "T"})"},
  };
  std::map<std::string, std::string> responses;
  for (const JsonRow& row : table) responses[row.target] = row.response;
  testsupport::LoopbackOrigin origin(ServeByTarget(responses));
  const std::string origin_url = "http://127.0.0.1:" + std::to_string(origin.Port());
  const std::uint16_t port = testsupport::UnusedPort();
  const std::unique_ptr<ChildProcess> tool = StartToolOn(port, {"--json"});

  std::string expected;
  for (const JsonRow& row : table) {
    const std::string body = row.method == "POST" ? "abc" : "";
    FetchThroughProxy(port, row.method + " " + origin_url + row.target + " HTTP/1.1\r\n" +
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body);
    expected += Replace(row.expected, "ORIGIN", origin_url) + "\n";
  }
  const testsupport::TempDir folder;
  const std::filesystem::path output = folder.Path() / "captures.jsonl";
  std::ofstream(output, std::ios::binary) << StopTool(*tool);

  ChildProcess reader({"python3", "-c", kJsonLinesReader, output.string()}, ToolEnvironment());
  ASSERT_TRUE(reader.Started());
  EXPECT_EQ(reader.ReadAllStdout(), expected);
  EXPECT_EQ(reader.WaitExit(), 0) << reader.ReadAllStderr();
}

// Serves the files of one folder under /hls/ with the types an HLS server
// gives them, and keeps the request line of every request.
class HlsOrigin {
 public:
  explicit HlsOrigin(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(origin_.Port()); }
  std::vector<std::string> RequestLines() const {
    const std::lock_guard lock(mutex_);
    return request_lines_;
  }

 private:
  void Serve(int fd) {
    const std::string request = testsupport::ReadHttpMessage(fd);
    {
      const std::lock_guard lock(mutex_);
      request_lines_.push_back(request.substr(0, request.find("\r\n")));
    }
    const std::string target = RequestTarget(request);
    const std::string name = target.substr(std::string_view("/hls/").size());
    const std::filesystem::path file = folder_ / name;
    if (!target.starts_with("/hls/") || name.find('/') != std::string::npos ||
        !std::filesystem::is_regular_file(file)) {
      testsupport::WriteAll(fd, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    std::stringstream body;
    body << std::ifstream(file, std::ios::binary).rdbuf();
    const bool playlist = file.extension() == ".m3u8";
    testsupport::WriteAll(fd, std::string("HTTP/1.0 200 OK\r\nContent-Type: ") +
                                  (playlist ? "application/vnd.apple.mpegurl" : "video/mp2t") +
                                  "\r\nContent-Length: " + std::to_string(body.str().size()) +
                                  "\r\n\r\n" + body.str());
  }

  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::vector<std::string> request_lines_;
  // Last: its threads are joined before the members they use go.
  testsupport::LoopbackOrigin origin_{[this](int fd) { Serve(fd); }};
};

TEST(CaptureToolPlayerTest, HlsPlayedThroughTheToolListsThePlaylistOnceAndNoSegment) {
  const testsupport::TempDir folder;
  ChildProcess encoder({"ffmpeg",
                        "-nostdin",
                        "-loglevel",
                        "error",
                        "-f",
                        "lavfi",
                        "-i",
                        "testsrc=duration=4:size=160x120:rate=25",
                        "-c:v",
                        "libx264",
                        "-g",
                        "25",
                        "-f",
                        "hls",
                        "-hls_time",
                        "1",
                        "-hls_playlist_type",
                        "vod",
                        "-hls_segment_filename",
                        (folder.Path() / "seg%d.ts").string(),
                        (folder.Path() / "index.m3u8").string()},
                       ToolEnvironment());
  ASSERT_TRUE(encoder.Started());
  ASSERT_EQ(encoder.WaitExit(60s), 0) << encoder.ReadAllStderr();
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    files.insert(entry.path().filename().string());
  }
  ASSERT_GE(files.size(), 4u);  // the playlist and one segment a second

  HlsOrigin origin(folder.Path());
  const std::uint16_t port = testsupport::UnusedPort();
  const std::unique_ptr<ChildProcess> tool = StartToolOn(port, {"--media"});

  // ffplay as a user starts it behind a proxy, with SDL's dummy drivers in
  // place of a screen and a sound card.
  const std::string proxy_variable = "http_proxy=http://127.0.0.1:" + std::to_string(port);
  std::vector<std::string> environment = {"PATH=/usr/local/bin:/usr/bin:/bin", proxy_variable,
                                          "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
  std::vector<char*> environment_pointers;
  for (std::string& variable : environment) environment_pointers.push_back(variable.data());
  environment_pointers.push_back(nullptr);
  const std::string playlist_url = origin.Url() + "/hls/index.m3u8";
  ChildProcess player({"ffplay", "-loglevel", "error", "-an", "-autoexit", playlist_url},
                      environment_pointers.data());
  ASSERT_TRUE(player.Started());
  EXPECT_EQ(player.WaitExit(60s), 0) << player.ReadAllStderr();

  // The player fetched the playlist and every segment, all through the
  // tool (its requests upstream are HTTP/1.0, the player's own HTTP/1.1).
  std::set<std::string> fetched;
  for (const std::string& line : origin.RequestLines()) {
    EXPECT_TRUE(line.starts_with("GET /hls/") && line.ends_with(" HTTP/1.0")) << line;
    fetched.insert(RequestTarget(line).substr(std::string_view("/hls/").size()));
  }
  EXPECT_EQ(fetched, files);
  EXPECT_EQ(StopTool(*tool), playlist_url + "\tUnknown\n");
}

// ------------------------------------------------------------ --save

std::vector<std::string> FileNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

class CaptureToolSaveTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::MediaFiles::Get().Ready()) << "ffmpeg could not make the media";
  }
  // Reads standard error until `count` saves have ended.
  bool WaitForSaves(ChildProcess& tool, std::size_t count) {
    return tool.ReadStderrUntil(
        [count](const std::string& text) {
          return CountOf(text, "clipwarden-capture: saved ") +
                     CountOf(text, "clipwarden-capture: not saved: ") >=
                 count;
        },
        60s);
  }
  const testsupport::MediaFiles& media_ = testsupport::MediaFiles::Get();
  const testsupport::TempDir folder_;
};

TEST_F(CaptureToolSaveTest, EachListedVideoIsSavedOnce_ANameInUseIsKept_AndARefusalIsOneLine) {
  std::ofstream(folder_.Path() / "clip.mp4") << "the user's own file";
  testsupport::MediaOrigin origin;
  const std::uint16_t port = testsupport::UnusedPort();
  const std::unique_ptr<ChildProcess> tool =
      StartToolOn(port, {"--media", "--save", folder_.Path().string()});

  const std::string clip = origin.Url("clip.mp4");
  EXPECT_EQ(CurlThroughProxy(port, clip).size(),
            std::filesystem::file_size(media_.Root() / "clip.mp4"));
  CurlThroughProxy(port, clip);  // listed once, so saved once
  CurlThroughProxy(port, origin.Url("index.m3u8"));
  CurlThroughProxy(port, origin.Url("encrypted.m3u8"));
  ASSERT_TRUE(WaitForSaves(*tool, 3)) << tool->ReadAllStderr(0ms);

  tool->Signal(SIGTERM);
  EXPECT_EQ(tool->WaitExit(), 0);
  const std::string errors = tool->ReadAllStderr();
  const std::string out = tool->ReadAllStdout();
  // Standard output is the listing alone, as without --save.
  EXPECT_EQ(CountOf(out, "\n"), 3u) << out;
  EXPECT_NE(out.find(clip + "\t"), std::string::npos) << out;

  const std::string folder = folder_.Path().string();
  EXPECT_NE(errors.find("clipwarden-capture: saved " + clip + " as " + folder + "/clip (2).mp4\n"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("clipwarden-capture: saved " + origin.Url("index.m3u8") + " as " + folder +
                        "/index.mp4\n"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("clipwarden-capture: not saved: " + origin.Url("encrypted.m3u8") +
                        ": This stream is encrypted, so it cannot be saved this way.\n"),
            std::string::npos)
      << errors;
  EXPECT_EQ(CountOf(errors, "saved "), 3u) << errors;

  EXPECT_EQ(FileNames(folder_.Path()),
            (std::vector<std::string>{"clip (2).mp4", "clip.mp4", "index.mp4"}));
  EXPECT_EQ(testsupport::ReadFileBytes(folder_.Path() / "clip.mp4"), "the user's own file");
  EXPECT_EQ(testsupport::ReadFileBytes(folder_.Path() / "clip (2).mp4"),
            testsupport::ReadFileBytes(media_.Root() / "clip.mp4"));
  EXPECT_TRUE(testsupport::DecodesCleanly(folder_.Path() / "index.mp4"));
  EXPECT_NEAR(testsupport::ProbeDuration(folder_.Path() / "index.mp4"), media_.SourceSeconds(),
              testsupport::MediaFiles::kSegmentSeconds);
}

// Behind Debian's tinyproxy with BasicAuth: the browser gives the relay its
// own login, and the saves give the proxy the one in the --parent-proxy
// URL (percent-decoded), which is never printed. Without one, the save
// says that the proxy asks for a login.
struct ToolLoginCase {
  const char* name;
  const char* parent;  // "PORT" stands for tinyproxy's port
  bool saved;
};

void PrintTo(const ToolLoginCase& c, std::ostream* os) { *os << c.name; }

class CaptureToolLoginTest : public CaptureToolSaveTest,
                             public testing::WithParamInterface<ToolLoginCase> {};

TEST_P(CaptureToolLoginTest, TheSavesCarryTheParentProxyUrlsLogin_NeverPrinted) {
  const ToolLoginCase& c = GetParam();
  const std::string password = "pa-ss.w_rd";
  const testsupport::TinyProxy parent("BasicAuth user " + password + "\n");
  std::string parent_argument = c.parent;
  parent_argument.replace(parent_argument.find("PORT"), 4, std::to_string(parent.Port()));
  testsupport::MediaOrigin origin;
  const std::uint16_t port = testsupport::UnusedPort();
  const std::unique_ptr<ChildProcess> tool = StartToolOn(
      port, {"--media", "--save", folder_.Path().string(), "--parent-proxy", parent_argument});

  static char path[] = "PATH=/usr/local/bin:/usr/bin:/bin";
  static char* const clean_environment[] = {path, nullptr};
  const std::string clip = origin.Url("clip.mp4");
  ChildProcess curl(
      {"curl", "-s", "--max-time", "10", "-o", "/dev/null", "-x",
       "http://127.0.0.1:" + std::to_string(port), "--proxy-user", "user:" + password, clip},
      clean_environment);
  ASSERT_TRUE(curl.Started());
  EXPECT_EQ(curl.WaitExit(15s), 0);
  ASSERT_TRUE(WaitForSaves(*tool, 1)) << tool->ReadAllStderr(0ms);
  tool->Signal(SIGTERM);
  EXPECT_EQ(tool->WaitExit(), 0);
  const std::string errors = tool->ReadAllStderr();
  const std::string out = tool->ReadAllStdout();

  if (c.saved) {
    EXPECT_NE(errors.find("clipwarden-capture: saved " + clip + " as "), std::string::npos)
        << errors;
    EXPECT_EQ(testsupport::ReadFileBytes(folder_.Path() / "clip.mp4"),
              testsupport::ReadFileBytes(media_.Root() / "clip.mp4"));
  } else {
    EXPECT_NE(errors.find("clipwarden-capture: not saved: " + clip +
                          ": The network's proxy server asks for a user name and password, so "
                          "the video could not be saved.\n"),
              std::string::npos)
        << errors;
    EXPECT_TRUE(FileNames(folder_.Path()).empty());
  }
  EXPECT_EQ(errors.find(password), std::string::npos) << errors;
  EXPECT_EQ(out.find(password), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureToolLoginTest,
    testing::Values(ToolLoginCase{"LoginInTheUrl", "http://user:pa-ss.w_rd@127.0.0.1:PORT/", true},
                    ToolLoginCase{"PercentEncodedLogin",
                                  "http://us%65r:pa%2Dss.w_rd@127.0.0.1:PORT", true},
                    ToolLoginCase{"WithoutScheme", "user:pa-ss.w_rd@127.0.0.1:PORT", true},
                    ToolLoginCase{"NoLogin", "127.0.0.1:PORT", false}),
    [](const testing::TestParamInfo<ToolLoginCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST_F(CaptureToolSaveTest, SaveConnectionsBoundTheConnectionsThatFetchTheSegments) {
  for (const int connections : {1, 4}) {
    SCOPED_TRACE(connections);
    testsupport::StreamOrigin origin;
    const testsupport::TempDir folder;
    const std::uint16_t port = testsupport::UnusedPort();
    const std::unique_ptr<ChildProcess> tool =
        StartToolOn(port, {"--media", "--save", folder.Path().string(), "--save-connections",
                           std::to_string(connections)});
    CurlThroughProxy(port, origin.Url("many.m3u8"));
    ASSERT_TRUE(WaitForSaves(*tool, 1)) << tool->ReadAllStderr(0ms);
    tool->Signal(SIGTERM);
    EXPECT_EQ(tool->WaitExit(), 0);
    EXPECT_TRUE(testsupport::DecodesCleanly(folder.Path() / "many.mp4"));
    for (int i = 0; i < testsupport::MediaFiles::kManySegments; ++i) {
      EXPECT_EQ(origin.RequestsFor("many" + std::to_string(i) + ".ts"), 1) << i;
    }
    // many1.ts and many10.ts to many19.ts came over at most that many
    // connections, each kept open from segment to segment.
    EXPECT_LE(origin.ConnectionsCarrying("many1"), connections);
  }
}

TEST_F(CaptureToolSaveTest, AStopCancelsASaveStillRunning_AndLeavesNoFile) {
  // The origin stalls halfway through the save's own fetch; the browser's
  // fetch before it is cut off the same way, so curl is not asked to finish.
  testsupport::MediaOrigin origin("clip.mp4", testsupport::MediaFault::kStallHalf);
  const std::uint16_t port = testsupport::UnusedPort();
  const std::unique_ptr<ChildProcess> tool =
      StartToolOn(port, {"--media", "--save", folder_.Path().string()});
  {
    testsupport::SocketClient browser(port);
    ASSERT_TRUE(browser.Connected());
    browser.Send("GET " + origin.Url("clip.mp4") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(tool->ReadStdoutUntil("clip.mp4\t"));
  }
  // The save's own request reached the origin, which now holds it.
  const Clock::time_point deadline = Clock::now() + 20s;
  while (origin.Requests().size() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(origin.Requests().size(), 2u);

  tool->Signal(SIGTERM);
  EXPECT_EQ(tool->WaitExit(), 0);
  EXPECT_NE(tool->ReadAllStderr().find("clipwarden-capture: not saved: " + origin.Url("clip.mp4") +
                                       ": The download was cancelled.\n"),
            std::string::npos)
      << tool->ReadAllStderr(0ms);
  EXPECT_TRUE(FileNames(folder_.Path()).empty());
}

TEST_F(CaptureToolSaveTest, AFolderThePlainUserCannotWriteIsRefusedAtTheStart) {
  // As root the folder's permissions would not stop a save, so the tool runs
  // as a plain user then, as a user of the program would.
  std::vector<std::string> args = {CLIPWARDEN_CAPTURE_TOOL, "--save", "/"};
  if (::geteuid() == 0) {
    args.insert(args.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  ChildProcess tool(args, ToolEnvironment());
  ASSERT_TRUE(tool.Started());
  EXPECT_EQ(tool.WaitExit(), 2);
  EXPECT_EQ(tool.ReadAllStderr(),
            "clipwarden-capture: --save: expected a folder to save into, got \"/\" "
            "(Permission denied)\n");
}

struct QualityCase {
  const char* name;
  std::vector<std::string> args;  // after --save DIR
  int height;
};

void PrintTo(const QualityCase& c, std::ostream* os) { *os << c.name; }

class CaptureToolSaveQuality : public CaptureToolSaveTest,
                               public testing::WithParamInterface<QualityCase> {};

TEST_P(CaptureToolSaveQuality, AMasterPlaylistIsSavedAtTheQualityAsked_WithItsAudio) {
  const QualityCase& c = GetParam();
  ASSERT_TRUE(testsupport::StreamMedia::Get().Ready()) << "ffmpeg could not make the streams";
  testsupport::FolderOrigin origin(testsupport::StreamMedia::Get().Root());
  const std::uint16_t port = testsupport::UnusedPort();
  std::vector<std::string> args = {"--media", "--save", folder_.Path().string()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const std::unique_ptr<ChildProcess> tool = StartToolOn(port, args);

  CurlThroughProxy(port, origin.Url("hls/master.m3u8"));
  ASSERT_TRUE(WaitForSaves(*tool, 1)) << tool->ReadAllStderr(0ms);
  tool->Signal(SIGTERM);
  EXPECT_EQ(tool->WaitExit(), 0);

  const std::filesystem::path saved = folder_.Path() / "master.mp4";
  EXPECT_NE(tool->ReadAllStderr().find("clipwarden-capture: saved " +
                                       origin.Url("hls/master.m3u8") + " as " + saved.string()),
            std::string::npos);
  const testsupport::MediaProbe probe = testsupport::Probe(saved);
  EXPECT_EQ(probe.video_height, c.height);
  EXPECT_EQ(probe.video_streams, 1);
  EXPECT_EQ(probe.audio_streams, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Qualities, CaptureToolSaveQuality,
    testing::Values(QualityCase{"BestByDefault", {}, 360},
                    QualityCase{"Worst", {"--save-quality", "worst"}, 90},
                    QualityCase{"AHeightTakesTheTallestNotTaller", {"--save-quality=240"}, 180}),
    [](const testing::TestParamInfo<QualityCase>& param_info) {
      return std::string(param_info.param.name);
    });

// ------------------------------------------------------------ the save module

// The FFmpeg libraries among the files mapped into process `pid`, read
// from /proc/PID/maps: every libav* and libsw* object.
std::set<std::string> FfmpegLibrariesOf(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> found;
  std::string line;
  while (std::getline(maps, line)) {
    const std::size_t slash = line.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string name = line.substr(slash + 1);
    if (name.starts_with("libav") || name.starts_with("libsw")) found.insert(name);
  }
  return found;
}

// Runs the program `args` to its end, stopped once at its exit (ptrace's exit
// event), where its maps still hold everything it loaded; returns the FFmpeg
// libraries among them and its exit code.
struct AtExit {
  std::set<std::string> ffmpeg;
  int exit_code = -1;
};
AtExit RunToExit(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // LeakSanitizer stops a process's threads with ptrace at its exit, which a
  // process already traced cannot take: under AddressSanitizer this run
  // leaves the leak check out (the other runs of the program keep it).
  std::vector<std::string> variables;
  for (char* const* variable = environ; *variable != nullptr; ++variable) {
    if (!std::string_view(*variable).starts_with("ASAN_OPTIONS="))
      variables.emplace_back(*variable);
  }
  const char* asan_options = std::getenv("ASAN_OPTIONS");
  variables.push_back("ASAN_OPTIONS=" +
                      (asan_options != nullptr ? std::string(asan_options) + ":" : std::string()) +
                      "detect_leaks=0");
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  AtExit result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execve(argv[0], argv.data(), environment.data());
    ::_exit(127);
  }
  if (pid < 0) return result;
  int status = 0;
  ::waitpid(pid, &status, 0);  // stopped at the exec
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
  ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  while (::waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) {
      result.exit_code = WEXITSTATUS(status);
      break;
    }
    if (WIFSIGNALED(status)) break;
    int forward = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      result.ffmpeg = FfmpegLibrariesOf(pid);
    } else if (WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP) {
      forward = WSTOPSIG(status);
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(forward)));
  }
  return result;
}

TEST(CaptureToolSaveModuleTest, HelpAndVersionMapNoFfmpegLibrary) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const AtExit run = RunToExit({CLIPWARDEN_CAPTURE_TOOL, option});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.ffmpeg, std::set<std::string>{});
  }
}

TEST_F(CaptureToolSaveTest, ACaptureMapsNoFfmpegLibraryUntilItsFirstSave) {
  testsupport::MediaOrigin origin;
  const std::string clip = origin.Url("clip.mp4");
  {
    // Without --save, also after relaying and listing a video.
    const std::uint16_t port = testsupport::UnusedPort();
    const std::unique_ptr<ChildProcess> tool = StartToolOn(port, {"--media"});
    CurlThroughProxy(port, clip);
    ASSERT_TRUE(tool->ReadStdoutUntil(clip + "\t"));
    EXPECT_EQ(FfmpegLibrariesOf(tool->Pid()), std::set<std::string>{});
    tool->Signal(SIGTERM);
    EXPECT_EQ(tool->WaitExit(), 0);
  }
  const std::uint16_t port = testsupport::UnusedPort();
  const std::unique_ptr<ChildProcess> tool =
      StartToolOn(port, {"--media", "--save", folder_.Path().string()});
  CurlThroughProxy(port, origin.Url("no-such-page.html"));  // relayed, not listed
  EXPECT_EQ(FfmpegLibrariesOf(tool->Pid()), std::set<std::string>{});
  // The first save loads FFmpeg, where the check above would have seen it.
  CurlThroughProxy(port, clip);
  ASSERT_TRUE(WaitForSaves(*tool, 1)) << tool->ReadAllStderr(0ms);
  const std::set<std::string> loaded = FfmpegLibrariesOf(tool->Pid());
  EXPECT_TRUE(std::any_of(loaded.begin(), loaded.end(), [](const std::string& name) {
    return name.starts_with("libavformat.so");
  })) << testing::PrintToString(loaded);
  tool->Signal(SIGTERM);
  EXPECT_EQ(tool->WaitExit(), 0);
  EXPECT_NE(tool->ReadAllStderr().find("clipwarden-capture: saved " + clip + " as "),
            std::string::npos)
      << tool->ReadAllStderr(0ms);
}

TEST_F(CaptureToolSaveTest, WithoutALoadableModuleEachSaveEndsInOneSentence_AndTheCaptureGoesOn) {
  // A copy of the program beside a module file that is no library.
  const testsupport::TempDir programs;
  const std::filesystem::path program = programs.Path() / "clipwarden-capture";
  std::filesystem::copy_file(CLIPWARDEN_CAPTURE_TOOL, program);
  std::ofstream(programs.Path() / "libclipwarden-save.so") << "not a library";
  testsupport::MediaOrigin origin;
  const std::uint16_t port = testsupport::UnusedPort();
  ChildProcess tool({program.string(), "--port", std::to_string(port), "--media", "--save",
                     folder_.Path().string()},
                    ToolEnvironment());
  ASSERT_TRUE(tool.Started());
  ASSERT_TRUE(tool.ReadStderrLine()) << tool.ReadAllStderr(1s);

  const std::string clip = origin.Url("clip.mp4");
  const std::string playlist = origin.Url("index.m3u8");
  EXPECT_EQ(CurlThroughProxy(port, clip).size(),
            std::filesystem::file_size(media_.Root() / "clip.mp4"));
  CurlThroughProxy(port, playlist);
  ASSERT_TRUE(WaitForSaves(tool, 2)) << tool.ReadAllStderr(0ms);
  tool.Signal(SIGTERM);
  EXPECT_EQ(tool.WaitExit(), 0);

  const std::string errors = tool.ReadAllStderr();
  const std::string why = "Saving is not available: the save module could not be loaded (" +
                          (programs.Path() / "libclipwarden-save.so").string() + ": ";
  for (const std::string& url : {clip, playlist}) {
    const std::size_t line = errors.find("clipwarden-capture: not saved: " + url + ": " + why);
    ASSERT_NE(line, std::string::npos) << errors;
    const std::size_t end = errors.find('\n', line);
    EXPECT_TRUE(errors.substr(0, end).ends_with(").")) << errors;
  }
  EXPECT_EQ(CountOf(errors, "clipwarden-capture: not saved: "), 2u) << errors;
  EXPECT_EQ(CountOf(errors, "clipwarden-capture: saved "), 0u) << errors;
  EXPECT_EQ(CountOf(tool.ReadAllStdout(), "\n"), 2u) << tool.ReadAllStdout();
  EXPECT_TRUE(FileNames(folder_.Path()).empty());
}

}  // namespace
}  // namespace clipwarden::tool
