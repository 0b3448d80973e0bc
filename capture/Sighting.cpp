#include "capture/Sighting.h"

namespace clipwarden::capture {

std::string_view SourceName(EntrySource source) {
  return source == EntrySource::kBrowser ? "browser" : "proxy";
}

std::string EntryUrlOf(std::string_view scheme, std::string_view host, std::uint16_t port,
                       std::string_view target) {
  std::string url(scheme);
  url += "://";
  url += host;
  url += ':';
  url += std::to_string(port);
  url += target;
  url += "\r\n";
  return url;
}

}  // namespace clipwarden::capture
