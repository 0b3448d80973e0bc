#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

struct mpv_handle;
struct mpv_render_context;

namespace clipwarden::ui {

struct PlayerMovie;

// Why a video could not be played, as the user is told: the kind, and the
// detail that names it (the server's status, the network's error, the
// player's reason).
struct PlayFailure {
  enum class Kind {
    kProxyLogin,   // the proxy the video went through asked for a login (407)
    kRefused,      // the server answered with an error status (403, 404, ...)
    kUnreachable,  // no connection to the server: refused, timed out, no such name
    kUndecodable,  // the bytes arrived but are no stream the player can decode
    kOther,        // anything else, with the player's reason
  };
  Kind kind = Kind::kOther;
  QString detail;
};

// A failure reported by the player, carrying the player's message.
class PlayerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Owns one libmpv core and its software render context, set up for
// embedding in a widget: no configuration files, scripts, key bindings,
// downloaders or hardware decoding; the video is kept open at its end; the
// picture is drawn on request into an image. CLIPWARDEN_AUDIO_NULL=1 in the
// environment silences the audio; so does a machine with no sound device
// (no ALSA device, no PulseAudio or PipeWire socket), where probing the
// sound systems would only print their complaints. The player says nothing
// on the terminal: its messages go to the file CLIPWARDEN_PLAYER_LOG names,
// and nowhere when that is unset.
//
// libmpv calls back on its own threads. Those callbacks only post a queued
// call to the GUI thread, at most one of each kind outstanding; the
// handlers then run there. Calls still pending when the player goes are
// dropped. The destructor is the teardown order: both callbacks cleared,
// the render context freed, then the core destroyed.
//
// GUI thread only. A call that mpv refuses throws PlayerError with mpv's
// message; so does the constructor when mpv cannot start.
class MpvPlayer {
 public:
  // The playlist entry of a load when mpv does not tell it.
  static constexpr std::int64_t kUnknownEntry = -1;

  struct Handlers {
    // A video could not be played: its playlist entry and why. Raised when
    // mpv ends it with an error, and when it reached its end without a
    // single picture after a request of it failed (a playlist whose
    // segments all failed ends so, with the player kept open on nothing).
    std::function<void(std::int64_t entry, const PlayFailure& failure)> failed;
    // A new frame of the video is ready to be drawn.
    std::function<void()> frame;
  };

  explicit MpvPlayer(Handlers handlers);
  ~MpvPlayer();
  MpvPlayer(const MpvPlayer&) = delete;
  MpvPlayer& operator=(const MpvPlayer&) = delete;

  // Quality, scaling and background colour of the movie.
  void Apply(const PlayerMovie& movie);
  void Stop();
  void SetPaused(bool paused);
  // What every request of a load sends, whatever its host: the browser's
  // User-Agent and Referer for the video, or the player's own and none.
  struct Sender {
    QString user_agent;
    QString referer;
  };

  // Starts the video at `url` in place of any other, fetched through the
  // HTTP proxy `proxy` ("http://host:port") or, when empty, directly, with
  // `sender`'s headers; returns its playlist entry, which the failed
  // handler names.
  std::int64_t Load(const QString& url, const QString& proxy = {}, const Sender& sender = {});

  std::optional<double> Position() const;
  bool Paused() const;
  // The current picture at `size` pixels; a null image when there is none.
  QImage Render(QSize size);

 private:
  struct Relay;
  struct CoreDeleter {
    void operator()(mpv_handle* handle) const;
  };
  struct RenderDeleter {
    void operator()(mpv_render_context* render) const;
  };

  // What the network layer said of the current load, from its log lines.
  struct LoadNotes {
    std::int64_t entry = kUnknownEntry;
    // The entries mpv made of this one when it read it as a playlist.
    std::int64_t first_inserted = 0;
    std::int64_t last_inserted = 0;
    bool proxy_login = false;
    QString http_status;    // "404 Not Found": the first error status seen
    QString network_error;  // "Connection refused": the first connection failure
    bool reported = false;
  };

  void DrainEvents();
  void NoteLogMessage(const char* prefix, const char* text);
  // Whether the video output ever showed a picture of the current load.
  bool PictureShown() const;
  PlayFailure FailureOf(int mpv_error) const;
  void FrameReady();

  Handlers handlers_;
  LoadNotes notes_;
  // libmpv's own User-Agent, for a load without the browser's.
  QByteArray default_user_agent_;
  // The posted calls are delivered to this object, so they die with it.
  std::unique_ptr<QObject> receiver_;
  std::unique_ptr<Relay> relay_;
  std::unique_ptr<mpv_handle, CoreDeleter> core_;
  std::unique_ptr<mpv_render_context, RenderDeleter> render_;
};

}  // namespace clipwarden::ui
