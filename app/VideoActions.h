#pragma once

#include <QString>
#include <functional>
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
//
// With `save_media` given (the window's media option), an entry that only
// the media rule lists is handed to it instead of the opener; an FLV entry
// still goes to the opener.
class VideoActions {
 public:
  using SaveMedia = std::function<void(const capture::CatalogueEntry&)>;

  VideoActions(QWidget& window, QTableWidget& list, const capture::VideoCatalogue& catalogue,
               SaveMedia save_media = {})
      : window_(window), list_(list), catalogue_(catalogue), save_media_(std::move(save_media)) {}

  void SaveSelectedVideo();
  void CopySelectedVideoURL();
  // Saves the selected video if a row is selected; silent otherwise.
  void SaveIfSelected();
  // Enables both items when a row is selected, disables them otherwise.
  void EnableForSelection(QAction& save, QAction& copy) const;

 private:
  // The entry of the selected row, or nothing (after the warning).
  std::optional<capture::CatalogueEntry> SelectedEntry();
  bool HasSelection() const;

  QWidget& window_;
  QTableWidget& list_;
  const capture::VideoCatalogue& catalogue_;
  SaveMedia save_media_;
};

}  // namespace clipwarden::app
