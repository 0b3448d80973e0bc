// The running program's end of the companion socket: who owns it, who may
// connect, and what a connection may send.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "browser/CompanionListener.h"
#include "browser/CompanionSocket.h"
#include "browser/NativeFrame.h"
#include "browser/tests/CompanionFixtures.h"
#include "testsupport/SkipOrFail.h"

namespace clipwarden::browser {
namespace {

namespace fs = std::filesystem;
using testing::FrameBodies;
using testing::ReportBody;
using testing::RunHost;

// Tests compare the host's whole answer body with these strings, so key order and the lack of
// spaces count as much as the value.
const std::string kRunning = R"({"type":"status","running":true})";
const std::string kNotRunning = R"({"type":"status","running":false})";

// True once the peer has closed `fd` (reads until end of stream).
bool ClosedByPeer(int fd) {
  // What arrives is thrown away; only the end of the stream matters. There is no deadline, so a
  // peer that stays open and silent keeps the caller blocked.
  char buffer[256];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got == 0) return true;
    // EINTR means the call was merely interrupted, so the loop reads on. ECONNRESET counts as
    // closed because a Unix socket closed with bytes still unread at the other end reports a reset
    // instead of a plain end of stream. Other errors give false.
    if (got < 0 && errno != EINTR) return errno == ECONNRESET;
  }
}

// The error number is dropped here: a failed connect shows as a descriptor that is not open, or as
// a write that fails later.
base::Descriptor Connect(const fs::path& path) {
  int error = 0;
  return ConnectUnixSocket(path, error);
}

// Listener and host meet through `user_`: the listener is handed the runtime folder as a path, the
// host finds the same folder through XDG_RUNTIME_DIR in its environment. Each listener is a local
// of a test body, so it is gone before `record_`, which its callbacks write to, is destroyed.
class CompanionListenerTest : public ::testing::Test {
 protected:
  testing::PrivateUser user_;
  testing::ListenerRecord record_;
};

TEST_F(CompanionListenerTest, MakesAPrivateFolderAndDeliversWhatAHostSends) {
  CompanionListener listener(record_.Callbacks(), user_.runtime.Path());
  ASSERT_EQ(listener.GetState(), CompanionListener::State::kListening) << listener.StateText();
  EXPECT_EQ(listener.SocketPath(), user_.runtime.Path() / "clipwarden" / "companion.sock");
  struct stat info {};
  ASSERT_EQ(::stat((user_.runtime.Path() / "clipwarden").c_str(), &info), 0);
  // The mask keeps the setuid, setgid and sticky bits too, so the mode must be exactly 0700 and
  // not just closed to group and others.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(listener.SocketPath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_FALSE(listener.CompanionConnected());

  // The input is a file holding a single frame, so the host meets the end of its input right after
  // the report and stops by itself.
  const testing::HostRun run =
      RunHost({}, EncodeFrame(ReportBody("https://a.test/1.mp4")), user_.Environment());
  EXPECT_EQ(FrameBodies(run.out), std::vector<std::string>{kRunning});
  // RunHost returns when the host has ended, which says nothing about the listener having read the
  // report yet. The ASSERT also keeps Reports()[0] from reading an empty vector when the deadline
  // passes.
  ASSERT_TRUE(record_.WaitForReports(1));
  const CompanionReport report = record_.Reports()[0];
  EXPECT_EQ(report.url, "https://a.test/1.mp4");
  EXPECT_EQ(report.status, 200);
  EXPECT_EQ(report.size, 100);
  EXPECT_EQ(report.page_url, "https://site.test/watch");
  // The host came, greeted and went: the window's status follows.
  EXPECT_TRUE(record_.WaitForConnected(false));
  EXPECT_FALSE(listener.CompanionConnected());
}

