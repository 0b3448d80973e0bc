#include "capture/VideoSniffer.h"

namespace clipwarden::capture {

std::optional<ListedResponse> VideoSniffer::operator()(
    const proxy::TIdHTTPProxyServerContext& context) const {
  std::optional<ListedResponse> listed = rule_.Consider(context);
  if (!listed) return std::nullopt;
  if (!catalogue_->AddIfAbsent(listed->url_text, listed->size_text).added) return std::nullopt;
  return listed;
}

}  // namespace clipwarden::capture
