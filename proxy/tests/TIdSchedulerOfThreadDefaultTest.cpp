// The server's threads under a lasting load of short exchanges to upstream
// hosts named by name: the number of its threads, read from /proc while the
// load runs, stays within the connections being served, the ended workers
// that wait for the reaper, each listener and its spare and a small
// constant; a listener never makes a spare while more ended workers wait to
// be joined than the scheduler allows; and every thread has ended once the
// server is switched off. What is counted is what the scheduler bounds, so a
// busy machine, which slows the exits and the reaper, does not move the
// bound, while threads that wait for one another (a join chain) pass it
// within seconds.
//
// Beside it, the reaper's bound itself, without load: workers whose threads
// stay alive after reporting their end hold the reaper's join, and making
// the next spare waits until they are let go.
//
// The names resolve in a network and mount namespace of the test's own:
// /etc/hosts and /etc/resolv.conf are the test's, and the name server they
// name is a fake one on the namespace's loopback. The executable runs once as
// the user running the tests (as root, the listener runs at a raised
// priority) and once as a plain user, where the raise is refused.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proxy/TIdContext.h"
#include "proxy/TIdSchedulerOfThreadDefault.h"
#include "proxy/TIdThreadWithTask.h"
#include "proxy/tests/ProxyTestFixture.h"
#include "testsupport/FakeNameServer.h"
#include "testsupport/MainSteps.h"
#include "testsupport/PrivateNetwork.h"
#include "testsupport/SkipOrFail.h"

