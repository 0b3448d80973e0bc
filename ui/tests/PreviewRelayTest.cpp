// The preview's loopback relay as a client on this machine meets it: this
// user's connection gets the video with the browser's headers added, and
// another user's (a plain user, as a second account on the machine would
// be) gets nothing, and nothing reaches the origin for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <QTest>
#include <QUrl>
#include <mutex>
#include <string>
#include <vector>

#include "base/TextUtils.h"
#include "testsupport/LoopbackOrigin.h"
#include "testsupport/SkipOrFail.h"
#include "testsupport/SocketClient.h"
#include "ui/PreviewRelay.h"

namespace clipwarden::ui {
namespace {

constexpr int kWaitMs = 30000;

// Answers every request with a short body, keeping each request's head.
class RecordingOrigin {
 public:
  RecordingOrigin()
      : server_([this](int fd) {
          const std::string head = testsupport::ReadHttpMessage(fd);
          {
            const std::lock_guard lock(mutex_);
            heads_.push_back(head);
          }
          testsupport::SendQuietly(
              fd, "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 5\r\n\r\nvideo");
        }) {}

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.Port()) + path;
  }
  std::vector<std::string> Heads() const {
    const std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  testsupport::LoopbackOrigin server_;
};

// curl's answer for `url` (the status, then the body), run as this user
// or, through setpriv, as the plain user nobody; the event loop runs
// meanwhile, as the relay needs it.
QString Fetch(const QString& url, bool as_nobody) {
  QStringList args = {"-s", "-w", "%{http_code}", url};
  QString program = QStringLiteral("curl");
  if (as_nobody) {
    args = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "curl"} + args;
    program = QStringLiteral("setpriv");
  }
  QProcess curl;
  curl.start(program, args);
  if (!QTest::qWaitFor([&] { return curl.state() == QProcess::NotRunning; }, kWaitMs))
    return QStringLiteral("curl did not end");
  return QString::fromUtf8(curl.readAllStandardOutput());
}

TEST(PreviewRelay, ThisUsersRequestGetsTheVideoWithTheSecrets_AnotherUsersGetsNothing) {
  if (::geteuid() != 0) CLIPWARDEN_SKIP_OR_FAIL_IN_CI("another user's client needs root to start");
  RecordingOrigin origin;
  PreviewRelay relay;
  base::RequestHeaders request;
  request.referer = "https://pages.example/watch";
  request.user_agent = "RelayTest/1";
  request.cookie = "session=relay-secret";
  const QString local =
      relay.Open(QUrl(QString::fromStdString(origin.Url("/v/clip.mp4?x=1"))), request, {});
  ASSERT_TRUE(local.startsWith(QStringLiteral("http://127.0.0.1:"))) << local.toStdString();
  EXPECT_TRUE(local.endsWith(QStringLiteral("/v/clip.mp4?x=1"))) << local.toStdString();

  EXPECT_EQ(Fetch(local, true), QStringLiteral("000")) << "another user got an answer";
  EXPECT_TRUE(origin.Heads().empty()) << "another user's request reached the origin";

  EXPECT_EQ(Fetch(local, false), QStringLiteral("video200"));
  ASSERT_EQ(origin.Heads().size(), 1u);
  const std::string head = origin.Heads()[0];
  EXPECT_TRUE(head.starts_with("GET /v/clip.mp4?x=1 HTTP/1.1\r\n")) << head;
  // Header names are case-insensitive (Qt 6.8 writes them in lower case);
  // the values are compared as they are.
  const auto has_header = [&head](std::string_view name, std::string_view value) {
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos) {
      const std::size_t start = at + 2;
      const std::size_t end = head.find("\r\n", start);
      const std::string_view line =
          std::string_view(head).substr(start, end == std::string::npos ? 0 : end - start);
      const std::size_t colon = line.find(':');
      if (colon != std::string_view::npos &&
          base::EqualsIgnoringAsciiCase(line.substr(0, colon), name) &&
          base::Trim(line.substr(colon + 1)) == value) {
        return true;
      }
      at = end;
    }
    return false;
  };
  EXPECT_TRUE(has_header("Cookie", "session=relay-secret")) << head;
  EXPECT_TRUE(has_header("Referer", "https://pages.example/watch")) << head;
  EXPECT_TRUE(has_header("User-Agent", "RelayTest/1")) << head;

  // Once closed, the port answers nobody.
  relay.Close();
  EXPECT_EQ(Fetch(local, false), QStringLiteral("000"));
  EXPECT_EQ(origin.Heads().size(), 1u);
}

}  // namespace
}  // namespace clipwarden::ui
