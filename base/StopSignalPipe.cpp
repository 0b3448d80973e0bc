/*
 * Carries stop signals from a handler to ordinary code through a pipe whose write end sits in a
 * file-level variable. The constructor makes the pipe, publishes that end and then installs the
 * handler; the destructor undoes this in reverse, and the descriptors close last, as members.
 */
#include "base/StopSignalPipe.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

namespace clipwarden::base {

namespace {

// The handler's only state: the pipe's write end, or -1.
volatile sig_atomic_t signal_write_fd = -1;

extern "C" void OnStopSignal(int signal_number) {
  // The write may change errno while the interrupted code has yet to read its own value.
  const int saved_errno = errno;
  const auto byte = static_cast<char>(signal_number);
  [[maybe_unused]] const ssize_t written = ::write(signal_write_fd, &byte, 1);
  errno = saved_errno;
}

void InstallHandler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

StopSignalPipe::StopSignalPipe(std::initializer_list<int> signals) : signals_(signals) {
  int fds[2] = {-1, -1};
  // Non-blocking ends let TakeSignals stop at an empty pipe and keep the handler from hanging on a
  // full one.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_end_ = Descriptor(fds[0]);
  write_end_ = Descriptor(fds[1]);
  // Set before any handler is installed, or an early signal would be written to -1 and lost.
  signal_write_fd = fds[1];
  for (const int signal_number : signals_) InstallHandler(signal_number, OnStopSignal);
}

StopSignalPipe::~StopSignalPipe() {
  if (!IsOpen()) return;
  for (const int signal_number : signals_) InstallHandler(signal_number, SIG_DFL);
  signal_write_fd = -1;
}

std::vector<int> StopSignalPipe::TakeSignals() const {
  std::vector<int> arrived;
  char byte = 0;
  while (::read(read_end_.Get(), &byte, 1) == 1) arrived.push_back(static_cast<int>(byte));
  return arrived;
}

sigset_t StopSignalPipe::BlockInThisThread() const {
  sigset_t handled;
  sigemptyset(&handled);
  for (const int signal_number : signals_) sigaddset(&handled, signal_number);
  sigset_t wait_mask;
  pthread_sigmask(SIG_BLOCK, &handled, &wait_mask);
  // The earlier mask may already block these signals, as on a second call, so they are removed
  // explicitly.
  for (const int signal_number : signals_) sigdelset(&wait_mask, signal_number);
  return wait_mask;
}

}  // namespace clipwarden::base
