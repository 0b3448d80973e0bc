/*
 * Passes ownership of a descriptor along and closes it at most once, with -1 marking an owner that
 * holds nothing.
 */
#include "base/Descriptor.h"

#include <unistd.h>

namespace clipwarden::base {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int Descriptor::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Descriptor::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace clipwarden::base
