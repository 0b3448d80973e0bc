#include "ui/ShockwaveFlashObjects_TLB.h"

#include <mpv/client.h>
#include <mpv/render.h>

#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace clipwarden::ui {

namespace {

QString ErrorText(int code) { return QString::fromUtf8(mpv_error_string(code)); }

}  // namespace

// Carries libmpv's callbacks to the GUI thread. The callbacks run on mpv's
// threads and may race with the widget's destruction, so the target is read
// under a lock, and the relay outlives the mpv core.
struct TShockwaveFlash::CallbackRelay {
  std::mutex mutex;
  TShockwaveFlash* target = nullptr;
  bool events_posted = false;
  bool frame_posted = false;

  static void OnWakeup(void* context) {
    auto* relay = static_cast<CallbackRelay*>(context);
    std::lock_guard lock(relay->mutex);
    if (relay->target == nullptr || relay->events_posted) return;
    relay->events_posted = true;
    TShockwaveFlash* target = relay->target;
    QMetaObject::invokeMethod(
        target, [target] { target->HandleEvents(); }, Qt::QueuedConnection);
  }

  static void OnUpdate(void* context) {
    auto* relay = static_cast<CallbackRelay*>(context);
    std::lock_guard lock(relay->mutex);
    if (relay->target == nullptr || relay->frame_posted) return;
    relay->frame_posted = true;
    TShockwaveFlash* target = relay->target;
    QMetaObject::invokeMethod(
        target, [target] { target->RenderFrame(false); }, Qt::QueuedConnection);
  }

  void Clear(bool& flag) {
    std::lock_guard lock(mutex);
    flag = false;
  }
};

TShockwaveFlash::TShockwaveFlash(QWidget* parent)
    : QWidget(parent), relay_(std::make_unique<CallbackRelay>()) {
  relay_->target = this;
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  resize(kInitialSize, kInitialSize);
}

TShockwaveFlash::~TShockwaveFlash() {
  {
    std::lock_guard lock(relay_->mutex);
    relay_->target = nullptr;
  }
  if (render_ != nullptr) mpv_render_context_set_update_callback(render_, nullptr, nullptr);
  if (mpv_ != nullptr) mpv_set_wakeup_callback(mpv_, nullptr, nullptr);
  if (render_ != nullptr) mpv_render_context_free(render_);
  if (mpv_ != nullptr) mpv_terminate_destroy(mpv_);
}

QSize TShockwaveFlash::sizeHint() const { return {kInitialSize, kInitialSize}; }

void TShockwaveFlash::EnsurePlayer() {
  if (mpv_ != nullptr) return;
  // libmpv refuses to start unless numbers are formatted the C way.
  std::setlocale(LC_NUMERIC, "C");
  mpv_handle* handle = mpv_create();
  if (handle == nullptr) throw PlayerError("The media player could not be created.");
  const char* audio_null = std::getenv("CLIPWARDEN_AUDIO_NULL");
  const bool silent = audio_null != nullptr && std::string(audio_null) == "1";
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
  for (const auto& [name, value] : options) mpv_set_option_string(handle, name, value);
  if (silent) mpv_set_option_string(handle, "ao", "null");
  if (const int status = mpv_initialize(handle); status < 0) {
    mpv_terminate_destroy(handle);
    throw PlayerError(("The media player could not start: " + ErrorText(status)).toStdString());
  }
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
      {MPV_RENDER_PARAM_INVALID, nullptr}};
  mpv_render_context* render = nullptr;
  if (const int status = mpv_render_context_create(&render, handle, params); status < 0) {
    mpv_terminate_destroy(handle);
    throw PlayerError(("The media player cannot draw: " + ErrorText(status)).toStdString());
  }
  mpv_ = handle;
  render_ = render;
  mpv_set_wakeup_callback(mpv_, &CallbackRelay::OnWakeup, relay_.get());
  mpv_render_context_set_update_callback(render_, &CallbackRelay::OnUpdate, relay_.get());
  ApplySettings();
}

