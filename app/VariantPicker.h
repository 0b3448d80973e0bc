#pragma once

#include <QDialog>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/RequestHeaders.h"
#include "save/SaveRoute.h"
#include "save/Variants.h"

class QListWidget;

namespace clipwarden::app {

// Asks which of a stream's variants to save: one row per variant, best
// first, each with its picture size and bit rate ("1280×720, 2.5 Mbit/s"),
// the best selected. OK (or a double click) takes the selected row; Cancel
// or the close box saves nothing. GUI thread only.
class VariantDialog : public QDialog {
  Q_OBJECT

 public:
  VariantDialog(QWidget* parent, std::vector<save::Variant> variants);

  QListWidget* List() const { return list_; }
  // The variant of the selected row.
  const save::Variant& Chosen() const;

 private:
  std::vector<save::Variant> variants_;  // in the order of the rows
  QListWidget* list_;
};

// Before a save of a playlist: reads what the stream at `url` offers on a
// thread of its own, through `route` and with the browser's `request` as the
// save will, while the window goes on (a box with Cancel shows when that
// takes seconds), and when it offers more than one variant asks with a
// VariantDialog. Returns the quality to save, or nothing when the user
// cancelled. A stream with one variant or none, or whose variants cannot be
// read, is saved at the best: the save itself then says what is wrong.
std::optional<save::Quality> AskQuality(QWidget& window, const std::string& url,
                                        const save::SaveRoute& route,
                                        std::shared_ptr<const base::RequestHeaders> request);

}  // namespace clipwarden::app
