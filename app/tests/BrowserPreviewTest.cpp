// The preview of a browser's entry through the real window: a video that
// plays only with the page's Referer and the user's cookie plays, the
// cookie, Origin and Authorization reach the video's own origin and no
// other (a redirect, segments on another host), and the player's log holds
// none of them.

#include <gtest/gtest.h>

#include <QTableWidget>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/tests/MainFormFixture.h"
#include "capture/ListingRule.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/SocketClient.h"
#include "testsupport/TempDir.h"
#include "testsupport/qt/Pictures.h"
#include "ui/ShockwaveEx.h"

namespace clipwarden::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::MediaFiles;

constexpr const char* kReferer = "https://pages.example/watch?v=7";
constexpr const char* kAgent = "Mozilla/5.0 (X11; Linux x86_64) BrowserPreviewTest/1";
constexpr const char* kCookie = "session=cw-secret-c00k1e-7f3a";
constexpr const char* kOrigin = "https://pages.example";
constexpr const char* kAuthorization = "Bearer cw-secret-t0ken-91b2";

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool HasHeader(const std::string& head, const std::string& line) {
  return Lowered(head).find("\r\n" + Lowered(line) + "\r\n") != std::string::npos;
}

// An origin on loopback that serves MediaFiles' folder only to a request
// that carries the page's Referer (and, where `wants_cookie`, the cookie),
// else 403; "/away/NAME" answers 302 to `elsewhere` + NAME, "/cross.m3u8"
// is the HLS playlist with every segment on `elsewhere`, "/absolute.m3u8"
// the same with every segment's absolute address on this origin.
// Every request's head is kept.
class GatedOrigin {
 public:
  explicit GatedOrigin(bool wants_cookie)
      : wants_cookie_(wants_cookie), server_([this](int fd) { Serve(fd); }) {}

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.Port()) + path;
  }
  void SetElsewhere(std::string url) { elsewhere_ = std::move(url); }
  std::vector<std::string> Heads() const {
    const std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void Serve(int fd) {
    const std::string head = testsupport::ReadHttpMessage(fd);
    {
      const std::lock_guard lock(mutex_);
      heads_.push_back(head);
    }
    const std::size_t start = head.find(' ') + 1;
    const std::string path = head.substr(start, head.find(' ', start) - start);
    const bool allowed = HasHeader(head, std::string("Referer: ") + kReferer) &&
                         (!wants_cookie_ || HasHeader(head, std::string("Cookie: ") + kCookie));
    if (!allowed) {
      testsupport::SendQuietly(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    if (path.starts_with("/away/")) {
      testsupport::SendQuietly(fd, "HTTP/1.1 302 Found\r\nLocation: " + elsewhere_ +
                                       path.substr(6) + "\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    std::string body;
    std::string name = path.substr(1);
    if (name == "cross.m3u8" || name == "absolute.m3u8") {
      body = PlaylistWithSegmentsAt(name == "cross.m3u8" ? elsewhere_ : Url("/"));
      name = "index.m3u8";
    } else if (name.find('/') == std::string::npos &&
               fs::is_regular_file(MediaFiles::Get().Root() / name)) {
      body = testsupport::ReadFileBytes(MediaFiles::Get().Root() / name);
    } else {
      testsupport::SendQuietly(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    Send(fd, head, name, body);
  }

  // The whole file, or the range a player asks for ("bytes=START-...").
  static void Send(int fd, const std::string& head, const std::string& name,
                   const std::string& whole) {
    std::string status = "200 OK";
    std::string range_line;
    std::size_t first = 0;
    if (const std::size_t at = Lowered(head).find("\r\nrange: bytes="); at != std::string::npos) {
      first = std::stoul(head.substr(at + 15));
      if (first >= whole.size()) {
        testsupport::SendQuietly(fd,
                                 "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n");
        return;
      }
      status = "206 Partial Content";
      range_line = "Content-Range: bytes " + std::to_string(first) + "-" +
                   std::to_string(whole.size() - 1) + "/" + std::to_string(whole.size()) + "\r\n";
    }
    const std::string body = whole.substr(first);
    testsupport::SendQuietly(
        fd, "HTTP/1.1 " + status + "\r\nContent-Type: " + testsupport::MediaOrigin::TypeOf(name) +
                "\r\nAccept-Ranges: bytes\r\n" + range_line + "Content-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }

  std::string PlaylistWithSegmentsAt(const std::string& prefix) const {
    const std::string text = testsupport::ReadFileBytes(MediaFiles::Get().Root() / "index.m3u8");
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      out += (line.empty() || line[0] == '#' ? line : prefix + line) + "\n";
      at = end + 1;
    }
    return out;
  }

  const bool wants_cookie_;
  std::string elsewhere_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  // Last: its threads are joined before the members they use go.
  testsupport::LoopbackOrigin server_;
};

struct PreviewCase {
  const char* name;
  const char* path;  // on the entry's own origin
  const char* type;
  bool reaches_elsewhere;
};

void PrintTo(const PreviewCase& c, std::ostream* os) { *os << c.name; }

class BrowserPreview : public TMainFormTest, public ::testing::WithParamInterface<PreviewCase> {
 protected:
  void SetUp() override {
    TMainFormTest::SetUp();
    ASSERT_TRUE(MediaFiles::Get().Ready()) << "the ffmpeg program could not make the test media";
  }
};

// The picture moves; the own origin got the secrets with every request,
// the other host the Referer and User-Agent but none of the secrets; no
// file the player wrote (its log, asked for here) holds a secret.
TEST_P(BrowserPreview, PlaysWithTheBrowsersHeaders_SecretsOnlyToItsOwnOrigin) {
  const PreviewCase& c = GetParam();
  testsupport::TempDir logs;
  const fs::path log = logs.Path() / "player.log";
  qputenv("CLIPWARDEN_PLAYER_LOG", QByteArray::fromStdString(log.string()));
  capture_ = std::make_unique<CaptureApp>(".", true);
  listed_word_ = QStringLiteral("Media");
  ShowAndCapture();
  GatedOrigin own(true);
  GatedOrigin elsewhere(false);
  own.SetElsewhere(elsewhere.Url("/"));

  capture::CatalogueEntry entry;
  entry.url_text = own.Url(c.path) + "\r\n";
  entry.size_text = "Unknown";
  entry.media_type = c.type;
  entry.kind = capture::ClassifyMedia(c.type, own.Url(c.path)).kind;
  auto request = std::make_shared<base::RequestHeaders>();
  request->page_url = kReferer;
  request->referer = kReferer;
  request->user_agent = kAgent;
  request->cookie = kCookie;
  request->origin = kOrigin;
  request->authorization = kAuthorization;
  entry.request = request;
  Form().Catalogue().AddIfAbsent(entry);
  WaitForScreen();
  Form().ListView()->selectRow(0);

  QWidget* panel = Form().findChild<QWidget*>(QStringLiteral("PreviewPanel"));
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(testsupport::MovingPictureProblem(*panel), "")
      << Form().FlashPlayer()->StatusText().toStdString();
  Form().close();
  EndRun();
  qunsetenv("CLIPWARDEN_PLAYER_LOG");

  const std::vector<std::string> own_heads = own.Heads();
  ASSERT_FALSE(own_heads.empty());
  for (const std::string& head : own_heads) {
    SCOPED_TRACE(head);
    EXPECT_TRUE(HasHeader(head, std::string("Cookie: ") + kCookie));
    EXPECT_TRUE(HasHeader(head, std::string("Origin: ") + kOrigin));
    EXPECT_TRUE(HasHeader(head, std::string("Authorization: ") + kAuthorization));
    EXPECT_TRUE(HasHeader(head, std::string("User-Agent: ") + kAgent));
  }
  const std::vector<std::string> other_heads = elsewhere.Heads();
  EXPECT_EQ(!other_heads.empty(), c.reaches_elsewhere);
  for (const std::string& head : other_heads) {
    SCOPED_TRACE(head);
    EXPECT_TRUE(HasHeader(head, std::string("Referer: ") + kReferer));
    EXPECT_TRUE(HasHeader(head, std::string("User-Agent: ") + kAgent));
    for (const char* secret : {"cw-secret", "cookie:", "origin:", "authorization:"}) {
      EXPECT_EQ(Lowered(head).find(secret), std::string::npos) << secret;
    }
  }
  const std::string logged = testsupport::ReadFileBytes(log);
  EXPECT_FALSE(logged.empty()) << "the player wrote no log";
  EXPECT_EQ(logged.find("cw-secret"), std::string::npos) << "a secret is in the player's log";
}

const PreviewCase kPreviewCases[] = {
    {"Mp4OnItsOwnOrigin", "/clip.mp4", "video/mp4", false},
    {"HlsOnItsOwnOrigin", "/index.m3u8", "application/vnd.apple.mpegurl", false},
    {"Mp4RedirectedToAnotherHost", "/away/clip.mp4", "video/mp4", true},
    {"HlsWithSegmentsOnAnotherHost", "/cross.m3u8", "application/vnd.apple.mpegurl", true},
    {"HlsWithAbsoluteSegmentAddresses", "/absolute.m3u8", "application/vnd.apple.mpegurl", false},
};

INSTANTIATE_TEST_SUITE_P(Videos, BrowserPreview, ::testing::ValuesIn(kPreviewCases),
                         [](const ::testing::TestParamInfo<PreviewCase>& c) {
                           return std::string(c.param.name);
                         });

}  // namespace
}  // namespace clipwarden::app
