#include "save/HttpConnection.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <mutex>

#include "base/TextUtils.h"

namespace clipwarden::save {
namespace {

constexpr long kConnectSeconds = 30;
// A connection that brings no byte for this long is given up (and retried
// by the caller where that makes sense).
constexpr long kStallSeconds = 60;
constexpr int kPollMilliseconds = 100;
constexpr long kReceiveBufferBytes = 256 * 1024;

CURLM* Multi(void* handle) { return static_cast<CURLM*>(handle); }
CURL* Easy(void* handle) { return static_cast<CURL*>(handle); }

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using base::Trim;

bool NameIs(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  return true;
}

}  // namespace

struct HttpConnection::Exchange {
  const Sink* sink = nullptr;
  HttpAnswer answer;
  bool sink_stopped = false;
};

HttpConnection::HttpConnection(const SaveRoute& route, std::function<bool()> stopped)
    : stopped_(std::move(stopped)) {
  GlobalInit();
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr) ca_file_ = file;
  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
  if (!route.IsDirect()) {
    // An IPv6 literal needs its brackets in a URL.
    const std::string& host = route.Host();
    const bool bare_ipv6 = host.find(':') != std::string::npos && host.front() != '[';
    proxy_ = "http://" + (bare_ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(route.Port());
    proxy_user_ = route.User();
    proxy_password_ = route.Password();
  }
}

const HttpAnswer& HttpConnection::Current() const { return exchange_->answer; }

HttpConnection::~HttpConnection() {
  curl_easy_cleanup(Easy(easy_));
  curl_multi_cleanup(Multi(multi_));
}

std::size_t HttpConnection::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto* exchange = static_cast<Exchange*>(self);
  const std::size_t bytes = size * count;
  // Only a final answer's body is the caller's; a redirect's or an error
  // page's is read and dropped, so that the connection stays usable.
  if (exchange->answer.status >= 300 || exchange->sink == nullptr) return bytes;
  if (!(*exchange->sink)(std::string_view(data, bytes))) {
    exchange->sink_stopped = true;
    return 0;
  }
  exchange->answer.received += static_cast<std::int64_t>(bytes);
  return bytes;
}

std::size_t HttpConnection::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto* exchange = static_cast<Exchange*>(self);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  HttpAnswer& answer = exchange->answer;
  if (line.substr(0, 5) == "HTTP/") {
    // A new answer (after a 100 Continue or a proxy's CONNECT): start over.
    const std::size_t space = line.find(' ');
    answer = HttpAnswer{};
    if (space != std::string_view::npos) {
      answer.status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    }
    return bytes;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  const std::string value(Trim(line.substr(colon + 1)));
  if (NameIs(line, "etag")) answer.etag = value;
  if (NameIs(line, "last-modified")) answer.last_modified = value;
  if (NameIs(line, "content-range")) answer.content_range = value;
  if (NameIs(line, "retry-after")) answer.retry_after = value;
  if (NameIs(line, "content-length"))
    answer.content_length = std::strtoll(value.c_str(), nullptr, 10);
  return bytes;
}

void HttpConnection::Configure(const std::string& url, std::int64_t range_from,
                               std::int64_t range_to) {
  CURL* easy = Easy(easy_);
  // Reset keeps the connection cache (it belongs to the multi handle).
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty proxy is no proxy, the environment's included; an empty
  // no-proxy list sends every host through the route's proxy.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy_.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  if (!proxy_user_.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy_user_.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy_password_.c_str());
  }
  // HTTPS is verified against the system's certificate authorities, or the
  // file OpenSSL's own SSL_CERT_FILE names (a company's own authority).
  if (!ca_file_.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file_.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  // What has arrived is handed on in pieces of up to this size, as few
  // writes to the file as the network allows.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpConnection::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, exchange_);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpConnection::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, exchange_);
  if (range_from >= 0) {
    const std::string range =
        std::to_string(range_from) + "-" + (range_to >= 0 ? std::to_string(range_to) : "");
    curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());  // copied by libcurl
  }
}

HttpAnswer HttpConnection::Get(const std::string& url, const std::vector<std::string>& headers,
                               const Sink& sink, std::int64_t range_from, std::int64_t range_to) {
  Exchange exchange;
  exchange.sink = &sink;
  exchange_ = &exchange;
  Configure(url, range_from, range_to);
  curl_slist* list = nullptr;
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  CURL* easy = Easy(easy_);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  CURLM* multi = Multi(multi_);
  curl_multi_add_handle(multi, easy);
  int running = 1;
  bool stopped = false;
  while (running > 0) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (running == 0) break;
    if (stopped_ && stopped_()) {
      stopped = true;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
  }
  int code = CURLE_OK;
  if (stopped) {
    code = CURLE_ABORTED_BY_CALLBACK;
  } else {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        code = message->data.result;
      }
    }
  }
  HttpAnswer answer = Finish(code);
  if (stopped) answer.end = HttpAnswer::End::kStopped;
  curl_multi_remove_handle(multi, easy);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(list);
  exchange_ = nullptr;
  return answer;
}

HttpAnswer HttpConnection::Finish(int code) {
  CURL* easy = Easy(easy_);
  HttpAnswer answer = std::move(exchange_->answer);
  long connect_code = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  if (answer.status >= 300 && answer.status < 400) {
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    if (location != nullptr) answer.location = location;
  }
  if (connect_code == 407 || (answer.status == 407 && !proxy_.empty())) {
    answer.end = HttpAnswer::End::kProxyLogin;
    return answer;
  }
  switch (static_cast<CURLcode>(code)) {
    case CURLE_OK:
      answer.end = HttpAnswer::End::kComplete;
      // A body of a known length that came short is cut, whatever the
      // transfer said (a server that closes early on a kept-alive request).
      if (answer.status < 300 && answer.content_length >= 0 &&
          answer.received < answer.content_length) {
        answer.end = HttpAnswer::End::kCut;
      }
      break;
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
      answer.end = HttpAnswer::End::kStopped;
      break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      // A proxy that refused the tunnel answered; one that is not there did not.
      answer.end = connect_code != 0 ? HttpAnswer::End::kOther : HttpAnswer::End::kUnreachable;
      answer.reason = curl_easy_strerror(static_cast<CURLcode>(code));
      break;
    case CURLE_OPERATION_TIMEDOUT:
      answer.end = answer.status == 0 ? HttpAnswer::End::kTimedOut : HttpAnswer::End::kCut;
      break;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      answer.end = HttpAnswer::End::kCut;
      if (connect_code >= 300) {
        answer.end = HttpAnswer::End::kOther;
        answer.status = connect_code;
      }
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      answer.end = HttpAnswer::End::kUntrusted;
      break;
    default:
      answer.end = HttpAnswer::End::kOther;
      answer.reason = curl_easy_strerror(static_cast<CURLcode>(code));
      break;
  }
  return answer;
}

}  // namespace clipwarden::save
