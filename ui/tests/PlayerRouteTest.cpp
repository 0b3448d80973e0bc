// Where the preview fetches from, and what it says and prints: the player
// takes the route its owner hands it (an HTTP proxy, or direct), says in
// plain words when that proxy wants a login, and, on a machine without any
// sound device, plays silently without a word on the terminal unless
// CLIPWARDEN_PLAYER_LOG names a file for its messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <string>

#include "ui/tests/PlayerTestSupport.h"

namespace clipwarden::ui {
namespace {

constexpr int kWaitMs = 15000;
const QStringList kSparkMp3 = {"-c:v", "flv1", "-c:a", "libmp3lame"};

class PlayerRoute : public ::testing::Test, protected test::PreviewPanel {
 protected:
  void SetUp() override { ShowPanel(kSparkMp3, QSize(320, 240)); }

  bool Plays() {
    return QTest::qWaitFor([&] { return player_.PlaybackPosition().value_or(-1) > 0.3; }, kWaitMs);
  }
};

// The route names a proxy: the player asks it for the absolute URL, and the
// route is asked with the URL as stored minus its line end.
TEST_F(PlayerRoute, VideoIsFetchedThroughTheProxyTheRouteNames) {
  const std::string url = "http://video.invalid:81/clip.flv";
  QString error;
  server_.Serve(url, "video/x-flv", test::MakeFlv(kSparkMp3, error));
  QStringList asked;
  player_.SetRoute([&](const QString& target) {
    asked << target;
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.Port());
  });
  preview_.SelectItem(url + "\r\n");
  EXPECT_TRUE(Plays()) << player_.StatusText().toStdString();
  EXPECT_EQ(asked, QStringList{QString::fromStdString(url)});
  EXPECT_TRUE(player_.StatusText().isEmpty()) << player_.StatusText().toStdString();

  // An empty route is a direct connection again.
  player_.SetRoute([](const QString&) { return QString(); });
  preview_.SelectItem(server_.Url("/clip.flv") + "\r\n");
  preview_.SelectItem(server_.Url("/clip.flv") + "\r\n");
  EXPECT_TRUE(Plays()) << player_.StatusText().toStdString();
}

// A proxy that wants a login gets none: the panel says what happened and
// where the video still plays.
TEST_F(PlayerRoute, ProxyAskingForALogin_IsNamedInThePanel) {
  testsupport::LoopbackOrigin* self = nullptr;
  testsupport::LoopbackOrigin proxy(testsupport::LoopbackOrigin::Replying(
      "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n"
      "Content-Length: 0\r\n\r\n",
      &self));
  self = &proxy;
  player_.SetRoute(
      [&](const QString&) { return QStringLiteral("http://127.0.0.1:%1").arg(proxy.Port()); });
  preview_.SelectItem("http://video.invalid/clip.flv\r\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !player_.StatusText().isEmpty(); }, kWaitMs));
  EXPECT_EQ(player_.StatusText(),
            QStringLiteral("Cannot play this video here: your network's proxy asks for a login. "
                           "Open the video in your browser instead."));
  ASSERT_FALSE(proxy.Requests().empty());
  // The absolute URL, as a proxy is asked (FFmpeg writes the port out).
  const std::string asked = proxy.Requests()[0];
  EXPECT_TRUE(asked.starts_with("GET http://video.invalid") &&
              asked.find("/clip.flv HTTP/1.1\r\n") != std::string::npos)
      << asked;
}

// Standard error of this process into a file, for one scope.
class StderrToFile {
 public:
  explicit StderrToFile(const QString& path) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    FILE* file = std::fopen(path.toLocal8Bit().constData(), "w");
    ::dup2(::fileno(file), STDERR_FILENO);
    std::fclose(file);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

 private:
  int saved_ = -1;
};

// No ALSA device, no PulseAudio or PipeWire server: the video with its
// sound plays, and the terminal stays empty; the log goes only where the
// user's variable points.
TEST_F(PlayerRoute, WithoutASoundDevice_PlaysSilentlyAndPrintsNothing) {
  ASSERT_TRUE(
      QDir(QStringLiteral("/dev/snd")).entryList({QStringLiteral("pcmC*")}, QDir::System).isEmpty())
      << "this check needs a machine without a sound card";
  QTemporaryDir runtime;
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  qunsetenv("PULSE_SERVER");
  qunsetenv("PIPEWIRE_REMOTE");
  qunsetenv("CLIPWARDEN_AUDIO_NULL");
  const QString log = runtime.filePath(QStringLiteral("player.log"));
  for (const bool asked_for_log : {false, true}) {
    SCOPED_TRACE(asked_for_log ? "CLIPWARDEN_PLAYER_LOG set" : "no log asked for");
    if (asked_for_log) qputenv("CLIPWARDEN_PLAYER_LOG", log.toLocal8Bit());
    const QString terminal = runtime.filePath(QStringLiteral("stderr"));
    {
      TShockwaveFlashEx player(&panel_);
      FlashPreview preview(player);
      player.resize(160, 120);
      player.show();
      StderrToFile capture(terminal);
      preview.SelectItem(server_.Url("/clip.flv") + "\r\n");
      EXPECT_TRUE(
          QTest::qWaitFor([&] { return player.PlaybackPosition().value_or(-1) > 0.3; }, kWaitMs));
      EXPECT_TRUE(player.StatusText().isEmpty()) << player.StatusText().toStdString();
    }
    QFile printed(terminal);
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    EXPECT_EQ(printed.readAll().toStdString(), "");
    EXPECT_EQ(QFile(log).size() > 0, asked_for_log);
  }
  qunsetenv("CLIPWARDEN_PLAYER_LOG");
}

}  // namespace
}  // namespace clipwarden::ui
