#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace clipwarden::save {

// One XML tag of a manifest, read without a full XML parser: its name
// without a namespace prefix, and its attributes' text. Views into the text
// read; processing instructions and comments are passed over.
struct XmlTag {
  std::string_view name;
  std::string_view attributes;
  bool closing = false;
  bool self_closing = false;

  // The value of `attribute` (quoted with " or '), or empty.
  std::string_view Get(std::string_view attribute) const;

  // The next tag at or after `at`, moving `at` past it; nothing at the end
  // or when a tag is not closed.
  static std::optional<XmlTag> Next(std::string_view text, std::size_t& at);
};

}  // namespace clipwarden::save
