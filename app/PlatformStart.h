#pragma once

#include <QtGlobal>

namespace clipwarden::app {

// While it lives, a window system that cannot be opened ends the program
// with one line on standard error naming the headless tool and the status
// kExitNoDisplay, instead of Qt's fatal message and abort (which the system
// records as a crash). Qt's warnings before it, which say what failed, pass
// through. Made just before QApplication and gone right after it; the
// program's only thread.
class PlatformStart {
 public:
  PlatformStart();
  ~PlatformStart();
  PlatformStart(const PlatformStart&) = delete;
  PlatformStart& operator=(const PlatformStart&) = delete;

 private:
  QtMessageHandler previous_;
};

}  // namespace clipwarden::app
