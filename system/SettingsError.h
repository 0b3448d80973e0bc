#pragma once

#include <stdexcept>
#include <string>

namespace clipwarden::system {

// A setting that could not be read or written, stored by this program or by
// the desktop. The text names the value and is shown to the user as it is.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;

  static SettingsError InvalidDataType(const std::string& name) {
    return SettingsError("Invalid data type for '" + name + "'");
  }
  static SettingsError FailedToSet(const std::string& name) {
    return SettingsError("Failed to set data for '" + name + "'");
  }
};

}  // namespace clipwarden::system
