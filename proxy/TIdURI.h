#pragma once

#include <string>

#include "proxy/Socket.h"

namespace clipwarden::proxy {

// Splits a request target into its parts. Parsing never fails and validates
// nothing: any text yields some split; nothing is decoded or case-folded.
// A value class: it owns its texts and keeps no link to its input.
class TIdURI {
 public:
  TIdURI() = default;
  explicit TIdURI(const std::string& text) {
    if (!text.empty()) Parse(text);
  }

  // Replaces every field by the split of `text`.
  void Parse(const std::string& text);
  // Path + Document, then "?" + Params when Params is not empty.
  std::string PathWithParams() const;

  std::string Document;
  std::string Protocol;
  std::string URI;
  std::string Port;
  std::string Path;
  std::string Host;
  std::string Bookmark;
  std::string UserName;
  std::string Password;
  std::string Params;
  TIdIPVersion IPVersion = TIdIPVersion::Id_IPv4;
};

}  // namespace clipwarden::proxy
