#pragma once

#include <map>
#include <string>

namespace clipwarden::system {

// Desktop proxy values by key, as text in the backend's own notation. A key
// that is missing had no value of the user's own: the desktop default applied.
using ProxyValues = std::map<std::string, std::string>;

}  // namespace clipwarden::system
