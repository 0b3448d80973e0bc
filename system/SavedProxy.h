#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace clipwarden::system {

// Desktop proxy values by key, as text in the backend's own notation. A key
// that is missing had no value of the user's own: the desktop default applied.
using ProxyValues = std::map<std::string, std::string>;

// What a desktop held before capturing switched it to this program's proxy,
// and the port it was switched to.
struct SavedProxy {
  std::uint16_t port = 0;
  ProxyValues values;
};

}  // namespace clipwarden::system
