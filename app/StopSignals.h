#pragma once

#include <QObject>

class QSocketNotifier;

namespace clipwarden::app {

// Turns SIGTERM, SIGINT and SIGHUP (what a Linux session sends when it ends)
// into the Qt signal StopRequested on the GUI thread, through a self-pipe:
// the handler only writes one byte. One instance per process.
class StopSignals : public QObject {
  Q_OBJECT

 public:
  explicit StopSignals(QObject* parent = nullptr);
  ~StopSignals() override;

 Q_SIGNALS:
  void StopRequested(int signal_number);

 private:
  void ReadPipe();

  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace clipwarden::app
