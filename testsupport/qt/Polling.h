#pragma once

#include <QDeadlineTimer>
#include <QTest>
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

// Runs the event loop (QTest::qWait, which also carries out posted
// deletions) in steps of `interval` until `done` holds or `limit` passes;
// tells which. For checks that need the GUI thread's queued work to run.
inline bool WaitRunningEvents(const std::function<bool()>& done,
                              std::chrono::milliseconds limit = std::chrono::seconds(20),
                              std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
  const QDeadlineTimer deadline(limit);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(static_cast<int>(interval.count()));
  }
  return true;
}

}  // namespace clipwarden::testsupport
