#pragma once

#include <string_view>

namespace clipwarden::browser {

// The names that tie the extension, the host and the browsers' host
// manifests together. The Chromium ID follows from the public key in
// extension/manifest.json (the first 128 bits of its SHA-256, each hex digit
// written as a letter from a to p); browser/tests/report.test.js checks it.
inline constexpr std::string_view kHostName = "org.example.clipwarden";
inline constexpr std::string_view kChromiumExtensionId = "dmelackjhjcplgodpphdjhkgblgdbbgp";
inline constexpr std::string_view kChromiumExtensionOrigin =
    "chrome-extension://dmelackjhjcplgodpphdjhkgblgdbbgp/";
inline constexpr std::string_view kGeckoExtensionId = "companion@clipwarden.example.org";
inline constexpr std::string_view kHostProgramName = "clipwarden-browser-host";

}  // namespace clipwarden::browser
