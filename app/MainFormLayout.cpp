// Building the main window's widgets and menus: names, captions, sizes and
// the wiring of each to its handler. What the handlers do is in
// MainFormUnit.cpp.
#include <QAction>
#include <QFont>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/ErrorReport.h"
#include "app/MainFormUnit.h"
#include "app/MediaSaveFlow.h"
#include "app/PreviewRoute.h"
#include "app/SaveProgressPanel.h"
#include "ui/FlashPreview.h"
#include "ui/ShockwaveEx.h"

namespace clipwarden::app {

void TMainForm::BuildWidgets() {
  BuildListView();
  control_panel_ = new QWidget(this);
  control_panel_->setObjectName(QStringLiteral("ControlPanel"));
  auto* control_layout = new QVBoxLayout(control_panel_);
  control_layout->setContentsMargins(0, 0, 0, 0);
  control_layout->setSpacing(0);
  control_layout->addWidget(BuildPreviewPanel(), 1);
  control_layout->addWidget(BuildButtonPanel());
  if (capture_.ListsAllMedia()) {
    // Under the download button, shown only while a media entry is saved.
    save_panel_ = new SaveProgressPanel(control_panel_);
    control_layout->addWidget(save_panel_);
    save_flow_ = std::make_unique<MediaSaveFlow>(
        *this, *save_panel_,
        [this](const std::string& url) {
          return SaveRouteFor(capture_.Parent(), QString::fromStdString(url));
        },
        capture_.SaveConnections());
  }

  splitter_ = new QSplitter(Qt::Vertical, this);
  splitter_->setObjectName(QStringLiteral("Splitter1"));
  splitter_->setHandleWidth(3);
  splitter_->setChildrenCollapsible(false);
  splitter_->addWidget(list_view_);
  splitter_->addWidget(control_panel_);
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setSizes({150, kClientHeight - 150 - 3 - 19});
  setCentralWidget(splitter_);
  BuildStatusBar();
}

void TMainForm::BuildListView() {
  list_view_ = new QTableWidget(0, 2, this);
  list_view_->setObjectName(QStringLiteral("ListView"));
  list_view_->setHorizontalHeaderLabels({QStringLiteral("Link"), QStringLiteral("Size")});
  list_view_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  list_view_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
  list_view_->setColumnWidth(1, 80);
  list_view_->verticalHeader()->hide();
  list_view_->setShowGrid(true);
  list_view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_view_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_view_->setIconSize(state_image_.size());
  list_view_->setWordWrap(false);
  list_view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TMainForm::ListViewSelectionChanged);
  connect(list_view_, &QTableWidget::doubleClicked, this,
          [this] { Guarded(this, [this] { ListViewDblClick(); }); });
}

QWidget* TMainForm::BuildPreviewPanel() {
  preview_panel_ = new QFrame(control_panel_);
  preview_panel_->setObjectName(QStringLiteral("PreviewPanel"));
  preview_panel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* preview_layout = new QVBoxLayout(preview_panel_);
  preview_layout->setContentsMargins(1, 1, 1, 1);
  flash_player_ = new ui::TShockwaveFlashEx(preview_panel_);
  flash_player_->setObjectName(QStringLiteral("FlashPlayer"));
  flash_player_->OnClick = [this](QObject*) { Guarded(this, [this] { FlashPlayerClick(); }); };
  flash_player_->ErrorReport = [this](const std::exception& error) {
    ShowErrorReport(this, error);
  };
  preview_layout->addWidget(flash_player_);
  // The preview fetches as the browser does while capturing: through the
  // user's own proxy where there is one.
  flash_player_->SetRoute(
      [this](const QString& url) { return PreviewRoute(capture_.Parent(), url); });
  preview_ = std::make_unique<ui::FlashPreview>(*flash_player_);
  return preview_panel_;
}

