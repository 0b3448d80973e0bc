// Name lookups of upstream hosts, in a network and mount namespace of the
// test's own: /etc/hosts, /etc/resolv.conf and /etc/nsswitch.conf are the
// test's, and the name server they name is a fake one on the namespace's
// loopback, which answers some names, refuses others and never answers
// "hang.test". Nothing reaches a real name server. The name server's long
// time-out keeps c-ares from asking twice while a test holds an answer back.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proxy/HostResolver.h"
#include "proxy/ProxyErrors.h"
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
using testsupport::LoopbackOrigin;

// Why the private namespace could not be made; empty when it was.
std::string private_network_unavailable;

const std::vector<testsupport::ReplacedFile> kSystemFiles = {
    {"/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:20\n"},
    {"/etc/nsswitch.conf", "hosts: files dns\n"},
    {"/etc/hosts",
     "127.0.0.1 localhost\n"
     "127.0.0.7 hosts-only.test\n"
     "127.0.0.8 both.test\n"
     "127.0.0.11 canonical.test alias.test\n"
     "::1 v6-only.test\n"},
};

class HostResolverTest : public ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    if (!private_network_unavailable.empty()) {
      CLIPWARDEN_SKIP_OR_FAIL_IN_CI(
          "no private network namespace: " << private_network_unavailable);
    }
    name_server_ = std::make_unique<FakeNameServer>(
        "127.0.0.1", 53,
        std::map<std::string, std::string>{{"both.test", "127.0.0.9"},
                                           {"dns-only.test", "127.0.0.10"},
                                           {"origin.test", "127.0.0.1"}},
        std::set<std::string>{"hang.test"});
    ASSERT_EQ(name_server_->Error(), "");
  }
  void TearDown() override {
    ProxyTest::TearDown();
    name_server_.reset();
  }

  std::unique_ptr<FakeNameServer> name_server_;
};

