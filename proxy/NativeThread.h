#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace clipwarden::proxy {

// A joinable thread with a chosen stack size (the proxy runs one thread per
// connection, so the default 8 MiB reservation would dominate its footprint).
// Move-only; the destructor joins a thread that was not joined yet.
class NativeThread {
 public:
  static const std::size_t kWorkerStackSize;

  NativeThread() = default;
  NativeThread(std::function<void()> body, std::size_t stack_size);
  ~NativeThread() { Join(); }
  NativeThread(NativeThread&& other) noexcept;
  NativeThread& operator=(NativeThread&& other) noexcept;
  NativeThread(const NativeThread&) = delete;
  NativeThread& operator=(const NativeThread&) = delete;

  bool Joinable() const { return joinable_; }
  void Join();

 private:
  pthread_t handle_{};
  bool joinable_ = false;
};

}  // namespace clipwarden::proxy
