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

// The text after `marker` in `text`, without its line end; empty when
// `marker` is not there.
QString TextAfter(std::string_view text, std::string_view marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + marker.size());
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  return QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size())).trimmed();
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
  if (char* agent = mpv_get_property_string(core_.get(), "user-agent"); agent != nullptr) {
    default_user_agent_ = agent;
    mpv_free(agent);
  }
  // The network layer's errors tell a proxy's 407, a server's refusal and
  // an unreachable host from other failures.
  mpv_request_log_messages(core_.get(), "warn");
  // A stream whose every request failed ends here, kept open on nothing.
  mpv_observe_property(core_.get(), 0, "eof-reached", MPV_FORMAT_FLAG);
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

std::int64_t MpvPlayer::Load(const QString& url, const QString& proxy, const Sender& sender) {
  const QByteArray proxy_bytes = proxy.toUtf8();
  if (const int status =
          mpv_set_property_string(core_.get(), "http-proxy", proxy_bytes.constData());
      status < 0) {
    Fail("The media player refused the proxy", status);
  }
  const QByteArray agent =
      sender.user_agent.isEmpty() ? default_user_agent_ : sender.user_agent.toUtf8();
  const QByteArray referer = sender.referer.toUtf8();
  if (const int status = mpv_set_property_string(core_.get(), "user-agent", agent.constData());
      status < 0) {
    Fail("The media player refused the user agent", status);
  }
  if (const int status = mpv_set_property_string(core_.get(), "referrer", referer.constData());
      status < 0) {
    Fail("The media player refused the referrer", status);
  }
  notes_ = LoadNotes{};
  const QByteArray bytes = url.toUtf8();
  const char* load[] = {"loadfile", bytes.constData(), "replace", nullptr};
  if (const int status = mpv_command(core_.get(), load); status < 0)
    Fail("The media player could not open the video", status);
  // The replaced playlist holds just this entry; its id tells this video's
  // end from the end of the one it replaced.
  std::int64_t entry = 0;
  const bool known =
      mpv_get_property(core_.get(), "playlist/0/id", MPV_FORMAT_INT64, &entry) >= 0 && entry > 0;
  notes_.entry = known ? entry : kUnknownEntry;
  return notes_.entry;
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
  std::vector<std::pair<std::int64_t, int>> failures;
  bool end_reached = false;
  for (;;) {
    const mpv_event* event = mpv_wait_event(core_.get(), 0);
    if (event == nullptr || event->event_id == MPV_EVENT_NONE) break;
    if (event->event_id == MPV_EVENT_LOG_MESSAGE && event->data != nullptr) {
      const auto& message = *static_cast<const mpv_event_log_message*>(event->data);
      NoteLogMessage(message.prefix, message.text);
      continue;
    }
    if (event->event_id == MPV_EVENT_PROPERTY_CHANGE && event->data != nullptr) {
      const auto& change = *static_cast<const mpv_event_property*>(event->data);
      if (change.format == MPV_FORMAT_FLAG && change.data != nullptr &&
          *static_cast<const int*>(change.data) != 0) {
        end_reached = true;
      }
      continue;
    }
    if (event->event_id != MPV_EVENT_END_FILE || event->data == nullptr) continue;
    const auto& end = *static_cast<const mpv_event_end_file*>(event->data);
    if (end.reason == MPV_END_FILE_REASON_REDIRECT && end.playlist_entry_id == notes_.entry &&
        end.playlist_insert_num_entries > 0) {
      // A playlist that FFmpeg could not open is read by mpv itself, each
      // of its lines becoming an entry of its own: they are still this video.
      notes_.first_inserted = end.playlist_insert_id;
      notes_.last_inserted = end.playlist_insert_id + end.playlist_insert_num_entries - 1;
    }
    if (end.reason == MPV_END_FILE_REASON_ERROR) {
      const bool inserted = notes_.first_inserted > 0 &&
                            end.playlist_entry_id >= notes_.first_inserted &&
                            end.playlist_entry_id <= notes_.last_inserted;
      failures.emplace_back(inserted ? notes_.entry : end.playlist_entry_id, end.error);
    }
  }
  if (!handlers_.failed) return;
  for (const auto& [entry, error] : failures) {
    if (entry == notes_.entry) notes_.reported = true;
    handlers_.failed(entry, FailureOf(error));
  }
  // The end without a picture counts only when a request of this video
  // failed: a sound-only clip also ends without one.
  const bool request_failed =
      notes_.proxy_login || !notes_.http_status.isEmpty() || !notes_.network_error.isEmpty();
  if (end_reached && !notes_.reported && request_failed && !PictureShown()) {
    notes_.reported = true;
    handlers_.failed(notes_.entry, FailureOf(0));
  }
}

bool MpvPlayer::PictureShown() const {
  // The video output is set up by the first decoded picture.
  int flag = 0;
  return mpv_get_property(core_.get(), "vo-configured", MPV_FORMAT_FLAG, &flag) >= 0 && flag != 0;
}

PlayFailure MpvPlayer::FailureOf(int mpv_error) const {
  using Kind = PlayFailure::Kind;
  if (notes_.proxy_login) return {Kind::kProxyLogin, QStringLiteral("407")};
  if (!notes_.http_status.isEmpty()) return {Kind::kRefused, notes_.http_status};
  if (!notes_.network_error.isEmpty()) return {Kind::kUnreachable, notes_.network_error};
  if (mpv_error == MPV_ERROR_UNKNOWN_FORMAT || mpv_error == MPV_ERROR_NOTHING_TO_PLAY)
    return {Kind::kUndecodable, ErrorText(mpv_error)};
  return {Kind::kOther, mpv_error < 0 ? ErrorText(mpv_error) : QStringLiteral("no picture")};
}

void MpvPlayer::NoteLogMessage(const char* prefix, const char* text) {
  // FFmpeg's HTTP client reports a status it cannot follow as "HTTP error
  // 404 Not Found", and its TCP client a connection it cannot make as
  // "Connection to tcp://host:port failed: Connection refused"; a name
  // that does not resolve as "Failed to resolve hostname NAME: ...".
  if (prefix == nullptr || text == nullptr) return;
  if (!std::string_view(prefix).starts_with("ffmpeg")) return;
  const std::string_view line(text);
  if (const QString status = TextAfter(line, "HTTP error "); !status.isEmpty()) {
    if (status.startsWith(QStringLiteral("407"))) notes_.proxy_login = true;
    if (notes_.http_status.isEmpty()) notes_.http_status = status;
    return;
  }
  if (!notes_.network_error.isEmpty()) return;
  // mpv puts the FFmpeg component's name first ("tcp: Connection to ...").
  if (line.find("Connection to ") != std::string_view::npos) {
    notes_.network_error = TextAfter(line, " failed: ");
  } else if (line.find("Failed to resolve hostname") != std::string_view::npos) {
    notes_.network_error = QStringLiteral("the server's name is unknown");
  }
}

void MpvPlayer::FrameReady() {
  relay_->Taken(&Relay::frame_posted);
  const std::uint64_t flags = mpv_render_context_update(render_.get());
  if ((flags & MPV_RENDER_UPDATE_FRAME) != 0 && handlers_.frame) handlers_.frame();
}

}  // namespace clipwarden::ui
