#include "app/SingleInstance.h"

#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>

namespace clipwarden::app {

SingleInstance::SingleInstance() : lock_(std::make_unique<QLockFile>(LockPath())) {
  // Only a dead holder makes the lock stale, never its age: a long run keeps it.
  lock_->setStaleLockTime(0);
}

QString SingleInstance::LockPath() {
  QString directory = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (directory.isEmpty() || !QDir(directory).exists()) directory = QDir::tempPath();
  return QDir(directory).filePath(QStringLiteral("ClipwardenProcess.lock"));
}

bool SingleInstance::TryAcquire() {
  if (lock_->tryLock(0)) return true;
  return lock_->error() != QLockFile::LockFailedError;
}

void SingleInstance::ShowAlreadyRunning() {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Error"),
                  QStringLiteral("Another Clipwarden is running. Only one process is allowed."),
                  QMessageBox::Ok);
  box.exec();
}

}  // namespace clipwarden::app
