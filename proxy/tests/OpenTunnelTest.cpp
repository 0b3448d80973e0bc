#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>

#include "proxy/tests/ProxyTestFixture.h"

namespace clipwarden::proxy {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackOrigin;
using testsupport::ReadAtLeast;
using testsupport::WriteAll;

constexpr std::string_view kEstablished =
    "HTTP/1.0 200 Connection established\r\nProxy-agent: Clipwarden-Proxy/1.1\r\n\r\n";

using OpenTunnelTest = ProxyTest;

TEST_F(OpenTunnelTest, Tunnel_CarriesBytesBothWaysAcrossAPause) {
  std::atomic<bool> saw_connect_line = false;
  LoopbackOrigin far_end([&](int fd) {
    // An echo server that upper-cases nothing: it answers each chunk with "re:" + chunk.
    for (int round = 0; round < 2; ++round) {
      const std::string got = ReadAtLeast(fd, 5, 5s);
      if (got.find("CONNECT") != std::string::npos) saw_connect_line = true;
      WriteAll(fd, "re:" + got);
    }
  });
  Start();
  auto client = Connect();
  client->Send("CONNECT 127.0.0.1:" + std::to_string(far_end.Port()) +
               " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client->ReadAtLeast(kEstablished.size()), kEstablished);
  client->Send("hello");
  EXPECT_EQ(client->ReadAtLeast(8), "re:hello");
  std::this_thread::sleep_for(2500ms);
  client->Send(std::string_view("\x00\xFF\r\nw", 5));
  EXPECT_EQ(client->ReadAtLeast(8), std::string("re:\x00\xFF\r\nw", 8));
  EXPECT_TRUE(client->WaitPeerClosed(2s));  // the far end closed: so does the tunnel
  EXPECT_FALSE(saw_connect_line);
}

TEST_F(OpenTunnelTest, FarEndClosingFirst_DeliversItsLastBytesThenCloses) {
  LoopbackOrigin far_end([&](int fd) { WriteAll(fd, "last words"); });
  Start();
  auto client = Connect();
  client->Send("CONNECT 127.0.0.1:" + std::to_string(far_end.Port()) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client->ReadUntilClose(), std::string(kEstablished) + "last words");
}

TEST_F(OpenTunnelTest, BrowserClosingFirst_DeliversItsBytesAndClosesTheFarEnd) {
  std::string received;
  std::atomic<bool> far_end_closed = false;
  LoopbackOrigin far_end([&](int fd) {
    received = testsupport::ReadUntilClose(fd, 5s);
    far_end_closed = true;
  });
  Start();
  {
    auto client = Connect();
    // Bytes sent right behind the head, before the answer, go on too.
    client->Send("CONNECT 127.0.0.1:" + std::to_string(far_end.Port()) + "\r\n\r\nearly ");
    EXPECT_EQ(client->ReadAtLeast(kEstablished.size()), kEstablished);
    client->Send("late");
    std::this_thread::sleep_for(100ms);
  }  // the browser closes
  for (int i = 0; i < 300 && !far_end_closed; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(far_end_closed);
  EXPECT_EQ(received, "early late");
}

// Reads in small pieces, sending two bytes after each, until the peer closes,
// the connection is reset, or 10 s pass: a browser that reads slowly and
// keeps talking.
testsupport::ReadToEndResult ReadSlowlyWhileTalking(int fd) {
  testsupport::ReadToEndResult result;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  char buffer[16384];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 100) <= 0) continue;
    const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
    if (received <= 0) {
      result.end = received == 0 ? testsupport::StreamEnd::kClosed : testsupport::StreamEnd::kReset;
      return result;
    }
    result.bytes.append(buffer, static_cast<std::size_t>(received));
    ::send(fd, "\r\n", 2, MSG_NOSIGNAL | MSG_DONTWAIT);
    std::this_thread::sleep_for(1ms);
  }
  return result;
}

// The far end sends a long answer and ends its side while the browser reads
// slowly and keeps sending. The bytes the browser sends after the tunnel has
// ended are never forwarded; closing over them must neither reset the
// browser's connection nor drop the part of the answer still queued for it.
TEST_F(OpenTunnelTest, FarEndsLongAnswer_ArrivesWholeAtABrowserThatKeepsSending) {
  std::string answer(1 << 20, '\0');
  for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<char>(i * 7 % 251);
  LoopbackOrigin far_end([&](int fd) {
    ReadAtLeast(fd, 5, 5s);
    WriteAll(fd, answer);
    ::shutdown(fd, SHUT_WR);
    testsupport::ReadUntilClose(fd, 10s);
  });
  Start();
  auto client = Connect();
  client->Send("CONNECT 127.0.0.1:" + std::to_string(far_end.Port()) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client->ReadAtLeast(kEstablished.size()), kEstablished);
  client->Send("hello");
  const testsupport::ReadToEndResult received = ReadSlowlyWhileTalking(client->Fd());
  EXPECT_EQ(received.end, testsupport::StreamEnd::kClosed);
  EXPECT_EQ(received.bytes.size(), answer.size());
  EXPECT_TRUE(received.bytes == answer) << "answer differs";
}

TEST_F(OpenTunnelTest, FailedConnect_ClosesWithoutAnyAnswer) {
  const std::uint16_t closed = testsupport::UnusedPort();
  Start();
  for (const std::string& target : {"127.0.0.1:" + std::to_string(closed), std::string("[::1]:443"),
                                    std::string(":443"), std::string("127.0.0.1:0")}) {
    auto client = Connect();
    client->Send("CONNECT " + target + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client->ReadUntilClose(), "") << target;
  }
}

TEST_F(OpenTunnelTest, TunnelledTraffic_RaisesNoResponseEvent) {
  std::atomic<int> responses = 0;
  std::atomic<int> before = 0;
  server_->OnHTTPResponse = [&](TIdHTTPProxyServerContext&) { ++responses; };
  server_->OnHTTPBeforeCommand = [&](TIdHTTPProxyServerContext& context) {
    EXPECT_EQ(context.CommandWord, "CONNECT");
    EXPECT_EQ(context.RequestTarget, "");
    ++before;
  };
  LoopbackOrigin far_end(
      [&](int fd) { WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n\r\n"); });
  Start();
  auto client = Connect();
  client->Send("connect 127.0.0.1:" + std::to_string(far_end.Port()) + " HTTP/1.1\r\n\r\n");
  client->ReadUntilClose();
  EXPECT_EQ(before, 1);
  EXPECT_EQ(responses, 0);
}

TEST_F(OpenTunnelTest, Deactivation_EndsAnIdleTunnelPromptly) {
  LoopbackOrigin far_end([&](int fd) { testsupport::WaitPeerClosed(fd, 10s); });
  Start();
  auto client = Connect();
  client->Send("CONNECT 127.0.0.1:" + std::to_string(far_end.Port()) + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client->ReadAtLeast(kEstablished.size()), kEstablished);
  const auto started = std::chrono::steady_clock::now();
  server_->SetActive(false);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_TRUE(client->WaitPeerClosed(1s));
}

}  // namespace
}  // namespace clipwarden::proxy
