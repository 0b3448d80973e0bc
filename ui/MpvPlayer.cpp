#include "ui/MpvPlayer.h"

#include <mpv/client.h>
#include <mpv/render.h>

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <clocale>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/PlayerMovie.h"

namespace clipwarden::ui {

namespace {

QString ErrorText(int code) { return QString::fromUtf8(mpv_error_string(code)); }

bool EndsSocketAt(const QByteArray& folder, const char* name) {
  return !folder.isEmpty() && QFileInfo::exists(QString::fromLocal8Bit(folder + '/' + name));
}

// Whether any sound system could play: an ALSA device, or the socket of a
// PulseAudio or PipeWire server (where their clients look by default).
bool SoundDevicePresent() {
  if (!QDir(QStringLiteral("/dev/snd"))
           .entryList({QStringLiteral("pcmC*")}, QDir::System)
           .isEmpty()) {
    return true;
  }
  if (!qEnvironmentVariableIsEmpty("PULSE_SERVER") ||
      !qEnvironmentVariableIsEmpty("PIPEWIRE_REMOTE")) {
    return true;
  }
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  return EndsSocketAt(runtime, "pulse/native") || EndsSocketAt(runtime, "pipewire-0");
}

[[noreturn]] void Fail(const QString& what, int status) {
  throw PlayerError((what + ": " + ErrorText(status)).toStdString());
}

}  // namespace

// Carries libmpv's callbacks to the GUI thread. They run on mpv's threads
// and may race with the teardown, so the receiver is read under the lock
// and cleared before the callbacks are.
struct MpvPlayer::Relay {
  std::mutex mutex;
  QObject* receiver = nullptr;
  MpvPlayer* player = nullptr;
  bool events_posted = false;
  bool frame_posted = false;

  void Post(bool Relay::*posted, void (MpvPlayer::*call)()) {
    std::lock_guard lock(mutex);
    if (receiver == nullptr || this->*posted) return;
    this->*posted = true;
    MpvPlayer* target = player;
    QMetaObject::invokeMethod(
        receiver, [target, call] { (target->*call)(); }, Qt::QueuedConnection);
  }

  void Taken(bool Relay::*posted) {
    std::lock_guard lock(mutex);
    this->*posted = false;
  }

  void Detach() {
    std::lock_guard lock(mutex);
    receiver = nullptr;
  }

  static void OnWakeup(void* relay) {
    static_cast<Relay*>(relay)->Post(&Relay::events_posted, &MpvPlayer::DrainEvents);
  }
  static void OnUpdate(void* relay) {
    static_cast<Relay*>(relay)->Post(&Relay::frame_posted, &MpvPlayer::FrameReady);
  }
};

void MpvPlayer::CoreDeleter::operator()(mpv_handle* handle) const { mpv_terminate_destroy(handle); }

void MpvPlayer::RenderDeleter::operator()(mpv_render_context* render) const {
  mpv_render_context_free(render);
}

MpvPlayer::MpvPlayer(Handlers handlers)
    : handlers_(std::move(handlers)),
      receiver_(std::make_unique<QObject>()),
      relay_(std::make_unique<Relay>()) {
  // libmpv refuses to start unless numbers are formatted the C way.
  std::setlocale(LC_NUMERIC, "C");
  core_.reset(mpv_create());
  if (!core_) throw PlayerError("The media player could not be created.");
  const std::pair<const char*, const char*> options[] = {{"vo", "libmpv"},
                                                         {"ytdl", "no"},
                                                         {"hwdec", "no"},
                                                         {"input-default-bindings", "no"},
                                                         {"input-vo-keyboard", "no"},
                                                         {"osc", "no"},
                                                         {"load-scripts", "no"},
                                                         {"config", "no"},
                                                         {"keep-open", "yes"},
                                                         {"idle", "yes"},
                                                         {"load-unsafe-playlists", "no"},
                                                         {"network-timeout", "20"}};
  for (const auto& [name, value] : options) mpv_set_option_string(core_.get(), name, value);
  const char* audio_null = std::getenv("CLIPWARDEN_AUDIO_NULL");
  if ((audio_null != nullptr && std::string(audio_null) == "1") || !SoundDevicePresent())
    mpv_set_option_string(core_.get(), "ao", "null");
  // Nothing on the terminal; the log only where the user asks for it.
  mpv_set_option_string(core_.get(), "terminal", "no");
  if (const QByteArray log = qgetenv("CLIPWARDEN_PLAYER_LOG"); !log.isEmpty())
    mpv_set_option_string(core_.get(), "log-file", log.constData());
  if (const int status = mpv_initialize(core_.get()); status < 0)
    Fail("The media player could not start", status);
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
      {MPV_RENDER_PARAM_INVALID, nullptr}};
  mpv_render_context* render = nullptr;
  if (const int status = mpv_render_context_create(&render, core_.get(), params); status < 0)
    Fail("The media player cannot draw", status);
  render_.reset(render);
  // The network layer's errors tell a proxy's 407 from other failures.
  mpv_request_log_messages(core_.get(), "warn");
  relay_->receiver = receiver_.get();
  relay_->player = this;
  mpv_set_wakeup_callback(core_.get(), &Relay::OnWakeup, relay_.get());
  mpv_render_context_set_update_callback(render_.get(), &Relay::OnUpdate, relay_.get());
}

MpvPlayer::~MpvPlayer() {
  relay_->Detach();
  mpv_render_context_set_update_callback(render_.get(), nullptr, nullptr);
  mpv_set_wakeup_callback(core_.get(), nullptr, nullptr);
  render_.reset();
  core_.reset();
}

