#include "app/MediaSaveFlow.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QStandardPaths>
#include <utility>

#include "app/SaveProgressPanel.h"
#include "app/VideoActions.h"
#include "save/SaveName.h"
#include "ui/DialogSupport.h"

namespace clipwarden::app {
namespace {

constexpr char kBusyText[] =
    "A video is being saved. Wait until it is done, or cancel it, before saving another.";

std::string Address(const capture::CatalogueEntry& entry) {
  return WithoutLineEnd(entry.url_text).toStdString();
}

// A playlist is joined into one file; anything else is saved as it is.
save::MediaForm FormOf(const capture::CatalogueEntry& entry) {
  return entry.kind == capture::MediaKind::kPlaylist ? save::MediaForm::kPlaylist
                                                     : save::MediaForm::kSingleFile;
}

}  // namespace

MediaSaveFlow::MediaSaveFlow(QWidget& window, SaveProgressPanel& panel, RouteFor route_for,
                             int connections)
    : window_(window),
      panel_(panel),
      receiver_(std::make_unique<QObject>()),
      queue_(save::SaveQueue::Setup{
          1, save::SaveQueue::ThreadLife::kWhileSaving, std::move(route_for),
          [this, receiver = receiver_.get()](const save::SaveJob&,
                                             const save::SaveProgress& progress) {
            QMetaObject::invokeMethod(
                receiver, [this, progress] { Progressed(progress); }, Qt::QueuedConnection);
          },
          [this, receiver = receiver_.get()](const save::SaveJob&,
                                             const save::SaveOutcome& outcome) {
            QMetaObject::invokeMethod(
                receiver, [this, outcome] { Finished(outcome); }, Qt::QueuedConnection);
          },
          connections}) {
  panel_.SetOnCancel([this] { Cancel(); });
}

MediaSaveFlow::~MediaSaveFlow() {
  queue_.Stop();
  panel_.SetOnCancel({});
}

void MediaSaveFlow::Cancel() {
  cancel_requested_ = true;
  queue_.CancelAll();
}

QString MediaSaveFlow::SuggestedPath(const capture::CatalogueEntry& entry) {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
  const std::string name = save::SuggestedFileName(Address(entry), entry.media_type, FormOf(entry));
  return QDir(folder).filePath(QString::fromStdString(name));
}

void MediaSaveFlow::Save(const capture::CatalogueEntry& entry) {
  if (Saving()) {
    ui::ShowMessage(&window_, QMessageBox::Information, QString::fromLatin1(ui::kAppTitle),
                    QString::fromLatin1(kBusyText));
    return;
  }
  QFileDialog dialog(&window_, QStringLiteral("Save video as"));
  dialog.setObjectName(QStringLiteral("SaveVideoDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.selectFile(SuggestedPath(entry));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SaveTo(entry, dialog.selectedFiles().constFirst().toStdString());
}

void MediaSaveFlow::SaveTo(const capture::CatalogueEntry& entry,
                           const std::filesystem::path& destination) {
  if (Saving()) return;
  saving_ = true;
  cancel_requested_ = false;
  panel_.Begin(QString::fromStdString(destination.filename().string()));
  queue_.Add(save::SaveJob{Address(entry), destination, entry.request});
}

void MediaSaveFlow::Progressed(const save::SaveProgress& progress) {
  if (!cancel_requested_) panel_.Report(progress);
}

void MediaSaveFlow::Finished(const save::SaveOutcome& outcome) {
  queue_.JoinEnded();
  saving_ = false;
  if (outcome.Ok()) {
    panel_.Saved();
    return;
  }
  panel_.Ended();
  if (outcome.GetKind() == save::SaveOutcome::Kind::kCancelled) return;
  ui::ShowMessage(&window_, QMessageBox::Warning, QString::fromLatin1(ui::kAppTitle),
                  QString::fromStdString(outcome.Sentence()));
}

}  // namespace clipwarden::app
