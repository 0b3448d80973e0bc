#pragma once

#include <signal.h>

#include <initializer_list>
#include <vector>

#include "base/Descriptor.h"

namespace clipwarden::base {

// The signals a Linux session sends a program it wants ended: termination,
// Ctrl+C and hang-up.
inline constexpr std::initializer_list<int> kSessionStopSignals = {SIGTERM, SIGINT, SIGHUP};

// Turns stop signals into bytes on a non-blocking self-pipe, so that an
// event loop (poll, a Qt socket notifier) learns of them as ordinary input:
// the handler only writes the signal's number, which is async-signal-safe.
// Made and destroyed by the main thread; one instance per process. The
// destructor gives the signals their default action back before the pipe
// closes. When the pipe cannot be made, nothing is installed and IsOpen()
// is false.
class StopSignalPipe {
 public:
  explicit StopSignalPipe(std::initializer_list<int> signals = kSessionStopSignals);
  ~StopSignalPipe();
  StopSignalPipe(const StopSignalPipe&) = delete;
  StopSignalPipe& operator=(const StopSignalPipe&) = delete;

  bool IsOpen() const { return read_end_.IsOpen(); }
  // Readable once a stop signal has arrived.
  int ReadFd() const { return read_end_.Get(); }
  // The signals that arrived since the last call, oldest first; empty when
  // none is pending. Never blocks.
  std::vector<int> TakeSignals() const;

  // Blocks the handled signals in the calling thread, and so in every thread
  // it starts later, so that they interrupt no worker; returns the calling
  // thread's mask without them, for ppoll to wait with.
  sigset_t BlockInThisThread() const;

 private:
  std::vector<int> signals_;
  Descriptor read_end_;
  Descriptor write_end_;
};

}  // namespace clipwarden::base
