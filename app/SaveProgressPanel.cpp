#include "app/SaveProgressPanel.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace clipwarden::app {
namespace {

constexpr int kBarSteps = 1000;

QString Bytes(std::int64_t bytes) {
  const double value = static_cast<double>(bytes);
  if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
  if (bytes < 1024 * 1024) return QStringLiteral("%1 KB").arg(value / 1024, 0, 'f', 1);
  if (bytes < std::int64_t{1024} * 1024 * 1024) {
    return QStringLiteral("%1 MB").arg(value / (1024 * 1024), 0, 'f', 1);
  }
  return QStringLiteral("%1 GB").arg(value / (1024 * 1024 * 1024), 0, 'f', 2);
}

QString Duration(double seconds) {
  const auto whole = static_cast<long long>(std::ceil(seconds));
  const long long hours = whole / 3600;
  const long long minutes = whole / 60 % 60;
  const long long rest = whole % 60;
  if (hours > 0) {
    return QStringLiteral("%1:%2:%3")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(rest, 2, 10, QLatin1Char('0'));
  }
  return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

}  // namespace

SaveRow::SaveRow(const QString& file_name, QWidget* parent)
    : QWidget(parent), file_name_(file_name) {
  setObjectName(QStringLiteral("SaveRow"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("SaveProgressBar"));
  bar_->setTextVisible(true);
  bar_->setToolTip(file_name_);
  layout->addWidget(bar_, 1);
  cancel_btn_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_btn_->setObjectName(QStringLiteral("SaveCancelBtn"));
  layout->addWidget(cancel_btn_);
  clear_btn_ = new QPushButton(QStringLiteral("Clear"), this);
  clear_btn_->setObjectName(QStringLiteral("SaveClearBtn"));
  clear_btn_->hide();
  layout->addWidget(clear_btn_);
  connect(cancel_btn_, &QPushButton::clicked, this, [this] {
    if (on_cancel_) on_cancel_();
  });
  connect(clear_btn_, &QPushButton::clicked, this, [this] {
    if (on_clear_) on_clear_();
  });
  Waiting();
}

void SaveRow::Waiting() {
  state_ = State::kWaiting;
  bar_->setRange(0, kBarSteps);
  bar_->setValue(0);
  bar_->setFormat(file_name_ + QStringLiteral(": waiting"));
}

void SaveRow::Begin() {
  state_ = State::kRunning;
  // Busy until the first report tells how far the end is.
  bar_->setRange(0, 0);
  bar_->setValue(0);
  bar_->setFormat(file_name_);
}

void SaveRow::Report(const save::SaveProgress& progress) {
  if (state_ != State::kRunning) return;
  if (progress.fraction) {
    bar_->setRange(0, kBarSteps);
    bar_->setValue(static_cast<int>(std::lround(*progress.fraction * kBarSteps)));
  } else {
    bar_->setRange(0, 0);
  }
  bar_->setFormat(file_name_ + QStringLiteral(": ") + SaveProgressPanel::ProgressText(progress));
}

void SaveRow::Saved() {
  state_ = State::kSaved;
  bar_->setRange(0, kBarSteps);
  bar_->setValue(kBarSteps);
  bar_->setFormat(file_name_ + QStringLiteral(": saved"));
  Ended();
}

void SaveRow::Failed(const QString& sentence) {
  state_ = State::kFailed;
  // A busy bar would go on moving: it stands still where the save stopped.
  if (bar_->maximum() == 0) bar_->setRange(0, kBarSteps);
  bar_->setFormat(file_name_ + QStringLiteral(": ") + sentence);
  bar_->setToolTip(file_name_ + QStringLiteral("\n") + sentence);
  Ended();
}

void SaveRow::Ended() {
  cancel_btn_->hide();
  clear_btn_->show();
}

SaveProgressPanel::SaveProgressPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SavePanel"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(8, 0, 8, 6);
  layout_->setSpacing(4);
  hide();
}

SaveRow* SaveProgressPanel::AddRow(const QString& file_name) {
  auto* row = new SaveRow(file_name, this);
  layout_->addWidget(row);
  rows_.push_back(row);
  show();
  return row;
}

void SaveProgressPanel::RemoveRow(SaveRow* row) {
  const auto found = std::find(rows_.begin(), rows_.end(), row);
  if (found == rows_.end()) return;
  rows_.erase(found);
  layout_->removeWidget(row);
  // Later: the row may be removed from inside its own button's click.
  row->hide();
  row->deleteLater();
  if (rows_.empty()) hide();
}

QString SaveProgressPanel::ProgressText(const save::SaveProgress& progress) {
  QString text;
  if (progress.total_bytes) {
    text = Bytes(progress.bytes_done) + QStringLiteral(" of ") + Bytes(*progress.total_bytes);
  } else if (progress.fraction) {
    text = QStringLiteral("%1%").arg(static_cast<int>(*progress.fraction * 100));
  } else {
    text = Bytes(progress.bytes_done);
  }
  if (progress.seconds_left && !progress.finished) {
    text += QStringLiteral(", ") + Duration(*progress.seconds_left) + QStringLiteral(" left");
  }
  return text;
}

}  // namespace clipwarden::app
