#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "proxy/ParentProxy.h"
#include "proxy/tests/ProxyTestFixture.h"
#include "testsupport/TinyProxy.h"

namespace clipwarden::proxy {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackOrigin;
using testsupport::ReadAtLeast;
using testsupport::SocketClient;
using testsupport::WriteAll;

constexpr std::string_view kEstablished =
    "HTTP/1.0 200 Connection established\r\nProxy-agent: Clipwarden-Proxy/1.1\r\n\r\n";
// "user:secret" for the parent that asks for a login.
constexpr std::string_view kLogin = "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n";

// The user's own proxy; it adds no Via header, so the origin sees the
// request as the parent forwards it.
class TinyProxy : public testsupport::TinyProxy {
 public:
  explicit TinyProxy(const std::string& extra_config = {})
      : testsupport::TinyProxy("DisableViaHeader Yes\n" + extra_config) {}
};

// An origin that records each request it gets and answers every one alike.
class Origin {
 public:
  explicit Origin(std::string response)
      : origin_(LoopbackOrigin::Replying(std::move(response), &self_)) {}
  std::uint16_t Port() const { return origin_.Port(); }
  // The requests received since the last call.
  std::vector<std::string> TakeRequests() {
    std::vector<std::string> all = origin_.Requests();
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(taken_), all.end());
    taken_ = all.size();
    return fresh;
  }

 private:
  LoopbackOrigin* self_ = &origin_;
  LoopbackOrigin origin_;
  std::size_t taken_ = 0;
};

// What one exchange showed: the requests the origin received and the bytes
// the browser received until the connection closed.
struct Seen {
  std::vector<std::string> origin;
  std::string browser;
};

Seen Exchange(std::uint16_t proxy_port, const std::string& request, Origin& origin) {
  origin.TakeRequests();
  SocketClient browser(proxy_port);
  browser.Send(request);
  Seen seen;
  seen.browser = browser.ReadUntilClose();
  seen.origin = origin.TakeRequests();
  return seen;
}