void TShockwaveFlash::ApplySettings() {
  const QString quality = settings_.quality.toLower();
  const bool fast = quality == "low" || quality == "autolow" || quality == "medium";
  mpv_set_property_string(mpv_, "sw-fast", fast ? "yes" : "no");
  const QString scale = settings_.scale.toLower();
  mpv_set_property_string(mpv_, "keepaspect", scale == "exactfit" ? "no" : "yes");
  mpv_set_property_string(mpv_, "panscan", scale == "noborder" ? "1.0" : "0.0");
  mpv_set_property_string(mpv_, "video-unscaled", scale == "noscale" ? "yes" : "no");
  // The option's name differs between libmpv releases; one of them applies.
  const QByteArray colour = settings_.background.name(QColor::HexRgb).toUtf8();
  if (mpv_set_property_string(mpv_, "background-color", colour.constData()) < 0) {
    mpv_set_property_string(mpv_, "background", colour.constData());
  }
}

void TShockwaveFlash::SetMovie(const QString& path) {
  EnsurePlayer();
  // A movie that cannot be read leaves the player reset and without a movie,
  // saying so in its area, as any other video that cannot play does.
  QString problem;
  const std::optional<PlayerMovie> settings = PlayerMovie::Read(path, problem);
  const char* stop[] = {"stop", nullptr};
  if (const int status = mpv_command(mpv_, stop); status < 0) {
    throw PlayerError(("The media player could not stop: " + ErrorText(status)).toStdString());
  }
  SetFlag("pause", false);
  settings_ = settings.value_or(PlayerMovie{});
  ApplySettings();
  movie_ = path;
  movie_loaded_ = settings.has_value();
  variables_.clear();
  expected_entry_ = kNoEntry;
  video_loaded_ = false;
  has_video_frame_ = false;
  frame_drawn_ = false;
  frame_ = QImage();
  ShowStatus(problem.isEmpty() ? QString() : tr("Cannot play this video (%1).").arg(problem));
  update();
}

bool TShockwaveFlash::Menu() {
  EnsurePlayer();
  return settings_.menu;
}

void TShockwaveFlash::SetMovieVariable(const QString& name, const QString& value) {
  EnsurePlayer();
  // Without a movie there is nobody to take the variable, and that is no error.
  if (!movie_loaded_) return;
  variables_[name] = value;
  if (name == "FLVPath") {
    LoadVideo(value);
  } else if (name == "FLVPlay") {
    SetFlag("pause", false);
  } else if (name == "FLVPause") {
    SetFlag("pause", true);
  }
}