TEST_F(CompanionListenerTest, IsConnectedWhileAHostThatGreetedIsThere) {
  CompanionListener listener(record_.Callbacks(), user_.runtime.Path());
  // The silent probe connects first, so if bare connections counted it would already be there
  // before the real greeting.
  base::Descriptor probe = Connect(listener.SocketPath());
  base::Descriptor host = Connect(listener.SocketPath());
  ASSERT_TRUE(probe.IsOpen() && host.IsOpen());
  // Only the hello is sent, and the descriptor stays open: the connected state has to come from
  // the greeting, not from a report.
  ASSERT_TRUE(WriteAll(host.Get(), EncodeFrame(EncodeCompanionHello())));
  ASSERT_TRUE(record_.WaitForConnected(true));
  EXPECT_TRUE(listener.CompanionConnected());
  // A connection that never greets (such as another program's look) counts for nothing.
  probe.Close();
  host.Close();
  ASSERT_TRUE(record_.WaitForConnected(false));
  EXPECT_FALSE(listener.CompanionConnected());
}

TEST_F(CompanionListenerTest, AReportBeforeTheHelloIsRefused) {
  CompanionListener listener(record_.Callbacks(), user_.runtime.Path());
  base::Descriptor host = Connect(listener.SocketPath());
  // The three frames go out in one write on one connection, so their order is fixed. That the late
  // report arrives shows that the refusal drops only the early frame and leaves the connection
  // usable; that it is the first report recorded shows the early one was not delivered before it.
  ASSERT_TRUE(WriteAll(host.Get(), EncodeFrame(ReportBody("https://a.test/early.mp4")) +
                                       EncodeFrame(EncodeCompanionHello()) +
                                       EncodeFrame(ReportBody("https://a.test/late.mp4"))));
  ASSERT_TRUE(record_.WaitForReports(1));
  EXPECT_EQ(record_.Reports()[0].url, "https://a.test/late.mp4");
  EXPECT_TRUE(record_.WaitForNotice("a report before its hello"));
}

TEST_F(CompanionListenerTest, AFramePastTheLimitClosesThatHostOnly) {
  CompanionListener listener(record_.Callbacks(), user_.runtime.Path());
  base::Descriptor bad = Connect(listener.SocketPath());
  base::Descriptor good = Connect(listener.SocketPath());
  // Only a hand-made header is sent, with no body after it, so the refusal has to rest on the
  // announced length alone. The length is copied in the machine's own byte order, as native
  // messaging defines it. With a limit of 1048576, the header announces 1048577, the number the
  // notice repeats.
  std::string header(kFrameHeaderBytes, '\0');
  const std::uint32_t length = kMaxFrameBytes + 1;
  std::memcpy(header.data(), &length, kFrameHeaderBytes);
  ASSERT_TRUE(WriteAll(bad.Get(), EncodeFrame(EncodeCompanionHello()) + header));
  EXPECT_TRUE(ClosedByPeer(bad.Get()));
  EXPECT_TRUE(record_.WaitForNotice("a frame of 1048577 bytes is past the limit"));
  // This connection was opened before the other one misbehaved, so it proves that an existing host
  // survives its neighbour's closing.
  ASSERT_TRUE(WriteAll(good.Get(), EncodeFrame(EncodeCompanionHello()) +
                                       EncodeFrame(ReportBody("https://a.test/ok.mp4"))));
  ASSERT_TRUE(record_.WaitForReports(1));
}

TEST_F(CompanionListenerTest, TakesAtMostItsNumberOfHosts) {
  CompanionListener listener(record_.Callbacks(), user_.runtime.Path());
  // The vector keeps the descriptors open; letting one go would free its place and the extra
  // connection could be taken.
  std::vector<base::Descriptor> hosts;
  for (std::size_t i = 0; i < CompanionListener::kMaxHosts; ++i) {
    hosts.push_back(Connect(listener.SocketPath()));
    ASSERT_TRUE(WriteAll(hosts.back().Get(), EncodeFrame(EncodeCompanionHello())));
  }
  // The connect itself succeeds, since the kernel completes it before the listener decides. The
  // refusal shows only afterwards, as a close from the other side.
  base::Descriptor one_more = Connect(listener.SocketPath());
  ASSERT_TRUE(one_more.IsOpen());
  EXPECT_TRUE(ClosedByPeer(one_more.Get()));
  EXPECT_TRUE(record_.WaitForNotice("8 are connected already"));
  // Those it took still deliver.
  ASSERT_TRUE(WriteAll(hosts.back().Get(), EncodeFrame(ReportBody("https://a.test/ok.mp4"))));
  ASSERT_TRUE(record_.WaitForReports(1));
}