std::string AddressText(in_addr address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// What ResolveIPv4 gives: the address, or the error's message.
std::string Resolved(const std::string& host, LookupCancel* cancel = nullptr) {
  try {
    return AddressText(ResolveIPv4(host, cancel));
  } catch (const EIdSocketError& error) {
    return std::to_string(error.LastError()) + " " + error.what();
  } catch (const EIdException& error) {
    return error.what();
  }
}

const std::string kNotFound = "11001 Socket Error # 11001\r\nHost not found.";

TEST_F(HostResolverTest, ResolveIPv4_GivesIPv4AddressesFromHostsThenDnsOrHostNotFound) {
  struct Case {
    const char* host;
    std::string expected;
  };
  const Case cases[] = {
      {"LOCALHOST", "127.0.0.1"},
      {"LocalHost", "127.0.0.1"},
      {"192.0.2.7", "192.0.2.7"},
      {"127.1", "127.0.0.1"},  // the short numeric form the system resolver takes
      {"hosts-only.test", "127.0.0.7"},
      {"Hosts-Only.TEST", "127.0.0.7"},
      {"alias.test", "127.0.0.11"},
      {"both.test", "127.0.0.8"},  // /etc/hosts comes first
      {"dns-only.test", "127.0.0.10"},
      {"DNS-Only.Test", "127.0.0.10"},
      {"missing.test", kNotFound},
      {"v6-only.test", kNotFound},
      {"::1", kNotFound},
      {"[::1]", kNotFound},
      {"", kNotFound},
      {"192.0.2.7 x", kNotFound},
  };
  for (const Case& test : cases) EXPECT_EQ(Resolved(test.host), test.expected) << test.host;
  // Loopback by name and numeric addresses need no name server.
  for (const char* host : {"localhost", "192.0.2.7", "127.1"}) {
    EXPECT_EQ(name_server_->QueriesFor(host), 0) << host;
  }
}

TEST_F(HostResolverTest, CancelFromAnotherThread_EndsAHangingLookupAtOnce) {
  LookupCancel cancel;
  std::string result;
  std::thread lookup([&] { result = Resolved("hang.test", &cancel); });
  ASSERT_TRUE(name_server_->WaitForQuery("hang.test"));
  const auto cancelled = Clock::now();
  cancel.Cancel();
  lookup.join();
  EXPECT_LT(Clock::now() - cancelled, 1s);
  EXPECT_EQ(result, "Connection Closed Gracefully.");
}

TEST_F(HostResolverTest, CancelBeforeTheLookup_ItNeverAsks) {
  LookupCancel cancel;
  cancel.Cancel();
  EXPECT_EQ(Resolved("dns-only.test", &cancel), "Connection Closed Gracefully.");
  EXPECT_EQ(name_server_->QueriesFor("dns-only.test"), 0);
  // A name that needs no lookup still resolves.
  EXPECT_EQ(Resolved("localhost", &cancel), "127.0.0.1");
}

TEST_F(HostResolverTest, Deactivation_WithALookupHanging_ReturnsWithinASecondAndEndsEveryThread) {
  const int threads_before = ThreadCount();
  Start();
  auto client = Connect();
  client->Send("GET http://hang.test/clip.flv HTTP/1.1\r\nHost: hang.test\r\n\r\n");
  ASSERT_TRUE(name_server_->WaitForQuery("hang.test"));

  const auto started = Clock::now();
  server_->SetActive(false);
  EXPECT_LT(Clock::now() - started, 1s);
  EXPECT_EQ(ThreadCount(), threads_before);
  EXPECT_EQ(client->ReadUntilClose(1s), "");
}

TEST_F(HostResolverTest, Proxy_ReachesAHostByNameAndClosesSilentlyOnAnUnknownOne) {
  LoopbackOrigin origin(LoopbackOrigin::Replying("HTTP/1.0 200 OK\r\n\r\nby name"));
  Start();
  auto found = Connect();
  found->Send("GET http://origin.test:" + std::to_string(origin.Port()) + "/ HTTP/1.1\r\n\r\n");
  EXPECT_EQ(found->ReadUntilClose(), "HTTP/1.0 200 OK\r\n\r\nby name");

  auto unknown = Connect();
  unknown->Send("GET http://missing.test/ HTTP/1.1\r\n\r\n");
  EXPECT_EQ(unknown->ReadUntilClose(), "");
  EXPECT_GE(name_server_->QueriesFor("missing.test"), 1);
}

// ---- The shared resolver ----------------------------------------------------

std::string Resolved(HostResolver& resolver, const std::string& host,
                     LookupCancel* cancel = nullptr) {
  try {
    return AddressText(resolver.Resolve(host, cancel));
  } catch (const EIdSocketError& error) {
    return std::to_string(error.LastError()) + " " + error.what();
  } catch (const EIdException& error) {
    return error.what();
  }
}

const std::string kCancelled = "Connection Closed Gracefully.";

// Lookups of one name on threads of their own, each with its own cancel.
class ConcurrentLookups {
 public:
  ConcurrentLookups(HostResolver& resolver, const std::vector<std::string>& hosts)
      : cancels_(hosts.size()), results_(hosts.size()) {
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      threads_.emplace_back(
          [&, i, host = hosts[i]] { results_[i] = Resolved(resolver, host, &cancels_[i]); });
    }
  }
  ~ConcurrentLookups() { Join(); }
  ConcurrentLookups(const ConcurrentLookups&) = delete;
  ConcurrentLookups& operator=(const ConcurrentLookups&) = delete;

  void Cancel(std::size_t index) { cancels_[index].Cancel(); }
  void Join(std::size_t index) {
    if (threads_[index].joinable()) threads_[index].join();
  }
  void Join() {
    for (std::size_t i = 0; i < threads_.size(); ++i) Join(i);
  }
  // Read after Join.
  const std::string& Result(std::size_t index) const { return results_[index]; }

 private:
  std::vector<LookupCancel> cancels_;
  std::vector<std::string> results_;
  std::vector<std::thread> threads_;
};

// Puts `content` in place of a file of the private namespace (written in
// place, as an editor that keeps the file does) and puts the old content
// back at the end.
class RewrittenFile {
 public:
  RewrittenFile(std::string path, const std::string& content) : path_(std::move(path)) {
    std::ifstream old(path_);
    old_content_.assign(std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>());
    Write(content);
  }
  ~RewrittenFile() { Write(old_content_); }
  RewrittenFile(const RewrittenFile&) = delete;
  RewrittenFile& operator=(const RewrittenFile&) = delete;

