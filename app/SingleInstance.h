#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

namespace clipwarden::app {

// One Clipwarden per user session: a lock file "ClipwardenProcess.lock" in
// the session's runtime directory ($XDG_RUNTIME_DIR, the temp directory when
// unset). A lock left by a process that no longer runs is taken over.
class SingleInstance {
 public:
  SingleInstance();
  // True when this process now holds the lock (or no lock could be made at
  // all: the program then runs without the guard).
  bool TryAcquire();
  static QString LockPath();
  // What a second start shows before it ends: the message box with the
  // caption "Error" and an information icon, no owner; waits until closed.
  static void ShowAlreadyRunning();

 private:
  std::unique_ptr<QLockFile> lock_;
};

}  // namespace clipwarden::app
