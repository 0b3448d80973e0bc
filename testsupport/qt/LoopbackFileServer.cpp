/*
 * Answers HTTP requests from bodies held in memory and produces video clips that can serve as such
 * bodies. Serve and Stall fill the tables from the test's side while Answer reads them on
 * connection threads, so each access takes the mutex. MakeFlv stands apart: it runs ffmpeg to
 * completion and returns the bytes.
 */
#include "testsupport/qt/LoopbackFileServer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <string_view>

#include "testsupport/SocketClient.h"

namespace clipwarden::testsupport {

// origin_ is the last member, so the mutex and the tables exist before a connection can call
// Answer.
LoopbackFileServer::LoopbackFileServer() : origin_([this](int fd) { Answer(fd); }) {}

// Registering a path again replaces its resource, and a stalled path stays stalled even when it
// has one.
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
  const std::string head = ReadHttpMessage(fd);
  const std::size_t first_space = head.find(' ');
  if (first_space == std::string::npos) return;
  const std::size_t second_space = head.find(' ', first_space + 1);
  // For "GET /a.flv HTTP/1.1" the spaces are at 3 and 10, so this takes 6 characters from 4:
  // "/a.flv". A query string stays part of the path.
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
      // Copied under the lock, so that a slow client does not hold up other requests while the
      // body is sent.
      resource = found->second;
      status = "200 OK";
    }
  }
  if (stall) {
    // Waits outside the lock, which would otherwise block the other connections for minutes.
    WaitPeerClosed(fd, std::chrono::minutes(5));
    return;
  }
  WriteAll(fd, "HTTP/1.1 " + status + "\r\nContent-Type: " + resource.content_type +
                   "\r\nContent-Length: " + std::to_string(resource.body.size()) +
                   "\r\nConnection: close\r\n\r\n");
  // HEAD gets the same headers, including the body's length, but no body.
  if (head.rfind("HEAD ", 0) == 0) return;
  WriteAll(fd, std::string_view(resource.body.constData(),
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
  // Placed after the inputs and before the output, where ffmpeg takes them as output options.
  arguments << codecs << "-f"
            << "flv" << output;
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", arguments);
  // waitForFinished is false both when ffmpeg could not start and when 60 s ran out; the other
  // tests catch a crash and an error code.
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
  // Read into memory now, because the temporary folder goes when this function returns.
  return file.readAll();
}

}  // namespace clipwarden::testsupport
