#pragma once

#include <QDeadlineTimer>
#include <QThread>
#include <chrono>
#include <functional>

namespace clipwarden::testsupport {

// Checks `done` every `interval`, sleeping between checks (no event loop
// runs), until it holds or `limit` passes; tells which.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                      std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
  const QDeadlineTimer deadline(limit);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(static_cast<unsigned long>(interval.count()));
  }
  return true;
}

}  // namespace clipwarden::testsupport
