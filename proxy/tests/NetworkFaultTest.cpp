// The relay and the tunnel over a network that delays, loses and reorders
// packets. The origin listens in a network namespace of the test's own,
// reached through a veth pair that impairs both directions (tc netem where
// the kernel has it, else random loss with nftables and a rate-limiting
// queue with tbf); the proxy and its clients run in a second such namespace.
// Each test prints the impairment it ran under. Where namespaces or any
// impairment cannot be made, every test here is skipped with the reason.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "proxy/TIdHTTPProxyServer.h"
#include "testsupport/FaultyNetwork.h"
#include "testsupport/LoopbackOrigin.h"
#include "testsupport/SkipOrFail.h"
#include "testsupport/SocketClient.h"

namespace clipwarden::proxy {
namespace {

using namespace std::chrono_literals;
using testsupport::FaultyNetwork;
using testsupport::LoopbackOrigin;
using testsupport::SocketClient;

constexpr std::size_t kBodySize = 4 << 20;
constexpr std::string_view kEstablished =
    "HTTP/1.0 200 Connection established\r\nProxy-agent: Clipwarden-Proxy/1.1\r\n\r\n";

std::string PatternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

// Reads until the peer closes, the connection fails or 60 s pass. A slow
// reader takes 16 KiB at a time and pauses after each.
std::string ReadAll(int fd, bool slowly) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::string received;
  std::string buffer(slowly ? 16384 : 262144, '\0');
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 200) <= 0) continue;
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    received.append(buffer.data(), static_cast<std::size_t>(got));
    if (slowly) std::this_thread::sleep_for(2ms);
  }
  return received;
}

// Sends the bytes, stopping quietly when the peer is gone: deactivation cuts
// the origin off in the middle of its answer.
void SendUntilPeerGone(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

class NetworkFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    network_ = std::make_unique<FaultyNetwork>();
    if (!network_->Ready()) {
      CLIPWARDEN_SKIP_OR_FAIL_IN_CI(
          "network faults cannot be made on this machine, so this test does not run: "
          << network_->SkipReason());
    }
    std::cout << "[ network  ] " << network_->Impairment() << std::endl;
    retransmitted_before_ = network_->RetransmittedSegments();
    // An origin that answers any request with the long body, then ends its
    // side and waits for the other side to close (as a tunnel's far end).
    std::uint16_t port = 0;
    const int listen_fd = network_->ListenInFarNamespace(port);
    ASSERT_GE(listen_fd, 0);
    origin_ = std::make_unique<LoopbackOrigin>(
        [this](int fd) {
          testsupport::ReadHttpMessage(fd, 30s);
          SendUntilPeerGone(fd, response_);
          ::shutdown(fd, SHUT_WR);
          testsupport::WaitPeerClosed(fd, 60s);
        },
        listen_fd);
    server_ = std::make_unique<TIdHTTPProxyServer>();
    server_->SetDefaultPort(0);
    server_->DefaultTransferMode = TIdHTTPProxyTransferMode::tmStreaming;
    server_->SetActive(true);
  }
  void TearDown() override {
    if (server_) server_->SetActive(false);
    server_.reset();
    origin_.reset();
    network_.reset();
  }

  std::string OriginHostPort() const {
    return std::string(FaultyNetwork::FarAddress()) + ":" + std::to_string(origin_->Port());
  }
  std::uint16_t ProxyPort() const { return server_->Bindings().front().Port; }

  // Opens an exchange of the given kind and returns the client once the
  // request (and, for a tunnel, the request inside it) is sent; `expected`
  // is what the client must receive.
  std::unique_ptr<SocketClient> Open(bool tunnel, std::string& expected) const {
    auto client = std::make_unique<SocketClient>(ProxyPort());
    if (tunnel) {
      client->Send("CONNECT " + OriginHostPort() + " HTTP/1.1\r\n\r\n");
      client->Send("GET /clip.flv HTTP/1.0\r\n\r\n");
      expected = std::string(kEstablished) + response_;
    } else {
      client->Send("GET http://" + OriginHostPort() + "/clip.flv HTTP/1.1\r\nHost: far\r\n\r\n");
      expected = response_;
    }
    return client;
  }

  const std::string response_ = "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: " +
                                std::to_string(kBodySize) + "\r\n\r\n" + PatternBytes(kBodySize);
  std::unique_ptr<FaultyNetwork> network_;
  long long retransmitted_before_ = -1;
  std::unique_ptr<LoopbackOrigin> origin_;
  std::unique_ptr<TIdHTTPProxyServer> server_;
};

TEST_F(NetworkFaultTest, LongBody_ArrivesByteExactThroughGetAndThroughATunnel) {
  const struct {
    const char* name;
    bool tunnel;
    bool slowly;
  } cases[] = {
      {"GET, fast reader", false, false},
      {"GET, slow reader", false, true},
      {"tunnel, fast reader", true, false},
      {"tunnel, slow reader", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected;
    auto client = Open(c.tunnel, expected);
    const std::string received = ReadAll(client->Fd(), c.slowly);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "bytes differ";
  }
  // The faults were real: the link dropped packets and TCP sent segments
  // again to make up for them.
  const long long dropped = network_->DroppedPackets();
  const long long retransmitted = network_->RetransmittedSegments() - retransmitted_before_;
  std::cout << "[ network  ] " << dropped << " packets dropped, " << retransmitted
            << " segments retransmitted by the origin" << std::endl;
  EXPECT_GT(dropped, 0);
  EXPECT_GE(retransmitted_before_, 0);
  EXPECT_GT(retransmitted, 0);
}

TEST_F(NetworkFaultTest, Deactivation_ReturnsWithinAboutASecondDuringTransfers) {
  std::string expected;
  auto relayed = Open(false, expected);
  auto tunnelled = Open(true, expected);
  // Both transfers are under way.
  EXPECT_EQ(relayed->ReadAtLeast(65536, 30s).size() >= 65536, true);
  EXPECT_EQ(tunnelled->ReadAtLeast(65536, 30s).size() >= 65536, true);
  const auto started = std::chrono::steady_clock::now();
  server_->SetActive(false);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_EQ(server_->ContextCount(), 0u);
  EXPECT_TRUE(relayed->WaitPeerClosed(10s));
  EXPECT_TRUE(tunnelled->WaitPeerClosed(10s));
}

}  // namespace
}  // namespace clipwarden::proxy
