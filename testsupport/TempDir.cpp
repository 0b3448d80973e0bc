/*
 * Creates a uniquely named directory with mkdtemp; the path stays empty on failure.
 */
#include "testsupport/TempDir.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace clipwarden::testsupport {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "clipwarden-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  // The error code keeps remove_all from reporting failures by throwing in a destructor.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace clipwarden::testsupport
