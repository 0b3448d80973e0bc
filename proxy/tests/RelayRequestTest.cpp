#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/TextUtils.h"
#include "proxy/ProxyErrors.h"
#include "proxy/tests/ProxyTestFixture.h"

namespace clipwarden::proxy {
namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackOrigin;
using testsupport::ReadHttpMessage;
using testsupport::WriteAll;

// An origin that records the raw request it received and answers `response`.
class RecordingOrigin {
 public:
  explicit RecordingOrigin(std::string response)
      : origin_([this, response = std::move(response)](int fd) {
          std::string request = ReadHttpMessage(fd, 2s);
          {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
          }
          WriteAll(fd, response);
        }) {}

  std::uint16_t Port() const { return origin_.Port(); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
  }
  std::string Request() {
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (!requests_.empty()) return requests_.front();
      }
      std::this_thread::sleep_for(10ms);
    }
    return "<no request>";
  }
  int Accepted() const { return origin_.Accepted(); }

 private:
  std::mutex mutex_;
  std::vector<std::string> requests_;
  LoopbackOrigin origin_;
};

using RelayRequestTest = ProxyTest;

// `size` bytes of a pattern that shows a lost, doubled or reordered piece.
std::string PatternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

TEST(PortFromTextTest, ReadsTheNumberAndKeepsItsLow16Bits) {
  const struct {
    const char* text;
    std::uint16_t port;
  } cases[] = {{"", 80},      {"8080", 8080},     {"0081", 81},    {"abc", 80},
               {"80:90", 80}, {"70000", 4464},    {"$1F90", 8080}, {" 8080 ", 8080},
               {"0", 0},      {"99999999999", 80}};
  for (const auto& c : cases) EXPECT_EQ(base::PortFromText(c.text, 80), c.port) << c.text;
}

TEST_F(RelayRequestTest, Get_GoesUpstreamAsHttp10WithTheBrowsersLinesUnchanged) {
  const std::string response =
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Odd:  spaced \r\n\r\nhello";
  RecordingOrigin origin(response);
  Start();
  auto client = Connect();
  client->Send("get " + origin.Url("/dir/page?x=1") +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nproxy-connection: keep-alive\r\n"
               "X-High: \xE4\xF6\xFC\r\n  folded\r\n\r\n");
  EXPECT_EQ(client->ReadUntilClose(), response);  // relayed unchanged, then closed
  EXPECT_EQ(origin.Request(),
            "GET /dir/page?x=1 HTTP/1.0\r\nHost: 127.0.0.1\r\nproxy-connection: keep-alive\r\n"
            "X-High: \xE4\xF6\xFC\r\n  folded\r\n\r\n");
}

TEST_F(RelayRequestTest, RequestBody_ExactlyContentLengthBytesGoUpstream) {
  const struct {
    const char* length_line;
    const char* sent_body;
    const char* expected_body;
  } cases[] = {
      {"Content-Length: 5\r\n", "12345678", "12345"},
      {"", "ignored", ""},
      {"Content-Length: $10\r\n", "0123456789abcdefXYZ", "0123456789abcdef"},
      {"Content-Length: 0\r\n", "abc", ""},
  };
  Start();
  for (const auto& c : cases) {
    std::string received;
    {
      LoopbackOrigin origin([&](int fd) {
        // Reads what arrives until the proxy stops sending (it never closes
        // its upstream side before the response).
        received = testsupport::ReadUntilClose(fd, 500ms);
        WriteAll(fd, "HTTP/1.0 204 No Content\r\nContent-Length: 0\r\n\r\n");
      });
      auto client = Connect();
      client->Send("POST http://127.0.0.1:" + std::to_string(origin.Port()) + "/form HTTP/1.1\r\n" +
                   c.length_line + "\r\n" + c.sent_body);
      EXPECT_EQ(client->ReadUntilClose(), "HTTP/1.0 204 No Content\r\nContent-Length: 0\r\n\r\n");
    }  // the origin's threads are joined here
    EXPECT_EQ(received,
              std::string("POST /form HTTP/1.0\r\n") + c.length_line + "\r\n" + c.expected_body)
        << c.length_line;
  }
}

