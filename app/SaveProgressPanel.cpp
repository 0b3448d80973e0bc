#include "app/SaveProgressPanel.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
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

SaveProgressPanel::SaveProgressPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("SavePanel"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 0, 8, 6);
  layout->setSpacing(6);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("SaveProgressBar"));
  bar_->setTextVisible(true);
  layout->addWidget(bar_, 1);
  cancel_btn_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_btn_->setObjectName(QStringLiteral("SaveCancelBtn"));
  layout->addWidget(cancel_btn_);
  connect(cancel_btn_, &QPushButton::clicked, this, [this] {
    if (on_cancel_) on_cancel_();
  });
  hide_timer_ = new QTimer(this);
  hide_timer_->setSingleShot(true);
  hide_timer_->setInterval(kShownAfterEndMs);
  connect(hide_timer_, &QTimer::timeout, this, &QWidget::hide);
  hide();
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

void SaveProgressPanel::Begin(const QString& file_name) {
  hide_timer_->stop();
  file_name_ = file_name;
  // Busy until the first report tells how far the end is.
  bar_->setRange(0, 0);
  bar_->setValue(0);
  bar_->setFormat(file_name_);
  bar_->setToolTip(file_name_);
  cancel_btn_->show();
  show();
}

void SaveProgressPanel::Report(const save::SaveProgress& progress) {
  if (progress.fraction) {
    bar_->setRange(0, kBarSteps);
    bar_->setValue(static_cast<int>(std::lround(*progress.fraction * kBarSteps)));
  } else {
    bar_->setRange(0, 0);
  }
  bar_->setFormat(file_name_ + QStringLiteral(": ") + ProgressText(progress));
}

void SaveProgressPanel::Saved() {
  bar_->setRange(0, kBarSteps);
  bar_->setValue(kBarSteps);
  bar_->setFormat(file_name_ + QStringLiteral(": saved"));
  cancel_btn_->hide();
  hide_timer_->start();
}

void SaveProgressPanel::Ended() {
  hide_timer_->stop();
  hide();
}

}  // namespace clipwarden::app
