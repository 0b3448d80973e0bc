#pragma once

#include <QString>
#include <optional>
#include <string>

#include "capture/VideoCatalogue.h"

class QAction;
class QTableWidget;
class QWidget;

namespace clipwarden::app {

// The URL text without its trailing line end, which is part of the stored
// text but not of the address.
QString WithoutLineEnd(const std::string& url_text);

// What the window's menus, context menu and download button do with the
// selected video: save it (its address goes to the desktop's opener), copy
// its address, and enable the menu items that need a selection. Works on the
// window's list and the capture's catalogue, which outlive this; with
// no row selected, a save or copy warns and does nothing else. GUI thread only.
class VideoActions {
 public:
  VideoActions(QWidget& window, QTableWidget& list, const capture::VideoCatalogue& catalogue)
      : window_(window), list_(list), catalogue_(catalogue) {}

  void SaveSelectedVideo();
  void CopySelectedVideoURL();
  // Saves the selected video if a row is selected; silent otherwise.
  void SaveIfSelected();
  // Enables both items when a row is selected, disables them otherwise.
  void EnableForSelection(QAction& save, QAction& copy) const;

 private:
  // The URL text of the selected row, or nothing (after the warning).
  std::optional<std::string> SelectedURLText();
  bool HasSelection() const;

  QWidget& window_;
  QTableWidget& list_;
  const capture::VideoCatalogue& catalogue_;
};

}  // namespace clipwarden::app