QWidget* TMainForm::BuildButtonPanel() {
  button_panel_ = new QWidget(control_panel_);
  button_panel_->setObjectName(QStringLiteral("ButtonPanel"));
  button_panel_->setFixedHeight(41);
  button_panel_->installEventFilter(this);
  download_btn_ = new QPushButton(QStringLiteral("Download Video Now!"), button_panel_);
  download_btn_->setObjectName(QStringLiteral("DownloadBtn"));
  QFont button_font(QStringLiteral("Tahoma"));
  button_font.setPixelSize(13);
  button_font.setBold(true);
  download_btn_->setFont(button_font);
  download_btn_->setGeometry(8, 6, kClientWidth - 16, 29);
  connect(download_btn_, &QPushButton::clicked, this,
          [this] { Guarded(this, [this] { DownloadBtnClick(); }); });
  return button_panel_;
}

void TMainForm::BuildStatusBar() {
  statusBar()->setObjectName(QStringLiteral("StatusBar"));
  statusBar()->setFixedHeight(19);
  status_panel_ = new QLabel(StatusText(0), this);
  status_panel_->setObjectName(QStringLiteral("StatusPanel"));
  status_panel_->setFixedWidth(120);
  statusBar()->addWidget(status_panel_);
  manual_proxy_panel_ = new QLabel(this);
  manual_proxy_panel_->setObjectName(QStringLiteral("ManualProxyPanel"));
  statusBar()->addWidget(manual_proxy_panel_, 1);
  companion_panel_ = new QLabel(this);
  companion_panel_->setObjectName(QStringLiteral("CompanionPanel"));
  companion_panel_->hide();
  statusBar()->addPermanentWidget(companion_panel_);
}

QAction* TMainForm::AddAction(QMenu* menu, const char* name, const char* caption,
                              void (TMainForm::*handler)()) {
  QAction* action = menu->addAction(QString::fromLatin1(caption));
  action->setObjectName(QString::fromLatin1(name));
  connect(action, &QAction::triggered, this,
          [this, handler] { Guarded(this, [this, handler] { (this->*handler)(); }); });
  return action;
}

void TMainForm::BuildMenus() {
  const auto separator = [](QMenu* menu, const char* name) {
    menu->addSeparator()->setObjectName(QString::fromLatin1(name));
  };
  QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
  file->setObjectName(QStringLiteral("MMFile"));
  connect(file, &QMenu::aboutToShow, this, [this] { Guarded(this, [this] { MMFileClick(); }); });
  mm_save_video_ = AddAction(file, "MMSaveVideo", "Save video as...", &TMainForm::MMSaveVideoClick);
  mm_copy_video_url_ =
      AddAction(file, "MMCopyVideoURL", "Copy video URL", &TMainForm::MMCopyVideoURLClick);
  separator(file, "N1");
  AddAction(file, "MMSettings", "Settings...", &TMainForm::MMSettingsClick);
  separator(file, "N2");
  AddAction(file, "MMExit", "Exit", &TMainForm::MMExitClick);

  QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
  help->setObjectName(QStringLiteral("MMHelp"));
  AddAction(help, "MMWebsite", "Website", &TMainForm::MMWebsiteClick);
  separator(help, "N4");
  AddAction(help, "MMAbout", "About", &TMainForm::MMAboutClick);

  popup_menu_ = new QMenu(this);
  popup_menu_->setObjectName(QStringLiteral("PopupMenu"));
  connect(popup_menu_, &QMenu::aboutToShow, this,
          [this] { Guarded(this, [this] { PopupMenuPopup(); }); });
  pm_save_video_ =
      AddAction(popup_menu_, "PMSaveVideo", "Save video as...", &TMainForm::PMSaveVideoClick);
  pm_copy_video_url_ =
      AddAction(popup_menu_, "PMCopyVideoURL", "Copy video URL", &TMainForm::PMCopyVideoURLClick);
  connect(list_view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    popup_menu_->popup(list_view_->viewport()->mapToGlobal(at));
  });
}

}  // namespace clipwarden::app