 private:
  void Write(const std::string& content) const {
    std::ofstream file(path_, std::ios::trunc);
    file << content;
    EXPECT_TRUE(file.flush()) << path_;
  }

  std::string path_;
  std::string old_content_;
};

TEST_F(HostResolverTest, Resolve_ManyLookupsOfOneName_AskTheNameServerOncePerTimeToLive) {
  HostResolver resolver;
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(Resolved(resolver, i % 2 == 0 ? "dns-only.test" : "DNS-Only.TEST"), "127.0.0.10");
  }
  EXPECT_EQ(name_server_->QueriesFor("dns-only.test"), 1);
  // Names from the hosts file and numeric hosts never reach the name server.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Resolved(resolver, "hosts-only.test"), "127.0.0.7");
  EXPECT_EQ(name_server_->QueriesFor("hosts-only.test"), 0);
}

TEST_F(HostResolverTest, Resolve_AnAnswerIsKeptForItsTimeToLiveAndAtMostTheLongestKept) {
  struct Case {
    const char* name;
    std::uint32_t ttl_seconds;
    std::chrono::seconds longest_kept;
    int queries_at_once;     // after two lookups in a row
    int queries_afterwards;  // after one more lookup, 1.5 s later
  };
  const Case cases[] = {
      {"short.test", 1, 300s, 1, 2},    // expired: asked again
      {"long.test", 3600, 1s, 1, 2},    // kept no longer than the longest
      {"kept.test", 3600, 300s, 1, 1},  // still kept
      {"zero.test", 0, 300s, 2, 3},     // a time to live of 0 is not kept
  };
  std::vector<std::unique_ptr<HostResolver>> resolvers;
  for (const Case& test : cases) {
    name_server_->SetTtl(test.ttl_seconds);
    name_server_->SetAddress(test.name, "127.0.0.20");
    resolvers.push_back(std::make_unique<HostResolver>(
        HostResolverLimits{.longest_kept = test.longest_kept, .failure_kept = 3s}));
    EXPECT_EQ(Resolved(*resolvers.back(), test.name), "127.0.0.20") << test.name;
    // The name server's answer changes; a kept answer hides the change.
    name_server_->SetAddress(test.name, "127.0.0.21");
    const std::string second = Resolved(*resolvers.back(), test.name);
    EXPECT_EQ(second, test.queries_at_once == 1 ? "127.0.0.20" : "127.0.0.21") << test.name;
    EXPECT_EQ(name_server_->QueriesFor(test.name), test.queries_at_once) << test.name;
  }
  std::this_thread::sleep_for(1500ms);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& test = cases[i];
    const bool asked = test.queries_afterwards > test.queries_at_once;
    EXPECT_EQ(Resolved(*resolvers[i], test.name), asked ? "127.0.0.21" : "127.0.0.20") << test.name;
    EXPECT_EQ(name_server_->QueriesFor(test.name), test.queries_afterwards) << test.name;
  }
}

TEST_F(HostResolverTest, Resolve_ConcurrentLookupsOfOneName_ShareOneQuery) {
  HostResolver resolver;
  name_server_->SetAddress("shared.test", "127.0.0.30");
  name_server_->Hold("shared.test");
  ConcurrentLookups lookups(resolver, {"shared.test", "Shared.Test", "shared.test", "SHARED.TEST",
                                       "shared.test", "shared.test", "shared.test", "shared.test"});
  ASSERT_TRUE(Within(5s, [&] { return resolver.Waiting() == 8; })) << resolver.Waiting();
  ASSERT_TRUE(name_server_->WaitForQuery("shared.test"));

  // Meanwhile another name is answered: the held one blocks nobody else.
  EXPECT_EQ(Resolved(resolver, "dns-only.test"), "127.0.0.10");
  EXPECT_EQ(Resolved(resolver, "hosts-only.test"), "127.0.0.7");

  name_server_->Release("shared.test");
  lookups.Join();
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(lookups.Result(i), "127.0.0.30") << i;
  EXPECT_EQ(name_server_->QueriesFor("shared.test"), 1);
  EXPECT_EQ(resolver.Waiting(), 0u);
}

