#include "ui/FlashPreview.h"

#include <QCoreApplication>

#include "ui/ShockwaveFlashObjects_TLB.h"

namespace clipwarden::ui {

namespace {

const QString kCommandValue = QStringLiteral("any_value_here");

}  // namespace

QString FlashPreview::MoviePath() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/pvFLVPlayer.dat");
}

void FlashPreview::SelectItem(const std::string& url_text,
                              std::shared_ptr<const base::RequestHeaders> request) {
  player_.SetMovie(MoviePath());
  player_.SetVideoRequest(std::move(request));
  player_.SetMovieVariable(QStringLiteral("FLVPath"), QString::fromLocal8Bit(url_text));
  preview_playing_ = true;
}

void FlashPreview::PlayerClick() {
  if (preview_playing_) {
    player_.SetMovieVariable(QStringLiteral("FLVPause"), kCommandValue);
    preview_playing_ = false;
  } else {
    player_.SetMovieVariable(QStringLiteral("FLVPlay"), kCommandValue);
    preview_playing_ = true;
  }
}

}  // namespace clipwarden::ui
