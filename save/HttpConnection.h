#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "save/SaveRoute.h"

namespace clipwarden::save {

// What one HTTP exchange gave: the status and the headers a save acts on,
// how many body bytes came, and how it ended.
struct HttpAnswer {
  enum class End {
    kComplete,     // the whole body, as its length or its chunked end said
    kCut,          // the connection ended (or broke) before the body's end
    kUnreachable,  // no connection to the server or the proxy
    kTimedOut,     // no connection, or no byte for a long time
    kStopped,      // the sink or the stop flag ended it
    kProxyLogin,   // the proxy answered 407
    kUntrusted,    // the server's certificate could not be verified
    kOther,        // TLS and anything else: `reason` says what
  };
  End end = End::kOther;
  long status = 0;
  std::int64_t content_length = -1;  // -1: not given
  std::int64_t received = 0;         // body bytes handed to the sink
  std::string location;              // an absolute URL, for a redirect
  std::string etag;
  std::string last_modified;
  std::string content_range;
  std::string retry_after;
  std::string reason;
};

// One HTTP/1.1 client connection over a save's route, kept open between
// requests (libcurl's connection cache keeps one per host, reused while the
// server keeps it alive): straight to the server, or through the route's
// proxy (an absolute URL for http, CONNECT for https; `Proxy-Authorization:
// Basic` when the route has a login). The process's proxy variables play no
// part. HTTPS certificates are verified (the system's authorities, or the
// file SSL_CERT_FILE names). Redirects are not followed here: the caller decides what a redirect
// target may be sent.
//
// Owned and used by one thread at a time. `stop` may be set from any thread
// and must outlive this object: a blocked connect or read then ends within
// about 100 ms.
class HttpConnection {
 public:
  // Body bytes as they arrive; false stops the exchange (End::kStopped).
  using Sink = std::function<bool(std::string_view bytes)>;

  HttpConnection(const SaveRoute& route, std::function<bool()> stopped);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // GET `url` with `headers` ("Name: value" lines) added, from byte
  // `range_from` on when it is not negative (to byte `range_to`, inclusive,
  // when that is not negative either). The body of a status of 300 or
  // above never reaches `sink`.
  HttpAnswer Get(const std::string& url, const std::vector<std::string>& headers, const Sink& sink,
                 std::int64_t range_from = -1, std::int64_t range_to = -1);

  // The answer so far, while an exchange runs (for a sink that must know
  // the status and headers before it takes the first byte).
  const HttpAnswer& Current() const;

 private:
  struct Exchange;
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  void Configure(const std::string& url, std::int64_t range_from, std::int64_t range_to);
  HttpAnswer Finish(int code);

  std::function<bool()> stopped_;
  void* multi_ = nullptr;
  void* easy_ = nullptr;
  std::string proxy_;
  std::string proxy_user_;
  std::string proxy_password_;
  std::string ca_file_;
  Exchange* exchange_ = nullptr;
};

}  // namespace clipwarden::save