TEST_F(RelayRequestTest, Refusals_BadLengthsGet400AndBadResponseLengths502) {
  Start();
  for (const char* length : {"-1", "text", "12ab", "99999999999999999999"}) {
    std::atomic<int> bytes_at_origin = -1;
    int accepted = 0;
    {
      LoopbackOrigin origin([&](int fd) {
        bytes_at_origin = static_cast<int>(testsupport::ReadUntilClose(fd, 5s).size());
      });
      auto client = Connect();
      client->Send("POST http://127.0.0.1:" + std::to_string(origin.Port()) +
                   "/ HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\nbody");
      EXPECT_EQ(client->ReadUntilClose(), "HTTP/1.0 400 Bad Request\r\n\r\n") << length;
      // The proxy connected before refusing; wait until the origin took it.
      for (int i = 0; i < 200 && origin.Accepted() == 0; ++i) std::this_thread::sleep_for(10ms);
      accepted = origin.Accepted();
    }  // joined: the origin has seen the proxy close its connection
    EXPECT_EQ(accepted, 1) << "the origin is contacted before the length is read";
    EXPECT_EQ(bytes_at_origin, 0) << length;
  }
  RecordingOrigin bad_response("HTTP/1.1 200 OK\r\nContent-Length: lots\r\n\r\nbody");
  auto client = Connect();
  client->Send("GET " + bad_response.Url("/") + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client->ReadUntilClose(), "HTTP/1.0 502 Bad Gateway\r\n\r\n");
}

