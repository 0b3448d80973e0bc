#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clipwarden::proxy {

// An absolute http:// or https:// URL split into what a connection to its
// server needs.
struct AbsoluteUrl {
  std::string scheme;      // "http" or "https", lower case whatever was written
  std::string host;        // as written (letter case kept); IPv6 without brackets
  std::uint16_t port = 0;  // as written, else 80 for http and 443 for https
  std::string target;      // the path with its query, from "/"; no fragment
};

// The strict split of an absolute URL: "scheme://[userinfo@]host[:port]"
// followed by an optional path ("/..."), query ("?...") and fragment
// ("#..."), where
// - the scheme is http or https, in any letter case;
// - userinfo (anything up to the first "@" of the authority) is dropped, so
//   no login of the URL ever reaches a field;
// - the host is a name or IPv4 address without ":", "@", "[" or "]", or an
//   IPv6 address in brackets (no zone); it is never empty;
// - the port, after a ":", is 1 to 65535 in plain digits; an empty one
//   means the default;
// - no byte is a control character, a blank or DEL.
// Anything else gives no value. The target is the one the relay sends for
// the same URL (TIdURI's PathWithParams: a backslash read as "/", a "?" with
// nothing after it dropped); the fragment is cut off first.
std::optional<AbsoluteUrl> SplitAbsoluteUrl(std::string_view text);

}  // namespace clipwarden::proxy
