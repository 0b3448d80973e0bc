#include "proxy/TIdURI.h"

#include <algorithm>
#include <string_view>

namespace clipwarden::proxy {

namespace {

// Header and URL text is handled byte by byte: every byte stands for itself,
// so a separator is never hidden inside a multi-byte character.

// Returns the part of `text` before the first `separator` and leaves the part
// after it in `text`; without a separator returns all of it and empties `text`.
std::string TakeBefore(std::string& text, std::string_view separator) {
  const auto at = text.find(separator);
  if (at == std::string::npos) {
    std::string all = std::move(text);
    text.clear();
    return all;
  }
  std::string before = text.substr(0, at);
  text.erase(0, at + separator.size());
  return before;
}

// Moves everything after the first "?" of `rest` into `params`.
void SplitQuery(std::string& rest, std::string& params) {
  const auto question = rest.find('?');
  if (question == std::string::npos) return;
  params = rest.substr(question + 1);
  rest.erase(question);
}

// Moves `rest` up to and including its last "/" into `path`; false when there is no "/".
bool SplitDirectory(std::string& rest, std::string& path) {
  const auto slash = rest.rfind('/');
  if (slash == std::string::npos) return false;
  path += rest.substr(0, slash + 1);
  rest.erase(0, slash + 1);
  return true;
}

}  // namespace

void TIdURI::Parse(const std::string& text) {
  URI = text;
  std::replace(URI.begin(), URI.end(), '\\', '/');
  Document.clear();
  Protocol.clear();
  Port.clear();
  Path.clear();
  Host.clear();
  Bookmark.clear();
  UserName.clear();
  Password.clear();
  Params.clear();
  IPVersion = TIdIPVersion::Id_IPv4;

  std::string rest = URI;
  // The whole text is searched, query included: a relative target whose query
  // holds "://" is split as an absolute one.
  const auto scheme_end = rest.find("://");
  if (scheme_end == std::string::npos) {
    SplitQuery(rest, Params);
    SplitDirectory(rest, Path);
  } else {
    Protocol = rest.substr(0, scheme_end);
    rest.erase(0, scheme_end + 3);
    SplitQuery(rest, Params);
    std::string authority = TakeBefore(rest, "/");

    const auto at = authority.find('@');
    if (at != std::string::npos) {
      std::string user_info = authority.substr(0, at);
      authority.erase(0, at + 1);
      UserName = TakeBefore(user_info, ":");
      // A password is never kept without a user name.
      if (!UserName.empty()) Password = std::move(user_info);
    }

    const auto open = authority.find('[');
    const auto close = authority.find(']');
    if (open != std::string::npos && close != std::string::npos && close > open) {
      Host = TakeBefore(authority, "]");
      Host.erase(0, Host.find('[') + 1);
      TakeBefore(authority, ":");
      IPVersion = TIdIPVersion::Id_IPv6;
    } else {
      Host = TakeBefore(authority, ":");
    }
    Port = std::move(authority);

    Path = "/";
    SplitDirectory(rest, Path);
  }

  // The query was cut off first, so a fragment after a "?" stays in Params.
  Document = TakeBefore(rest, "#");
  Bookmark = std::move(rest);
}

std::string TIdURI::PathWithParams() const {
  std::string result = Path + Document;
  if (!Params.empty()) {
    result += '?';
    result += Params;
  }
  return result;
}

}  // namespace clipwarden::proxy