std::string Replace(std::string text, std::string_view placeholder, const std::string& value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

class ParentProxyTest : public ProxyTest {
 protected:
  void UseParent(std::uint16_t port, std::vector<std::string> ignore = {}) {
    server_->Parent = ParentProxy{"127.0.0.1", port, std::move(ignore)};
  }
};

TEST(IgnoreEntryTest, MatchesNamesAddressesRangesAndPortsAsDesktopsMeanThem) {
  const struct {
    const char* entry;
    const char* host;
    std::uint16_t port;
    bool matches;
  } cases[] = {
      {"localhost", "localhost", 80, true},
      {"localhost", "LocalHost", 80, true},
      {"localhost", "127.0.0.1", 80, false},  // names match names only
      {"example.com", "example.com", 80, true},
      {"example.com", "www.example.com", 80, true},
      {"example.com", "badexample.com", 80, false},
      {".example.com", "example.com", 80, true},
      {".example.com", "a.b.example.com", 80, true},
      {"*.example.com", "www.EXAMPLE.com", 80, true},
      {"*.example.com", "example.org", 80, false},
      {" intranet ", "intranet", 80, true},
      {"example.com:8080", "example.com", 8080, true},
      {"example.com:8080", "example.com", 80, false},
      {"127.0.0.0/8", "127.1.2.3", 80, true},
      {"127.0.0.0/8", "128.0.0.1", 80, false},
      {"192.168.0.0/16", "192.168.255.1", 80, true},
      {"10.0.0.0/33", "10.0.0.1", 80, false},
      {"192.168.1.1", "192.168.1.1", 80, true},
      {"192.168.1.1", "192.168.1.10", 80, false},
      {"::1", "::1", 80, true},
      {"::1", "[::1]", 80, true},
      {"[::1]:443", "::1", 443, true},
      {"[::1]:443", "::1", 80, false},
      {"fe80::/10", "fe80::1", 80, true},
      {"fe80::/10", "127.0.0.1", 80, false},
      // Ranges that end inside a byte: the last byte's leading bits decide,
      // every one of them, just inside and just outside each end.
      {"172.16.0.0/12", "172.16.0.1", 80, true},
      {"172.16.0.0/12", "172.31.255.255", 80, true},
      {"172.16.0.0/12", "172.15.255.255", 80, false},
      {"172.16.0.0/12", "172.32.0.0", 80, false},
      {"172.16.0.0/12", "172.0.0.1", 80, false},
      {"10.0.0.0/9", "10.127.255.255", 80, true},
      {"10.0.0.0/9", "10.128.0.0", 80, false},
      {"10.0.0.0/9", "10.200.0.1", 80, false},
      {"192.168.0.0/23", "192.168.1.255", 80, true},
      {"192.168.0.0/23", "192.168.2.0", 80, false},
      {"100.64.0.0/10", "100.127.255.255", 80, true},
      {"100.64.0.0/10", "100.128.0.0", 80, false},
      {"100.64.0.0/10", "100.63.255.255", 80, false},
      {"192.0.2.0/31", "192.0.2.1", 80, true},
      {"192.0.2.0/31", "192.0.2.2", 80, false},
      {"fe80::/10", "febf:ffff::1", 80, true},
      {"fe80::/10", "fec0::1", 80, false},
      {"fe80::/10", "fe40::1", 80, false},
      {"2001:db8::/33", "2001:db8:7fff::1", 80, true},
      {"2001:db8::/33", "2001:db8:8000::", 80, false},
      {"fc00::/7", "fdff::1", 80, true},
      {"fc00::/7", "fe00::1", 80, false},
      {"::1/127", "::", 80, true},
      {"::/127", "::2", 80, false},
      {"*", "anything.at.all", 80, true},
      {"", "localhost", 80, false},
      {".", "localhost", 80, false},
      {"example.com:http", "example.com", 80, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IgnoreEntryMatches(c.entry, c.host, c.port), c.matches)
        << c.entry << " / " << c.host << ":" << c.port;
  }
}

TEST(ParentProxyRouteTest, NoParentOrAnIgnoredHostDialsTheOrigin) {
  ParentProxy parent{"proxy.corp", 3128, {"localhost", ".intranet"}};
  TIdTCPClient client;
  client.Host = "example.com";
  client.Port = 80;
  parent.Route(client);
  EXPECT_EQ(client.ParentHost + ":" + std::to_string(client.ParentPort), "proxy.corp:3128");
  client.Host = "wiki.intranet";
  parent.Route(client);
  EXPECT_FALSE(client.ViaParent());
  ParentProxy{}.Route(client);
  EXPECT_FALSE(client.ViaParent());
  EXPECT_EQ(ParentProxy({"::1", 3128, {}}).Address(), "[::1]:3128");
}

// A URL goes through the parent by the host and port it names, https
// with its own default port; what is no absolute http(s) URL goes direct.
TEST(ParentProxyRouteTest, ServesUrlByTheHostAndPortItNames) {
  const ParentProxy parent{"proxy.corp", 3128, {".intranet", "media.example:443", "[::1]:8080"}};
  const struct {
    const char* url;
    bool served;
  } cases[] = {
      {"http://video.example/clip.flv", true},
      {"HTTP://WIKI.INTRANET/a", false},
      {"http://media.example/a", true},
      {"https://media.example/a", false},
      {"http://media.example:443/a", false},
      {"http://[::1]:8080/a", false},
      {"http://[::1]/a", true},
      {"http://user@wiki.intranet/a", false},
      {"http://video.example:80abc/", false},
      {"ftp://video.example/", false},
      {"/clip.flv", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parent.ServesUrl(c.url), c.served) << c.url;
  EXPECT_FALSE(ParentProxy{}.ServesUrl("http://video.example/"));
}

// What the parent itself receives, byte for byte: the request line in
// absolute form and everything else as the browser sent it; a CONNECT to the
// same target with the browser's lines. The response event still names the
// origin and the path, so captures list the address the browser asked for.
TEST_F(ParentProxyTest, ParentReceivesTheAbsoluteUrlAndTheBrowsersBytes) {
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 5\r\n\r\nhello";
  Origin parent(answer);
  UseParent(parent.Port());
  std::mutex mutex;
  std::string event;
  server_->OnHTTPResponse = [&](TIdHTTPProxyServerContext& context) {
    std::lock_guard lock(mutex);
    event = context.UpstreamClient()->Host + " " + std::to_string(context.UpstreamClient()->Port) +
            " " + context.RequestTarget + " " + context.HeaderList.ValueByName("Content-Type");
  };
  Start();
  const struct {
    std::string browser_sends;
    std::string parent_receives;
  } cases[] = {
      {"GET http://origin.example:8080/dir/a.flv?x=1 HTTP/1.1\r\nHost: origin.example:8080\r\n"
       "Proxy-Connection: keep-alive\r\n\r\n",
       "GET http://origin.example:8080/dir/a.flv?x=1 HTTP/1.0\r\nHost: origin.example:8080\r\n"
       "Proxy-Connection: keep-alive\r\n\r\n"},
      {"get http://origin.example/dir/a.flv HTTP/1.1\r\nHost: origin.example\r\n\r\n",
       "GET http://origin.example:80/dir/a.flv HTTP/1.0\r\nHost: origin.example\r\n\r\n"},
      {"POST http://origin.example/form HTTP/1.1\r\nContent-Length: 3\r\n" + std::string(kLogin) +
           "\r\nabcEXTRA",
       "POST http://origin.example:80/form HTTP/1.0\r\nContent-Length: 3\r\n" +
           std::string(kLogin) + "\r\nabc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.browser_sends);
    const Seen seen = Exchange(Port(), c.browser_sends, parent);
    EXPECT_EQ(seen.browser, answer);
    ASSERT_EQ(seen.origin.size(), 1u);
    EXPECT_EQ(seen.origin[0], c.parent_receives);
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(event, "origin.example 80 /form video/x-flv");
  }

  std::string tunnel_request;
  LoopbackOrigin tunnel_parent([&](int fd) {
    std::string got = testsupport::ReadHttpMessage(fd);
    WriteAll(fd, "HTTP/1.1 200 Connection established\r\nX-Parent: 1\r\n\r\nhi");
    got += ReadAtLeast(fd, 4);
    std::lock_guard got_lock(mutex);
    tunnel_request = got;
  });
  UseParent(tunnel_parent.Port());
  server_->SetActive(false);
  Start();
  SocketClient browser(Port());
  browser.Send("CONNECT secure.example HTTP/1.1\r\nHost: secure.example:443\r\n" +
               std::string(kLogin) + "\r\n");
  EXPECT_EQ(browser.ReadAtLeast(kEstablished.size() + 2), std::string(kEstablished) + "hi");
  browser.Send("ping");
  EXPECT_TRUE(browser.WaitPeerClosed());
  std::lock_guard got_lock(mutex);
  EXPECT_EQ(tunnel_request, "CONNECT secure.example:443 HTTP/1.0\r\nHost: secure.example:443\r\n" +
                                std::string(kLogin) + "\r\nping");
}

// Through a real parent, origin and browser see exactly what they see when
// the browser speaks HTTP/1.0 to the parent itself; an ignored host, no
// parent and an unreachable parent behave as the relay does without one.
TEST_F(ParentProxyTest, PlainExchanges_SeeWhatTheParentAloneWouldGive) {
  Origin origin(
      "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 5\r\n"
      "Connection: keep-alive\r\nX-Odd:  spaced \r\n\r\nhello");
  TinyProxy open_parent;
  TinyProxy login_parent("BasicAuth user secret\n");
  const std::string get =
      "GET http://{host}:{origin}/clips/a.flv?x=1 HTTP/1.1\r\nHost: {host}:{origin}\r\n"
      "User-Agent: Mozilla/5.0\r\nAccept: */*\r\nProxy-Connection: keep-alive\r\n{login}\r\n";
  const std::string post =
      "POST http://{host}:{origin}/form HTTP/1.1\r\nHost: {host}:{origin}\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 11\r\n{login}\r\n"
      "a=1&b=\x01\xFF\r\nz";
  const std::string today_get =
      "GET /clips/a.flv?x=1 HTTP/1.0\r\nHost: {host}:{origin}\r\nUser-Agent: Mozilla/5.0\r\n"
      "Accept: */*\r\nProxy-Connection: keep-alive\r\n\r\n";
  const std::uint16_t unreachable = testsupport::UnusedPort();
  enum class Expect { kAsParentAlone, kToday, kNothing };
  const struct {
    const char* name;
    std::uint16_t parent;  // 0: none
    std::string request;
    const char* host;
    std::string login;
    Expect expect;
    std::vector<std::string> ignore = {};
  } cases[] = {
      {"GET through the parent", open_parent.Port(), get, "127.0.0.1", "", Expect::kAsParentAlone},
      {"POST through the parent", open_parent.Port(), post, "127.0.0.1", "",
       Expect::kAsParentAlone},
      {"407 from the parent", login_parent.Port(), get, "127.0.0.1", "", Expect::kAsParentAlone},
      {"the browser's login", login_parent.Port(), post, "127.0.0.1", std::string(kLogin),
       Expect::kAsParentAlone},
      {"ignored host",
       login_parent.Port(),
       get,
       "localhost",
       "",
       Expect::kToday,
       {"example.org", "LOCALHOST"}},
      {"ignored address range",
       login_parent.Port(),
       get,
       "127.0.0.1",
       "",
       Expect::kToday,
       {"127.0.0.0/8"}},
      {"no parent", 0, get, "127.0.0.1", "", Expect::kToday},
      {"unreachable parent", unreachable, get, "127.0.0.1", "", Expect::kNothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->SetActive(false);
    if (c.parent == 0) {
      server_->Parent = {};
    } else {
      UseParent(c.parent, c.ignore);
    }
    Start();
    const auto fill = [&](std::string text) {
      text = Replace(std::move(text), "{origin}", std::to_string(origin.Port()));
      text = Replace(std::move(text), "{host}", c.host);
      return Replace(std::move(text), "{login}", c.login);
    };
    const Seen seen = Exchange(Port(), fill(c.request), origin);
    switch (c.expect) {
      case Expect::kAsParentAlone: {
        // The relay speaks HTTP/1.0 upstream, with or without a parent.
        const Seen alone =
            Exchange(c.parent, Replace(fill(c.request), " HTTP/1.1\r\n", " HTTP/1.0\r\n"), origin);
        EXPECT_FALSE(alone.browser.empty());
        EXPECT_EQ(seen.browser, alone.browser);
        EXPECT_EQ(seen.origin, alone.origin);
        break;
      }
      case Expect::kToday:
        EXPECT_EQ(seen.origin, std::vector<std::string>{fill(today_get)});
        EXPECT_TRUE(seen.browser.starts_with("HTTP/1.1 200 OK\r\n")) << seen.browser;
        break;
      case Expect::kNothing: {
        // As for an origin that cannot be reached: no answer, then the close.
        server_->SetActive(false);
        server_->Parent = {};
        Start();
        const Seen direct = Exchange(Port(),
                                     Replace(fill(c.request), ":" + std::to_string(origin.Port()),
                                             ":" + std::to_string(unreachable)),
                                     origin);
        EXPECT_EQ(seen.browser, "");
        EXPECT_EQ(direct.browser, "");
        EXPECT_TRUE(seen.origin.empty());
        break;
      }
    }
  }
  // The rows above really crossed the login: without it the parent refuses.
  EXPECT_TRUE(Exchange(login_parent.Port(),
                       Replace(Replace(Replace(get, "{origin}", std::to_string(origin.Port())),
                                       "{host}", "127.0.0.1"),
                               "{login}", ""),
                       origin)
                  .browser.starts_with("HTTP/1.0 407 "));
}

// The parent's own answer (its 407 asking for the login) reaches the browser
// byte for byte but raises no response event: it is no answer of the origin.
// Every answer that came from an origin raises it, whatever its status, also
// a 407 that an origin sends without a parent in between.
TEST_F(ParentProxyTest, ParentsOwnAnswer_IsRelayedButRaisesNoResponseEvent) {
  std::mutex mutex;
  std::vector<std::string> events;
  server_->OnHTTPResponse = [&](TIdHTTPProxyServerContext& context) {
    std::lock_guard lock(mutex);
    events.push_back(context.HeaderList.Count() > 0 ? context.HeaderList[0] : "");
  };
  const std::string login_wanted =
      "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n"
      "Content-Type: text/html\r\nContent-Length: 4\r\n\r\nno!\n";
  const struct {
    const char* name;
    bool via_parent;
    std::string answer;
    bool raises_event;
  } cases[] = {
      {"the parent's 407", true, login_wanted, false},
      {"a 407 without reason text", true, "HTTP/1.1 407\r\nContent-Length: 0\r\n\r\n", false},
      {"the origin's video through the parent", true,
       "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 5\r\n\r\nhello", true},
      {"the origin's 404 through the parent", true,
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", true},
      {"a status that only begins with 407", true, "HTTP/1.1 4070 Odd\r\nContent-Length: 0\r\n\r\n",
       true},
      {"a 407 straight from an origin", false, login_wanted, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Origin upstream(c.answer);
    server_->SetActive(false);
    if (c.via_parent) {
      UseParent(upstream.Port());
    } else {
      server_->Parent = {};
    }
    Start();
    {
      std::lock_guard lock(mutex);
      events.clear();
    }
    const std::string host = c.via_parent ? "video.example" : "127.0.0.1";
    const std::string target =
        "http://" + host + ":" + std::to_string(upstream.Port()) + "/clips/a.flv";
    const Seen seen =
        Exchange(Port(), "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n", upstream);
    EXPECT_EQ(seen.browser, c.answer);
    std::lock_guard lock(mutex);
    EXPECT_EQ(events.size(), c.raises_event ? 1u : 0u);
  }
}

// Through Debian's tinyproxy with a login: the first request gets its 407 and
// no event; the same request with the login gets the origin's video, and the
// one event carries the origin's own head.
TEST_F(ParentProxyTest, RealParentsLogin_OnlyTheOriginsAnswerRaisesTheEvent) {
  Origin origin("HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 5\r\n\r\nhello");
  TinyProxy login_parent("BasicAuth user secret\n");
  std::mutex mutex;
  std::vector<std::string> lengths;
  server_->OnHTTPResponse = [&](TIdHTTPProxyServerContext& context) {
    std::lock_guard lock(mutex);
    lengths.push_back(context.HeaderList.ValueByName("Content-Length"));
  };
  UseParent(login_parent.Port());
  Start();
  const std::string request = "GET http://127.0.0.1:" + std::to_string(origin.Port()) +
                              "/clip.flv HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const Seen refused = Exchange(Port(), request + "\r\n", origin);
  EXPECT_TRUE(refused.browser.starts_with("HTTP/1.0 407 ")) << refused.browser;
  EXPECT_TRUE(refused.origin.empty());
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(lengths.empty());
  }
  const Seen served = Exchange(Port(), request + std::string(kLogin) + "\r\n", origin);
  EXPECT_TRUE(served.browser.ends_with("\r\n\r\nhello")) << served.browser;
  std::lock_guard lock(mutex);
  EXPECT_EQ(lengths, std::vector<std::string>{"5"});
}

TEST_F(ParentProxyTest, Tunnels_OpenThroughTheParentAndPassItsRefusalOn) {
  LoopbackOrigin far_end([](int fd) {
    const std::string got = ReadAtLeast(fd, 4, 5s);
    WriteAll(fd, "re:" + got);
  });
  TinyProxy open_parent;
  TinyProxy login_parent("BasicAuth user secret\n");
  const std::string target = "127.0.0.1:" + std::to_string(far_end.Port());
  const std::string connect = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  const std::uint16_t unreachable = testsupport::UnusedPort();
  const struct {
    const char* name;
    std::uint16_t parent;
    std::string request;
    std::vector<std::string> ignore = {};
  } cases[] = {
      {"tunnel through the parent", open_parent.Port(), connect + "\r\n"},
      {"the browser's login", login_parent.Port(), connect + std::string(kLogin) + "\r\n"},
      {"ignored host goes direct", login_parent.Port(), connect + "\r\n", {"127.0.0.1"}},
      {"407 from the parent", login_parent.Port(), connect + "\r\n"},
      {"unreachable parent", unreachable, connect + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->SetActive(false);
    UseParent(c.parent, c.ignore);
    Start();
    const int accepted = far_end.Accepted();
    SocketClient browser(Port());
    browser.Send(c.request);
    const std::string name = c.name;
    if (name == "407 from the parent") {
      // Exactly the parent's own refusal, then the close.
      SocketClient straight(c.parent);
      straight.Send(c.request);
      const std::string refusal = straight.ReadUntilClose();
      EXPECT_TRUE(refusal.starts_with("HTTP/1.0 407 ")) << refusal;
      EXPECT_EQ(browser.ReadUntilClose(), refusal);
      EXPECT_EQ(far_end.Accepted(), accepted);
    } else if (name == "unreachable parent") {
      EXPECT_EQ(browser.ReadUntilClose(), "");
    } else {
      EXPECT_EQ(browser.ReadAtLeast(kEstablished.size()), kEstablished);
      browser.Send(std::string_view("p\0\xFFg", 4));
      EXPECT_EQ(browser.ReadUntilClose(), std::string("re:p\0\xFFg", 7));
    }
  }
}

}  // namespace
}  // namespace clipwarden::proxy