void TShockwaveFlash::LoadVideo(const QString& url_text) {
  QString url = url_text;
  while (url.endsWith('\r') || url.endsWith('\n')) url.chop(1);
  const QUrl parsed(url, QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  const bool contains_control =
      std::any_of(url.cbegin(), url.cend(), [](QChar c) { return c.unicode() < 0x20; });
  if (!parsed.isValid() || (scheme != "http" && scheme != "https") || contains_control) {
    const char* stop[] = {"stop", nullptr};
    mpv_command(mpv_, stop);
    expected_entry_ = kNoEntry;
    video_loaded_ = false;
    has_video_frame_ = false;
    frame_ = QImage();
    ShowStatus(tr("Cannot play this video (not a web address)."));
    return;
  }
  SetFlag("pause", false);
  const QByteArray bytes = url.toUtf8();
  const char* load[] = {"loadfile", bytes.constData(), "replace", nullptr};
  if (const int status = mpv_command(mpv_, load); status < 0) {
    throw PlayerError(
        ("The media player could not open the video: " + ErrorText(status)).toStdString());
  }
  // The replaced playlist holds just this entry; its id tells this video's
  // end from the end of the one it replaced.
  std::int64_t entry = 0;
  const bool known =
      mpv_get_property(mpv_, "playlist/0/id", MPV_FORMAT_INT64, &entry) >= 0 && entry > 0;
  expected_entry_ = known ? entry : kAnyEntry;
  video_loaded_ = true;
  has_video_frame_ = false;
  frame_drawn_ = false;
  frame_ = QImage();
  ShowStatus(QString());
  update();
}

void TShockwaveFlash::SetFlag(const char* name, bool on) {
  int flag = on ? 1 : 0;
  if (const int status = mpv_set_property(mpv_, name, MPV_FORMAT_FLAG, &flag); status < 0) {
    throw PlayerError(
        ("The media player refused \"" + QString::fromUtf8(name) + "\": " + ErrorText(status))
            .toStdString());
  }
}

std::optional<double> TShockwaveFlash::PlaybackPosition() const {
  double position = 0;
  if (mpv_ == nullptr || mpv_get_property(mpv_, "time-pos", MPV_FORMAT_DOUBLE, &position) < 0)
    return std::nullopt;
  return position;
}

bool TShockwaveFlash::Paused() const {
  int flag = 0;
  if (mpv_ == nullptr || mpv_get_property(mpv_, "pause", MPV_FORMAT_FLAG, &flag) < 0) return false;
  return flag != 0;
}

void TShockwaveFlash::ShowStatus(const QString& text) {
  if (text == status_text_) return;
  status_text_ = text;
  update();
  Q_EMIT StatusTextChanged(status_text_);
}

void TShockwaveFlash::HandleEvents() {
  relay_->Clear(relay_->events_posted);
  if (mpv_ == nullptr) return;
  for (;;) {
    const mpv_event* event = mpv_wait_event(mpv_, 0);
    if (event == nullptr || event->event_id == MPV_EVENT_NONE) return;
    HandleEvent(*event);
  }
}

void TShockwaveFlash::HandleEvent(const mpv_event& event) {
  if (event.event_id != MPV_EVENT_END_FILE || event.data == nullptr) return;
  const auto& end = *static_cast<const mpv_event_end_file*>(event.data);
  if (end.reason != MPV_END_FILE_REASON_ERROR) return;
  if (expected_entry_ == kNoEntry) return;
  if (expected_entry_ != kAnyEntry && end.playlist_entry_id != expected_entry_) return;
  ShowStatus(tr("Cannot play this video (%1).").arg(ErrorText(end.error)));
}

void TShockwaveFlash::RenderFrame(bool redraw) {
  if (render_ == nullptr) return;
  if (!redraw) {
    relay_->Clear(relay_->frame_posted);
    const std::uint64_t flags = mpv_render_context_update(render_);
    // A frame asked for before the video was stopped is not shown after it.
    if ((flags & MPV_RENDER_UPDATE_FRAME) == 0 || !video_loaded_) return;
  } else if (!has_video_frame_) {
    return;
  }
  const qreal ratio = devicePixelRatioF();
  const QSize target = (QSizeF(size()) * ratio).toSize();
  if (target.isEmpty()) return;
  QImage image(target, QImage::Format_RGBX8888);
  int surface_size[2] = {image.width(), image.height()};
  std::size_t stride = static_cast<std::size_t>(image.bytesPerLine());
  char format[] = "rgb0";
  mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, surface_size},
                               {MPV_RENDER_PARAM_SW_FORMAT, format},
                               {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                               {MPV_RENDER_PARAM_SW_POINTER, image.bits()},
                               {MPV_RENDER_PARAM_INVALID, nullptr}};
  if (mpv_render_context_render(render_, params) < 0) return;
  image.setDevicePixelRatio(ratio);
  frame_ = std::move(image);
  has_video_frame_ = true;
  update();
}

void TShockwaveFlash::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), settings_.background);
  if (has_video_frame_ && !frame_.isNull()) {
    painter.drawImage(QPointF(0, 0), frame_);
    frame_drawn_ = true;
    Q_EMIT FramePainted();
  }
  if (!status_text_.isEmpty()) {
    painter.setPen(QColor(220, 220, 220));
    painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                     status_text_);
  }
}

void TShockwaveFlash::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Redraw the current picture at the new size; mpv keeps its last frame.
  if (render_ != nullptr && has_video_frame_) {
    QMetaObject::invokeMethod(
        this, [this] { RenderFrame(true); }, Qt::QueuedConnection);
  }
}

void TShockwaveFlash::PlayerPointerEvent(QEvent* /*event*/) {}

void TShockwaveFlash::mousePressEvent(QMouseEvent* event) {
  PlayerPointerEvent(event);
  event->accept();
}

void TShockwaveFlash::mouseReleaseEvent(QMouseEvent* event) {
  PlayerPointerEvent(event);
  event->accept();
}

void TShockwaveFlash::mouseDoubleClickEvent(QMouseEvent* event) {
  PlayerPointerEvent(event);
  event->accept();
}

void TShockwaveFlash::mouseMoveEvent(QMouseEvent* event) {
  PlayerPointerEvent(event);
  event->accept();
}

void TShockwaveFlash::wheelEvent(QWheelEvent* event) {
  PlayerPointerEvent(event);
  event->accept();
}

}  // namespace clipwarden::ui
