#include "ui/tests/PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "testsupport/MainSteps.h"
#include "testsupport/SocketClient.h"

namespace clipwarden::ui::test {

void PreviewPanel::ShowPanel(const QStringList& codecs, QSize size) {
  QString error;
  const QByteArray flv = MakeFlv(codecs, error);
  ASSERT_FALSE(flv.isEmpty()) << error.toStdString();
  server_.Serve("/clip.flv", "video/x-flv", flv);
  auto* layout = new QVBoxLayout(&panel_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(&player_);
  player_.OnClick = [this](QObject*) { preview_.PlayerClick(); };
  panel_.resize(size);
  panel_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel_));
}

LoopbackFileServer::LoopbackFileServer() : origin_([this](int fd) { Answer(fd); }) {}

void LoopbackFileServer::Serve(const std::string& path, std::string content_type, QByteArray body) {
  std::lock_guard lock(mutex_);
  resources_[path] = Resource{std::move(content_type), std::move(body)};
}

void LoopbackFileServer::Stall(const std::string& path) {
  std::lock_guard lock(mutex_);
  stalled_.push_back(path);
}

std::string LoopbackFileServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

void LoopbackFileServer::Answer(int fd) {
  const std::string head = testsupport::ReadHttpMessage(fd);
  const std::size_t first_space = head.find(' ');
  if (first_space == std::string::npos) return;
  const std::size_t second_space = head.find(' ', first_space + 1);
  const std::string path = head.substr(first_space + 1, second_space - first_space - 1);
  Resource resource{"text/html", QByteArray("<html><body>Not Found</body></html>")};
  std::string status = "404 Not Found";
  bool stall = false;
  {
    std::lock_guard lock(mutex_);
    if (std::find(stalled_.begin(), stalled_.end(), path) != stalled_.end()) {
      // No answer: until the client gives up or the server stops (its
      // destructor shuts the connection down).
      stall = true;
    } else if (const auto found = resources_.find(path); found != resources_.end()) {
      resource = found->second;
      status = "200 OK";
    }
  }
  if (stall) {
    testsupport::WaitPeerClosed(fd, std::chrono::minutes(5));
    return;
  }
  testsupport::WriteAll(fd, "HTTP/1.1 " + status + "\r\nContent-Type: " + resource.content_type +
                                "\r\nContent-Length: " + std::to_string(resource.body.size()) +
                                "\r\nConnection: close\r\n\r\n");
  if (head.rfind("HEAD ", 0) == 0) return;
  testsupport::WriteAll(fd, std::string_view(resource.body.constData(),
                                             static_cast<std::size_t>(resource.body.size())));
}

QByteArray MakeFlv(const QStringList& codecs, QString& error) {
  QTemporaryDir dir;
  const QString output = dir.filePath("clip.flv");
  // Long enough that a pause and a resume happen well before the end.
  QStringList arguments{
      "-hide_banner", "-loglevel", "error", "-y",
      "-f",           "lavfi",     "-i",    "testsrc=duration=8:size=320x240:rate=25",
      "-f",           "lavfi",     "-i",    "sine=duration=8"};
  arguments << codecs << "-f"
            << "flv" << output;
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", arguments);
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
      ffmpeg.exitCode() != 0) {
    error = "ffmpeg failed: " + ffmpeg.errorString() + " " +
            QString::fromLocal8Bit(ffmpeg.readAllStandardError());
    if (ffmpeg.state() != QProcess::NotRunning) {
      ffmpeg.kill();
      ffmpeg.waitForFinished(5000);
    }
    return {};
  }
  QFile file(output);
  if (!file.open(QIODevice::ReadOnly)) {
    error = "cannot read " + output;
    return {};
  }
  return file.readAll();
}

}  // namespace clipwarden::ui::test

namespace clipwarden::ui::test {
namespace {

// The player tests play without sound unless a run asks for it.
const testsupport::MainSteps kSilentAudio{{
    .before_start =
        [] {
          if (qEnvironmentVariableIsEmpty("CLIPWARDEN_AUDIO_NULL")) {
            qputenv("CLIPWARDEN_AUDIO_NULL", "1");
          }
        },
}};

}  // namespace
}  // namespace clipwarden::ui::test
