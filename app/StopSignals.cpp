#include "app/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace clipwarden::app {

namespace {

int pipe_fds[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int signal_number) {
  const int saved_errno = errno;
  const auto byte = static_cast<char>(signal_number);
  [[maybe_unused]] const ssize_t written = ::write(pipe_fds[1], &byte, 1);
  errno = saved_errno;
}

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(pipe_fds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::ReadPipe);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal_number : kSignals) ::sigaction(signal_number, &action, nullptr);
}

StopSignals::~StopSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (const int signal_number : kSignals) ::sigaction(signal_number, &action, nullptr);
  if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  pipe_fds[0] = pipe_fds[1] = -1;
}

void StopSignals::ReadPipe() {
  char byte = 0;
  while (::read(pipe_fds[0], &byte, 1) == 1) Q_EMIT StopRequested(static_cast<int>(byte));
}

}  // namespace clipwarden::app