namespace clipwarden::proxy {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::FakeNameServer;
using testsupport::SocketClient;

// Why the private namespace could not be made; empty when it was.
std::string private_network_unavailable;

const std::vector<testsupport::ReplacedFile> kSystemFiles = {
    {"/etc/resolv.conf", "nameserver 127.0.0.1\n"},
    {"/etc/nsswitch.conf", "hosts: files dns\n"},
    {"/etc/hosts", "127.0.0.1 localhost\n127.0.0.1 origin-by-hosts.test\n"},
};
constexpr const char* kHostsName = "origin-by-hosts.test";
constexpr const char* kDnsName = "origin-by-dns.test";

// Every thread of the server carries this at the start of its kernel name.
constexpr const char* kServerThreadPrefix = "IdHTTPProxy";

// Sanitizer builds run every thread several times slower; the load is
// smaller there, and still far beyond what a lagging exit keeps up with.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kConnections = 16;
constexpr auto kLoadTime = 12s;
#else
constexpr int kConnections = 40;
constexpr auto kLoadTime = 20s;
#endif
// Beyond the most connections served at once, the ended workers still to be
// joined (counted by the scheduler) and each listener with its spare: the
// reaper and a worker or two between its last line and its report that it
// has ended. A sanitizer makes every
// thread's start and exit several times slower, so more ended threads are on
// their way out at any moment there; the bound stays a constant.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSmallConstant = 10;
#else
constexpr int kSmallConstant = 5;
#endif

const std::string kBody(1024, 'b');
const std::string kResponse = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(kBody.size()) + "\r\nConnection: close\r\n\r\n" +
                              kBody;

// The threads of this process whose kernel name starts with `prefix`.
int CountThreadsNamed(const std::string& prefix) {
  int count = 0;
  for (const testsupport::Task& task : testsupport::Tasks()) {
    if (task.comm.rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

// The origin and the clients each run on one thread, over non-blocking
// sockets, as a load generator would: the proxy's workers are then the most
// of the threads that want the processors.

// Answers every request with kResponse and closes.
class ShortExchangeOrigin {
 public:
  ShortExchangeOrigin() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_fd_, 512);
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ShortExchangeOrigin() {
    stopping_ = true;
    thread_.join();
    ::close(listen_fd_);
  }
  ShortExchangeOrigin(const ShortExchangeOrigin&) = delete;
  ShortExchangeOrigin& operator=(const ShortExchangeOrigin&) = delete;

  std::uint16_t Port() const { return port_; }

 private:
  struct Peer {
    int fd;
    std::string head;
  };

  void Serve() {
    std::vector<Peer> peers;
    std::vector<pollfd> entries;
    while (!stopping_) {
      entries.assign(1, {listen_fd_, POLLIN, 0});
      for (const Peer& peer : peers) entries.push_back({peer.fd, POLLIN, 0});
      if (::poll(entries.data(), entries.size(), 50) <= 0) continue;
      for (std::size_t i = peers.size(); i-- > 0;) {
        if (entries[i + 1].revents != 0 && Done(peers[i])) {
          ::close(peers[i].fd);
          peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      while (entries[0].revents != 0) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        peers.push_back({fd, ""});
      }
    }
    for (const Peer& peer : peers) ::close(peer.fd);
  }

  // Reads what arrived; once the request head is in, answers. True when the
  // connection is done with.
  static bool Done(Peer& peer) {
    char buffer[4096];
    for (;;) {
      const ssize_t received = ::recv(peer.fd, buffer, sizeof buffer, 0);
      if (received < 0 && errno == EAGAIN) return false;
      if (received <= 0) return true;
      peer.head.append(buffer, static_cast<std::size_t>(received));
      if (peer.head.find("\r\n\r\n") != std::string::npos) {
        // A fresh socket's send buffer takes the short answer at once.
        ::send(peer.fd, kResponse.data(), kResponse.size(), MSG_NOSIGNAL);
        return true;
      }
    }
  }

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

// Keeps one connection to the proxy open per request: sends the request,
// reads the answer until the proxy closes, checks it, closes and connects
// again at once, until stopped.
class ShortExchangeClients {
 public:
  ShortExchangeClients(std::uint16_t proxy_port, std::vector<std::string> requests)
      : requests_(std::move(requests)) {
    address_.sin_family = AF_INET;
    address_.sin_port = htons(proxy_port);
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    thread_ = std::thread([this] { Run(); });
  }
  // Stops and closes the connections still open; their exchanges count for
  // nothing.
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  ~ShortExchangeClients() { Stop(); }
  ShortExchangeClients(const ShortExchangeClients&) = delete;
  ShortExchangeClients& operator=(const ShortExchangeClients&) = delete;

  // Read after Stop.
  int Whole() const { return whole_; }
  int Broken() const { return broken_; }

 private:
  struct Connection {
    int fd = -1;
    std::size_t sent = 0;
    std::string answer;
  };

  void Run() {
    std::vector<Connection> connections(requests_.size());
    std::vector<pollfd> entries;
    while (running_) {
      entries.clear();
      for (std::size_t i = 0; i < connections.size(); ++i) {
        Connection& connection = connections[i];
        if (connection.fd < 0) Open(connection);
        const bool sending = connection.sent < requests_[i].size();
        entries.push_back({connection.fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0});
      }
      if (::poll(entries.data(), entries.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < connections.size(); ++i) {
        if (entries[i].revents != 0) Serve(connections[i], requests_[i]);
      }
    }
    for (const Connection& connection : connections) ::close(connection.fd);
  }

  void Open(Connection& connection) {
    connection = Connection();
    connection.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(connection.fd, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
  }

  void Serve(Connection& connection, const std::string& request) {
    if (connection.sent < request.size()) {
      const ssize_t sent = ::send(connection.fd, request.data() + connection.sent,
                                  request.size() - connection.sent, MSG_NOSIGNAL);
      if (sent > 0) connection.sent += static_cast<std::size_t>(sent);
      if (sent < 0 && errno != EAGAIN) Finish(connection, false);
      return;
    }
    char buffer[4096];
    for (;;) {
      const ssize_t received = ::recv(connection.fd, buffer, sizeof buffer, 0);
      if (received > 0) {
        connection.answer.append(buffer, static_cast<std::size_t>(received));
        continue;
      }
      if (received < 0 && errno == EAGAIN) return;
      Finish(connection, received == 0 && connection.answer == kResponse);
      return;
    }
  }

  void Finish(Connection& connection, bool whole) {
    ::close(connection.fd);
    connection.fd = -1;
    ++(whole ? whole_ : broken_);
  }

  const std::vector<std::string> requests_;
  sockaddr_in address_{};
  std::atomic<bool> running_ = true;
  int whole_ = 0;
  int broken_ = 0;
  std::thread thread_;
};

// The proxy server, counting the connections it serves: from the moment a
// listener has made the context of an accepted connection (before its worker
// starts) until the worker has served its last line (the worker then only
// closes the connection and ends).
class CountingServer : public TIdHTTPProxyServer {
 public:
  int Served() const { return served_; }
  // Contexts made, over the server's life.
  int Made() const { return made_; }

 protected:
  std::unique_ptr<TIdContext> MakeContext(std::unique_ptr<TIdTCPConnection> connection) override {
    auto context = TIdHTTPProxyServer::MakeContext(std::move(connection));
    ++served_;
    ++made_;
    return context;
  }
  bool ServeOneLine(TIdContext& context) override {
    bool open = false;
    try {
      open = TIdHTTPProxyServer::ServeOneLine(context);
    } catch (...) {
      --served_;
      throw;
    }
    if (!open) --served_;
    return open;
  }

 private:
  std::atomic<int> served_ = 0;
  std::atomic<int> made_ = 0;
};

class TIdSchedulerOfThreadDefaultTest : public ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    auto server = std::make_unique<CountingServer>();
    server->SetDefaultPort(0);
    server->DefaultTransferMode = TIdHTTPProxyTransferMode::tmStreaming;
    counting_ = server.get();
    server_ = std::move(server);
    if (!private_network_unavailable.empty()) {
      CLIPWARDEN_SKIP_OR_FAIL_IN_CI(
          "no private network namespace: " << private_network_unavailable);
    }
    name_server_ = std::make_unique<FakeNameServer>(
        "127.0.0.1", 53, std::map<std::string, std::string>{{kDnsName, "127.0.0.1"}},
        std::set<std::string>{});
    ASSERT_EQ(name_server_->Error(), "");
  }
  void TearDown() override {
    ProxyTest::TearDown();
    name_server_.reset();
  }

  // The connections being served: from the moment the listener has made a
  // connection's context until its worker has served the last line
  // (CountingServer), and on until the worker has unlisted the context as
  // the last step of its serving (ContextCount), after which it reports its
  // end at once.
  int Serving() const {
    return std::max(counting_->Served(), static_cast<int>(server_->ContextCount()));
  }

  std::unique_ptr<FakeNameServer> name_server_;
  const CountingServer* counting_ = nullptr;
};

// The nice value of the server's first listener, as /proc shows it.
int ListenerNice() {
  int nice = 0;
  for (const testsupport::Task& task : testsupport::Tasks()) {
    if (task.comm == "IdHTTPProxy L#1") nice = task.nice;
  }
  return nice;
}

TEST_F(TIdSchedulerOfThreadDefaultTest,
       ShortExchangesToHostNamesForSeconds_ThreadsNeverExceedTheConnectionsAndAllEnd) {
  ShortExchangeOrigin origin;
  Start();
  const int bindings = static_cast<int>(server_->Bindings().size());
  RecordProperty("listener_nice", std::to_string(ListenerNice()));
  RecordProperty("uid", std::to_string(::getuid()));

  // Half of the connections name a host of /etc/hosts, half one that only
  // the name server knows.
  std::vector<std::string> requests;
  for (int i = 0; i < kConnections; ++i) {
    const std::string host =
        std::string(i % 2 == 0 ? kHostsName : kDnsName) + ":" + std::to_string(origin.Port());
    requests.push_back("GET http://" + host + "/short HTTP/1.1\r\nHost: " + host +
                       "\r\nConnection: close\r\n\r\n");
  }
  // The most threads seen, and the most seen beyond each listener with its
  // spare and the most connections served at once so far (read just before
  // and just after each count of the threads).
  int peak = 0;
  int peak_beyond = 0;
  std::string at_peak;  // the counts when the most threads beyond were seen
  {
    ShortExchangeClients clients(Port(), std::move(requests));
    // Sampled while the load runs, which stops early once a bound is
    // passed: from there it would only grow.
    int most_served = 0;
    int most_in_flight = 0;
    const auto end = Clock::now() + kLoadTime;
    const auto within_bounds = [&] {
      return peak_beyond <= kSmallConstant && server_->SchedulerCounts().most_unjoined_at_make <=
                                                  TIdSchedulerOfThreadDefault::kMostUnjoined;
    };
    while (Clock::now() < end && within_bounds()) {
      most_served = std::max(most_served, Serving());
      const WorkerCounts before = server_->SchedulerCounts();
      const int threads = CountThreadsNamed(kServerThreadPrefix);
      const WorkerCounts after = server_->SchedulerCounts();
      most_served = std::max(most_served, Serving());
      // A worker serves its connection until it reports its end (it closes
      // the connection, unlists it and takes the scheduler's lock first,
      // which on a busy machine may take a while): from the listener's
      // context to that report, as the scheduler counts it.
      most_in_flight =
          std::max(most_in_flight, counting_->Made() - static_cast<int>(before.served_and_ended));
      // An ended worker keeps its kernel thread for a moment after its
      // report; those the count may have seen are among the unjoined.
      const int unjoined = static_cast<int>(std::max(before.unjoined, after.unjoined));
      peak = std::max(peak, threads);
      const int beyond = threads - most_in_flight - unjoined - 2 * bindings;
      if (beyond > peak_beyond) {
        peak_beyond = beyond;
        at_peak = "threads " + std::to_string(threads) + ", most served " +
                  std::to_string(most_served) + ", in flight " + std::to_string(most_in_flight) +
                  ", unjoined " + std::to_string(unjoined) + ", live workers " +
                  std::to_string(server_->SchedulerCounts().live) + ", serving now " +
                  std::to_string(counting_->Served()) + ", listed " +
                  std::to_string(server_->ContextCount());
      }
      std::this_thread::sleep_for(5ms);
    }
    const WorkerCounts counts = server_->SchedulerCounts();
    clients.Stop();
    RecordProperty("peak_threads", std::to_string(peak));
    RecordProperty("exchanges", std::to_string(clients.Whole()));
    EXPECT_LE(peak_beyond, kSmallConstant)
        << "threads beyond the connections, the unjoined workers and " << bindings
        << " listeners with their spares (" << at_peak << ")";
    RecordProperty("most_unjoined_at_make", std::to_string(counts.most_unjoined_at_make));
    EXPECT_LE(counts.most_unjoined_at_make, TIdSchedulerOfThreadDefault::kMostUnjoined)
        << "a listener made a spare while more ended workers waited to be joined";
    EXPECT_GT(clients.Whole(), 10 * kConnections);
    EXPECT_EQ(clients.Broken(), 0);
  }
  server_->SetActive(false);
  EXPECT_EQ(CountThreadsNamed(kServerThreadPrefix), 0);
}

// A context server whose workers stay alive after they report their end:
// serving leaves a thread-local gate in the worker's thread, whose
// destructor runs as the thread exits, after the report, and waits there
// until Release. Until then the reaper's join of that worker blocks.
class LingeringExitServer final : public ContextServer {
 public:
  void ServeContext(TIdContext& /*context*/,
                    const std::atomic<bool>& /*terminated*/) noexcept override {
    thread_local const ExitGate gate(*this);
  }

  void Release() {
    {
      const std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_changed_.notify_all();
  }
  bool Released() const {
    const std::lock_guard lock(mutex_);
    return released_;
  }

 private:
  struct ExitGate {
    explicit ExitGate(LingeringExitServer& server) : server_(server) {}
    ~ExitGate() {
      std::unique_lock lock(server_.mutex_);
      server_.released_changed_.wait(lock, [this] { return server_.released_; });
    }
    LingeringExitServer& server_;
  };

  mutable std::mutex mutex_;
  std::condition_variable released_changed_;
  bool released_ = false;
};

// Lets the gated workers go when it leaves scope, so that a failed
// assertion never leaves the scheduler's destructor waiting for them.
class ReleaseAtEnd {
 public:
  explicit ReleaseAtEnd(LingeringExitServer& server) : server_(server) {}
  ~ReleaseAtEnd() { server_.Release(); }
  ReleaseAtEnd(const ReleaseAtEnd&) = delete;
  ReleaseAtEnd& operator=(const ReleaseAtEnd&) = delete;

 private:
  LingeringExitServer& server_;
};

TEST(TIdSchedulerReaperBoundTest,
     MakingASpare_WaitsWhileMoreEndedWorkersThanAllowedAreUnjoined_AndGoesOnAfterTheirRelease) {
  constexpr std::size_t kMost = TIdSchedulerOfThreadDefault::kMostUnjoined;
  LingeringExitServer contexts;
  TIdHTTPProxyServer owner;  // what each context names as its server; never activated
  TIdSchedulerOfThreadDefault scheduler("ReaperBoundTest", contexts);
  const ReleaseAtEnd release_at_end(contexts);

  // One more ended worker than allowed waits to be joined: the reaper is
  // held by the first, the others wait behind it.
  for (std::size_t i = 0; i <= kMost; ++i) {
    TIdThreadWithTask* worker = scheduler.PrepareWorker(std::nullopt);
    ASSERT_NE(worker, nullptr);
    scheduler.StartWorker(
        *worker, std::make_unique<TIdContext>(owner, std::make_unique<TIdTCPConnection>()));
    ASSERT_TRUE(Within(30s, [&] { return scheduler.Counts().unjoined == i + 1; }))
        << "worker " << i << " never reported its end";
  }
  EXPECT_LE(scheduler.Counts().most_unjoined_at_make, kMost);

  // The gate opens a moment after the next spare is asked for; the spare
  // may only come after that, once the reaper has joined.
  std::atomic<bool> asking = false;
  std::thread releaser([&] {
    while (!asking) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(300ms);
    contexts.Release();
  });
  asking = true;
  TIdThreadWithTask* spare = scheduler.PrepareWorker(std::nullopt);
  const bool released_before_the_spare = contexts.Released();
  const WorkerCounts at_spare = scheduler.Counts();
  releaser.join();
  EXPECT_TRUE(released_before_the_spare)
      << "the spare was made while " << kMost + 1 << " ended workers waited to be joined";
  EXPECT_LE(at_spare.most_unjoined_at_make, kMost);
  EXPECT_LE(at_spare.unjoined, kMost);
  ASSERT_NE(spare, nullptr);
  scheduler.ReleaseWorker(*spare);
  EXPECT_TRUE(Within(30s, [&] { return scheduler.Counts().live == 0; }));
}

// Every test of this program runs in the private network.
const testsupport::MainSteps kPrivateNetwork{{.before_start = [] {
  testsupport::EnterPrivateNetworkBeforeTests(kSystemFiles, private_network_unavailable);
}}};

}  // namespace
}  // namespace clipwarden::proxy
