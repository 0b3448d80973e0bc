#include "app/StopSignals.h"

#include <QSocketNotifier>

namespace clipwarden::app {

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
  if (!pipe_.IsOpen()) return;
  notifier_ = new QSocketNotifier(pipe_.ReadFd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::ReadPipe);
}

// The notifier goes before the pipe it watches closes.
StopSignals::~StopSignals() { delete notifier_; }

void StopSignals::ReadPipe() {
  for (const int signal_number : pipe_.TakeSignals()) Q_EMIT StopRequested(signal_number);
}

}  // namespace clipwarden::app
