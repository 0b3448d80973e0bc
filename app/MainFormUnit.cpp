#include "app/MainFormUnit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>

#include "app/ErrorReport.h"
#include "app/MediaSaveFlow.h"
#include "app/ProxyHintPanel.h"
#include "app/SaveProgressPanel.h"
#include "app/SettingsFlow.h"
#include "app/StateImage.h"
#include "app/VideoActions.h"
#include "system/BrowserLauncher.h"
#include "system/SessionDesktop.h"
#include "ui/AboutFormUnit.h"
#include "ui/DialogSupport.h"
#include "ui/FlashPreview.h"
#include "ui/ShockwaveEx.h"

namespace clipwarden::app {

namespace {

constexpr char kWebsiteQuery[] = "/?utm_source=software&utm_medium=exe&utm_campaign=websitelink";

}  // namespace

QString TMainForm::StatusText(std::size_t count) const {
  return (capture_.ListsAllMedia() ? QStringLiteral("Media Listed: %1")
                                   : QStringLiteral("Videos Listed: %1"))
      .arg(count);
}

TMainForm::TMainForm(CaptureApp& capture, QWidget* parent)
    : QMainWindow(parent),
      capture_(capture),
      website_address_(capture_.Store().LoadWebsiteAddress()),
      placement_(*this),
      state_image_(DrawStateImage()) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QString::fromLatin1(ui::kAppTitle));
  QFont form_font(QStringLiteral("Tahoma"));
  form_font.setPixelSize(11);
  setFont(form_font);

  capture_.Catalogue().Subscribe(*this);
  // Told on the companion listener's thread: shown on this one.
  capture_.SetCompanionObserver([this](bool connected) {
    QMetaObject::invokeMethod(
        this, [this, connected] { ShowCompanion(connected); }, Qt::QueuedConnection);
  });

  BuildWidgets();
  BuildMenus();
  // A companion that came before the window did is shown at once.
  if (capture_.CompanionConnected()) ShowCompanion(true);
  VideoActions::SaveMedia save_media;
  if (save_flow_) {
    save_media = [this](const capture::CatalogueEntry& entry) { save_flow_->Save(entry); };
  }
  actions_ = std::make_unique<VideoActions>(*this, *list_view_, capture_.Catalogue(),
                                            std::move(save_media));
  launch_timer_ = new QTimer(this);
  launch_timer_->setObjectName(QStringLiteral("LaunchTimer"));
  launch_timer_->setInterval(kLaunchDelayMs);
  launch_timer_->setSingleShot(true);
  connect(launch_timer_, &QTimer::timeout, this,
          [this] { Guarded(this, [this] { LaunchTimerTimer(); }); });
  resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
}

TMainForm::~TMainForm() {
  // A save still running is cancelled, and its thread gone, before the
  // widgets it reports to.
  save_flow_.reset();
  // A window destroyed without closing still gives the desktop its setting back.
  try {
    capture_.Stop();
  } catch (...) {
  }
  capture_.Catalogue().Unsubscribe(*this);
  capture_.SetCompanionObserver({});
}

// ---------------------------------------------------------------- sequences

void TMainForm::showEvent(QShowEvent* event) {
  if (!shown_once_) {
    shown_once_ = true;
    Guarded(this, [this] { FormShow(); });
    // Centred on its screen at first show, with the size the stored geometry
    // gave.
    const QMargins frame = placement_.FrameMargins();
    placement_.PlaceOnScreen(frame);
    // A frame nobody could tell beforehand (the decorations Qt draws itself
    // on Wayland) is known once the window is shown: the client size is
    // fitted to it then, so that the outer size stays the stored one.
    if (frame.isNull()) {
      QTimer::singleShot(0, this, [this] {
        const QMargins known = placement_.FrameMargins();
        if (!known.isNull() && !isMaximized()) placement_.PlaceOnScreen(known);
      });
    }
  }
  QMainWindow::showEvent(event);
}

void TMainForm::FormShow() {
  capture_.Store().LoadWindowGeometry(*this);
  capture_.ThrowIfSettingsFailed();
  launch_timer_->start();
}

void TMainForm::LaunchTimerTimer() {
  launch_timer_->stop();
  const system::CaptureStartResult result = capture_.Start();
  if (!result.ok) {
    ui::ShowMessage(QApplication::activeWindow(), QMessageBox::NoIcon, QStringLiteral("Error"),
                    QString::fromLocal8Bit(result.error_text.c_str()));
  } else {
    ProxyHintPanel(*manual_proxy_panel_).Show(result, capture_.ListeningPort());
  }
  if (capture_.Settings().auto_start) system::LaunchBrowser();
}

