#include "capture/VideoSniffer.h"

#include <utility>

#include "capture/MediaRule.h"

namespace clipwarden::capture {

std::optional<ListedResponse> VideoSniffer::operator()(
    const proxy::TIdHTTPProxyServerContext& context) const {
  std::optional<ListedResponse> listed = rule_.Consider(context);
  if (!listed) return std::nullopt;
  CatalogueEntry entry;
  entry.url_text = listed->url_text;
  entry.size_text = listed->size_text;
  entry.flv = listed->flv;
  entry.media_type = MediaTypeOf(listed->content_type);
  if (!catalogue_->AddIfAbsent(std::move(entry)).added) return std::nullopt;
  return listed;
}

}  // namespace clipwarden::capture
