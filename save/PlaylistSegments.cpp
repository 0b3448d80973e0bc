#include "save/PlaylistSegments.h"

#include "save/PlaylistText.h"

namespace clipwarden::save {
namespace {

std::string_view TrimLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// `line` with its URI="..." attribute resolved; `uri` set to the result.
std::string ResolveAttribute(std::string_view line, const std::string& url, std::string& uri) {
  const std::size_t at = line.find("URI=\"");
  if (at == std::string_view::npos) return std::string(line);
  const std::size_t start = at + 5;
  const std::size_t end = line.find('"', start);
  if (end == std::string_view::npos) return std::string(line);
  uri = PlaylistText::Resolve(url, std::string(line.substr(start, end - start)));
  return std::string(line.substr(0, start)) + uri + std::string(line.substr(end));
}

}  // namespace

PlaylistSegments PlaylistSegments::Parse(std::string_view text, const std::string& url) {
  PlaylistSegments result;
  bool ranges = false;
  std::string last_map;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = TrimLine(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::string written(line);
    if (StartsWith(line, "#EXT-X-BYTERANGE")) ranges = true;
    if (StartsWith(line, "#EXT-X-MAP:")) {
      std::string uri;
      written = ResolveAttribute(line, url, uri);
      // A player fetches an init section again only when it changes.
      if (!uri.empty() && uri != last_map) result.segments.push_back(uri);
      last_map = uri;
    } else if (StartsWith(line, "#")) {
      std::string uri;
      written = ResolveAttribute(line, url, uri);
    } else if (!line.empty()) {
      written = PlaylistText::Resolve(url, std::string(line));
      result.segments.push_back(written);
    }
    result.absolute.append(written).append("\n");
  }
  if (ranges) result.segments.clear();
  return result;
}

}  // namespace clipwarden::save