TEST_F(RelayRequestTest, ResponseBodies_FollowTheLengthRules) {
  Start();
  const struct {
    std::string origin_sends;
    std::string browser_gets;
  } cases[] = {
      // No length: relayed until the origin closes.
      {"HTTP/1.0 200 OK\r\n\r\nall of it", "HTTP/1.0 200 OK\r\n\r\nall of it"},
      // Length 0: the head only.
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nextra",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      // More than announced: the rest is dropped.
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"},
      // Bare LF head: relayed with CR LF, body bytes unchanged.
      {"HTTP/1.1 200 OK\nA: b\n\nx\ny\n", "HTTP/1.1 200 OK\r\nA: b\r\n\r\nx\ny\n"},
      // Cut short: what arrived is relayed, then the connection closes.
      {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nshort",
       "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nshort"},
  };
  for (const auto& c : cases) {
    LoopbackOrigin origin([&](int fd) {
      ReadHttpMessage(fd, 2s);
      WriteAll(fd, c.origin_sends);
    });
    auto client = Connect();
    client->Send("GET http://127.0.0.1:" + std::to_string(origin.Port()) + "/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client->ReadUntilClose(), c.browser_gets) << c.origin_sends;
  }
}

TEST_F(RelayRequestTest, Head_WaitsForTheAnnouncedBodyAndEndsWhenTheOriginCloses) {
  RecordingOrigin origin(
      "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 1000\r\n\r\n");
  Start();
  auto client = Connect();
  client->Send("HEAD " + origin.Url("/v.flv") + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client->ReadUntilClose(),
            "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 1000\r\n\r\n");
  EXPECT_EQ(origin.Request(), "HEAD /v.flv HTTP/1.0\r\n\r\n");
}

TEST_F(RelayRequestTest, LargeBody_ArrivesWholeWhenSentInSlowPieces) {
  std::string body(3 * 32768 + 1234, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
  LoopbackOrigin origin([&](int fd) {
    ReadHttpMessage(fd, 2s);
    WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                     body.substr(0, 100));
    for (std::size_t at = 100; at < body.size(); at += 20000) {
      std::this_thread::sleep_for(20ms);
      WriteAll(fd, body.substr(at, 20000));
    }
  });
  Start();
  auto client = Connect();
  client->Send("GET http://127.0.0.1:" + std::to_string(origin.Port()) + "/big HTTP/1.1\r\n\r\n");
  const std::string received = client->ReadUntilClose(10s);
  const auto body_at = received.find("\r\n\r\n");
  ASSERT_NE(body_at, std::string::npos);
  EXPECT_TRUE(received.substr(body_at + 4) == body) << "body differs";
}

// Bodies of four pieces or more move socket to socket through a pipe. A
// piece that arrives in many small segments fills more of the pipe's slots
// than it has; the browser still gets every byte, in order, with and without
// a Content-Length.
TEST_F(RelayRequestTest, LongBody_ArrivingInTinySegments_ArrivesWhole) {
  constexpr std::size_t kPiece = 32768;
  std::string body(5 * kPiece + 77, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 13 % 253);
  for (const bool with_length : {true, false}) {
    SCOPED_TRACE(with_length ? "Content-Length" : "until close");
    LoopbackOrigin origin([&](int fd) {
      ReadHttpMessage(fd, 2s);
      std::string head = "HTTP/1.0 200 OK\r\nContent-Type: video/x-flv\r\n";
      if (with_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
      WriteAll(fd, head + "\r\n");
      // The first piece and a half in 200-byte segments, each sent on its own,
      // more of them than the pipe has slots; the rest at once.
      std::size_t at = 0;
      for (; at < kPiece + kPiece / 2; at += 200) {
        WriteAll(fd, body.substr(at, 200));
        std::this_thread::sleep_for(300us);
      }
      WriteAll(fd, body.substr(at));
    });
    Start();
    auto client = Connect();
    client->Send("GET http://127.0.0.1:" + std::to_string(origin.Port()) +
                 "/v.flv HTTP/1.1\r\n\r\n");
    const std::string received = client->ReadUntilClose(10s);
    const auto body_at = received.find("\r\n\r\n");
    ASSERT_NE(body_at, std::string::npos);
    EXPECT_EQ(received.size() - body_at - 4, body.size());
    EXPECT_TRUE(received.substr(body_at + 4) == body) << "body differs";
    server_->SetActive(false);
  }
}

// A browser may send more after its request (a stray CR LF, a pipelined
// second request) while a long answer is on its way. The proxy never reads
// those bytes; closing the connection over them must neither reset it nor
// drop the part of the answer still queued for the browser.
TEST_F(RelayRequestTest, LongAnswer_ArrivesWholeAfterTheBrowserSentMoreBytes) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n";
  const std::string response = head + PatternBytes(1 << 20);
  RecordingOrigin origin(response);
  Start();
  const struct {
    const char* name;
    std::string more;
  } cases[] = {
      {"stray CR LF", "\r\n"},
      {"pipelined request", "GET " + origin.Url("/second") + " HTTP/1.1\r\nHost: x\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Connect();
    client->Send("GET " + origin.Url("/first") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // The head has come back, so the proxy has read the request.
    std::string received = client->ReadAtLeast(head.size());
    client->Send(c.more);
    const testsupport::ReadToEndResult rest = testsupport::ReadToEnd(client->Fd(), 10s);
    received += rest.bytes;
    EXPECT_EQ(rest.end, testsupport::StreamEnd::kClosed);
    EXPECT_EQ(received.size(), response.size());
    EXPECT_TRUE(received == response) << "answer differs";
  }
}

// A response that sends a little and pauses (server-sent events, a long
// poll, a live video) reaches the browser as it comes, without waiting for
// a whole piece of 32768 bytes or for the origin to close. The origin sends
// each event only once the browser has the one before.
TEST_F(RelayRequestTest, PausedStream_EachEventReachesTheBrowserBeforeTheNextIsSent) {
  const std::string event = "data: tick\n\n";
  constexpr int kEvents = 3;
  const struct {
    const char* name;
    std::string length_line;
  } cases[] = {
      {"until close", ""},
      {"long announced length", "Content-Length: 1048576\r\n"},
      {"short announced length",
       "Content-Length: " + std::to_string(kEvents * event.size()) + "\r\n"},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n" + c.length_line + "\r\n";
    std::atomic<int> events_seen = 0;
    const auto wait_for_browser = [&](int count) {
      for (int i = 0; i < 500 && events_seen < count; ++i) std::this_thread::sleep_for(10ms);
    };
    LoopbackOrigin origin([&](int fd) {
      ReadHttpMessage(fd, 2s);
      WriteAll(fd, head);
      for (int i = 0; i < kEvents; ++i) {
        wait_for_browser(i);
        WriteAll(fd, event);
      }
      wait_for_browser(kEvents);
    });
    auto client = Connect();
    client->Send("GET http://127.0.0.1:" + std::to_string(origin.Port()) +
                 "/events HTTP/1.1\r\n\r\n");
    std::string received;
    for (int i = 1; i <= kEvents; ++i) {
      const std::size_t expected = head.size() + static_cast<std::size_t>(i) * event.size();
      received += client->ReadAtLeast(expected - received.size(), 5s);
      if (received.size() != expected) {
        ADD_FAILURE() << "event " << i << " held back";
        break;
      }
      events_seen = i;
    }
    std::string all = head;
    for (int i = 0; i < kEvents; ++i) all += event;
    EXPECT_EQ(received, all);
  }
}

// Browsers send these methods through a proxy as well: CORS preflights,
// REST calls, the web pages of routers. They go upstream as POST does and
// their answers come back; the response event stays for GET, POST and HEAD.
TEST_F(RelayRequestTest, OtherMethods_GoUpstreamAsPostDoesAndTheirAnswersComeBack) {
  const std::string answer = "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n\r\n";
  const struct {
    const char* word_sent;
    const char* headers;
    const char* body;
    const char* word_upstream;
  } cases[] = {
      {"OPTIONS", "Origin: http://a.test\r\nAccess-Control-Request-Method: PUT\r\n", "", "OPTIONS"},
      {"put", "Content-Length: 5\r\nContent-Type: text/plain\r\n", "hello", "PUT"},
      {"Delete", "Host: nas\r\n", "", "DELETE"},
      {"PATCH", "Content-Length: 2\r\nContent-Type: application/json\r\n", "{}", "PATCH"},
  };
  std::atomic<int> response_events = 0;
  server_->OnHTTPResponse = [&](TIdHTTPProxyServerContext&) { ++response_events; };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word_sent);
    RecordingOrigin origin(answer);
    auto client = Connect();
    client->Send(std::string(c.word_sent) + " " + origin.Url("/api/1?x=2") + " HTTP/1.1\r\n" +
                 c.headers + "\r\n" + c.body + "trailing bytes not announced");
    EXPECT_EQ(client->ReadUntilClose(), answer);
    EXPECT_EQ(origin.Request(), std::string(c.word_upstream) + " /api/1?x=2 HTTP/1.0\r\n" +
                                    c.headers + "\r\n" + c.body);
  }
  // A bad length is refused as for POST; nothing reaches the origin.
  std::atomic<int> bytes_at_origin = -1;
  {
    LoopbackOrigin origin([&](int fd) {
      bytes_at_origin = static_cast<int>(testsupport::ReadUntilClose(fd, 5s).size());
    });
    auto client = Connect();
    client->Send("PUT http://127.0.0.1:" + std::to_string(origin.Port()) +
                 "/f HTTP/1.1\r\nContent-Length: -5\r\n\r\nbody");
    EXPECT_EQ(client->ReadUntilClose(), "HTTP/1.0 400 Bad Request\r\n\r\n");
    // The proxy connected before refusing; wait until the origin took it.
    for (int i = 0; i < 200 && origin.Accepted() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(origin.Accepted(), 1);
  }  // joined: the origin has seen the proxy close its connection
  EXPECT_EQ(bytes_at_origin, 0);
  EXPECT_EQ(response_events, 0);
}

TEST_F(RelayRequestTest, UnreachableOrUnnamedHosts_CloseWithoutAnswer) {
  const std::uint16_t closed = testsupport::UnusedPort();
  Start();
  for (const std::string& url :
       {"http://127.0.0.1:" + std::to_string(closed) + "/", std::string("http://[::1]:80/v"),
        std::string("http:///p"), std::string("http://127.0.0.1:0/"), std::string("relative")}) {
    auto client = Connect();
    client->Send("GET " + url + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client->ReadUntilClose(), "") << url;
  }
}

TEST_F(RelayRequestTest, LocalhostInAnyCase_Connects) {
  RecordingOrigin origin("HTTP/1.0 200 OK\r\n\r\nok");
  Start();
  auto client = Connect();
  client->Send("GET http://LocalHost:" + std::to_string(origin.Port()) + "/ HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client->ReadUntilClose(), "HTTP/1.0 200 OK\r\n\r\nok");
}

TEST_F(RelayRequestTest, Events_SeeTheOriginsHeadAndCanRedirectTheRequest) {
  RecordingOrigin origin("HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n\r\nFLV");
  std::mutex mutex;
  std::vector<std::string> seen;
  server_->OnHTTPBeforeCommand = [&](TIdHTTPProxyServerContext& context) {
    std::lock_guard lock(mutex);
    seen.push_back("before " + context.CommandWord + " " + context.RequestTarget + " " +
                   context.HeaderList.ValueByName("Content-Type"));
    context.UpstreamClient()->Port = origin.Port();  // the URL named a closed port
  };
  server_->OnHTTPResponse = [&](TIdHTTPProxyServerContext& context) {
    std::lock_guard lock(mutex);
    seen.push_back(
        "response " + context.CommandWord + " " + context.RequestTarget + " " +
        context.HeaderList.ValueByName("Content-Type") + " " + context.UpstreamClient()->Host +
        ":" + std::to_string(context.UpstreamClient()->Port) +
        (context.TransferDirection == TIdHTTPProxyTransferDirection::tdFromServer ? " fromServer"
                                                                                  : " fromClient"));
  };
  Start();
  auto client = Connect();
  client->Send("get http://127.0.0.1:1/a.flv?x=1 HTTP/1.1\r\nContent-Type: text/plain\r\n\r\n");
  EXPECT_EQ(client->ReadUntilClose(), "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n\r\nFLV");
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"before GET /a.flv?x=1 text/plain",
                                            "response GET /a.flv?x=1 video/x-flv 127.0.0.1:" +
                                                std::to_string(origin.Port()) + " fromServer"}));
}

TEST_F(RelayRequestTest, FullDocumentMode_HandsEachBodyToTheDocumentEvent) {
  RecordingOrigin origin("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  server_->DefaultTransferMode = TIdHTTPProxyTransferMode::tmFullDocument;
  std::atomic<int> documents = 0;
  server_->OnHTTPDocument = [&](TIdHTTPProxyServerContext& context,
                                std::unique_ptr<BodyStream>& stream) {
    ++documents;
    if (context.TransferDirection == TIdHTTPProxyTransferDirection::tdFromServer) {
      EXPECT_EQ(stream->Size(), 5);
      stream = std::make_unique<MemoryStream>("HELLO");
    }
  };
  Start();
  auto client = Connect();
  client->Send("POST " + origin.Url("/p") + " HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(client->ReadUntilClose(), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nHELLO");
  EXPECT_EQ(origin.Request(), "POST /p HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(documents, 2);
}

}  // namespace
}  // namespace clipwarden::proxy