TEST_F(HostResolverTest, Cancel_SomeWaitersOfASharedLookup_LeaveAtOnceAndTheOthersGetTheAnswer) {
  HostResolver resolver;
  name_server_->SetAddress("shared.test", "127.0.0.30");
  name_server_->Hold("shared.test");
  ConcurrentLookups lookups(resolver, std::vector<std::string>(5, "shared.test"));
  ASSERT_TRUE(Within(5s, [&] { return resolver.Waiting() == 5; }));

  // The answer is held back, so these can only return by leaving.
  for (std::size_t i : {0u, 2u, 3u}) {
    lookups.Cancel(i);
    lookups.Join(i);
    EXPECT_EQ(lookups.Result(i), kCancelled) << i;
  }
  EXPECT_EQ(resolver.Waiting(), 2u);
  name_server_->Release("shared.test");
  lookups.Join();
  for (std::size_t i : {1u, 4u}) EXPECT_EQ(lookups.Result(i), "127.0.0.30") << i;
  EXPECT_EQ(name_server_->QueriesFor("shared.test"), 1);
}

TEST_F(HostResolverTest, Cancel_EveryWaiterOfALookupTheNameServerIgnores_AllLeaveAtOnce) {
  HostResolver resolver;
  ConcurrentLookups lookups(resolver, std::vector<std::string>(6, "hang.test"));
  ASSERT_TRUE(Within(5s, [&] { return resolver.Waiting() == 6; }));
  ASSERT_TRUE(name_server_->WaitForQuery("hang.test"));

  const auto cancelled = Clock::now();
  for (std::size_t i = 0; i < 6; ++i) lookups.Cancel(i);
  lookups.Join();
  // Far sooner than the name server's time-out of 20 s.
  EXPECT_LT(Clock::now() - cancelled, 10s);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(lookups.Result(i), kCancelled) << i;
  EXPECT_EQ(name_server_->QueriesFor("hang.test"), 1);

  // The abandoned query is not waited on again: the next lookup asks anew.
  ConcurrentLookups again(resolver, {"hang.test"});
  EXPECT_TRUE(Within(5s, [&] { return name_server_->QueriesFor("hang.test") == 2; }));
  again.Cancel(0);
  again.Join();
  EXPECT_EQ(again.Result(0), kCancelled);
}

TEST_F(HostResolverTest, Resolve_AFailureIsKeptAFewSecondsAndKeepsItsText) {
  HostResolver resolver({.longest_kept = 300s, .failure_kept = 1s});
  EXPECT_EQ(Resolved(resolver, "later.test"), kNotFound);
  name_server_->SetAddress("later.test", "127.0.0.50");
  EXPECT_EQ(Resolved(resolver, "later.test"), kNotFound);
  EXPECT_EQ(name_server_->QueriesFor("later.test"), 1);

  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Resolved(resolver, "later.test"), "127.0.0.50");
  EXPECT_EQ(name_server_->QueriesFor("later.test"), 2);
  // Refusals that need no name server keep their text too.
  for (const char* host : {"::1", "", "v6-only.test"}) {
    EXPECT_EQ(Resolved(resolver, host), kNotFound) << host;
  }
}

TEST_F(HostResolverTest, HostsFile_ChangedWhileAnswersAreKept_IsSeenWithoutARestart) {
  HostResolver resolver;
  EXPECT_EQ(Resolved(resolver, "hosts-only.test"), "127.0.0.7");
  EXPECT_EQ(Resolved(resolver, "both.test"), "127.0.0.8");
  EXPECT_EQ(Resolved(resolver, "added.test"), kNotFound);
  EXPECT_EQ(Resolved(resolver, "dns-only.test"), "127.0.0.10");

  const RewrittenFile hosts("/etc/hosts",
                            "127.0.0.1 localhost\n"
                            "127.0.0.70 hosts-only.test\n"
                            "127.0.0.71 added.test\n");
  EXPECT_TRUE(Within(5s, [&] { return Resolved(resolver, "hosts-only.test") == "127.0.0.70"; }));
  EXPECT_EQ(Resolved(resolver, "added.test"), "127.0.0.71");
  EXPECT_EQ(Resolved(resolver, "both.test"), "127.0.0.9");  // now from DNS
  // Every answer was dropped, those of the name server too.
  EXPECT_EQ(Resolved(resolver, "dns-only.test"), "127.0.0.10");
  EXPECT_EQ(name_server_->QueriesFor("dns-only.test"), 2);
}

