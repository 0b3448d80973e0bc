#include "ui/ShockwaveFlashObjects_TLB.h"

#include <QEvent>
#include <QPainter>
#include <QUrl>
#include <algorithm>

namespace clipwarden::ui {

TShockwaveFlash::TShockwaveFlash(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  resize(kInitialSize, kInitialSize);
}

TShockwaveFlash::~TShockwaveFlash() = default;

QSize TShockwaveFlash::sizeHint() const { return {kInitialSize, kInitialSize}; }

void TShockwaveFlash::EnsurePlayer() {
  if (player_) return;
  player_ = std::make_unique<MpvPlayer>(MpvPlayer::Handlers{
      .failed = [this](std::int64_t entry,
                       const PlayFailure& failure) { VideoFailed(entry, failure); },
      .frame = [this] { RenderFrame(false); }});
  player_->Apply(settings_);
}

void TShockwaveFlash::SetMovie(const QString& path) {
  EnsurePlayer();
  // A movie that cannot be read leaves the player reset and without a movie,
  // saying so in its area, as any other video that cannot play does.
  QString problem;
  const std::optional<PlayerMovie> settings = PlayerMovie::Read(path, problem);
  player_->Stop();
  player_->SetPaused(false);
  settings_ = settings.value_or(PlayerMovie{});
  player_->Apply(settings_);
  movie_ = path;
  movie_loaded_ = settings.has_value();
  request_.reset();
  if (relay_) relay_->Close();
  ResetPlayback({},
                problem.isEmpty() ? QString() : tr("Cannot play this video (%1).").arg(problem));
}

bool TShockwaveFlash::Menu() {
  EnsurePlayer();
  return settings_.menu;
}

void TShockwaveFlash::SetMovieVariable(const QString& name, const QString& value) {
  EnsurePlayer();
  // Without a movie there is nobody to take the variable, and that is no error.
  if (!movie_loaded_) return;
  if (name == "FLVPath") {
    LoadVideo(value);
  } else if (name == "FLVPlay") {
    player_->SetPaused(false);
  } else if (name == "FLVPause") {
    player_->SetPaused(true);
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
    player_->Stop();
    ResetPlayback({}, tr("Cannot play this video (not a web address)."));
    return;
  }
  player_->SetPaused(false);
  const QString proxy = route_ ? route_(url) : QString();
  MpvPlayer::Sender sender;
  QString load_url = url;
  QString player_proxy = proxy;
  if (request_) {
    sender.user_agent = QString::fromStdString(request_->user_agent);
    sender.referer = QString::fromStdString(request_->referer);
  }
  if (relay_) relay_->Close();
  if (request_ && PreviewRelay::HasSecrets(*request_)) {
    if (!relay_) relay_ = std::make_unique<PreviewRelay>();
    load_url = relay_->Open(parsed, *request_, proxy);
    // The player asks the relay on loopback directly; the relay takes the
    // route. Requests elsewhere (segments on other hosts, redirects) then go
    // directly too: the player has one proxy setting for all of them.
    player_proxy.clear();
    if (load_url.isEmpty()) {
      player_->Stop();
      ResetPlayback({}, tr("Cannot play this video (no loopback port for its login)."));
      return;
    }
  }
  Playback loading;
  loading.entry = player_->Load(load_url, player_proxy, sender);
  loading.video_loaded = true;
  ResetPlayback(std::move(loading), QString());
}

void TShockwaveFlash::ResetPlayback(Playback playback, const QString& status) {
  playback_ = std::move(playback);
  ShowStatus(status);
  update();
}

std::optional<double> TShockwaveFlash::PlaybackPosition() const {
  return player_ ? player_->Position() : std::nullopt;
}

bool TShockwaveFlash::Paused() const { return player_ && player_->Paused(); }

void TShockwaveFlash::ShowStatus(const QString& text) {
  if (text == status_text_) return;
  status_text_ = text;
  update();
  Q_EMIT StatusTextChanged(status_text_);
}

QString TShockwaveFlash::FailureText(const PlayFailure& failure) {
  switch (failure.kind) {
    case PlayFailure::Kind::kProxyLogin:
      // The preview holds no login of its own; the browser has the user's.
      return tr(
          "Cannot play this video here: your network's proxy asks for a login. Open the "
          "video in your browser instead.");
    case PlayFailure::Kind::kRefused:
      return tr("Cannot play this video: its server refused it (HTTP %1).").arg(failure.detail);
    case PlayFailure::Kind::kUnreachable:
      return tr("Cannot play this video: its server cannot be reached (%1).").arg(failure.detail);
    case PlayFailure::Kind::kUndecodable:
      return tr("Cannot play this video: the player cannot decode it (%1).").arg(failure.detail);
    case PlayFailure::Kind::kOther:
      break;
  }
  return tr("Cannot play this video (%1).").arg(failure.detail);
}

void TShockwaveFlash::VideoFailed(std::int64_t entry, const PlayFailure& failure) {
  if (playback_.entry == kNoEntry) return;
  if (playback_.entry != MpvPlayer::kUnknownEntry && entry != playback_.entry) return;
  // Through the relay the player sees the relay's 502; the relay knows why.
  if (relay_ && !relay_->UnreachableReason().isEmpty() &&
      failure.kind == PlayFailure::Kind::kRefused && failure.detail.startsWith("502")) {
    ShowStatus(FailureText(
        relay_->ProxyLoginWanted()
            ? PlayFailure{PlayFailure::Kind::kProxyLogin, QStringLiteral("407")}
            : PlayFailure{PlayFailure::Kind::kUnreachable, relay_->UnreachableReason()}));
    return;
  }
  ShowStatus(FailureText(failure));
}

void TShockwaveFlash::RenderFrame(bool redraw) {
  // A frame asked for before the video was stopped is not shown after it;
  // a redraw needs a picture to redraw.
  if (!player_ || (redraw ? playback_.frame.isNull() : !playback_.video_loaded)) return;
  const qreal ratio = devicePixelRatioF();
  QImage image = player_->Render((QSizeF(size()) * ratio).toSize());
  if (image.isNull()) return;
  image.setDevicePixelRatio(ratio);
  playback_.frame = std::move(image);
  update();
}

void TShockwaveFlash::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), settings_.background);
  if (!playback_.frame.isNull()) {
    painter.drawImage(QPointF(0, 0), playback_.frame);
    playback_.frame_drawn = true;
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
  if (player_ && !playback_.frame.isNull()) {
    QMetaObject::invokeMethod(
        this, [this] { RenderFrame(true); }, Qt::QueuedConnection);
  }
}

void TShockwaveFlash::PlayerPointerEvent(QEvent* /*event*/) {}

bool TShockwaveFlash::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
      PlayerPointerEvent(event);
      event->accept();
      return true;
    default:
      return QWidget::event(event);
  }
}

}  // namespace clipwarden::ui
