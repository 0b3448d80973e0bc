#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/Descriptor.h"

namespace clipwarden::save {

// The file a save writes into: a new, hidden name beside the destination
// (same folder, so the final rename is atomic and needs no copy), created
// with O_EXCL and mode 0666 less the umask, as a plain new file would be.
// Commit() renames it over the destination; destruction without a commit
// unlinks it, so a cancelled or failed save leaves nothing behind.
//
// Owned and used by one thread. A failed write keeps its errno
// (WriteErrno()), so that ENOSPC can be told apart from the network's errors.
class TempTarget {
 public:
  // Opens the temporary file; on failure Ok() is false and OpenErrno() says why.
  explicit TempTarget(std::filesystem::path destination);
  ~TempTarget();
  TempTarget(const TempTarget&) = delete;
  TempTarget& operator=(const TempTarget&) = delete;

  bool Ok() const { return fd_.IsOpen(); }
  int OpenErrno() const { return open_errno_; }
  int WriteErrno() const { return write_errno_; }
  const std::filesystem::path& Path() const { return temp_path_; }

  // Writes all of `data` at the current offset; false on failure.
  bool Write(const std::uint8_t* data, std::size_t size);
  // Empties the file and goes back to its start (a download that starts
  // again); false on failure.
  bool Truncate();
  // lseek(2); -1 on failure.
  std::int64_t Seek(std::int64_t offset, int whence);
  // Closes the file and renames it to the destination; false (and the
  // temporary file removed) on failure.
  bool Commit();

 private:
  std::filesystem::path destination_;
  std::filesystem::path temp_path_;
  base::Descriptor fd_;
  int open_errno_ = 0;
  int write_errno_ = 0;
  bool committed_ = false;
};

}  // namespace clipwarden::save
