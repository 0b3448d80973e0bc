#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "save/SaveProgress.h"

class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace clipwarden::app {

// One save in the window's list of saves: a bar that names the file and
// shows the bytes (or, for a playlist, the share of its duration) and the
// time left, with Cancel while the save waits or runs and Clear once it has
// ended. A waiting save says so in its bar; an ended one says how it ended
// ("saved", or the sentence of its failure). GUI thread only.
class SaveRow : public QWidget {
 public:
  enum class State { kWaiting, kRunning, kSaved, kFailed };

  SaveRow(const QString& file_name, QWidget* parent);

  void SetOnCancel(std::function<void()> on_cancel) { on_cancel_ = std::move(on_cancel); }
  void SetOnClear(std::function<void()> on_clear) { on_clear_ = std::move(on_clear); }

  // Queued behind the saves that run.
  void Waiting();
  // Its save has begun: a busy bar until the first report.
  void Begin();
  void Report(const save::SaveProgress& progress);
  // The bar full, "<name>: saved".
  void Saved();
  // "<name>: <sentence>".
  void Failed(const QString& sentence);

  State GetState() const { return state_; }
  const QString& FileName() const { return file_name_; }
  QProgressBar* Bar() const { return bar_; }
  QPushButton* CancelBtn() const { return cancel_btn_; }
  QPushButton* ClearBtn() const { return clear_btn_; }

 private:
  void Ended();

  QString file_name_;
  State state_ = State::kWaiting;
  QProgressBar* bar_ = nullptr;
  QPushButton* cancel_btn_ = nullptr;
  QPushButton* clear_btn_ = nullptr;
  std::function<void()> on_cancel_;
  std::function<void()> on_clear_;
};

// The list of saves under the download button, one SaveRow each in the
// order they were asked for; hidden while it holds none. GUI thread only.
class SaveProgressPanel : public QWidget {
 public:
  explicit SaveProgressPanel(QWidget* parent);

  // A new row at the end, waiting.
  SaveRow* AddRow(const QString& file_name);
  // Takes `row` off the list and deletes it.
  void RemoveRow(SaveRow* row);
  int RowCount() const { return static_cast<int>(rows_.size()); }
  SaveRow* Row(int index) const { return rows_.at(static_cast<std::size_t>(index)); }

  // "12.4 MB of 200 MB, 0:15 left", "45%, 0:12 left", "3.1 MB": the bar's text.
  static QString ProgressText(const save::SaveProgress& progress);

 private:
  QVBoxLayout* layout_ = nullptr;
  std::vector<SaveRow*> rows_;
};

}  // namespace clipwarden::app
