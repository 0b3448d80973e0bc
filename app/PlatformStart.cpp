#include "app/PlatformStart.h"

#include <QString>
#include <cstdio>
#include <cstdlib>

#include "app/CommandLine.h"

namespace clipwarden::app {
namespace {

QtMessageHandler previous_handler = nullptr;

void EndOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (previous_handler != nullptr) {
      previous_handler(type, context, message);
    } else {
      std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
    return;
  }
  std::fputs(
      "clipwarden: the display could not be opened; "
      "to capture without a window, use clipwarden-capture\n",
      stderr);
  // Nothing of the program runs yet: no lock is held, no setting switched.
  std::_Exit(kExitNoDisplay);
}

}  // namespace

PlatformStart::PlatformStart() : previous_(qInstallMessageHandler(EndOnFatal)) {
  previous_handler = previous_;
}

PlatformStart::~PlatformStart() { qInstallMessageHandler(previous_); }

}  // namespace clipwarden::app
