#pragma once

#include <QObject>

#include "base/StopSignalPipe.h"

class QSocketNotifier;

namespace clipwarden::app {

// Turns SIGTERM, SIGINT and SIGHUP (what a Linux session sends when it ends)
// into the Qt signal StopRequested on the GUI thread: a socket notifier
// watches the stop-signal pipe. One instance per process.
class StopSignals : public QObject {
  Q_OBJECT

 public:
  explicit StopSignals(QObject* parent = nullptr);
  ~StopSignals() override;

 Q_SIGNALS:
  void StopRequested(int signal_number);

 private:
  void ReadPipe();

  base::StopSignalPipe pipe_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace clipwarden::app
