// Feeds request targets to the URL split.
//
// Input: the target text. The split must never fail, and its parts must fit
// together: the path with parameters is built from the parts, no part holds
// a separator that ends it, the query is everything after the first "?", an
// absolute target keeps a path that begins with "/", and a second parse on a
// used object leaves nothing of the first.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/TextUtils.h"
#include "fuzz/FuzzSupport.h"
#include "proxy/TIdURI.h"

namespace {

using clipwarden::proxy::TIdIPVersion;
using clipwarden::proxy::TIdURI;

constexpr std::size_t kMaxInput = 64 * 1024;

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool SameSplit(const TIdURI& a, const TIdURI& b) {
  return a.Document == b.Document && a.Protocol == b.Protocol && a.URI == b.URI &&
         a.Port == b.Port && a.Path == b.Path && a.Host == b.Host && a.Bookmark == b.Bookmark &&
         a.UserName == b.UserName && a.Password == b.Password && a.Params == b.Params &&
         a.IPVersion == b.IPVersion;
}

void CheckParts(const std::string& text, const TIdURI& uri) {
  std::string expected_uri = text;
  std::replace(expected_uri.begin(), expected_uri.end(), '\\', '/');
  FUZZ_CHECK(uri.URI == expected_uri);
  const std::string_view u = uri.URI;

  std::string expected_target = uri.Path + uri.Document;
  if (!uri.Params.empty()) expected_target += "?" + uri.Params;
  FUZZ_CHECK(uri.PathWithParams() == expected_target);

  FUZZ_CHECK(!Contains(uri.Document, "/") && !Contains(uri.Document, "#") &&
             !Contains(uri.Document, "?"));
  FUZZ_CHECK(!Contains(uri.Bookmark, "?"));
  FUZZ_CHECK(uri.Path.empty() || uri.Path.back() == '/');

  const std::size_t scheme_end = u.find("://");
  if (scheme_end == std::string_view::npos) {
    FUZZ_CHECK(uri.Protocol.empty() && uri.Host.empty() && uri.Port.empty());
    FUZZ_CHECK(uri.UserName.empty() && uri.Password.empty());
    FUZZ_CHECK(uri.IPVersion == TIdIPVersion::Id_IPv4);
    // Relative: the text is exactly path, document, fragment and query.
    const std::size_t question = u.find('?');
    const std::string_view before_query = u.substr(0, question);
    // A "#" before the last "/" stays in the path; one after it starts the fragment.
    std::string rebuilt = uri.Path + uri.Document;
    if (before_query.size() >= uri.Path.size() &&
        Contains(before_query.substr(uri.Path.size()), "#")) {
      rebuilt += "#" + uri.Bookmark;
    }
    FUZZ_CHECK(before_query == rebuilt);
    if (question != std::string_view::npos) FUZZ_CHECK(uri.Params == u.substr(question + 1));
    return;
  }
  FUZZ_CHECK(uri.Protocol == u.substr(0, scheme_end));
  const std::string_view rest = u.substr(scheme_end + 3);
  const std::size_t question = rest.find('?');
  FUZZ_CHECK(uri.Params == (question == std::string_view::npos ? "" : rest.substr(question + 1)));
  FUZZ_CHECK(!uri.Path.empty() && uri.Path.front() == '/');
  FUZZ_CHECK(!Contains(uri.Host, "/") && !Contains(uri.Host, "?"));
  FUZZ_CHECK(!Contains(uri.UserName, ":") && !Contains(uri.UserName, "@"));
  FUZZ_CHECK(!uri.UserName.empty() || uri.Password.empty());
  if (uri.IPVersion == TIdIPVersion::Id_IPv6) {
    FUZZ_CHECK(Contains(rest, "[") && Contains(rest, "]"));
  } else {
    FUZZ_CHECK(!Contains(uri.Host, ":"));
  }
  // Any port text gives some port; the fallback when it is not a number.
  const std::uint16_t port = clipwarden::base::PortFromText(uri.Port, 80);
  if (uri.Port.empty()) FUZZ_CHECK(port == 80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TIdURI uri(text);
  CheckParts(text, uri);

  TIdURI reused("http://user:pass@[::1]:8080/dir/clip.flv?id=7#top");
  reused.Parse(text);
  FUZZ_CHECK(SameSplit(reused, uri));
  return 0;
}
