#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace clipwarden::proxy {

// An ordered list of raw header lines, each exactly as read (without its line
// end), duplicates allowed. Lookups find the first line whose name (the text
// before the first colon, taken exactly) equals the requested one ignoring
// ASCII letter case, and return its value with continuation lines joined.
// Nothing is normalised when a line is stored, so a block relays unchanged.
// Owned by one proxy context and used by its worker thread only.
class TIdHeaderList {
 public:
  void Clear() { lines_.clear(); }
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  std::size_t Count() const { return lines_.size(); }
  const std::string& operator[](std::size_t index) const { return lines_[index]; }
  std::string& operator[](std::size_t index) { return lines_[index]; }
  const std::vector<std::string>& Lines() const { return lines_; }

  // The text before the first colon; empty for a line without a colon.
  std::string LineName(std::size_t index) const;
  // The unfolded, trimmed value starting at index; empty outside the list.
  std::string LineValue(long index) const;
  // Index of the first line named `name` (ASCII case ignored), or -1.
  long FindName(std::string_view name) const;
  // LineValue(FindName(name)): empty when absent or empty.
  std::string ValueByName(std::string_view name) const;

 private:
  std::vector<std::string> lines_;
};

}  // namespace clipwarden::proxy
