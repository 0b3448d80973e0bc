// The real clipwarden-browser-host as a browser meets it: frames on its
// standard input, status frames on its output, and the running program's
// listener (in this test) on a socket in a private XDG_RUNTIME_DIR.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "browser/CompanionIds.h"
#include "browser/CompanionListener.h"
#include "browser/NativeFrame.h"
#include "browser/tests/CompanionFixtures.h"

namespace clipwarden::browser {
namespace {

using testing::FrameBodies;
using testing::Lines;
using testing::ReportBody;
using testing::RunHost;

const std::string kRunning = R"({"type":"status","running":true})";
const std::string kNotRunning = R"({"type":"status","running":false})";
const std::string kGoodUrl = "https://cdn.test/after.mp4";

std::string Header(std::uint32_t length) {
  std::string header(kFrameHeaderBytes, '\0');
  std::memcpy(header.data(), &length, kFrameHeaderBytes);
  return header;
}

struct BadFrameCase {
  const char* name;
  std::string frame;  // the whole frame, header included
  std::string line;   // what the host's one line says
};

void PrintTo(const BadFrameCase& c, std::ostream* out) { *out << c.name; }

class BadFrameTest : public ::testing::TestWithParam<BadFrameCase> {
 protected:
  testing::PrivateUser user_;
  testing::ListenerRecord record_;
};

TEST_P(BadFrameTest, IsRefusedWithOneLineAndTheNextFrameIsDelivered) {
  CompanionListener listener(record_.Callbacks(), user_.runtime.Path());
  ASSERT_EQ(listener.GetState(), CompanionListener::State::kListening) << listener.StateText();
  const testing::HostRun run =
      RunHost({}, GetParam().frame + EncodeFrame(ReportBody(kGoodUrl)), user_.Environment());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Lines(run.err),
            std::vector<std::string>{"clipwarden-browser-host: refused a frame" + GetParam().line});
  EXPECT_EQ(FrameBodies(run.out), std::vector<std::string>{kRunning});
  ASSERT_TRUE(record_.WaitForReports(1));
  const std::vector<CompanionReport> reports = record_.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].url, kGoodUrl);
  EXPECT_EQ(run.err.find("s3cret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadFrameTest,
    ::testing::Values(
        BadFrameCase{"PastTheLimit",
                     Header(kMaxFrameBytes + 1) + std::string(kMaxFrameBytes + 1, 'x'),
                     " of 1048577 bytes: past the limit of 1048576"},
        BadFrameCase{"Empty", EncodeFrame(""), ": not JSON"},
        BadFrameCase{"Truncated", EncodeFrame(ReportBody("https://a.test/v.mp4").substr(0, 50)),
                     ": not JSON"},
        BadFrameCase{
            "NotUtf8",
            EncodeFrame(ReportBody("https://a.test/v.mp4", ",\"user_agent2\":\"\xc3\x28\"")),
            ": not UTF-8"},
        BadFrameCase{"NotJson", EncodeFrame("GET / HTTP/1.1"), ": not JSON"},
        BadFrameCase{
            "WrongType",
            EncodeFrame(
                R"({"type":"report","url":"https://a.test/","method":"GET","status":200,"content_type":"","time":"now"})"),
            ": time is not an integer"},
        BadFrameCase{"FileUrl", EncodeFrame(ReportBody("file:///etc/passwd")),
                     ": url is not an http or https URL"},
        BadFrameCase{"JavascriptUrl", EncodeFrame(ReportBody("javascript:alert(1)")),
                     ": url is not an http or https URL"},
        BadFrameCase{"CrLfInUrl",
                     EncodeFrame(ReportBody("https://a.test/v.mp4\\r\\nSet-Cookie: x=1")),
                     ": url holds a control byte"},
        BadFrameCase{
            "CrLfInHeader",
            EncodeFrame(
                R"({"type":"report","url":"https://a.test/","method":"GET","status":200,"content_type":"video/mp4\r\nX: 1","time":0})"),
            ": content_type holds a control byte"},
        BadFrameCase{
            "CrLfInCookie",
            EncodeFrame(ReportBody("https://a.test/v.mp4", R"(,"cookie":"id=s3cret\r\nX: 1")")),
            ": cookie holds a control byte"},
        BadFrameCase{"HelloFromTheBrowser", EncodeFrame(R"({"type":"hello"})"),
                     ": type \"hello\" is not the browser's"}),
    [](const ::testing::TestParamInfo<BadFrameCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(BrowserHostTest, ALengthNoBrowserSendsEndsTheHostAfterWhatCameBefore) {
  testing::PrivateUser user;
  testing::ListenerRecord record;
  CompanionListener listener(record.Callbacks(), user.runtime.Path());
  const testing::HostRun run =
      RunHost({},
              EncodeFrame(ReportBody("https://a.test/1.mp4")) + Header(0xFFFFFFFFu) +
                  EncodeFrame(ReportBody("https://a.test/2.mp4")),
              user.Environment());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.err), std::vector<std::string>{
                                "clipwarden-browser-host: stopped: a frame of 4294967295 bytes is "
                                "longer than any browser sends; the input cannot be followed"});
  ASSERT_TRUE(record.WaitForReports(1));
  EXPECT_EQ(record.Reports()[0].url, "https://a.test/1.mp4");
}

TEST(BrowserHostTest, InputEndingInsideAFrameEndsTheHostCleanly) {
  testing::PrivateUser user;
  const testing::HostRun run = RunHost({}, Header(100) + "{\"type\"", user.Environment());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Lines(run.err),
            std::vector<std::string>{
                "clipwarden-browser-host: the browser's input ended inside a frame"});
}

TEST(BrowserHostTest, WithoutClipwardenSaysNotRunningOnceAndWritesNothing) {
  testing::PrivateUser user;
  const std::string secret = "cw-cookie-2b7e151628aed2a6";
  const testing::HostRun run =
      RunHost({std::string(kChromiumExtensionOrigin)},
              EncodeFrame(ReportBody("https://a.test/1.mp4", ",\"cookie\":\"" + secret + "\"")) +
                  EncodeFrame(ReportBody("https://a.test/2.mp4")),
              user.Environment());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(FrameBodies(run.out), std::vector<std::string>{kNotRunning});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(testing::FilesUnder(user.runtime.Path()), std::vector<std::filesystem::path>{});
  EXPECT_EQ(testing::FilesUnder(user.home.Path()), std::vector<std::filesystem::path>{});
}

// Reads one frame's body from `fd` within 10 s; empty when none came.
std::string ReadOneFrame(int fd) {
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const std::vector<std::string> bodies = FrameBodies(bytes);
    if (!bodies.empty() && bodies[0] != "<cut>") return bodies[0];
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return {};
    char byte = 0;
    if (::read(fd, &byte, 1) != 1) return {};
    bytes += byte;
  }
}

// A browser that was started before Clipwarden: its host finds Clipwarden
// once it runs, without waiting for a report, and the button clears.
TEST(BrowserHostTest, FindsAClipwardenThatStartsLater) {
  testing::PrivateUser user;
  int to_host[2];
  int from_host[2];
  ASSERT_EQ(::pipe(to_host), 0);
  ASSERT_EQ(::pipe(from_host), 0);
  std::vector<std::string> environment = user.Environment();
  environment.push_back("PATH=/usr/bin:/bin");
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_host[0], 0);
    ::dup2(from_host[1], 1);
    ::close(to_host[1]);
    ::close(from_host[0]);
    const char* argv[] = {CLIPWARDEN_BROWSER_HOST, kChromiumExtensionOrigin.data(), nullptr};
    ::execve(argv[0], const_cast<char* const*>(argv), envp.data());
    ::_exit(127);
  }
  ::close(to_host[0]);
  ::close(from_host[1]);
  EXPECT_EQ(ReadOneFrame(from_host[0]), kNotRunning);

  testing::ListenerRecord record;
  const CompanionListener listener(record.Callbacks(), user.runtime.Path());
  EXPECT_TRUE(record.WaitForConnected(true));
  EXPECT_EQ(ReadOneFrame(from_host[0]), kRunning);

  ::close(to_host[1]);
  int status = -1;
  ::waitpid(pid, &status, 0);
  ::close(from_host[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(BrowserHostTest, WithoutARuntimeFolderSaysWhyOnce) {
  testing::PrivateUser user;
  const testing::HostRun run = RunHost({},
                                       EncodeFrame(ReportBody("https://a.test/1.mp4")) +
                                           EncodeFrame(ReportBody("https://a.test/2.mp4")),
                                       {"HOME=" + user.home.Path().string()});
  EXPECT_EQ(FrameBodies(run.out), std::vector<std::string>{kNotRunning});
  EXPECT_EQ(Lines(run.err), std::vector<std::string>{
                                "clipwarden-browser-host: XDG_RUNTIME_DIR is not set: Clipwarden's "
                                "socket cannot be found"});
}

TEST(BrowserHostTest, RefusesASocketFolderOthersMayEnter) {
  testing::PrivateUser user;
  const std::filesystem::path folder = user.runtime.Path() / "clipwarden";
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  const testing::HostRun run = RunHost({},
                                       EncodeFrame(ReportBody("https://a.test/1.mp4")) +
                                           EncodeFrame(ReportBody("https://a.test/2.mp4")),
                                       user.Environment());
  EXPECT_EQ(FrameBodies(run.out), std::vector<std::string>{kNotRunning});
  EXPECT_EQ(Lines(run.err), std::vector<std::string>{"clipwarden-browser-host: " + folder.string() +
                                                     " is open to other users (mode 0755)"});
}

TEST(BrowserHostTest, ASecretReachesTheProgramAndNoOutputOrFile) {
  testing::PrivateUser user;
  testing::ListenerRecord record;
  CompanionListener listener(record.Callbacks(), user.runtime.Path());
  std::filesystem::create_directory(user.home.Path() / ".mozilla");
  const std::string cookie = "session=cw-cookie-9f86d081884c7d65";
  const std::string authorization = "Bearer cw-auth-5feceb66ffc86f38";
  const std::string origin = "https://cw-origin-6b86b273ff34fce1.test";
  const std::string secrets = ",\"cookie\":\"" + cookie + "\",\"authorization\":\"" +
                              authorization + "\",\"origin\":\"" + origin + "\"";
  const std::string input =
      EncodeFrame(ReportBody("https://a.test/v.mp4", secrets)) +
      EncodeFrame(ReportBody("file:///x", secrets)) +  // refused: its URL
      EncodeFrame(ReportBody("https://a.test/v.mp4", secrets + ",\"size\":-1"));  // refused: size
  EXPECT_EQ(RunHost({"--install"}, "", user.Environment()).status, 0);
  const testing::HostRun run = RunHost({}, input, user.Environment());
  ASSERT_TRUE(record.WaitForReports(1));
  const CompanionReport report = record.Reports()[0];
  EXPECT_EQ(report.secrets.cookie, cookie);
  EXPECT_EQ(report.secrets.authorization, authorization);
  EXPECT_EQ(report.secrets.origin, origin);
  EXPECT_EQ(Lines(run.err).size(), 2u) << run.err;
  for (const std::string& secret :
       {std::string("cw-cookie-9f86d081884c7d65"), std::string("cw-auth-5feceb66ffc86f38"),
        std::string("cw-origin-6b86b273ff34fce1")}) {
    EXPECT_EQ(run.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(run.err.find(secret), std::string::npos) << secret;
    EXPECT_FALSE(testing::AnyFileHolds(user.home.Path(), secret)) << secret;
    EXPECT_FALSE(testing::AnyFileHolds(user.runtime.Path(), secret)) << secret;
    for (const std::string& notice : record.Notices()) {
      EXPECT_EQ(notice.find(secret), std::string::npos) << notice;
    }
  }
}

struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string first_error_line;  // empty: none
};

void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }

class HostArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(HostArgumentTest, RunsForItsOwnExtensionOnly) {
  testing::PrivateUser user;
  const testing::HostRun run = RunHost(GetParam().args, "", user.Environment());
  EXPECT_EQ(run.status, GetParam().status);
  const std::vector<std::string> lines = Lines(run.err);
  if (GetParam().first_error_line.empty()) {
    EXPECT_EQ(lines, std::vector<std::string>{});
  } else {
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "clipwarden-browser-host: " + GetParam().first_error_line);
  }
  // Refused at the start: not a word to the browser.
  if (GetParam().status == 2) {
    EXPECT_EQ(run.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostArgumentTest,
    ::testing::Values(
        ArgumentCase{"Chromium", {std::string(kChromiumExtensionOrigin)}, 0, ""},
        ArgumentCase{"ChromiumWithParentWindow",
                     {std::string(kChromiumExtensionOrigin), "--parent-window=0"},
                     0,
                     ""},
        ArgumentCase{"Firefox",
                     {"/home/u/.mozilla/native-messaging-hosts/org.example.clipwarden.json",
                      std::string(kGeckoExtensionId)},
                     0,
                     ""},
        ArgumentCase{"NoArguments", {}, 0, ""},
        ArgumentCase{"AnotherChromiumExtension",
                     {"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"},
                     2,
                     "started for another extension: "
                     "\"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/\""},
        ArgumentCase{"AnotherFirefoxExtension",
                     {"/home/u/.mozilla/native-messaging-hosts/org.example.clipwarden.json", "x@y"},
                     2,
                     "started for another extension: \"x@y\""},
        ArgumentCase{"UnknownOption", {"--bogus"}, 2, "unknown argument \"--bogus\""},
        ArgumentCase{
            "ExtraAfterInstall", {"--install", "now"}, 2, "--install takes no other argument"}),
    [](const ::testing::TestParamInfo<ArgumentCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(BrowserHostTest, HelpSaysWhatItDoes) {
  testing::PrivateUser user;
  const testing::HostRun run = RunHost({"--help"}, "", user.Environment());
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Usage: clipwarden-browser-host [--install | --uninstall | --help]"),
            std::string::npos);
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace clipwarden::browser
