// The proxy under load and under faults, on loopback: many exchanges at once,
// idle and misbehaving clients and origins, oversized input, failed connects,
// and switching the server off and on while traffic flows. Every test checks
// that nothing is lost (bodies compared byte for byte) and that nothing leaks
// (descriptors and threads come back to their count before the test).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "proxy/tests/ProxyTestFixture.h"
#include "testsupport/SkipOrFail.h"

namespace clipwarden::proxy {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::LoopbackOrigin;
using testsupport::SocketClient;

// ---- Accounting -------------------------------------------------------------

// Sanitizer runtimes keep shadow memory and freed blocks of their own, so the
// resident size says little about the proxy's buffers in their builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentSizeIsMeaningful = false;
#else
constexpr bool kResidentSizeIsMeaningful = true;
#endif

// Resident memory of this process in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

struct Resources {
  int descriptors = DescriptorCount();
  int threads = ThreadCount();
};

// Threads end and descriptors close a moment after the last byte is seen, so
// the counts are given a few seconds to come back.
::testing::AssertionResult BackTo(const Resources& before) {
  Resources now;
  for (int i = 0;
       i < 500 && (now.descriptors != before.descriptors || now.threads != before.threads); ++i) {
    std::this_thread::sleep_for(10ms);
    now = Resources();
  }
  if (now.descriptors == before.descriptors && now.threads == before.threads) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "descriptors " << before.descriptors << " -> " << now.descriptors << ", threads "
         << before.threads << " -> " << now.threads;
}

// ---- Bodies and responses ---------------------------------------------------

// The body of exchange `index`: sizes from under one receive piece to more
// than one, contents that differ in every exchange and every position.
std::string Body(int index) {
  std::string body(static_cast<std::size_t>(1000 + (index * 7919) % 40000), '\0');
  auto state = static_cast<std::uint32_t>(index) * 2654435761u + 1u;
  for (char& c : body) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return body;
}

std::string Response(int index) {
  const std::string body = Body(index);
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The exchange number in a request for /body/<n>, or -1.
int RequestedIndex(const std::string& request) {
  const auto at = request.find(" /body/");
  return at == std::string::npos ? -1 : std::atoi(request.c_str() + at + 7);
}

std::string Request(std::uint16_t origin_port, int index) {
  return "GET http://127.0.0.1:" + std::to_string(origin_port) + "/body/" + std::to_string(index) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Sends what the peer takes; stops quietly when the peer has gone.
void SendUntilRefused(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// An origin that answers /body/<n> with Response(n). The proxy may close the
// connection first (switched off meanwhile); that is no error here.
LoopbackOrigin::Handler ServingBodies() {
  return [](int fd) {
    const std::string request = testsupport::ReadHttpMessage(fd);
    if (!request.empty()) SendUntilRefused(fd, Response(RequestedIndex(request)));
  };
}

// Waits up to five seconds for the server to hold `count` connections.
bool WaitForContexts(const TIdHTTPProxyServer& server, std::size_t count) {
  for (int i = 0; i < 500 && server.ContextCount() != count; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  return server.ContextCount() == count;
}

// ---- Many exchanges at once, from one thread --------------------------------

// Runs every request on a non-blocking socket of its own, all open at the
// same time, and collects each answer up to the proxy's close.
//
// The proxy listens with a backlog of 15, and connections beyond a full
// backlog wait for the system's connect retries (1 s, 3 s, 7 s, ...); so the
// clients connect a few at a time, each once the proxy has passed on the
// requests before it, and then all stay open together.
class ConcurrentClients {
 public:
  static constexpr std::size_t kConnectWindow = 8;

  ConcurrentClients(std::uint16_t proxy_port, std::vector<std::string> requests)
      : requests_(std::move(requests)), answers_(requests_.size()) {
    address_.sin_family = AF_INET;
    address_.sin_port = htons(proxy_port);
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~ConcurrentClients() {
    for (const Client& client : clients_) {
      if (client.fd >= 0) ::close(client.fd);
    }
  }
  ConcurrentClients(const ConcurrentClients&) = delete;
  ConcurrentClients& operator=(const ConcurrentClients&) = delete;

  std::size_t Opened() const { return clients_.size(); }

  // Returns when every connection was closed by the proxy, or at `deadline`.
  // `passed_on` counts the requests that have come out of the proxy.
  void Run(Clock::time_point deadline, const std::function<std::size_t()>& passed_on) {
    std::vector<pollfd> entries;
    while (Clock::now() < deadline) {
      while (clients_.size() < requests_.size() && clients_.size() < passed_on() + kConnectWindow) {
        if (!Open()) return;
      }
      entries.clear();
      for (const Client& client : clients_) {
        if (client.fd < 0) continue;
        const bool sending = client.sent < requests_[client.index].size();
        entries.push_back({client.fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0});
      }
      if (entries.empty() && clients_.size() == requests_.size()) return;
      if (::poll(entries.data(), entries.size(), 5) <= 0) continue;
      std::size_t at = 0;
      for (Client& client : clients_) {
        if (client.fd < 0) continue;
        if (entries[at++].revents != 0) Serve(client);
      }
    }
  }
  const std::vector<std::string>& Answers() const { return answers_; }

 private:
  struct Client {
    int fd;
    std::size_t index;
    std::size_t sent;
  };

  bool Open() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ::connect(fd, reinterpret_cast<sockaddr*>(&address_), sizeof address_);  // in progress
    clients_.push_back({fd, clients_.size(), 0});
    return true;
  }

  void Serve(Client& client) {
    const std::string& request = requests_[client.index];
    if (client.sent < request.size()) {
      const ssize_t sent = ::send(client.fd, request.data() + client.sent,
                                  request.size() - client.sent, MSG_NOSIGNAL);
      if (sent > 0) client.sent += static_cast<std::size_t>(sent);
      if (sent < 0 && errno != EAGAIN && errno != EINTR) Finish(client);
      return;
    }
    char buffer[65536];
    for (;;) {
      const ssize_t received = ::recv(client.fd, buffer, sizeof buffer, 0);
      if (received > 0) {
        answers_[client.index].append(buffer, static_cast<std::size_t>(received));
        continue;
      }
      if (received < 0 && (errno == EAGAIN || errno == EINTR)) return;
      Finish(client);  // closed (or reset) by the proxy
      return;
    }
  }

  static void Finish(Client& client) {
    ::close(client.fd);
    client.fd = -1;
  }

  sockaddr_in address_{};
  std::vector<std::string> requests_;
  std::vector<std::string> answers_;
  std::vector<Client> clients_;
};

// ---- Fixture ----------------------------------------------------------------

class LoadAndFaultTest : public ProxyTest {
 protected:
  // A thousand exchanges at once hold four descriptors each (client, proxy's
  // two ends, origin); the soft limit is often lower than that.
  static void SetUpTestSuite() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
  }
  static rlim_t DescriptorLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
  }

  void Stop() {
    const auto started = Clock::now();
    server_->SetActive(false);
    last_stop_ = Clock::now() - started;
  }

  Clock::duration last_stop_{};
};

TEST_F(LoadAndFaultTest, ThousandExchangesAtOnce_EveryBodyArrivesWholeAndNothingLeaks) {
  constexpr int kExchanges = 1000;
  if (DescriptorLimit() < 4 * kExchanges + 200)
    CLIPWARDEN_SKIP_OR_FAIL_IN_CI("descriptor limit too low");
  const Resources before;
  {
    // The origin holds every answer until all requests are in, so the proxy
    // carries all of the exchanges at the same moment.
    std::mutex mutex;
    std::condition_variable all_in;
    int arrived = 0;
    LoopbackOrigin origin([&](int fd) {
      const int index = RequestedIndex(testsupport::ReadHttpMessage(fd, 60s));
      {
        std::unique_lock lock(mutex);
        ++arrived;
        all_in.notify_all();
        all_in.wait_for(lock, 60s, [&] { return arrived >= kExchanges; });
      }
      testsupport::WriteAll(fd, Response(index));
    });
    Start();
    std::vector<std::string> requests;
    for (int i = 0; i < kExchanges; ++i) requests.push_back(Request(origin.Port(), i));
    ConcurrentClients clients(Port(), std::move(requests));
    clients.Run(Clock::now() + 120s, [&] {
      std::lock_guard lock(mutex);
      return static_cast<std::size_t>(arrived);
    });
    ASSERT_EQ(clients.Opened(), static_cast<std::size_t>(kExchanges));

    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(arrived, kExchanges);
    }
    int whole = 0;
    for (int i = 0; i < kExchanges; ++i) {
      if (clients.Answers()[static_cast<std::size_t>(i)] == Response(i)) ++whole;
    }
    EXPECT_EQ(whole, kExchanges);
    EXPECT_TRUE(WaitForContexts(*server_, 0));
    Stop();
  }
  EXPECT_TRUE(BackTo(before));
}

TEST_F(LoadAndFaultTest, TwoHundredHalfRequestLines_OtherRequestsAreStillServed) {
  const Resources before;
  {
    LoopbackOrigin origin(ServingBodies());
    Start();
    std::vector<std::unique_ptr<SocketClient>> idle;
    for (std::size_t i = 0; i < 200; ++i) {
      idle.push_back(Connect());
      ASSERT_TRUE(idle.back()->Connected());
      idle.back()->Send("GET http://127.0.0.1:" + std::to_string(origin.Port()) + "/body/1 HT");
      // One at a time, so the listening backlog never overflows.
      ASSERT_TRUE(WaitForContexts(*server_, i + 1));
    }
    for (int i = 0; i < 50; ++i) {
      auto client = Connect();
      client->Send(Request(origin.Port(), i));
      EXPECT_TRUE(client->ReadUntilClose(10s) == Response(i)) << "exchange " << i;
    }
    EXPECT_TRUE(WaitForContexts(*server_, 200));
    // The idle clients got nothing and still hold their connections.
    for (auto& client : idle) EXPECT_FALSE(client->WaitPeerClosed(1ms));
    // They leave: their connections close without the server being switched
    // off (each worker ends or parks for a later connection).
    idle.clear();
    EXPECT_TRUE(WaitForContexts(*server_, 0));
    Stop();
  }
  EXPECT_TRUE(BackTo(before));
}

TEST_F(LoadAndFaultTest, ClientLeavingMidDownload_TheOriginConnectionIsClosedPromptly) {
  const Resources before;
  {
    constexpr std::size_t kAnnounced = 256u << 20;
    std::atomic<std::size_t> origin_sent = 0;
    std::atomic<bool> origin_cut = false;
    LoopbackOrigin origin([&](int fd) {
      testsupport::ReadHttpMessage(fd);
      SendUntilRefused(
          fd, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kAnnounced) + "\r\n\r\n");
      const std::string piece(65536, 'v');
      while (origin_sent < kAnnounced) {
        const ssize_t sent = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        origin_sent += static_cast<std::size_t>(sent);
      }
      origin_cut = true;
    });
    Start();
    auto client = Connect();
    client->Send(Request(origin.Port(), 0));
    EXPECT_GE(client->ReadAtLeast(1u << 20).size(), 1u << 20);
    client->Close();
    const auto left = Clock::now();
    while (!origin_cut && Clock::now() - left < 5s) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(origin_cut);
    EXPECT_LT(Clock::now() - left, 2s);
    EXPECT_LT(origin_sent, kAnnounced);
    EXPECT_TRUE(WaitForContexts(*server_, 0));
    Stop();
  }
  EXPECT_TRUE(BackTo(before));
}

TEST_F(LoadAndFaultTest, SilentAndHalfHeadOrigins_DeactivationReturnsWithinASecond) {
  const Resources before;
  {
    constexpr int kEach = 20;
    std::atomic<int> stalled = 0;
    std::atomic<int> saw_close = 0;
    const auto stall = [&](int fd) {
      ++stalled;
      if (testsupport::WaitPeerClosed(fd, 10s)) ++saw_close;
    };
    LoopbackOrigin silent([&](int fd) {
      testsupport::ReadHttpMessage(fd);
      stall(fd);
    });
    LoopbackOrigin half_head([&](int fd) {
      testsupport::ReadHttpMessage(fd);
      testsupport::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: video/x-f");
      stall(fd);
    });
    Start();
    std::vector<std::unique_ptr<SocketClient>> clients;
    for (int i = 0; i < kEach; ++i) {
      for (const LoopbackOrigin* origin : {&silent, &half_head}) {
        clients.push_back(Connect());
        clients.back()->Send(Request(origin->Port(), i));
      }
    }
    for (int i = 0; i < 500 && stalled < 2 * kEach; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(stalled, 2 * kEach);
    Stop();
    EXPECT_LT(last_stop_, 1500ms);
    RecordProperty(
        "deactivation_ms",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(last_stop_).count()));
    for (auto& client : clients) EXPECT_EQ(client->ReadUntilClose(1s), "");
    for (int i = 0; i < 200 && saw_close < 2 * kEach; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(saw_close, 2 * kEach);  // every origin connection was closed
  }
  EXPECT_TRUE(BackTo(before));
}

TEST_F(LoadAndFaultTest, HugeRequestLineAndHeaderBlock_CloseUnansweredWithMemoryBounded) {
  constexpr int kClients = 40;
  const std::string huge_line =
      "GET http://127.0.0.1/" + std::string(1u << 20, 'a') + " HTTP/1.1\r\n\r\n";
  LoopbackOrigin origin(ServingBodies());
  std::string many_lines = Request(origin.Port(), 1);
  many_lines.resize(many_lines.size() - 2);  // reopen the header block
  for (int i = 0; i < 10000; ++i) many_lines += "X-Line-" + std::to_string(i) + ": value\r\n";
  many_lines += "\r\n";
  const Resources before;
  const long resident_before = ResidentKiB();
  std::atomic<long> resident_peak = resident_before;
  std::atomic<bool> sampling = true;
  std::thread sampler([&] {
    while (sampling) {
      resident_peak = std::max(resident_peak.load(), ResidentKiB());
      std::this_thread::sleep_for(5ms);
    }
  });
  {
    Start();
    std::vector<std::thread> senders;
    std::atomic<int> unanswered = 0;
    for (int i = 0; i < kClients; ++i) {
      senders.emplace_back([&, i] {
        SocketClient client(Port());
        SendUntilRefused(client.Fd(), i % 2 == 0 ? huge_line : many_lines);
        if (client.ReadUntilClose(10s).empty()) ++unanswered;
      });
    }
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(unanswered, kClients);
    EXPECT_EQ(origin.Accepted(), 0);
    Stop();
  }
  sampling = false;
  sampler.join();
  // Buffering whole lines would hold over 20 MiB here at once.
  const long growth_kib = resident_peak - resident_before;
  RecordProperty("resident_growth_kib", std::to_string(growth_kib));
  if (kResidentSizeIsMeaningful) {
    EXPECT_LT(growth_kib, 16 * 1024) << "KiB";
  }
  EXPECT_TRUE(BackTo(before));
}

TEST_F(LoadAndFaultTest, ManyFailedConnects_CloseUnansweredAndLeakNothing) {
  const Resources before;
  {
    const std::uint16_t closed = testsupport::UnusedPort();
    Start();
    // "[::1]:443" is cut at its first colon; the host "[" fails to resolve
    // without any lookup leaving the machine, like "http://[::1]/x".
    const std::string requests[] = {
        "CONNECT 127.0.0.1:" + std::to_string(closed) + " HTTP/1.1\r\n\r\n",
        "CONNECT [::1]:443 HTTP/1.1\r\n\r\n",
        "GET http://127.0.0.1:" + std::to_string(closed) + "/x HTTP/1.1\r\n\r\n",
        "GET http://[::1]/x HTTP/1.1\r\n\r\n",
    };
    // In waves that fit the listening backlog, each wave all at once.
    for (int wave = 0; wave < 10; ++wave) {
      std::vector<std::unique_ptr<SocketClient>> clients;
      for (std::size_t i = 0; i < 12; ++i) {
        clients.push_back(Connect());
        SendUntilRefused(clients.back()->Fd(), requests[i % 4]);
      }
      for (std::size_t i = 0; i < clients.size(); ++i) {
        EXPECT_EQ(clients[i]->ReadUntilClose(5s), "") << requests[i % 4];
      }
    }
    Stop();
  }
  EXPECT_TRUE(BackTo(before));
}

TEST_F(LoadAndFaultTest, SwitchingOffAndOnWhileTrafficFlows_LosesNoFinishedExchange) {
  const Resources before;
  {
    LoopbackOrigin origin(ServingBodies());
    Start();
    const std::uint16_t port = Port();
    std::atomic<bool> running = true;
    std::atomic<int> whole = 0;
    std::atomic<int> mangled = 0;
    std::vector<std::thread> traffic;
    for (int t = 0; t < 4; ++t) {
      traffic.emplace_back([&, t] {
        for (int i = t; running; i += 4) {
          SocketClient client(port);
          if (!client.Connected()) {  // switched off just now
            std::this_thread::sleep_for(2ms);
            continue;
          }
          SendUntilRefused(client.Fd(), Request(origin.Port(), i));
          const std::string answer = client.ReadUntilClose(5s);
          // Cut short by the switch-off at most, never altered.
          const std::string expected = Response(i);
          if (answer == expected) {
            ++whole;
          } else if (expected.compare(0, answer.size(), answer) != 0) {
            ++mangled;
          }
        }
      });
    }
    for (int cycle = 0; cycle < 10; ++cycle) {
      std::this_thread::sleep_for(100ms);
      Stop();
      EXPECT_LT(last_stop_, 1500ms);
      std::this_thread::sleep_for(20ms);
      server_->SetActive(true);
      ASSERT_TRUE(server_->Active());
      EXPECT_EQ(Port(), port);
    }
    std::this_thread::sleep_for(100ms);
    running = false;
    for (auto& thread : traffic) thread.join();
    EXPECT_GT(whole, 10);
    EXPECT_EQ(mangled, 0);
    RecordProperty("whole_exchanges", std::to_string(whole.load()));
    auto client = Connect();
    client->Send(Request(origin.Port(), 7));
    EXPECT_TRUE(client->ReadUntilClose(5s) == Response(7));
    Stop();
  }
  EXPECT_TRUE(BackTo(before));
}

TEST_F(LoadAndFaultTest, FoldedHeaderOfThousandsOfLines_CostsNoMoreThanAsManyPlainLines) {
  // Two request heads of the same size that the relay refuses for their
  // Content-Length: in one its value runs on through some 8,000 continuation
  // lines (about 1 MB unfolded), in the other it is followed by as many
  // header lines of their own. Unfolding must not cost more than reading.
  std::string folded = "Content-Length: 5\r\n";
  std::string plain = "Content-Length: x\r\n";
  for (int i = 0; i < 8100; ++i) {
    folded += " " + std::string(125, 'f') + "\r\n";
    plain += "X:" + std::string(124, 'f') + "\r\n";
  }
  LoopbackOrigin origin([](int fd) { testsupport::ReadUntilClose(fd, 10s); });
  Start();
  const std::string request_line =
      "POST http://127.0.0.1:" + std::to_string(origin.Port()) + "/ HTTP/1.1\r\n";
  const auto processor_seconds = [&](const std::string& head) {
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    for (int i = 0; i < 3; ++i) {
      auto client = Connect();
      client->Send(request_line + head + "\r\n");
      EXPECT_EQ(client->ReadUntilClose(30s), "HTTP/1.0 400 Bad Request\r\n\r\n");
    }
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) -
           seconds(before.ru_stime);
  };
  const double plain_cost = processor_seconds(plain);
  const double folded_cost = processor_seconds(folded);
  EXPECT_LT(folded_cost, 3 * plain_cost + 0.1) << "plain " << plain_cost << " s";
}

}  // namespace
}  // namespace clipwarden::proxy
