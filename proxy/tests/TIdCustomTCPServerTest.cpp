// The server's threads as the system shows them: how many there are (read
// from /proc), what they are called there and in full, and at which priority
// they run, around real exchanges through the proxy on loopback.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proxy/NativeThread.h"
#include "proxy/TIdCustomTCPServer.h"
#include "proxy/tests/ProxyTestFixture.h"

namespace clipwarden::proxy {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::LoopbackOrigin;
using testsupport::SocketClient;

constexpr const char* kWorkerKernelName = "IdHTTPProxy Usr";
constexpr const char* kReaperKernelName = "IdHTTPProxy Rpr";
constexpr const char* kBody = "flv body";

using testsupport::Task;
using testsupport::Tasks;

int CountNamed(const std::string& comm) {
  const auto tasks = Tasks();
  return static_cast<int>(std::count_if(tasks.begin(), tasks.end(),
                                        [&](const Task& task) { return task.comm == comm; }));
}

std::string GetRequest(std::uint16_t origin_port) {
  return "GET http://127.0.0.1:" + std::to_string(origin_port) + "/clip.flv HTTP/1.1\r\n\r\n";
}

// The proxy server with a hook on its context factory, which runs on the
// listener's thread: it records that thread's full name.
class RecordingServer : public TIdHTTPProxyServer {
 public:
  std::string ListenerName() const {
    std::lock_guard lock(mutex_);
    return listener_name_;
  }

 protected:
  std::unique_ptr<TIdContext> MakeContext(std::unique_ptr<TIdTCPConnection> connection) override {
    {
      std::lock_guard lock(mutex_);
      listener_name_ = NativeThread::CurrentName();
    }
    return TIdHTTPProxyServer::MakeContext(std::move(connection));
  }

 private:
  mutable std::mutex mutex_;
  std::string listener_name_;
};

class TIdCustomTCPServerTest : public ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    origin_ = std::make_unique<LoopbackOrigin>(LoopbackOrigin::Replying(
        std::string("HTTP/1.0 200 OK\r\nContent-Type: video/x-flv\r\n\r\n") + kBody));
  }
  void TearDown() override {
    ProxyTest::TearDown();
    origin_.reset();
  }

  int BindingCount() const { return static_cast<int>(server_->Bindings().size()); }
  // Listeners and their spare workers, once each listener has made its spare,
  // and the reaper that joins ended workers.
  bool WaitUntilIdle(int threads_before, std::chrono::milliseconds limit) const {
    return Within(limit, [&] {
      return CountNamed(kWorkerKernelName) == BindingCount() &&
             CountNamed(kReaperKernelName) == 1 &&
             ThreadCount() == threads_before + 2 * BindingCount() + 1;
    });
  }

  std::unique_ptr<LoopbackOrigin> origin_;
};

TEST_F(TIdCustomTCPServerTest, FortyExchanges_ThreadsAreBackToIdleWithinASecond) {
  const int threads_before = ThreadCount();
  Start();
  ASSERT_TRUE(WaitUntilIdle(threads_before, 5s)) << ThreadCount();

  // Forty connections served at once, each by a worker of its own.
  constexpr std::size_t kExchanges = 40;
  const std::string request = GetRequest(origin_->Port());
  std::vector<std::unique_ptr<SocketClient>> clients;
  for (std::size_t i = 1; i <= kExchanges; ++i) {
    clients.push_back(Connect());
    clients.back()->Send(request.substr(0, 10));
    // One at a time: a burst would overflow the listen queue of 15, and a
    // dropped connection attempt is retried only a second later.
    ASSERT_TRUE(Within(5s, [&] { return server_->ContextCount() == i; })) << i;
  }
  EXPECT_TRUE(Within(5s, [&] {
    return CountNamed(kWorkerKernelName) == static_cast<int>(kExchanges) + BindingCount();
  }));
  for (auto& client : clients) client->Send(request.substr(10));
  for (auto& client : clients) {
    EXPECT_NE(client->ReadUntilClose().find(std::string("\r\n\r\n") + kBody), std::string::npos);
  }
  // As a browser does once the proxy has closed: the connections end here.
  clients.clear();

  EXPECT_TRUE(WaitUntilIdle(threads_before, 1s))
      << ThreadCount() << " threads, " << threads_before << " before activation";
}

