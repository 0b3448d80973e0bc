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
#include "proxy/TIdTCPConnection.h"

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
                      ReadCase{"x\ny\r\nz\n", {"x", "y", "z"}}, ReadCase{"\ra\n", {"\ra"}},
                      ReadCase{std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
                      ReadCase{AllBytesExceptLf() + "\n", {AllBytesExceptLf()}},
                      // The peer closing after the last line end loses nothing.
                      ReadCase{"", {}}));

struct LengthCase {
  std::size_t length;  // bytes before the line end
  std::string line_end;
  std::string kept;  // what of the line end stays in the line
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
    EXPECT_EQ(link.Connection().ReadLine(), content + c.kept);
    EXPECT_EQ(link.Connection().ReadLine(), "next");
  } else {
    ExpectError<EIdReadLnMaxLineLengthExceeded>([&] { link.Connection().ReadLine(); },
                                                kMaxLineMessage);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ReadLineLengthTest,
    ::testing::Values(LengthCase{16383, "\r\n", "", true}, LengthCase{16384, "\r\n", "", false},
                      LengthCase{16384, "\n", "", true}, LengthCase{16385, "\n", "", false},
                      LengthCase{16382, "\r\r\n", "\r", true},
                      LengthCase{16383, "\r\r\n", "", false}, LengthCase{100000, "\n", "", false}));

struct UnendedCase {
  std::size_t length;  // bytes sent, none of them LF
  bool peer_closes;
  std::string_view message;
};

void PrintTo(const UnendedCase& c, std::ostream* out) {
  *out << c.length << (c.peer_closes ? " then close" : " peer open");
}

class ReadLineUnendedTest : public ::testing::TestWithParam<UnendedCase> {};

