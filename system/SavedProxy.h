#pragma once

#include <cstdint>

#include "system/ProxyValues.h"

namespace clipwarden::system {

// What a desktop held before capturing switched it to this program's proxy,
// and the port it was switched to.
struct SavedProxy {
  std::uint16_t port = 0;
  ProxyValues values;
};

}  // namespace clipwarden::system