TEST_F(CompanionListenerTest, ASecondListenerFindsItTakenAndLeavesTheSocketAlone) {
  CompanionListener first(record_.Callbacks(), user_.runtime.Path());
  ASSERT_EQ(first.GetState(), CompanionListener::State::kListening);
  // The inode identifies the socket file itself: a second listener that removed it and bound a new
  // one would leave the same path, but normally with another inode.
  struct stat before {};
  ASSERT_EQ(::stat(first.SocketPath().c_str(), &before), 0);
  {
    // A record of its own keeps the second listener's callbacks apart from the first's. The inner
    // block ends the second listener before the file is looked at again, so its destructor is
    // tested as well as its constructor.
    testing::ListenerRecord second_record;
    CompanionListener second(second_record.Callbacks(), user_.runtime.Path());
    EXPECT_EQ(second.GetState(), CompanionListener::State::kTaken);
    EXPECT_EQ(second.StateText(),
              "another Clipwarden receives the browser's entries: this one goes on without them");
  }
  struct stat after {};
  ASSERT_EQ(::stat(first.SocketPath().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  const testing::HostRun run =
      RunHost({}, EncodeFrame(ReportBody("https://a.test/1.mp4")), user_.Environment());
  EXPECT_EQ(FrameBodies(run.out), std::vector<std::string>{kRunning});
  ASSERT_TRUE(record_.WaitForReports(1));
}

TEST_F(CompanionListenerTest, ASocketFileLeftByADeadProgramIsTakenOver) {
  const fs::path folder = user_.runtime.Path() / "clipwarden";
  fs::create_directory(folder);
  // Set explicitly, since the mode of a new folder otherwise depends on the umask; 0700 is what
  // the listener gives a folder it makes itself.
  fs::permissions(folder, fs::perms::owner_all);
  {
    // Bound and closed, never removed: what a killed program leaves.
    base::Descriptor dead(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / "companion.sock").string();
    // The copy takes the terminating NUL along. Path and NUL must fit in sun_path, 108 bytes on
    // Linux, so the temporary folder needs a short path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(dead.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ASSERT_TRUE(fs::exists(folder / "companion.sock"));
  CompanionListener listener(record_.Callbacks(), user_.runtime.Path());
  ASSERT_EQ(listener.GetState(), CompanionListener::State::kListening) << listener.StateText();
  RunHost({}, EncodeFrame(ReportBody("https://a.test/1.mp4")), user_.Environment());
  ASSERT_TRUE(record_.WaitForReports(1));
}

TEST_F(CompanionListenerTest, RemovesItsSocketAtTheEnd) {
  fs::path socket;
  {
    CompanionListener listener(record_.Callbacks(), user_.runtime.Path());
    // Copied out because the listener is gone when the path is checked.
    socket = listener.SocketPath();
    ASSERT_TRUE(fs::exists(socket));
  }
  EXPECT_FALSE(fs::exists(socket));
  const testing::HostRun run =
      RunHost({}, EncodeFrame(ReportBody("https://a.test/1.mp4")), user_.Environment());
  EXPECT_EQ(FrameBodies(run.out), std::vector<std::string>{kNotRunning});
}

TEST(CompanionListenerEnvironmentTest, WithoutXdgRuntimeDirSaysWhy) {
  ::unsetenv("XDG_RUNTIME_DIR");
  // The variable stays unset for the rest of the process. The fixture's tests do not depend on it:
  // they pass the folder to the listener and a separate environment to the host.
  testing::ListenerRecord record;
  CompanionListener listener(record.Callbacks());
  EXPECT_EQ(listener.GetState(), CompanionListener::State::kUnavailable);
  EXPECT_EQ(listener.StateText(), "browser entries are off: XDG_RUNTIME_DIR is not set");
}

// Another user: the folder is opened up by the test, so that the socket is
// within reach and the peer's user id is what refuses.
class OtherUserTest : public CompanionListenerTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) CLIPWARDEN_SKIP_OR_FAIL_IN_CI("needs root to act as another user");
    if (std::system("command -v setpriv >/dev/null") != 0)
      CLIPWARDEN_SKIP_OR_FAIL_IN_CI("needs setpriv");
    // The temporary folder must let user 65534 pass through, or file permissions would refuse the
    // connection before the listener could.
    fs::permissions(user_.runtime.Path(), fs::perms(0755));
  }
  // A command prefix that changes both user and group. Clearing the supplementary groups matters
  // because root's groups would otherwise stay and could still grant access.
  static std::vector<std::string> AsNobody() {
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
};

TEST_F(OtherUserTest, AConnectionFromAnotherUserIsClosedUnread) {
  CompanionListener listener(record_.Callbacks(), user_.runtime.Path());
  // This has to follow the listener's construction, which leaves the folder at 0700. Connecting
  // also needs write permission on the socket file, hence the wider mode below.
  fs::permissions(user_.runtime.Path() / "clipwarden", fs::perms(0755));
  fs::permissions(listener.SocketPath(), fs::perms(0777));
  // The frames a host would send, then what the listener did with them.
  const std::string frames =
      EncodeFrame(EncodeCompanionHello()) + EncodeFrame(ReportBody("https://a.test/nobody.mp4"));
  std::string bytes;
  // Each byte becomes a Python \xHH escape, so the header's zero bytes and the quotes in the JSON
  // pass through script and shell unharmed. The byte '{' is 0x7b: the high half gives 7, the low
  // half 11, which is 'b'.
  for (const char byte : frames) {
    // A plain char may be signed, and a byte from 0x80 up would then give a negative index after
    // the shift.
    const auto c = static_cast<unsigned char>(byte);
    bytes += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) +
             std::string(1, "0123456789abcdef"[c & 15]);
  }
  // The listener may close before, during or after the send. A failing sendall is therefore
  // ignored, and both an empty read and a reset print "closed"; only a byte sent back prints
  // "open".
  const std::string script =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX,socket.SOCK_STREAM)\n"
      "s.connect(sys.argv[1])\n"
      "try:\n s.sendall(b'" +
      bytes +
      "')\nexcept OSError: pass\n"
      "try:\n print('closed' if s.recv(1)==b'' else 'open')\n"
      "except ConnectionResetError:\n print('closed')\n";
  std::vector<std::string> command = AsNobody();
  command.insert(command.end(), {CLIPWARDEN_PYTHON3, "-c", script, listener.SocketPath().string()});
  // Single quotes keep the shell from touching any part. A quote inside a part is written as '\'':
  // end the quoting, add an escaped quote, start again. So b'x' becomes 'b'\''x'\'''.
  const std::string line = [&] {
    std::string joined;
    for (const std::string& part : command) {
      std::string quoted = "'";
      for (char c : part) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      joined += quoted + "' ";
    }
    return joined;
  }();
  FILE* pipe = ::popen(line.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char answer[32] = {};
  // fread gathers the output until the script ends or 31 bytes are in, so an answer written in
  // pieces is still whole.
  const std::size_t got = std::fread(answer, 1, sizeof answer - 1, pipe);
  ::pclose(pipe);
  EXPECT_EQ(std::string(answer, got), "closed\n");
  EXPECT_TRUE(record_.WaitForNotice("refused a browser host connection from user 65534"));
  EXPECT_FALSE(listener.CompanionConnected());
  // The program's own host still gets through (once the folder is private
  // again), and only its report arrives.
  fs::permissions(user_.runtime.Path() / "clipwarden", fs::perms::owner_all);
  RunHost({}, EncodeFrame(ReportBody("https://a.test/own.mp4")), user_.Environment());
  ASSERT_TRUE(record_.WaitForReports(1));
  const std::vector<CompanionReport> reports = record_.Reports();
  // The other user's frames were sent before this host ran; a report taken from them would make
  // the count two.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].url, "https://a.test/own.mp4");
}