// Without a LF, more than 16384 bytes fail at once, while the peer is still
// open; up to 16384 the read waits, and the peer's close ends it.
TEST_P(ReadLineUnendedTest, FailsWithoutWaitingOnceLineCannotFit) {
  const UnendedCase& c = GetParam();
  Link link;
  link.SendInBackground(std::string(c.length, 'h'), c.peer_closes);
  if (c.message == kMaxLineMessage) {
    ExpectError<EIdReadLnMaxLineLengthExceeded>([&] { link.Connection().ReadLine(); }, c.message);
  } else {
    ExpectError<EIdConnClosedGracefully>([&] { link.Connection().ReadLine(); }, c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReadLineUnendedTest,
                         ::testing::Values(UnendedCase{16385, false, kMaxLineMessage},
                                           UnendedCase{40000, false, kMaxLineMessage},
                                           UnendedCase{300000, false, kMaxLineMessage},
                                           UnendedCase{16385, true, kMaxLineMessage},
                                           UnendedCase{16384, true, kClosedMessage},
                                           UnendedCase{10, true, kClosedMessage},
                                           UnendedCase{0, true, kClosedMessage}));

TEST(TIdTCPConnectionTest, PeerClosingMidLineFailsAfterWholeLines) {
  Link link;
  link.Send("HTTP/1.0 200 OK\r\nContent-Le");
  link.ClosePeer();
  EXPECT_EQ(link.Connection().ReadLine(), "HTTP/1.0 200 OK");
  ExpectError<EIdConnClosedGracefully>([&] { link.Connection().ReadLine(); }, kClosedMessage);
  // The closed state stays: a second read fails the same way.
  ExpectError<EIdConnClosedGracefully>([&] { link.Connection().ReadLine(); }, kClosedMessage);
}

TEST(TIdTCPConnectionTest, ReadAfterThisSideClosedFails) {
  Link link;
  link.Connection().CloseConnection();
  ExpectError<EIdConnClosedGracefully>([&] { link.Connection().ReadLine(); }, kClosedMessage);
}

TEST(TIdTCPConnectionTest, AbortWakesBlockedRead) {
  Link link;
  std::thread aborter([&] { link.Connection().Abort(); });
  ExpectError<EIdConnClosedGracefully>([&] { link.Connection().ReadLine(); }, kClosedMessage);
  aborter.join();
}

TEST(TIdTCPConnectionTest, LinesArrivingByteByByteReadWhole) {
  Link link;
  link.SendByteByByteInBackground("GET http://h/ HTTP/1.1\r\nHost: h\nX: \xFF\r\r\n\r\nafter\n");
  EXPECT_EQ(link.Connection().ReadLine(), "GET http://h/ HTTP/1.1");
  TIdHeaderList list;
  ReadHeaderBlock(link.Connection(), list);
  EXPECT_EQ(list.Lines(), (Lines{"Host: h", "X: \xFF\r"}));
  EXPECT_EQ(link.Connection().ReadLine(), "after");
}

struct BlockCase {
  std::string bytes;  // a block, then "next\n"
  Lines lines;
};

void PrintTo(const BlockCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.bytes); }

class ReadHeaderBlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ReadHeaderBlockTest, ReadsLinesUpToEmptyLineAndConsumesIt) {
  Link link;
  link.Send(GetParam().bytes + "next\n");
  TIdHeaderList list;
  list.Add("from an earlier block");
  ReadHeaderBlock(link.Connection(), list);
  EXPECT_EQ(list.Lines(), GetParam().lines);
  EXPECT_EQ(link.Connection().ReadLine(), "next");
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ReadHeaderBlockTest,
    ::testing::Values(
        BlockCase{"\r\n", {}}, BlockCase{"\n", {}}, BlockCase{"A: 1\nB: 2\n\n", {"A: 1", "B: 2"}},
        BlockCase{"HTTP/1.1 200 OK\r\nA: 1\r\n\r\n", {"HTTP/1.1 200 OK", "A: 1"}},
        // Lines of blanks, or a lone CR, do not end the block.
        BlockCase{"A: 1\r\n \r\n\t\n\r\r\nB: 2\r\n\r\n", {"A: 1", " ", "\t", "\r", "B: 2"}},
        BlockCase{"X: one\r\n two\r\n\tthree\r\n\r\n", {"X: one", " two", "\tthree"}},
        // Two leading full stops lose one; one alone is kept.
        BlockCase{"..x\r\n.y\r\n...\r\n..\r\nz..\r\n\r\n", {".x", ".y", "..", ".", "z.."}},
        BlockCase{"X: \x80\xFF\r\n\r\n", {"X: \x80\xFF"}}));

// A header line that fails ends the block read with the lines before it kept.
TEST(TIdTCPConnectionTest, ReadHeaderBlockFailureKeepsLinesReadBefore) {
  {
    Link link;
    link.Send("A: 1\r\nB: 2\r\nC: par");
    link.ClosePeer();
    TIdHeaderList list;
    ExpectError<EIdConnClosedGracefully>([&] { ReadHeaderBlock(link.Connection(), list); },
                                         kClosedMessage);
    EXPECT_EQ(list.Lines(), (Lines{"A: 1", "B: 2"}));
  }
  {
    Link link;
    link.SendInBackground("A: 1\r\n" + std::string(16385, 'x') + "\r\n\r\n", false);
    TIdHeaderList list;
    ExpectError<EIdReadLnMaxLineLengthExceeded>([&] { ReadHeaderBlock(link.Connection(), list); },
                                                kMaxLineMessage);
    EXPECT_EQ(list.Lines(), (Lines{"A: 1"}));
  }
}

struct BlockSizeCase {
  std::size_t line_count;
  std::size_t line_length;
  bool accepted;
};

void PrintTo(const BlockSizeCase& c, std::ostream* out) {
  *out << c.line_count << " lines of " << c.line_length;
}

class ReadHeaderBlockSizeTest : public ::testing::TestWithParam<BlockSizeCase> {};

