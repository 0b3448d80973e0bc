// Name lookups of upstream hosts, in a network and mount namespace of the
// test's own: /etc/hosts, /etc/resolv.conf and /etc/nsswitch.conf are the
// test's, and the name server they name is a fake one on the namespace's
// loopback, which answers some names, refuses others and never answers
// "hang.test". Nothing reaches a real name server.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "proxy/ProxyErrors.h"
#include "proxy/Socket.h"
#include "proxy/tests/ProxyTestFixture.h"
#include "testsupport/FakeNameServer.h"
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
    {"/etc/resolv.conf", "nameserver 127.0.0.1\n"},
    {"/etc/nsswitch.conf", "hosts: files dns\n"},
    {"/etc/hosts",
     "127.0.0.1 localhost\n"
     "127.0.0.7 hosts-only.test\n"
     "127.0.0.8 both.test\n"
     "127.0.0.11 canonical.test alias.test\n"
     "::1 v6-only.test\n"},
};

class HostLookupTest : public ProxyTest {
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

TEST_F(HostLookupTest, ResolveIPv4_GivesIPv4AddressesFromHostsThenDnsOrHostNotFound) {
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

TEST_F(HostLookupTest, CancelFromAnotherThread_EndsAHangingLookupAtOnce) {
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

TEST_F(HostLookupTest, CancelBeforeTheLookup_ItNeverAsks) {
  LookupCancel cancel;
  cancel.Cancel();
  EXPECT_EQ(Resolved("dns-only.test", &cancel), "Connection Closed Gracefully.");
  EXPECT_EQ(name_server_->QueriesFor("dns-only.test"), 0);
  // A name that needs no lookup still resolves.
  EXPECT_EQ(Resolved("localhost", &cancel), "127.0.0.1");
}

TEST_F(HostLookupTest, Deactivation_WithALookupHanging_ReturnsWithinASecondAndEndsEveryThread) {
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

TEST_F(HostLookupTest, Proxy_ReachesAHostByNameAndClosesSilentlyOnAnUnknownOne) {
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

}  // namespace
}  // namespace clipwarden::proxy

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (as the build does) needs no namespace.
  if (!GTEST_FLAG_GET(list_tests)) {
    clipwarden::proxy::private_network_unavailable =
        clipwarden::testsupport::EnterPrivateNetwork(clipwarden::proxy::kSystemFiles);
  }
  return RUN_ALL_TESTS();
}