TEST_F(OtherUserTest, AHostOfAnotherUserFindsTheFolderNotItsOwn) {
  CompanionListener listener(record_.Callbacks(), user_.runtime.Path());
  // The runtime folder can be entered, but the folder inside it is still root's at 0700. The host,
  // now user 65534, therefore has to judge it by its owner, and says it is not running.
  const testing::HostRun run =
      RunHost({}, EncodeFrame(ReportBody("https://a.test/1.mp4")), user_.Environment(), AsNobody());
  EXPECT_EQ(FrameBodies(run.out), std::vector<std::string>{kNotRunning});
  EXPECT_NE(run.err.find("belongs to user 0, not to 65534"), std::string::npos) << run.err;
  EXPECT_TRUE(record_.Reports().empty());
}

TEST_F(OtherUserTest, TheHostRefusesASocketServedByAnotherUser) {
  // A socket made by another user in a folder that is this user's and private.
  const fs::path folder = user_.runtime.Path() / "clipwarden";
  fs::create_directory(folder);
  // Open to everyone for now, because the other user must create the socket file inside. It is
  // made private again once the server is ready.
  fs::permissions(folder, fs::perms::all);
  // The server listens but does not accept: a connect succeeds from the backlog of 4 all the same.
  // "ready" is printed after listen, so the test cannot connect too early.
  const std::string script =
      "import socket,sys,os\n"
      "s=socket.socket(socket.AF_UNIX,socket.SOCK_STREAM)\n"
      "s.bind(sys.argv[1]); s.listen(4)\n"
      "print('ready',flush=True)\n"
      "sys.stdin.read()\n";
  // Here the script stands between double quotes, which works only while it holds no double quote,
  // dollar sign, backquote or backslash. Its own single quotes need no care.
  const std::string line = "setpriv --reuid=65534 --regid=65534 --clear-groups " CLIPWARDEN_PYTHON3
                           " -c \"" +
                           script + "\" '" + (folder / "companion.sock").string() + "'";
  // The fake server reads its standard input until the test closes it.
  int to_server[2];
  int from_server[2];
  ASSERT_EQ(::pipe(to_server), 0);
  ASSERT_EQ(::pipe(from_server), 0);
  // The child takes one pipe as its standard input and the other as its output. It must close its
  // copy of the input pipe's write end, or the server would keep its own input open and not see
  // the end.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_server[0], 0);
    ::dup2(from_server[1], 1);
    ::close(to_server[1]);
    ::close(from_server[0]);
    ::execl("/bin/sh", "sh", "-c", line.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(to_server[0]);
  ::close(from_server[1]);
  // "ready\n" may come in more than one write: read until the line is whole.
  std::string ready;
  // The loop also stops at end of stream, so a server that died early fails the comparison below
  // instead of hanging the test.
  char byte = 0;
  while (!ready.ends_with('\n') && ::read(from_server[0], &byte, 1) == 1) ready += byte;
  ASSERT_EQ(ready, "ready\n");
  // With owner and mode now right, the folder gives no cause for refusal, and what is left is the
  // user behind the socket.
  fs::permissions(folder, fs::perms::owner_all);
  const testing::HostRun run =
      RunHost({}, EncodeFrame(ReportBody("https://a.test/1.mp4")), user_.Environment());
  ::close(to_server[1]);
  ::close(from_server[0]);
  // The write end has to be closed before this wait: the server lives until its input ends, and
  // waiting first would block for good.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(FrameBodies(run.out), std::vector<std::string>{kNotRunning});
  EXPECT_NE(run.err.find("refused Clipwarden's socket: it is served by user 65534"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace clipwarden::browser
