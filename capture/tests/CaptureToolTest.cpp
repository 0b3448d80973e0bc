// Runs the built clipwarden-capture binary as a user would: a loopback
// origin, curl going through the tool's proxy, and signals to stop it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/LoopbackOrigin.h"
#include "testsupport/SocketClient.h"

namespace clipwarden::capture {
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

struct ArgumentCase {
  std::vector<std::string> args;
  int exit_code;
  bool usage_on_stdout;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) {
  for (const std::string& arg : c.args) *os << "'" << arg << "' ";
}

class CaptureToolArgumentsTest : public testing::TestWithParam<ArgumentCase> {};

TEST_P(CaptureToolArgumentsTest, HelpAndBadArgumentsShowUsage) {
  const ArgumentCase& c = GetParam();
  std::vector<std::string> args = {CLIPWARDEN_CAPTURE_TOOL};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ChildProcess tool(args, ToolEnvironment());
  ASSERT_TRUE(tool.Started());
  EXPECT_EQ(tool.WaitExit(), c.exit_code);
  const std::string& usage_stream = c.usage_on_stdout ? tool.ReadAllStdout() : tool.ReadAllStderr();
  EXPECT_NE(usage_stream.find("Usage: clipwarden-capture [--port N]"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureToolArgumentsTest,
                         testing::Values(ArgumentCase{{"--help"}, 0, true},
                                         ArgumentCase{{"--port"}, 2, false},
                                         ArgumentCase{{"--port", "abc"}, 2, false},
                                         ArgumentCase{{"--port", "0"}, 2, false},
                                         ArgumentCase{{"--port", "65536"}, 2, false},
                                         ArgumentCase{{"--port", "+80"}, 2, false},
                                         ArgumentCase{{"--port=8x"}, 2, false},
                                         ArgumentCase{{"--verbose"}, 2, false},
                                         ArgumentCase{{"--parent-proxy"}, 2, false},
                                         ArgumentCase{{"--parent-proxy", "proxy.corp"}, 2, false},
                                         ArgumentCase{{"--parent-proxy", ":3128"}, 2, false},
                                         ArgumentCase{{"--parent-proxy=proxy.corp:0"}, 2, false},
                                         ArgumentCase{{"16888"}, 2, false}));

}  // namespace
}  // namespace clipwarden::capture