// A block of more than 8192 lines or 1 MiB (each line counted with CR LF)
// fails like an over-long line, without waiting for the block's end; the
// lines within the bounds stay in the list.
TEST_P(ReadHeaderBlockSizeTest, BoundsLinesAndBytes) {
  const BlockSizeCase& c = GetParam();
  Link link;
  const std::string line = "X:" + std::string(c.line_length - 2, 'v');
  std::string block;
  for (std::size_t i = 0; i < c.line_count; ++i) block += line + "\r\n";
  if (c.accepted) block += "\r\n";
  link.SendInBackground(std::move(block), false);
  TIdHeaderList list;
  if (c.accepted) {
    ReadHeaderBlock(link.Connection(), list);
    EXPECT_EQ(list.Count(), c.line_count);
  } else {
    ExpectError<EIdReadLnMaxLineLengthExceeded>([&] { ReadHeaderBlock(link.Connection(), list); },
                                                kMaxLineMessage);
    EXPECT_EQ(list.Count(), c.line_count - 1);
  }
  ASSERT_GT(list.Count(), 0u);
  EXPECT_EQ(list[list.Count() - 1], line);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ReadHeaderBlockSizeTest,
    ::testing::Values(BlockSizeCase{8192, 4, true}, BlockSizeCase{8193, 4, false},
                      BlockSizeCase{64, 16382, true}, BlockSizeCase{65, 16382, false},
                      BlockSizeCase{1024, 1022, true}, BlockSizeCase{1025, 1022, false}));

TEST(TIdTCPConnectionTest, WriteLineSendsTextAndCrLfInOneSend) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\r\n"},
      {"HTTP/1.0 400 Bad Request", "HTTP/1.0 400 Bad Request\r\n"},
      {"a\n", "a\n\r\n"},
      {"a\r", "a\r\r\n"},
      {AllBytesExceptLf(), AllBytesExceptLf() + "\r\n"},
  };
  Link link(SOCK_SEQPACKET);
  for (const auto& [text, bytes] : cases) {
    link.Connection().WriteLine(text);
    EXPECT_EQ(link.ReceiveOnPeer(), bytes);
  }
}

TEST(TIdTCPConnectionTest, WriteHeaderBlockSendsCrLfLinesAndEmptyLineInOneSend) {
  const std::pair<Lines, std::string> cases[] = {
      {{}, "\r\n"},
      {{"HTTP/1.1 200 OK", "content-type: video/x-flv", " folded", ".x"},
       "HTTP/1.1 200 OK\r\ncontent-type: video/x-flv\r\n folded\r\n.x\r\n\r\n"},
      {{"X: \x80\xFF", "Y:\r"}, "X: \x80\xFF\r\nY:\r\r\n\r\n"},
  };
  Link link(SOCK_SEQPACKET);
  for (const auto& [lines, bytes] : cases) {
    TIdHeaderList list;
    for (const std::string& line : lines) list.Add(line);
    WriteHeaderBlock(link.Connection(), list);
    EXPECT_EQ(link.ReceiveOnPeer(), bytes);
  }
}

// Bare LF ends in, CR LF out; every byte value of a line survives both ways.
TEST(TIdTCPConnectionTest, BlockReadAndWrittenBackKeepsLinesAndUsesCrLf) {
  Link link;
  const std::string eight_bit = "X: " + AllBytesExceptLf().substr(128);
  link.Send("HTTP/1.0 200 OK\nContent-Length: 42\n" + eight_bit + "\n\n");
  TIdHeaderList list;
  ReadHeaderBlock(link.Connection(), list);
  EXPECT_EQ(list.Lines(), (Lines{"HTTP/1.0 200 OK", "Content-Length: 42", eight_bit}));
  WriteHeaderBlock(link.Connection(), list);
  link.Connection().CloseConnection();
  std::string received;
  for (int receives = 0; receives < 100; ++receives) {
    const std::string piece = link.ReceiveOnPeer();
    if (piece.empty()) break;
    received += piece;
  }
  EXPECT_EQ(received, "HTTP/1.0 200 OK\r\nContent-Length: 42\r\n" + eight_bit + "\r\n\r\n");
}

}  // namespace
}  // namespace clipwarden::proxy