void MpvPlayer::Apply(const PlayerMovie& movie) {
  mpv_handle* core = core_.get();
  const QString quality = movie.quality.toLower();
  const bool fast = quality == "low" || quality == "autolow" || quality == "medium";
  mpv_set_property_string(core, "sw-fast", fast ? "yes" : "no");
  const QString scale = movie.scale.toLower();
  mpv_set_property_string(core, "keepaspect", scale == "exactfit" ? "no" : "yes");
  mpv_set_property_string(core, "panscan", scale == "noborder" ? "1.0" : "0.0");
  mpv_set_property_string(core, "video-unscaled", scale == "noscale" ? "yes" : "no");
  // The option's name differs between libmpv releases; one of them applies.
  const QByteArray colour = movie.background.name(QColor::HexRgb).toUtf8();
  if (mpv_set_property_string(core, "background-color", colour.constData()) < 0)
    mpv_set_property_string(core, "background", colour.constData());
}

void MpvPlayer::Stop() {
  const char* stop[] = {"stop", nullptr};
  if (const int status = mpv_command(core_.get(), stop); status < 0)
    Fail("The media player could not stop", status);
}

void MpvPlayer::SetPaused(bool paused) {
  int flag = paused ? 1 : 0;
  if (const int status = mpv_set_property(core_.get(), "pause", MPV_FORMAT_FLAG, &flag);
      status < 0) {
    Fail("The media player refused \"pause\"", status);
  }
}

std::int64_t MpvPlayer::Load(const QString& url, const QString& proxy) {
  const QByteArray proxy_bytes = proxy.toUtf8();
  if (const int status =
          mpv_set_property_string(core_.get(), "http-proxy", proxy_bytes.constData());
      status < 0) {
    Fail("The media player refused the proxy", status);
  }
  proxy_login_wanted_ = false;
  const QByteArray bytes = url.toUtf8();
  const char* load[] = {"loadfile", bytes.constData(), "replace", nullptr};
  if (const int status = mpv_command(core_.get(), load); status < 0)
    Fail("The media player could not open the video", status);
  // The replaced playlist holds just this entry; its id tells this video's
  // end from the end of the one it replaced.
  std::int64_t entry = 0;
  const bool known =
      mpv_get_property(core_.get(), "playlist/0/id", MPV_FORMAT_INT64, &entry) >= 0 && entry > 0;
  return known ? entry : kUnknownEntry;
}

std::optional<double> MpvPlayer::Position() const {
  double position = 0;
  if (mpv_get_property(core_.get(), "time-pos", MPV_FORMAT_DOUBLE, &position) < 0)
    return std::nullopt;
  return position;
}

bool MpvPlayer::Paused() const {
  int flag = 0;
  if (mpv_get_property(core_.get(), "pause", MPV_FORMAT_FLAG, &flag) < 0) return false;
  return flag != 0;
}

QImage MpvPlayer::Render(QSize size) {
  if (size.isEmpty()) return {};
  QImage image(size, QImage::Format_RGBX8888);
  int surface_size[2] = {image.width(), image.height()};
  std::size_t stride = static_cast<std::size_t>(image.bytesPerLine());
  char format[] = "rgb0";
  mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, surface_size},
                               {MPV_RENDER_PARAM_SW_FORMAT, format},
                               {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                               {MPV_RENDER_PARAM_SW_POINTER, image.bits()},
                               {MPV_RENDER_PARAM_INVALID, nullptr}};
  if (mpv_render_context_render(render_.get(), params) < 0) return {};
  return image;
}

void MpvPlayer::DrainEvents() {
  relay_->Taken(&Relay::events_posted);
  // mpv hands out its log messages only once no other event waits, so a
  // failure is reported after the messages that explain it have been read.
  std::vector<std::pair<std::int64_t, QString>> failures;
  for (;;) {
    const mpv_event* event = mpv_wait_event(core_.get(), 0);
    if (event == nullptr || event->event_id == MPV_EVENT_NONE) break;
    if (event->event_id == MPV_EVENT_LOG_MESSAGE && event->data != nullptr) {
      const auto& message = *static_cast<const mpv_event_log_message*>(event->data);
      NoteLogMessage(message.prefix, message.text);
      continue;
    }
    if (event->event_id != MPV_EVENT_END_FILE || event->data == nullptr) continue;
    const auto& end = *static_cast<const mpv_event_end_file*>(event->data);
    if (end.reason == MPV_END_FILE_REASON_ERROR)
      failures.emplace_back(end.playlist_entry_id, ErrorText(end.error));
  }
  if (!handlers_.failed) return;
  for (const auto& [entry, reason] : failures) handlers_.failed(entry, reason, proxy_login_wanted_);
}

void MpvPlayer::NoteLogMessage(const char* prefix, const char* text) {
  // FFmpeg's HTTP client reports the status it could not follow as
  // "HTTP error 407 Proxy Authentication Required".
  if (prefix == nullptr || text == nullptr) return;
  if (std::string_view(prefix).starts_with("ffmpeg") &&
      std::string_view(text).find("HTTP error 407") != std::string_view::npos) {
    proxy_login_wanted_ = true;
  }
}

void MpvPlayer::FrameReady() {
  relay_->Taken(&Relay::frame_posted);
  const std::uint64_t flags = mpv_render_context_update(render_.get());
  if ((flags & MPV_RENDER_UPDATE_FRAME) != 0 && handlers_.frame) handlers_.frame();
}

}  // namespace clipwarden::ui
