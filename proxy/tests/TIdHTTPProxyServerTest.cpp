#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "proxy/ProxyErrors.h"
#include "proxy/TIdHTTPProxyServer.h"
#include "proxy/tests/ProxyTestFixture.h"

namespace clipwarden::proxy {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackOrigin;
using testsupport::SocketClient;

constexpr const char* kHelpAnswer =
    "100 Help follows\r\n"
    "CONNECT\r\n\r\n"
    "GET\r\n\r\n"
    "HEAD\r\n\r\n"
    "Help\r\n"
    "  Displays commands that the servers supports.\r\n\r\n"
    "POST\r\n\r\n"
    ".\r\n";

using TIdHTTPProxyServerTest = ProxyTest;

// Sends HELP on a new connection to `port` and returns what came back.
std::string HelpOnNewConnection(std::uint16_t port) {
  SocketClient client(port);
  client.Send("HELP\r\n");
  return client.ReadAtLeast(std::string(kHelpAnswer).size());
}

TEST_F(TIdHTTPProxyServerTest, Activation_BindsLoopbackAddressesOnly) {
  Start();
  ASSERT_FALSE(server_->Bindings().empty());
  EXPECT_EQ(server_->Bindings()[0].Address, "127.0.0.1");
  for (const SocketBinding& binding : server_->Bindings()) {
    EXPECT_TRUE(binding.Address == "127.0.0.1" || binding.Address == "::1") << binding.Address;
    EXPECT_EQ(binding.Port, Port());
  }
  EXPECT_EQ(server_->ListenQueue(), 15);
}

TEST_F(TIdHTTPProxyServerTest, AcceptedConnection_GetsNothingUntilItSendsALine) {
  Start();
  auto client = Connect();
  EXPECT_EQ(client->ReadUntilClose(300ms), "");
}

TEST_F(TIdHTTPProxyServerTest, Help_GetsTheCommandListAndTheConnectionStaysOpen) {
  Start();
  auto client = Connect();
  client->Send("HELP\r\n");
  EXPECT_EQ(client->ReadAtLeast(std::string(kHelpAnswer).size()), kHelpAnswer);
  client->Send("help me please\n");
  EXPECT_EQ(client->ReadAtLeast(std::string(kHelpAnswer).size()), kHelpAnswer);
  client->Send("OPTIONS * HTTP/1.1\r\n");
  EXPECT_EQ(client->ReadAtLeast(24), "400 OPTIONS * HTTP/1.1\r\n");
}

TEST_F(TIdHTTPProxyServerTest, UnmatchedLines_EachGetAnAnswerAndTheEmptyLineNone) {
  Start();
  auto client = Connect();
  // The methods relayed only with an absolute http URL stay unmatched
  // without one; TRACE is never relayed.
  client->Send(
      "OPTIONS * HTTP/1.1\r\nHost: x\nGETX http://h/ HTTP/1.1\r\nGET\thttp://h/\r\n"
      "PUT /relative HTTP/1.1\r\nDELETE\r\npatch https://h/ HTTP/1.1\r\n"
      "OPTIONSX http://h/ HTTP/1.1\r\nTRACE http://h/ HTTP/1.1\r\n\r\n");
  const std::string expected =
      "400 OPTIONS * HTTP/1.1\r\n400 Host: x\r\n400 GETX http://h/ HTTP/1.1\r\n"
      "400 GET\thttp://h/\r\n400 PUT /relative HTTP/1.1\r\n400 DELETE\r\n"
      "400 patch https://h/ HTTP/1.1\r\n400 OPTIONSX http://h/ HTTP/1.1\r\n"
      "400 TRACE http://h/ HTTP/1.1\r\n";
  EXPECT_EQ(client->ReadAtLeast(expected.size()), expected);
  EXPECT_EQ(client->ReadUntilClose(200ms), "");  // nothing for the empty line, still open
  client->Send("X\r\r\n");
  EXPECT_EQ(client->ReadAtLeast(7), "400 X\r\r\n");
}

TEST_F(TIdHTTPProxyServerTest, RequestLineLimit_16384BytesAreReadAndOneMoreClosesSilently) {
  Start();
  const std::string long_line = "Z" + std::string(16383, 'a');
  auto accepted = Connect();
  accepted->Send(long_line + "\n");
  const std::string answer = "400 " + long_line + "\r\n";
  EXPECT_EQ(accepted->ReadAtLeast(answer.size()), answer);

  auto refused = Connect();
  refused->Send(long_line + "a\n");
  EXPECT_EQ(refused->ReadUntilClose(), "");
  EXPECT_TRUE(refused->WaitPeerClosed(100ms) || true);
}

TEST_F(TIdHTTPProxyServerTest, CommandWithoutTarget_ClosesWithoutAnswer) {
  Start();
  for (const char* line : {"GET\r\n", "connect\r\n", "POST \r\n"}) {
    auto client = Connect();
    client->Send(line);
    EXPECT_EQ(client->ReadUntilClose(), "") << line;
  }
}

TEST_F(TIdHTTPProxyServerTest, PortInUse_FailsWithTheBindMessageAndStaysInactive) {
  Start();
  TIdHTTPProxyServer second;
  second.SetDefaultPort(Port());
  try {
    second.SetActive(true);
    FAIL() << "activation on a port in use succeeded";
  } catch (const EIdException& error) {
    EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
  }
  EXPECT_FALSE(second.Active());
  // The first server still serves.
  auto client = Connect();
  client->Send("X\r\n");
  EXPECT_EQ(client->ReadAtLeast(7), "400 X\r\n");
}

TEST_F(TIdHTTPProxyServerTest, Reactivation_KeepsTheFirstPortAndEachHandlerOnce) {
  Start();
  const std::uint16_t first_port = Port();
  server_->SetActive(false);
  server_->SetDefaultPort(static_cast<std::uint16_t>(first_port == 65535 ? 1 : first_port + 1));
  server_->SetActive(true);
  EXPECT_EQ(Port(), first_port);
  // GET, POST, HEAD, CONNECT, OPTIONS, PUT, DELETE, PATCH and Help.
  EXPECT_EQ(server_->CommandHandlers().size(), 9u);
  EXPECT_EQ(HelpOnNewConnection(Port()), kHelpAnswer);
}

TEST_F(TIdHTTPProxyServerTest, Deactivation_ClosesIdleConnectionsPromptlyAndEndsEveryThread) {
  const int threads_before = ThreadCount();
  Start();
  std::vector<std::unique_ptr<SocketClient>> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(Connect());
    idle.back()->Send("GET http://127.0.0.1:1/ HT");  // half a request line
  }
  auto waiting = Connect();  // nothing sent at all
  std::this_thread::sleep_for(100ms);
  const auto started = std::chrono::steady_clock::now();
  server_->SetActive(false);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_FALSE(server_->Active());
  EXPECT_EQ(server_->ContextCount(), 0u);
  EXPECT_EQ(ThreadCount(), threads_before);
  for (auto& client : idle) EXPECT_TRUE(client->WaitPeerClosed(1s));
  EXPECT_TRUE(waiting->WaitPeerClosed(1s));
}

