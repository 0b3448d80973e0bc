#pragma once

#include <QMainWindow>
#include <QPixmap>
#include <memory>
#include <optional>
#include <string>

#include "app/CaptureApp.h"
#include "app/VideoActions.h"
#include "app/WindowPlacement.h"
#include "capture/VideoCatalogue.h"
#include "system/AppSettings.h"
#include "system/WindowGeometry.h"

class QAction;
class QFrame;
class QItemSelection;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QTableWidget;
class QTimer;

namespace clipwarden::ui {
class FlashPreview;
class TShockwaveFlashEx;
}  // namespace clipwarden::ui

namespace clipwarden::app {

class MediaSaveFlow;
class SaveProgressPanel;

// The main window over the program's capture (CaptureApp, which owns the
// engine, the settings and the capture session and outlives the window). It
// shows the catalogue (row i is entry i), tells the capture to start 300 ms
// after it is first shown and to stop when it closes, when the desktop
// session ends or when it is destroyed. Catalogue updates come from the
// proxy's worker threads and are applied here, on the GUI thread, in
// catalogue order. Every handler reports its errors itself (Guarded).
class TMainForm : public QMainWindow,
                  public capture::CatalogueUpdateSink,
                  public system::WindowGeometry {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 348;
  static constexpr int kClientHeight = 561;
  static constexpr int kLaunchDelayMs = 300;

  // Watches `capture`'s catalogue until destroyed; `capture` outlives it.
  explicit TMainForm(CaptureApp& capture, QWidget* parent = nullptr);
  ~TMainForm() override;

  // Stops capturing if active; what the desktop session's end runs.
  void SessionEnd();

  // The parts tests and the program's wiring look at.
  capture::VideoCatalogue& Catalogue() { return capture_.Catalogue(); }
  const system::AppSettings& Settings() const { return capture_.Settings(); }
  QTableWidget* ListView() const { return list_view_; }
  QLabel* StatusPanel() const { return status_panel_; }
  QLabel* ManualProxyPanel() const { return manual_proxy_panel_; }
  // Whether a browser companion is connected; hidden until one first is.
  QLabel* CompanionPanel() const { return companion_panel_; }
  QPushButton* DownloadBtn() const { return download_btn_; }
  QWidget* ButtonPanel() const { return button_panel_; }
  // Closes the window for a stop signal: saves still running are cancelled
  // without asking.
  void CloseForStop();
  // With the media option only: the list of saves.
  SaveProgressPanel* SavePanel() const { return save_panel_; }
  MediaSaveFlow* SaveFlow() const { return save_flow_.get(); }
  ui::TShockwaveFlashEx* FlashPlayer() const { return flash_player_; }
  QTimer* LaunchTimer() const { return launch_timer_; }
  bool PreviewPlaying() const;
  // The product web site, read once from the settings when the window is made.
  const QString& WebsiteAddress() const { return website_address_; }

  // system::WindowGeometry: the outer size, frame included. At first show
  // the stored size becomes the client size less the frame the window
  // manager announces, never larger than the screen's available area, so
  // that what is saved at close is what comes back.
  int OuterWidth() const override;
  int OuterHeight() const override;
  bool Maximised() const override;
  void SetOuterWidth(int width) override;
  void SetOuterHeight(int height) override;
  void SetMaximised(bool maximised) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // capture::CatalogueUpdateSink, called on worker threads.
  void UpdatesPending() override;
  void ApplyCatalogueUpdates();
  // Shows whether a browser companion is connected now.
  void ShowCompanion(bool connected);

  // The widgets and menus with their names and wiring (MainFormLayout.cpp).
  void BuildWidgets();
  void BuildListView();
  // The preview and button panels, made as children of the control panel.
  QWidget* BuildPreviewPanel();
  QWidget* BuildButtonPanel();
  void BuildStatusBar();
  void BuildMenus();
  // "Videos Listed: N", or "Media Listed: N" while every kind of media is listed.
  QString StatusText(std::size_t count) const;
  QAction* AddAction(QMenu* menu, const char* name, const char* caption,
                     void (TMainForm::*handler)());

  void FormShow();
  void FormClose();
  void LaunchTimerTimer();
  void ListViewSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
  void ListViewSelectItem(int row, bool selected);
  void FlashPlayerClick();
  void ListViewDblClick();
  void DownloadBtnClick() { actions_->SaveSelectedVideo(); }
  void MMSaveVideoClick() { actions_->SaveSelectedVideo(); }
  void PMSaveVideoClick() { actions_->SaveSelectedVideo(); }
  void MMCopyVideoURLClick() { actions_->CopySelectedVideoURL(); }
  void PMCopyVideoURLClick() { actions_->CopySelectedVideoURL(); }
  void MMFileClick();
  void PopupMenuPopup();
  void MMSettingsClick();
  void MMWebsiteClick();
  void MMAboutClick();
  void MMExitClick();
  void ButtonPanelResize();

  // Told to start and stop; its catalogue is what the list shows.
  CaptureApp& capture_;
  QString website_address_;
  bool shown_once_ = false;
  bool closed_ = false;
  bool closing_for_stop_ = false;
  // Where the first show puts the window, at the size the stored geometry asked.
  WindowPlacement placement_;

  QPixmap state_image_;
  QTableWidget* list_view_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QWidget* control_panel_ = nullptr;
  QFrame* preview_panel_ = nullptr;
  ui::TShockwaveFlashEx* flash_player_ = nullptr;
  std::unique_ptr<ui::FlashPreview> preview_;
  // What the menus and the download button do with the selected video.
  std::unique_ptr<VideoActions> actions_;
  QWidget* button_panel_ = nullptr;
  QPushButton* download_btn_ = nullptr;
  // Made only with the media option: saving a media entry to a file.
  SaveProgressPanel* save_panel_ = nullptr;
  std::unique_ptr<MediaSaveFlow> save_flow_;
  QLabel* status_panel_ = nullptr;
  QLabel* manual_proxy_panel_ = nullptr;
  QLabel* companion_panel_ = nullptr;
  QMenu* popup_menu_ = nullptr;
  QAction* mm_save_video_ = nullptr;
  QAction* mm_copy_video_url_ = nullptr;
  QAction* pm_save_video_ = nullptr;
  QAction* pm_copy_video_url_ = nullptr;
  QTimer* launch_timer_ = nullptr;
};

}  // namespace clipwarden::app
