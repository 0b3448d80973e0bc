#include "capture/VideoSniffer.h"

#include <utility>

#include "proxy/StatusLine.h"

namespace clipwarden::capture {

std::optional<Sighting> SightingOf(const proxy::TIdHTTPProxyServerContext& context) {
  const proxy::TIdTCPClient* upstream = context.UpstreamClient();
  if (upstream == nullptr) return std::nullopt;
  const proxy::TIdHeaderList& head = context.HeaderList;
  Sighting sighting;
  sighting.source = EntrySource::kProxy;
  sighting.host = upstream->Host;
  sighting.port = upstream->Port;
  sighting.target = context.RequestTarget;
  sighting.method = context.CommandWord;
  sighting.status = head.Count() > 0 ? proxy::StatusCodeOf(head[0]) : std::nullopt;
  sighting.content_type = head.ValueByName("Content-Type");
  sighting.content_length = head.ValueByName("Content-Length");
  sighting.time = std::chrono::system_clock::now();
  return sighting;
}

std::optional<CatalogueEntry> VideoSniffer::operator()(
    const proxy::TIdHTTPProxyServerContext& context) const {
  const std::optional<Sighting> sighting = SightingOf(context);
  if (!sighting) return std::nullopt;
  return Offer(*sighting);
}

std::optional<CatalogueEntry> VideoSniffer::Offer(const Sighting& sighting) const {
  std::optional<CatalogueEntry> entry = rule_.Consider(sighting);
  if (!entry) return std::nullopt;
  if (!catalogue_->AddIfAbsent(*entry).added) return std::nullopt;
  return entry;
}

}  // namespace clipwarden::capture
