#pragma once

#include <pthread.h>

#include <cstddef>
#include <string_view>

namespace clipwarden::proxy {

// A joinable thread with a chosen stack size (the proxy runs one thread per
// connection, so the default 8 MiB reservation would dominate its footprint).
// The entry is a plain function and an argument, so starting a thread
// allocates nothing of ours. Move-only; the destructor joins a thread that was
// not joined yet. The owner starts, moves and joins it on one thread; the
// static members act on the calling thread itself.
//
// Stacks: each thread runs on a stack of the process's own stack cache, and
// its join gives the stack back for the next thread (every thread is still
// new; only its memory is reused). A stack the C library allocates itself is
// released page by page as its thread exits (madvise), which on a machine of
// many processors interrupts every processor that runs a thread of the
// process to flush its address translations, once per connection, and makes
// the next thread fault its stack in again. The cache keeps at most
// kStacksKept stacks; more are unmapped.
class NativeThread {
 public:
  // The result is ignored (threads here end by returning nullptr).
  using Entry = void* (*)(void* argument);

  static const std::size_t kWorkerStackSize;
  // The most stacks of joined threads the cache keeps for the next ones.
  static constexpr std::size_t kStacksKept = 32;
  // The most bytes of a thread name the kernel keeps (16 with the NUL).
  static constexpr std::size_t kKernelNameLength = 15;

  NativeThread() = default;
  // Runs entry(argument) on a new thread. Raises std::system_error when the
  // system refuses to make one.
  NativeThread(Entry entry, void* argument, std::size_t stack_size);
  ~NativeThread() { Join(); }
  NativeThread(NativeThread&& other) noexcept;
  NativeThread& operator=(NativeThread&& other) noexcept;
  NativeThread(const NativeThread&) = delete;
  NativeThread& operator=(const NativeThread&) = delete;

  void Join();

  // Names the calling thread: `full_name` for CurrentName() (and for a
  // debugger, which can read it in the owner's object), `kernel_name` (at
  // most kKernelNameLength bytes, longer is cut) for ps, top and
  // /proc/<pid>/task/<tid>/comm. `full_name` must outlive the thread.
  static void NameCurrent(std::string_view full_name, std::string_view kernel_name);
  // The full name given to the calling thread, empty when none was.
  static std::string_view CurrentName();

  // The calling thread's nice value (lower runs first).
  static int CurrentNice();
  // Asks for the highest priority the user may take for the calling thread:
  // the lowest nice value its limits allow. Returns whether it changed; a
  // refusal changes nothing and is not an error.
  static bool RaiseCurrentPriority();
  // Threads the calling thread makes from now on start at nice 0 when its own
  // is below 0 (the kernel resets it for them). Returns whether it took.
  static bool ResetPriorityOfNewThreads();
  // Sets the calling thread's nice value back (threads inherit the nice value
  // of the thread that made them). Ignores a refusal.
  static void SetCurrentNice(int nice);

 private:
  pthread_t handle_{};
  bool joinable_ = false;
  // The mapping of the thread's stack (its guard page first), for the cache.
  void* stack_ = nullptr;
  std::size_t stack_mapping_size_ = 0;
};

}  // namespace clipwarden::proxy
