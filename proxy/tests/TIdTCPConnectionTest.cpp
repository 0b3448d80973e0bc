#include "proxy/TIdTCPConnection.h"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "proxy/ProxyErrors.h"
#include "proxy/Socket.h"
#include "proxy/TIdHeaderList.h"

namespace clipwarden::proxy {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

constexpr std::string_view kMaxLineMessage = "Max line length exceeded.";
constexpr std::string_view kClosedMessage = "Connection Closed Gracefully.";

// Aborts the connection when a test has not finished long after it should
// have, so a read that wrongly waits fails with a wrong error instead of
// hanging the run. Nothing is measured.
class HangGuard {
 public:
  explicit HangGuard(TIdTCPConnection& connection)
      : thread_([&connection](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          wake.wait_for(lock, stop, 60s, [] { return false; });
          if (!stop.stop_requested()) connection.Abort();
        }) {}

 private:
  std::jthread thread_;
};

// A TIdTCPConnection over one end of a socket pair; the test plays the peer
// on the other end with raw bytes.
class Link {
 public:
  explicit Link(int type = SOCK_STREAM) {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds) != 0) RaiseSocketError(errno);
    connection_.Attach(Socket(fds[0]));
    peer_ = Socket(fds[1]);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  // Aborting first frees a writer blocked on a full socket.
  ~Link() {
    connection_.Abort();
    if (writer_.joinable()) writer_.join();
  }

  TIdTCPConnection& Connection() { return connection_; }

  void Send(std::string_view bytes) { SendAll(peer_.Handle(), bytes.data(), bytes.size()); }
  void ClosePeer() { peer_.ShutdownSending(); }

  // Sends from another thread, for more bytes than the socket buffers hold.
  void SendInBackground(std::string bytes, bool close_after) {
    writer_ = std::thread([this, bytes = std::move(bytes), close_after] {
      try {
        Send(bytes);
        if (close_after) ClosePeer();
      } catch (const EIdSocketError&) {
        // The reader gave up early and the link was aborted.
      }
    });
  }

  // Sends one byte at a time, each only after the reader has taken the one
  // before out of the socket, so every receive step gets a single byte.
  void SendByteByByteInBackground(std::string bytes) {
    writer_ = std::thread([this, bytes = std::move(bytes)] {
      try {
        for (const char byte : bytes) {
          Send(std::string_view(&byte, 1));
          int unread = 1;
          for (int polls = 0; polls < 200000 && unread > 0; ++polls) {
            if (::ioctl(peer_.Handle(), SIOCOUTQ, &unread) != 0) return;
            if (unread > 0) std::this_thread::sleep_for(50us);
          }
        }
      } catch (const EIdSocketError&) {
      }
    });
  }

  // One receive on the peer's end: for a packet socket, exactly one send.
  std::string ReceiveOnPeer() {
    std::string buffer(256 * 1024, '\0');
    const std::size_t size = ReceiveSome(peer_.Handle(), buffer.data(), buffer.size());
    buffer.resize(size);
    return buffer;
  }

 private:
  TIdTCPConnection connection_;
  Socket peer_;
  std::thread writer_;
  HangGuard guard_{connection_};
};

template <typename Error, typename Operation>
void ExpectError(Operation&& operation, std::string_view message) {
  try {
    std::forward<Operation>(operation)();
    ADD_FAILURE() << "no error, expected \"" << message << '"';
  } catch (const Error& error) {
    EXPECT_EQ(error.what(), message);
  } catch (const std::exception& error) {
    ADD_FAILURE() << "other error \"" << error.what() << "\", expected \"" << message << '"';
  }
}

std::string AllBytesExceptLf() {
  std::string bytes;
  for (int code = 0; code < 256; ++code) {
    if (code != '\n') bytes += static_cast<char>(code);
  }
  return bytes;
}

struct ReadCase {
  std::string bytes;
  Lines lines;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.bytes); }

class ReadLineTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadLineTest, SplitsAtLfDroppingOneCrBeforeIt) {
  Link link;
  link.Send(GetParam().bytes);
  link.ClosePeer();
  for (const std::string& expected : GetParam().lines) {
    EXPECT_EQ(link.Connection().ReadLine(), expected);
  }
  ExpectError<EIdConnClosedGracefully>([&] { link.Connection().ReadLine(); }, kClosedMessage);
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, ReadLineTest,
    ::testing::Values(ReadCase{"a\n", {"a"}}, ReadCase{"a\r\n", {"a"}},
                      ReadCase{"a\r\r\n", {"a\r"}}, ReadCase{"a\rb\n", {"a\rb"}},
                      ReadCase{"\r\n\n\r\r\n", {"", "", "\r"}},
                      ReadCase{"x\ny\r\nz\n", {"x", "y", "z"}},
                      ReadCase{"\ra\n", {"\ra"}},
                      ReadCase{std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
                      ReadCase{AllBytesExceptLf() + "\n", {AllBytesExceptLf()}},
                      // The peer closing after the last line end loses nothing.
                      ReadCase{"", {}}));

struct LengthCase {
  std::size_t length;
  std::string line_end;
  bool accepted;
};

void PrintTo(const LengthCase& c, std::ostream* out) {
  *out << c.length << " + " << ::testing::PrintToString(c.line_end);
}

class ReadLineLengthTest : public ::testing::TestWithParam<LengthCase> {};

// The limit counts a CR before the LF, and the peer stays open: a line too
// long fails from what is buffered, not from a closed connection.
TEST_P(ReadLineLengthTest, AcceptsLfAtMost16384BytesFromLineStart) {
  const LengthCase& c = GetParam();
  Link link;
  const std::string content(c.length, 'a');
  link.SendInBackground(content + c.line_end + "next\n", false);
  if (c.accepted) {
    EXPECT_EQ(link.Connection().ReadLine(), content + c.line_end.substr(0, c.line_end.size() - 2 + (c.line_end.back() == '\n' && c.line_end.size() == 1 ? 1 : 0)));
    EXPECT_EQ(link.Connection().ReadLine(), "next");
  } else {
    ExpectError<EIdReadLnMaxLineLengthExceeded>([&] { link.Connection().ReadLine(); },
                                                kMaxLineMessage);
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, ReadLineLengthTest,
                         ::testing::Values(LengthCase{16383, "\r\n", true},
                                           LengthCase{16384, "\r\n", false},
                                           LengthCase{16384, "\n", true},
                                           LengthCase{16385, "\n", false},
                                           LengthCase{16382, "\r\r\n", true},
                                           LengthCase{16383, "\r\r\n", false},
                                           LengthCase{100000, "\n", false}));

}  // namespace
}  // namespace clipwarden::proxy
