#include "proxy/NativeThread.h"

#include <memory>
#include <system_error>
#include <utility>

namespace clipwarden::proxy {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kStackSize = 4 * 1024 * 1024;  // sanitizers need room
#else
constexpr std::size_t kStackSize = 256 * 1024;
#endif

void* ThreadEntry(void* argument) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

}  // namespace

const std::size_t NativeThread::kWorkerStackSize = kStackSize;

NativeThread::NativeThread(std::function<void()> body, std::size_t stack_size) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_size);
  auto argument = std::make_unique<std::function<void()>>(std::move(body));
  const int error = pthread_create(&handle_, &attributes, ThreadEntry, argument.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
  argument.release();  // the thread owns it now
  joinable_ = true;
}

NativeThread::NativeThread(NativeThread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

NativeThread& NativeThread::operator=(NativeThread&& other) noexcept {
  if (this != &other) {
    Join();
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

void NativeThread::Join() {
  if (!joinable_) return;
  pthread_join(handle_, nullptr);
  joinable_ = false;
}

}  // namespace clipwarden::proxy
