#include "app/MediaSaveFlow.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <algorithm>
#include <utility>

#include "app/ProxyLoginDialog.h"
#include "app/SaveProgressPanel.h"
#include "app/VariantPicker.h"
#include "app/VideoActions.h"
#include "save/SaveName.h"
#include "ui/DialogSupport.h"

namespace clipwarden::app {
namespace {

constexpr char kSameFileText[] =
    "This file is already being saved. Choose another name, or cancel that save first.";

std::string Address(const capture::CatalogueEntry& entry) {
  return WithoutLineEnd(entry.url_text).toStdString();
}

// A playlist is joined into one file; anything else is saved as it is.
save::MediaForm FormOf(const capture::CatalogueEntry& entry) {
  return entry.kind == capture::MediaKind::kPlaylist ? save::MediaForm::kPlaylist
                                                     : save::MediaForm::kSingleFile;
}

QString ProxyAddress(const save::SaveRoute& route) {
  const QString host = QString::fromStdString(route.Host());
  return (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) +
         QLatin1Char(':') + QString::number(route.Port());
}

}  // namespace

MediaSaveFlow::MediaSaveFlow(QWidget& window, SaveProgressPanel& panel, RouteFor route_for,
                             int connections)
    : window_(window),
      panel_(panel),
      route_for_(std::move(route_for)),
      receiver_(std::make_unique<QObject>()),
      queue_(save::SaveQueue::Setup{
          kSavesAtOnce, save::SaveQueue::ThreadLife::kWhileSaving,
          [this](const std::string& url) { return RouteWithLogin(url); },
          [this, receiver = receiver_.get()](const save::SaveJob& job,
                                             const save::SaveProgress& progress) {
            QMetaObject::invokeMethod(
                receiver,
                [this, destination = job.destination, progress] {
                  Progressed(destination, progress);
                },
                Qt::QueuedConnection);
          },
          [this, receiver = receiver_.get()](const save::SaveJob& job,
                                             const save::SaveOutcome& outcome) {
            QMetaObject::invokeMethod(
                receiver,
                [this, destination = job.destination, outcome] { Finished(destination, outcome); },
                Qt::QueuedConnection);
          },
          connections}) {}

MediaSaveFlow::~MediaSaveFlow() {
  *alive_ = false;
  alive_.reset();
  queue_.Stop();
  for (Item& item : items_) {
    item.row->SetOnCancel({});
    item.row->SetOnClear({});
  }
  std::fill(login_password_.begin(), login_password_.end(), '\0');
}

save::SaveRoute MediaSaveFlow::RouteWithLogin(const std::string& url) const {
  save::SaveRoute route = route_for_(url);
  if (route.IsDirect() || login_generation_ == 0) return route;
  return save::SaveRoute::Proxy(route.Host(), route.Port(), login_user_, login_password_);
}

bool MediaSaveFlow::Saving() const { return Unfinished() > 0; }

int MediaSaveFlow::Unfinished() const {
  return static_cast<int>(
      std::count_if(items_.begin(), items_.end(), [](const Item& item) { return !item.ended; }));
}

MediaSaveFlow::Item* MediaSaveFlow::Find(const std::filesystem::path& destination) {
  for (Item& item : items_) {
    if (!item.ended && item.destination == destination) return &item;
  }
  return nullptr;
}

QString MediaSaveFlow::SuggestedPath(const capture::CatalogueEntry& entry) {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
  const std::string name = save::SuggestedFileName(Address(entry), entry.media_type, FormOf(entry));
  return QDir(folder).filePath(QString::fromStdString(name));
}

void MediaSaveFlow::Save(const capture::CatalogueEntry& entry) {
  save::Quality quality;
  if (entry.kind == capture::MediaKind::kPlaylist) {
    const std::optional<save::Quality> asked =
        AskQuality(window_, Address(entry), RouteWithLogin(Address(entry)), entry.request);
    if (!asked) return;
    quality = *asked;
  }
  QFileDialog dialog(&window_, QStringLiteral("Save video as"));
  dialog.setObjectName(QStringLiteral("SaveVideoDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.selectFile(SuggestedPath(entry));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SaveTo(entry, dialog.selectedFiles().constFirst().toStdString(), std::move(quality));
}

void MediaSaveFlow::SaveTo(const capture::CatalogueEntry& entry,
                           const std::filesystem::path& destination, save::Quality quality) {
  if (Find(destination) != nullptr) {
    ui::ShowMessage(&window_, QMessageBox::Information, QString::fromLatin1(ui::kAppTitle),
                    QString::fromLatin1(kSameFileText));
    return;
  }
  Item& item = items_.emplace_back();
  item.url = Address(entry);
  item.destination = destination;
  item.request = entry.request;
  item.quality = std::move(quality);
  item.row = panel_.AddRow(QString::fromStdString(destination.filename().string()));
  SaveRow* row = item.row;
  row->SetOnCancel([this, destination] {
    if (Item* found = Find(destination)) CancelItem(*found);
  });
  row->SetOnClear([this, row] { Clear(row); });
  Queue(item);
}

void MediaSaveFlow::Queue(Item& item) {
  item.awaiting_login = false;
  item.login_used = login_generation_;
  // Last in the queue's order, as it is in the queue.
  const auto at = std::find_if(items_.begin(), items_.end(),
                               [&item](const Item& other) { return &other == &item; });
  items_.splice(items_.end(), items_, at);
  item.row->Waiting();
  queue_.Add(save::SaveJob{item.url, item.destination, item.request, item.quality});
  ShowRunning();
}

void MediaSaveFlow::ShowRunning() {
  int running = 0;
  for (Item& item : items_) {
    if (item.ended || item.awaiting_login) continue;
    if (running++ >= kSavesAtOnce) break;
    if (item.row->GetState() == SaveRow::State::kWaiting) item.row->Begin();
  }
}

void MediaSaveFlow::CancelItem(Item& item) {
  item.cancel_requested = true;
  item.row->CancelBtn()->setEnabled(false);
  if (item.awaiting_login) {
    Finished(item.destination, save::SaveOutcome::Cancelled());
    return;
  }
  queue_.Cancel(item.destination);
}

void MediaSaveFlow::Cancel() {
  for (Item& item : items_) {
    if (!item.ended) item.cancel_requested = true;
  }
  queue_.CancelAll();
  for (Item& item : items_) {
    if (!item.ended && item.awaiting_login) {
      item.ended = true;
      panel_.RemoveRow(item.row);
      item.row = nullptr;
    }
  }
  items_.remove_if([](const Item& item) { return item.row == nullptr; });
}

void MediaSaveFlow::Clear(SaveRow* row) {
  const auto at = std::find_if(items_.begin(), items_.end(),
                               [row](const Item& item) { return item.row == row; });
  if (at == items_.end() || !at->ended) return;
  items_.erase(at);
  panel_.RemoveRow(row);
}

bool MediaSaveFlow::ConfirmQuit() {
  if (!Saving()) return true;
  QMessageBox box(QMessageBox::Question, QString::fromLatin1(ui::kAppTitle),
                  Unfinished() == 1
                      ? QStringLiteral("A video is still being saved. If you quit now, the save "
                                       "is cancelled and no part of the file is kept.")
                      : QStringLiteral("%1 videos are still being saved. If you quit now, the "
                                       "saves are cancelled and no part of their files is kept.")
                            .arg(Unfinished()),
                  QMessageBox::NoButton, &window_);
  box.setObjectName(QStringLiteral("QuitWhileSavingBox"));
  QPushButton* quit =
      box.addButton(QStringLiteral("Cancel the saves and quit"), QMessageBox::DestructiveRole);
  QPushButton* keep =
      box.addButton(QStringLiteral("Keep the window open"), QMessageBox::RejectRole);
  box.setDefaultButton(keep);
  box.setEscapeButton(keep);
  box.exec();
  return box.clickedButton() == quit;
}

void MediaSaveFlow::Progressed(const std::filesystem::path& destination,
                               const save::SaveProgress& progress) {
  Item* item = Find(destination);
  if (item == nullptr || item->cancel_requested || item->awaiting_login) return;
  // Its save runs, whatever the rows thought.
  if (item->row->GetState() == SaveRow::State::kWaiting) item->row->Begin();
  item->row->Report(progress);
}

void MediaSaveFlow::Finished(const std::filesystem::path& destination,
                             const save::SaveOutcome& outcome) {
  queue_.JoinEnded();
  Item* item = Find(destination);
  if (item == nullptr) return;
  using Kind = save::SaveOutcome::Kind;
  if (outcome.GetKind() == Kind::kProxyLogin && !item->cancel_requested) {
    NeedsLogin(*item);
  } else if (outcome.Ok()) {
    item->ended = true;
    item->row->Saved();
  } else if (outcome.GetKind() == Kind::kCancelled || item->cancel_requested) {
    item->ended = true;
    SaveRow* row = item->row;
    items_.remove_if([row](const Item& other) { return other.row == row; });
    panel_.RemoveRow(row);
  } else {
    Fail(*item, QString::fromStdString(outcome.Sentence()));
  }
  ShowRunning();
}

void MediaSaveFlow::NeedsLogin(Item& item) {
  item.awaiting_login = true;
  item.row->Waiting();
  // A login came since this save was queued: it is tried first.
  if (item.login_used != login_generation_) {
    Queue(item);
    return;
  }
  if (asking_login_) return;  // queued again with the answer
  if (item.login_asks >= kLoginAsks) {
    Fail(item, QString::fromStdString(save::SaveOutcome::ProxyLoginNeeded().Sentence()));
    return;
  }
  AskForLogin(route_for_(item.url), item.login_used != 0);
}

void MediaSaveFlow::AskForLogin(const save::SaveRoute& route, bool again) {
  asking_login_ = true;
  const std::weak_ptr<bool> alive = alive_;
  // On the heap, with the window as its parent: a window destroyed while it
  // asks takes the dialog with it.
  auto* dialog = new ProxyLoginDialog(&window_, ProxyAddress(route), again);
  const QPointer<ProxyLoginDialog> guard(dialog);
  const bool accepted = dialog->exec() == QDialog::Accepted;
  if (alive.expired()) return;  // the window went while it asked
  std::string user;
  std::string password;
  if (guard) {
    guard->TakeLogin(user, password);
    delete guard.data();
  }
  asking_login_ = false;
  if (accepted && !user.empty()) {
    login_user_ = std::move(user);
    std::fill(login_password_.begin(), login_password_.end(), '\0');
    login_password_ = std::move(password);
    ++login_generation_;
  }
  std::fill(password.begin(), password.end(), '\0');
  AnswerSavesAwaitingLogin(accepted && login_generation_ != 0);
}

void MediaSaveFlow::AnswerSavesAwaitingLogin(bool retry) {
  std::vector<Item*> waiting;
  for (Item& item : items_) {
    if (!item.ended && item.awaiting_login) waiting.push_back(&item);
  }
  const QString sentence = QString::fromStdString(save::SaveOutcome::ProxyLoginNeeded().Sentence());
  for (Item* item : waiting) {
    if (retry && item->login_used != login_generation_) {
      ++item->login_asks;
      Queue(*item);
    } else {
      item->ended = true;
      item->awaiting_login = false;
      item->row->Failed(sentence);
    }
  }
  // One box for the saves given up together.
  if (!retry && !waiting.empty()) {
    failures_to_show_.push_back(sentence);
    ShowFailures();
  }
}

void MediaSaveFlow::Fail(Item& item, const QString& sentence) {
  item.ended = true;
  item.awaiting_login = false;
  item.row->Failed(sentence);
  failures_to_show_.push_back(sentence);
  ShowFailures();
}

void MediaSaveFlow::ShowFailures() {
  if (showing_failure_) return;  // the open box's loop shows the rest
  showing_failure_ = true;
  const std::weak_ptr<bool> alive = alive_;
  while (!failures_to_show_.empty()) {
    const QString sentence = failures_to_show_.front();
    failures_to_show_.pop_front();
    ui::ShowMessage(&window_, QMessageBox::Warning, QString::fromLatin1(ui::kAppTitle), sentence);
    if (alive.expired()) return;
  }
  showing_failure_ = false;
}

}  // namespace clipwarden::app
