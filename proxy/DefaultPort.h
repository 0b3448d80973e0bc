#pragma once

#include <cstdint>

namespace clipwarden::proxy {

// The port Clipwarden's proxy listens on unless the user picks another.
inline constexpr std::uint16_t kDefaultProxyPort = 16888;

}  // namespace clipwarden::proxy