TEST_F(TIdCustomTCPServerTest, EachConnection_IsServedByAThreadOfItsOwn) {
  std::atomic<int> served_twice = 0;
  server_->OnHTTPBeforeCommand = [&](TIdHTTPProxyServerContext&) {
    thread_local int served_here = 0;
    if (++served_here > 1) ++served_twice;
  };
  Start();
  for (int i = 0; i < 30; ++i) {
    auto client = Connect();
    client->Send(GetRequest(origin_->Port()));
    EXPECT_NE(client->ReadUntilClose().find(kBody), std::string::npos) << i;
  }
  EXPECT_EQ(served_twice, 0);
}

TEST_F(TIdCustomTCPServerTest, Threads_AreNamedInFullAndForTheKernel) {
  auto server = std::make_unique<RecordingServer>();
  server->SetDefaultPort(0);
  RecordingServer& recording = *server;
  server_ = std::move(server);
  std::mutex mutex;
  std::string worker_name;
  server_->OnHTTPBeforeCommand = [&](TIdHTTPProxyServerContext&) {
    std::lock_guard lock(mutex);
    worker_name = NativeThread::CurrentName();
  };
  Start();
  auto client = Connect();
  client->Send(GetRequest(origin_->Port()));
  EXPECT_NE(client->ReadUntilClose().find(kBody), std::string::npos);

  EXPECT_EQ(worker_name, "IdHTTPProxyServerScheduler User");
  EXPECT_EQ(recording.ListenerName(), "IdHTTPProxyServer Listener #1");
  // ps, top and /proc see 15 bytes that still tell the threads apart. A new
  // spare carries its listener's name until its own thread renames it.
  for (int number = 1; number <= BindingCount(); ++number) {
    const std::string listener = "IdHTTPProxy L#" + std::to_string(number);
    EXPECT_TRUE(Within(5s, [&] { return CountNamed(listener) == 1; })) << CountNamed(listener);
  }
  EXPECT_TRUE(Within(5s, [&] { return CountNamed(kWorkerKernelName) == BindingCount(); }));
}

// The lowest nice value a new thread of this process may take.
int LowestNiceAllowed() {
  int lowest = NativeThread::CurrentNice();
  std::thread([&] {
    for (int nice = -20; nice < lowest; ++nice) {
      if (::setpriority(PRIO_PROCESS, 0, nice) == 0) {
        lowest = nice;
        return;
      }
    }
  }).join();
  return lowest;
}

TEST_F(TIdCustomTCPServerTest, Listener_RunsAtTheHighestPriorityAllowedAndWorkersDoNot) {
  const int own_nice = NativeThread::CurrentNice();
  const int highest = LowestNiceAllowed();
  std::atomic<int> worker_nice = 99;
  server_->OnHTTPBeforeCommand = [&](TIdHTTPProxyServerContext&) {
    worker_nice = NativeThread::CurrentNice();
  };
  Start();
  auto client = Connect();
  client->Send(GetRequest(origin_->Port()));
  EXPECT_NE(client->ReadUntilClose().find(kBody), std::string::npos);

  std::map<std::string, int> nice_by_name;
  for (const Task& task : Tasks()) nice_by_name[task.comm] = task.nice;
  EXPECT_EQ(nice_by_name["IdHTTPProxy L#1"], highest);
  EXPECT_EQ(worker_nice, own_nice);
  EXPECT_EQ(nice_by_name[kWorkerKernelName], own_nice);  // the spare
}

}  // namespace
}  // namespace clipwarden::proxy
