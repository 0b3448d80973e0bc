#include "app/VideoActions.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QTableWidget>
#include <QUrl>
#include <string_view>

#include "ui/DialogSupport.h"

namespace clipwarden::app {

namespace {

constexpr char kSelectVideoWarning[] = "Please select a video file to download.";

}  // namespace

QString WithoutLineEnd(const std::string& url_text) {
  std::string_view text = url_text;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

bool VideoActions::HasSelection() const { return list_.selectionModel()->hasSelection(); }

std::optional<capture::CatalogueEntry> VideoActions::SelectedEntry() {
  const QModelIndexList rows = list_.selectionModel()->selectedRows();
  if (rows.isEmpty()) {
    ui::ShowMessage(&window_, QMessageBox::Warning, QStringLiteral("Warning"),
                    QString::fromLatin1(kSelectVideoWarning));
    return std::nullopt;
  }
  return catalogue_.EntryAt(static_cast<std::size_t>(rows.front().row()));
}

void VideoActions::SaveSelectedVideo() {
  const auto entry = SelectedEntry();
  if (!entry) return;
  if (save_media_ && !entry->IsFlv()) {
    save_media_(*entry);
    return;
  }
  // Handed over as one argument to the desktop's opener; never through a shell.
  QDesktopServices::openUrl(QUrl(WithoutLineEnd(entry->url_text), QUrl::TolerantMode));
}

void VideoActions::CopySelectedVideoURL() {
  if (const auto entry = SelectedEntry()) {
    QGuiApplication::clipboard()->setText(QString::fromLatin1(entry->url_text.c_str()));
  }
}

void VideoActions::SaveIfSelected() {
  if (HasSelection()) SaveSelectedVideo();
}

void VideoActions::EnableForSelection(QAction& save, QAction& copy) const {
  const bool selected = HasSelection();
  save.setEnabled(selected);
  copy.setEnabled(selected);
}

}  // namespace clipwarden::app
