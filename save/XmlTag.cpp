/*
 * Scans markup for the text between angle brackets and finds attribute values inside it, copying
 * nothing. A caller keeps one offset and calls Next in a loop; each tag returned has moved the
 * offset past its closing bracket, and Get then searches that tag's attribute text. Entities are
 * not decoded and nesting is not checked, so pairing tags is up to the caller.
 */
#include "save/XmlTag.h"

#include <cctype>

namespace clipwarden::save {

std::string_view XmlTag::Get(std::string_view attribute) const {
  std::size_t at = 0;
  while ((at = attributes.find(attribute, at)) != std::string_view::npos) {
    // The name must start the text or follow white space: a search for "width" passes over the
    // tail of bandwidth="9" and goes on to width="640".
    const bool starts = at == 0 || std::isspace(static_cast<unsigned char>(attributes[at - 1]));
    std::size_t after = at + attribute.size();
    while (after < attributes.size() && attributes[after] == ' ') ++after;
    if (starts && after + 1 < attributes.size() && attributes[after] == '=') {
      std::size_t quote = after + 1;
      while (quote < attributes.size() && attributes[quote] == ' ') ++quote;
      if (quote >= attributes.size()) return {};
      const char mark = attributes[quote];
      if (mark != '"' && mark != '\'') return {};
      const std::size_t close = attributes.find(mark, quote + 1);
      if (close == std::string_view::npos) return {};
      return attributes.substr(quote + 1, close - quote - 1);
    }
    at = after;
  }
  return {};
}

std::optional<XmlTag> XmlTag::Next(std::string_view text, std::size_t& at) {
  for (;;) {
    const std::size_t open = text.find('<', at);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = text.find('>', open);
    if (close == std::string_view::npos) return std::nullopt;
    at = close + 1;
    std::string_view body = text.substr(open + 1, close - open - 1);
    if (body.empty() || body.front() == '?' || body.front() == '!') continue;
    XmlTag tag;
    if (body.front() == '/') {
      tag.closing = true;
      body.remove_prefix(1);
    }
    // The slash is cut off before the name is read, so <Period/> is named Period.
    if (!body.empty() && body.back() == '/') {
      tag.self_closing = true;
      body.remove_suffix(1);
    }
    const std::size_t name_end = body.find_first_of(" \t\r\n");
    tag.name = body.substr(0, name_end);
    // "cenc:pssh" becomes "pssh".
    if (const std::size_t colon = tag.name.find(':'); colon != std::string_view::npos) {
      tag.name.remove_prefix(colon + 1);
    }
    if (name_end != std::string_view::npos) tag.attributes = body.substr(name_end);
    return tag;
  }
}

}  // namespace clipwarden::save
