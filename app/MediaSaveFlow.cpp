#include "app/MediaSaveFlow.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QStandardPaths>
#include <utility>

#include "app/SaveProgressPanel.h"
#include "app/VideoActions.h"
#include "save/MediaSaver.h"
#include "save/SaveName.h"
#include "ui/DialogSupport.h"

namespace clipwarden::app {
namespace {

constexpr char kBusyText[] =
    "A video is being saved. Wait until it is done, or cancel it, before saving another.";

std::string Address(const capture::CatalogueEntry& entry) {
  return WithoutLineEnd(entry.url_text).toStdString();
}

}  // namespace

MediaSaveFlow::MediaSaveFlow(QWidget& window, SaveProgressPanel& panel, RouteFor route_for)
    : window_(window),
      panel_(panel),
      route_for_(std::move(route_for)),
      receiver_(std::make_unique<QObject>()) {
  panel_.SetOnCancel([this] { Cancel(); });
}

MediaSaveFlow::~MediaSaveFlow() {
  cancel_ = true;
  JoinThread();
  panel_.SetOnCancel({});
}

QString MediaSaveFlow::SuggestedPath(const capture::CatalogueEntry& entry) {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
  const std::string name = save::SuggestedFileName(Address(entry), entry.media_type);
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
  cancel_ = false;
  panel_.Begin(QString::fromStdString(destination.filename().string()));
  const std::string url = Address(entry);
  QObject* receiver = receiver_.get();
  thread_ =
      std::thread([this, receiver, url, destination, saver = save::MediaSaver(route_for_(url))] {
        const save::SaveOutcome outcome = saver.Save(
            url, destination,
            [this, receiver](const save::SaveProgress& progress) {
              QMetaObject::invokeMethod(
                  receiver, [this, progress] { Progressed(progress); }, Qt::QueuedConnection);
            },
            cancel_);
        QMetaObject::invokeMethod(
            receiver, [this, outcome] { Finished(outcome); }, Qt::QueuedConnection);
      });
}

void MediaSaveFlow::Progressed(const save::SaveProgress& progress) {
  if (!cancel_) panel_.Report(progress);
}

void MediaSaveFlow::Finished(const save::SaveOutcome& outcome) {
  JoinThread();
  if (outcome.Ok()) {
    panel_.Saved();
    return;
  }
  panel_.Ended();
  if (outcome.GetKind() == save::SaveOutcome::Kind::kCancelled) return;
  ui::ShowMessage(&window_, QMessageBox::Warning, QString::fromLatin1(ui::kAppTitle),
                  QString::fromStdString(outcome.Sentence()));
}

void MediaSaveFlow::JoinThread() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace clipwarden::app