void TMainForm::CloseForStop() {
  closing_for_stop_ = true;
  close();
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // The user is asked before saves are cancelled; a stop signal is not.
  if (!closed_ && !closing_for_stop_ && save_flow_ && !save_flow_->ConfirmQuit()) {
    event->ignore();
    return;
  }
  if (!closed_) {
    closed_ = true;
    Guarded(this, [this] { FormClose(); });
  }
  QMainWindow::closeEvent(event);
}

void TMainForm::FormClose() {
  launch_timer_->stop();
  if (save_flow_) save_flow_->Cancel();
  capture_.Stop();
  capture_.Store().SaveWindowGeometry(*this);
}

void TMainForm::SessionEnd() {
  Guarded(this, [this] { capture_.Stop(); });
}

// ---------------------------------------------------------------- catalogue

void TMainForm::UpdatesPending() {
  QMetaObject::invokeMethod(this, &TMainForm::ApplyCatalogueUpdates, Qt::QueuedConnection);
}

void TMainForm::ApplyCatalogueUpdates() {
  for (const capture::CatalogueUpdate& update : capture_.Catalogue().TakeUpdates(*this)) {
    if (update.appended) {
      const int row = list_view_->rowCount();
      list_view_->insertRow(row);
      auto* link = new QTableWidgetItem(QIcon(state_image_), WithoutLineEnd(update.entry.url_text));
      // Where the entry came from, in the one place the columns leave room for.
      link->setToolTip(update.entry.source == capture::EntrySource::kBrowser
                           ? link->text() + QStringLiteral("\nReported by the browser companion")
                           : link->text());
      list_view_->setItem(row, 0, link);
      list_view_->setItem(row, 1,
                          new QTableWidgetItem(QString::fromStdString(update.entry.size_text)));
      QApplication::alert(this);
    }
    status_panel_->setText(StatusText(update.count));
  }
}

void TMainForm::ShowCompanion(bool connected) {
  companion_panel_->setText(connected ? QStringLiteral("Browser: on")
                                      : QStringLiteral("Browser: off"));
  companion_panel_->setToolTip(connected
                                   ? QStringLiteral("A browser companion is connected: the media "
                                                    "its browser plays over HTTPS are listed too.")
                                   : QStringLiteral("No browser companion is connected."));
  companion_panel_->show();
}

// ---------------------------------------------------------------- actions

void TMainForm::ListViewDblClick() { actions_->SaveIfSelected(); }

void TMainForm::MMFileClick() {
  actions_->EnableForSelection(*mm_save_video_, *mm_copy_video_url_);
}

void TMainForm::PopupMenuPopup() {
  actions_->EnableForSelection(*pm_save_video_, *pm_copy_video_url_);
}

void TMainForm::MMSettingsClick() { RunSettingsFlow(this, capture_.Settings(), capture_.Store()); }

void TMainForm::MMWebsiteClick() {
  QDesktopServices::openUrl(QUrl(website_address_ + QString::fromLatin1(kWebsiteQuery)));
}

void TMainForm::MMAboutClick() {
  ui::TAboutForm about(this, website_address_);
  about.exec();
}

void TMainForm::MMExitClick() { close(); }

// ---------------------------------------------------------------- preview

bool TMainForm::PreviewPlaying() const { return preview_->PreviewPlaying(); }

void TMainForm::ListViewSelectionChanged(const QItemSelection& selected,
                                         const QItemSelection& deselected) {
  // The entry losing the selection is reported before the one gaining it.
  for (const QModelIndex& index : deselected.indexes()) {
    if (index.column() == 0) ListViewSelectItem(index.row(), false);
  }
  for (const QModelIndex& index : selected.indexes()) {
    if (index.column() == 0) ListViewSelectItem(index.row(), true);
  }
}

void TMainForm::ListViewSelectItem(int row, bool /*selected*/) {
  Guarded(this, [&] {
    const capture::CatalogueEntry entry =
        capture_.Catalogue().EntryAt(static_cast<std::size_t>(row));
    preview_->SelectItem(entry.url_text, entry.request);
  });
}

void TMainForm::FlashPlayerClick() { preview_->PlayerClick(); }

// ---------------------------------------------------------------- layout

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == button_panel_ && event->type() == QEvent::Resize) ButtonPanelResize();
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm::ButtonPanelResize() {
  const int left = 8;
  download_btn_->setGeometry(left, download_btn_->y(), button_panel_->width() - 2 * left,
                             download_btn_->height());
}

int TMainForm::OuterWidth() const { return frameGeometry().width(); }
int TMainForm::OuterHeight() const { return frameGeometry().height(); }
bool TMainForm::Maximised() const { return isMaximized(); }

void TMainForm::SetOuterWidth(int width) { placement_.SetWantedOuterWidth(width); }
void TMainForm::SetOuterHeight(int height) { placement_.SetWantedOuterHeight(height); }

void TMainForm::SetMaximised(bool maximised) {
  if (maximised) setWindowState(windowState() | Qt::WindowMaximized);
}

}  // namespace clipwarden::app
