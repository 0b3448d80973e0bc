#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "capture/VideoCatalogue.h"
#include "proxy/TIdHTTPProxyServerContext.h"

namespace clipwarden::capture {

// True when the response carries FLV video: its Content-Type value, with
// ASCII letters lowered, is exactly "video/x-flv", "video/flv" or
// "application/octet-stream" (a value with parameters matches none), or
// else the lowered request target contains ".flv" anywhere.
bool IsVideoResponse(std::string_view content_type, std::string_view target);

// "http://" + host as written + ":" + port in decimal + target + CR LF. The
// port is always written, 80 included.
std::string MakeEntryURL(std::string_view host, std::uint16_t port, std::string_view target);

// The size text for a Content-Length value: "Unknown" when the value is not
// a 32-bit integer (missing and empty included), the value itself when it is
// zero or negative, otherwise bytes, KB, MB or GB with at most two decimals
// (half rounds up, trailing zeros and a bare separator are dropped). The
// separator is the user's, as UTF-8 text of any length ("\u066B" in Arabic).
std::string MakeSizeText(std::string_view content_length_value,
                         std::string_view decimal_separator = ".");

// The proxy's OnHTTPResponse handler: lists every video response in the
// catalogue. Runs on the proxy's worker threads, many at once; it keeps no
// state of its own, reads the response head, the request target and the
// upstream host and port, and changes nothing in the context, so the relay
// goes on the same whatever it decides. The catalogue must outlive it.
class VideoSniffer {
 public:
  explicit VideoSniffer(VideoCatalogue& catalogue, std::string decimal_separator = ".")
      : catalogue_(&catalogue), decimal_separator_(std::move(decimal_separator)) {}

  void operator()(const proxy::TIdHTTPProxyServerContext& context) const;

 private:
  VideoCatalogue* catalogue_;  // a pointer so that the handler stays copyable
  std::string decimal_separator_;
};

}  // namespace clipwarden::capture
