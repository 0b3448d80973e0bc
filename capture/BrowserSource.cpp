#include "capture/BrowserSource.h"

#include <memory>
#include <utility>

#include "proxy/AbsoluteUrl.h"

namespace clipwarden::capture {

std::optional<Sighting> SightingOf(const browser::CompanionReport& report) {
  const std::optional<proxy::AbsoluteUrl> url = proxy::SplitAbsoluteUrl(report.url);
  if (!url) return std::nullopt;
  Sighting sighting;
  sighting.source = EntrySource::kBrowser;
  sighting.scheme = url->scheme;
  sighting.host = url->host;
  sighting.port = url->port;
  sighting.target = url->target;
  sighting.method = report.method;
  sighting.status = report.status;
  sighting.content_type = report.content_type;
  if (report.size) sighting.content_length = std::to_string(*report.size);
  sighting.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(report.time_ms));
  auto request = std::make_shared<RequestHeaders>();
  request->page_url = report.page_url;
  request->referer = report.referer;
  request->user_agent = report.user_agent;
  request->cookie = report.secrets.cookie.value_or("");
  request->origin = report.secrets.origin.value_or("");
  request->authorization = report.secrets.authorization.value_or("");
  sighting.request = std::move(request);
  return sighting;
}

BrowserSource::BrowserSource(Offer offer, Connected connected, std::filesystem::path runtime_dir)
    : offer_(std::move(offer)),
      connected_(std::move(connected)),
      listener_(browser::CompanionListener::Callbacks{
                    .on_report =
                        [this](const browser::CompanionReport& report) {
                          if (const std::optional<Sighting> sighting = SightingOf(report)) {
                            offer_(*sighting);
                          }
                        },
                    .on_connected =
                        [this](bool now) {
                          if (connected_) connected_(now);
                        },
                    .on_notice = {}},
                std::move(runtime_dir)) {}

}  // namespace clipwarden::capture
