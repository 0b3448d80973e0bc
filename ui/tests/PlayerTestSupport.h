#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/LoopbackOrigin.h"
#include "ui/FlashPreview.h"
#include "ui/ShockwaveEx.h"

namespace clipwarden::ui::test {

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
  testsupport::LoopbackOrigin origin_;
};

// Makes a short FLV file with ffmpeg's test pattern and tone; `codecs` are
// ffmpeg arguments such as "-c:v flv1 -c:a libmp3lame". Empty on failure,
// with the reason in `error`.
QByteArray MakeFlv(const QStringList& codecs, QString& error);

// The preview as the main window wires it, for a test fixture to derive
// from: the control fills a panel and its click toggles the preview; the
// origin serves one short FLV at /clip.flv.
class PreviewPanel {
 protected:
  // Serves a clip made with `codecs` (see MakeFlv) and shows the panel at
  // `size`. A failure is a fatal failure of the running test.
  void ShowPanel(const QStringList& codecs, QSize size);

  LoopbackFileServer server_;
  QWidget panel_;
  TShockwaveFlashEx player_{&panel_};
  FlashPreview preview_{player_};
};

// A closed port on 127.0.0.1.
using testsupport::UnusedPort;

}  // namespace clipwarden::ui::test
