#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "save/SaveProgress.h"

class QProgressBar;
class QPushButton;
class QTimer;

namespace clipwarden::app {

// The strip under the download button that shows a save while it runs: a
// bar with the bytes (or, for a playlist, the share of its duration) and the
// time left, and a Cancel button. Hidden while no save runs; after a
// complete save it says so for a few seconds. GUI thread only.
class SaveProgressPanel : public QWidget {
 public:
  static constexpr int kShownAfterEndMs = 5000;

  explicit SaveProgressPanel(QWidget* parent);

  // What the Cancel button does.
  void SetOnCancel(std::function<void()> on_cancel) { on_cancel_ = std::move(on_cancel); }

  // A save of `file_name` has begun.
  void Begin(const QString& file_name);
  void Report(const save::SaveProgress& progress);
  // The save is complete: the bar full, "<name>: saved", then hidden.
  void Saved();
  // The save ended without a file.
  void Ended();

  QProgressBar* Bar() const { return bar_; }
  QPushButton* CancelBtn() const { return cancel_btn_; }

  // "12.4 MB of 200 MB, 0:15 left", "45%, 0:12 left", "3.1 MB": the bar's text.
  static QString ProgressText(const save::SaveProgress& progress);

 private:
  QString file_name_;
  QProgressBar* bar_ = nullptr;
  QPushButton* cancel_btn_ = nullptr;
  QTimer* hide_timer_ = nullptr;
  std::function<void()> on_cancel_;
};

}  // namespace clipwarden::app