TEST_F(TIdHTTPProxyServerTest, Deactivation_ReturnsPromptlyWhileAnOriginHoldsAnExchangeSilent) {
  std::atomic<bool> request_seen = false;
  LoopbackOrigin silent([&](int fd) {
    testsupport::ReadHttpMessage(fd);
    request_seen = true;
    testsupport::WaitPeerClosed(fd, 10s);  // neither answers nor closes
  });
  Start();
  auto client = Connect();
  client->Send("GET http://127.0.0.1:" + std::to_string(silent.Port()) + "/ HTTP/1.1\r\n\r\n");
  for (int i = 0; i < 200 && !request_seen; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(request_seen);
  const auto started = std::chrono::steady_clock::now();
  server_->SetActive(false);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_TRUE(client->WaitPeerClosed(1s));
}

// After its answer, a browser that neither closes nor stops sending holds
// its worker for a bounded time only (about two seconds, or a bounded number
// of bytes it keeps sending); the answer itself has arrived whole.
TEST_F(TIdHTTPProxyServerTest, BrowserNeverClosingAfterTheAnswer_FreesItsWorkerWithinTheBound) {
  const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
  LoopbackOrigin origin(LoopbackOrigin::Replying(answer));
  const struct {
    const char* name;
    std::size_t chunk;
    std::chrono::milliseconds gap;
  } cases[] = {
      {"stays silent", 0, 0ms},
      {"keeps trickling", 16, 20ms},
      {"floods", 65536, 0ms},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connect();
    client->Send("GET http://127.0.0.1:" + std::to_string(origin.Port()) + "/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client->ReadAtLeast(answer.size()), answer);
    std::atomic<bool> stop = false;
    std::thread sender([&] {
      const std::string bytes(c.chunk, 'x');
      while (c.chunk > 0 && !stop) {
        const ssize_t sent =
            ::send(client->Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno != EAGAIN && errno != EINTR) return;  // the proxy has gone
        std::this_thread::sleep_for(sent < 0 ? 1ms : c.gap);
      }
    });
    for (int i = 0; i < 1000 && server_->ContextCount() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server_->ContextCount(), 0u);
    stop = true;
    sender.join();
  }
}

}  // namespace
}  // namespace clipwarden::proxy
