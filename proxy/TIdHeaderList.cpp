#include "proxy/TIdHeaderList.h"

#include "base/TextUtils.h"
#include "proxy/ProxyErrors.h"

namespace clipwarden::proxy {

namespace {

// Value text of one line: after the first colon (the whole line without one),
// leading control characters and blanks removed.
std::string_view RawValue(std::string_view line) {
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) line.remove_prefix(colon + 1);
  return base::TrimLeft(line);
}

bool IsContinuation(const std::string& line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

}  // namespace

std::string TIdHeaderList::LineName(std::size_t index) const {
  // Fails like the engine's other list accesses, so a command ends quietly.
  if (index >= lines_.size()) throw EIdListIndexOutOfBounds(static_cast<long>(index));
  const std::string& line = lines_[index];
  const auto colon = line.find(':');
  return colon == std::string::npos ? std::string() : line.substr(0, colon);
}

std::string TIdHeaderList::LineValue(long index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= lines_.size()) return {};
  auto i = static_cast<std::size_t>(index);
  // Each join trims the value so far and the next line and puts one space
  // between. The value grows in place: copying it whole at every join made a
  // block of thousands of folded lines cost seconds per lookup. Blanks left
  // at its start by joins to an empty value go with the final trim.
  std::string value(RawValue(lines_[i]));
  while (i + 1 < lines_.size() && IsContinuation(lines_[i + 1])) {
    ++i;
    value.resize(base::TrimRight(value).size());
    value += ' ';
    value += base::Trim(lines_[i]);
  }
  return std::string(base::Trim(value));
}

long TIdHeaderList::FindName(std::string_view name) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const std::string_view line = lines_[i];
    const auto colon = line.find(':');
    const std::string_view line_name =
        colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
    if (base::EqualsIgnoringAsciiCase(line_name, name)) return static_cast<long>(i);
  }
  return -1;
}

std::string TIdHeaderList::ValueByName(std::string_view name) const {
  return LineValue(FindName(name));
}

}  // namespace clipwarden::proxy
