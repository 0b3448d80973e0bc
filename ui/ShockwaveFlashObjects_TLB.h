#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/RequestHeaders.h"
#include "ui/MpvPlayer.h"
#include "ui/PlayerMovie.h"
#include "ui/PreviewRelay.h"

namespace clipwarden::ui {

// Hosts the embedded media player (libmpv, drawn with its software renderer)
// and offers the operations the preview needs: write Movie, read Menu and
// SetMovieVariable. The player itself is created on the first of those
// operations; each throws PlayerError with the player's message when the
// player reports a failure.
//
// The movie contract: writing Movie reads the settings file anew and resets
// the player (video stopped, variables cleared). "FLVPath" loads the URL it
// carries (trailing CR and LF trimmed) and plays it; "FLVPlay" resumes and
// "FLVPause" pauses, whatever the value. Only http and https addresses are
// loaded. A video that cannot be played leaves a short line of text in the
// player area that says why: the proxy's login, the server's refusal with
// its status, a server that cannot be reached, a stream the player cannot
// decode; it never raises an error after the call has returned. A
// movie file that cannot be read is no failure of the call either: the
// player is left without a movie, takes no variables, and says in its area
// that it cannot play.
//
// GUI thread only; MpvPlayer brings libmpv's callbacks to this thread.
class TShockwaveFlash : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString Movie READ Movie WRITE SetMovie)
  Q_PROPERTY(bool Menu READ Menu)

 public:
  static constexpr int kInitialSize = 346;

  explicit TShockwaveFlash(QWidget* parent = nullptr);
  ~TShockwaveFlash() override;
  TShockwaveFlash(const TShockwaveFlash&) = delete;
  TShockwaveFlash& operator=(const TShockwaveFlash&) = delete;

  QString Movie() const { return movie_; }
  virtual void SetMovie(const QString& path);
  virtual bool Menu();
  virtual void SetMovieVariable(const QString& name, const QString& value);

  // Where the player fetches a video from: for a URL (without its line
  // end), the HTTP proxy to go through as "http://host:port", or an empty
  // text for a direct connection. The owner sets it; without one every video
  // is fetched directly.
  using Route = std::function<QString(const QString& url)>;
  void SetRoute(Route route) { route_ = std::move(route); }

  // What the browser sent for the next video that "FLVPath" loads; null
  // for none (a video the proxy listed). Its User-Agent and Referer go with
  // every request of that video; its Cookie, Origin and Authorization only
  // to the video's own origin (scheme://host:port), carried by a loopback
  // relay (PreviewRelay) so that the player never holds them and a redirect
  // or a segment elsewhere never gets them. Writing Movie clears it.
  void SetVideoRequest(std::shared_ptr<const base::RequestHeaders> request) {
    request_ = std::move(request);
  }

  // Observations of the playback, for the window and for tests.
  std::optional<double> PlaybackPosition() const;
  bool Paused() const;
  bool FrameDrawn() const { return playback_.frame_drawn; }
  QString StatusText() const { return status_text_; }
  const PlayerMovie& Settings() const { return settings_; }

  QSize sizeHint() const override;

 Q_SIGNALS:
  // A frame of the video was painted in the player area.
  void FramePainted();
  // The status line changed (empty when it was cleared).
  void StatusTextChanged(const QString& text);

 protected:
  // A pointer event that reached the player itself. The player keeps no
  // pointer bindings of its own, so the default does nothing.
  virtual void PlayerPointerEvent(QEvent* event);

  // Hands every pointer event to PlayerPointerEvent and keeps it here.
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // What the player area shows of the current video.
  struct Playback {
    // The playlist entry whose failure the status line reports.
    std::int64_t entry = kNoEntry;
    // A video was handed to the player and not stopped since.
    bool video_loaded = false;
    // The last picture of the video, null before the first.
    QImage frame;
    // That picture was painted.
    bool frame_drawn = false;
  };
  static constexpr std::int64_t kNoEntry = 0;

  void EnsurePlayer();
  void LoadVideo(const QString& url);
  // The one place where the playback state starts afresh.
  void ResetPlayback(Playback playback, const QString& status);
  void ShowStatus(const QString& text);
  void VideoFailed(std::int64_t entry, const PlayFailure& failure);
  // The sentence the player area shows for a failure.
  static QString FailureText(const PlayFailure& failure);
  void RenderFrame(bool redraw);

  std::unique_ptr<MpvPlayer> player_;
  Route route_;
  std::shared_ptr<const base::RequestHeaders> request_;
  // Made for the first video with secrets; the current video's origin only.
  std::unique_ptr<PreviewRelay> relay_;
  PlayerMovie settings_;
  QString movie_;
  bool movie_loaded_ = false;
  Playback playback_;
  QString status_text_;
};

}  // namespace clipwarden::ui