TEST_F(HostResolverTest, ResolvConf_Changed_TheNextLookupsAskTheNewNameServer) {
  FakeNameServer second("127.0.0.2", 53, {{"dns-only.test", "127.0.0.40"}}, {});
  ASSERT_EQ(second.Error(), "");
  HostResolver resolver;
  EXPECT_EQ(Resolved(resolver, "dns-only.test"), "127.0.0.10");

  const RewrittenFile resolv_conf("/etc/resolv.conf",
                                  "nameserver 127.0.0.2\noptions timeout:20 attempts:3\n");
  EXPECT_TRUE(Within(5s, [&] { return Resolved(resolver, "dns-only.test") == "127.0.0.40"; }));
  EXPECT_EQ(second.QueriesFor("dns-only.test"), 1);
  EXPECT_EQ(name_server_->QueriesFor("dns-only.test"), 1);
}

TEST_F(HostResolverTest, Proxy_ManyRequestsToOneHost_AskTheNameServerOnce) {
  LoopbackOrigin origin(LoopbackOrigin::Replying("HTTP/1.0 200 OK\r\n\r\nby name"));
  const int descriptors_before = DescriptorCount();
  Start();
  const std::string request =
      "GET http://origin.test:" + std::to_string(origin.Port()) + "/ HTTP/1.1\r\n\r\n";
  for (int i = 0; i < 20; ++i) {
    auto client = Connect();
    client->Send(request);
    EXPECT_EQ(client->ReadUntilClose(), "HTTP/1.0 200 OK\r\n\r\nby name") << i;
  }
  EXPECT_EQ(name_server_->QueriesFor("origin.test"), 1);

  // Connections that ask at the same time share the one query too.
  name_server_->Hold("page.test");
  name_server_->SetAddress("page.test", "127.0.0.1");
  const std::string page_request =
      "GET http://page.test:" + std::to_string(origin.Port()) + "/ HTTP/1.1\r\n\r\n";
  std::vector<std::unique_ptr<testsupport::SocketClient>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(Connect());
    clients.back()->Send(page_request);
  }
  ASSERT_TRUE(name_server_->WaitForQuery("page.test"));
  ASSERT_TRUE(Within(5s, [&] { return server_->ContextCount() == 6; }));
  std::this_thread::sleep_for(200ms);  // lets every connection reach its lookup
  name_server_->Release("page.test");
  for (auto& client : clients) {
    EXPECT_EQ(client->ReadUntilClose(), "HTTP/1.0 200 OK\r\n\r\nby name");
  }
  EXPECT_EQ(name_server_->QueriesFor("page.test"), 1);

  // The resolver keeps its answers, but no descriptor, once nobody waits.
  clients.clear();
  server_->SetActive(false);
  EXPECT_EQ(DescriptorCount(), descriptors_before);
}

TEST_F(HostResolverTest, Deactivation_WithConnectionsSharingALookup_ReturnsAndEndsEveryThread) {
  const int threads_before = ThreadCount();
  Start();
  std::vector<std::unique_ptr<testsupport::SocketClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(Connect());
    clients.back()->Send("GET http://hang.test/clip.flv HTTP/1.1\r\nHost: hang.test\r\n\r\n");
  }
  ASSERT_TRUE(name_server_->WaitForQuery("hang.test"));
  ASSERT_TRUE(Within(5s, [&] { return server_->ContextCount() == 4; }));
  std::this_thread::sleep_for(200ms);  // lets every connection reach its lookup

  const auto started = Clock::now();
  server_->SetActive(false);
  // Far sooner than the name server's time-out of 20 s.
  EXPECT_LT(Clock::now() - started, 10s);
  EXPECT_EQ(ThreadCount(), threads_before);
  for (auto& client : clients) EXPECT_EQ(client->ReadUntilClose(1s), "");
  EXPECT_EQ(name_server_->QueriesFor("hang.test"), 1);
}

// Every test of this program runs in the private network.
const testsupport::MainSteps kPrivateNetwork{{.before_start = [] {
  testsupport::EnterPrivateNetworkBeforeTests(kSystemFiles, private_network_unavailable);
}}};

}  // namespace
}  // namespace clipwarden::proxy
