#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testsupport/LoopbackOrigin.h"

namespace clipwarden::testsupport {

// A tiny HTTP origin on 127.0.0.1 with a free port: answers each GET for a
// registered path with 200 and the stored body, anything else with 404, one
// thread per connection. The destructor shuts every connection down and
// joins all threads.
class LoopbackFileServer {
 public:
  LoopbackFileServer();
  LoopbackFileServer(const LoopbackFileServer&) = delete;
  LoopbackFileServer& operator=(const LoopbackFileServer&) = delete;

  void Serve(const std::string& path, std::string content_type, QByteArray body);
  // Requests for `path` get no answer at all until the client gives up or
  // the server stops.
  void Stall(const std::string& path);
  std::uint16_t Port() const { return origin_.Port(); }
  std::string Url(const std::string& path) const;

 private:
  struct Resource {
    std::string content_type;
    QByteArray body;
  };
  void Answer(int fd);

  std::mutex mutex_;
  std::map<std::string, Resource> resources_;
  std::vector<std::string> stalled_;
  // Last, so that its connections end before the resources they read go.
  LoopbackOrigin origin_;
};

// Makes a short FLV file with ffmpeg's test pattern and tone; `codecs` are
// ffmpeg arguments such as "-c:v flv1 -c:a libmp3lame". Empty on failure,
// with the reason in `error`.
QByteArray MakeFlv(const QStringList& codecs, QString& error);

}  // namespace clipwarden::testsupport
