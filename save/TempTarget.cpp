/*
 * Creates a uniquely named file beside the destination, takes the writes, and puts the result in
 * place with close and rename. The constructor leaves either an open descriptor or an empty
 * temp_path_; the destructor goes by that path and committed_ to decide whether there is a file to
 * unlink. Commit must come last, since it gives up the descriptor that Write, Truncate and Seek
 * use.
 */
#include "save/TempTarget.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace clipwarden::save {
namespace {

std::atomic<unsigned> next_number = 0;

}  // namespace

TempTarget::TempTarget(std::filesystem::path destination) : destination_(std::move(destination)) {
  const std::string stem =
      "." + destination_.filename().string() + "." + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For clip.mp4 in process 4242 the first name is .clip.mp4.4242-0.part; if that exists, the
    // next attempt takes number 1.
    temp_path_ = destination_.parent_path() / (stem + std::to_string(next_number++) + ".part");
    const int fd = ::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = base::Descriptor(fd);
      return;
    }
    open_errno_ = errno;
    if (open_errno_ != EEXIST) break;
  }
  // An empty path keeps the destructor from unlinking a file this object did not create.
  temp_path_.clear();
}

TempTarget::~TempTarget() {
  if (committed_ || temp_path_.empty()) return;
  fd_.Close();
  ::unlink(temp_path_.c_str());
}

bool TempTarget::Write(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd_.Get(), data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      write_errno_ = errno;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool TempTarget::Truncate() {
  // ftruncate leaves the offset alone, so without the lseek the next write would leave a gap of
  // zeros before it.
  if (::ftruncate(fd_.Get(), 0) != 0 || ::lseek(fd_.Get(), 0, SEEK_SET) != 0) {
    write_errno_ = errno;
    return false;
  }
  return true;
}

std::int64_t TempTarget::Seek(std::int64_t offset, int whence) {
  return ::lseek(fd_.Get(), offset, whence);
}

bool TempTarget::Commit() {
  // close() can report a write the file system deferred (quota, NFS).
  if (::close(fd_.Release()) != 0) {
    write_errno_ = errno;
    return false;
  }
  if (::rename(temp_path_.c_str(), destination_.c_str()) != 0) {
    write_errno_ = errno;
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace clipwarden::save
