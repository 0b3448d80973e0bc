/*
 * Turns URLs into bodies or FFmpeg error codes for the threads of a save. Whole and Part both run
 * through Fetch, whose loop waits, sends the request through Follow, turns the answer into an
 * error code, cuts the body to the range if there is one, and then returns or records a pause and
 * tries again. The connection belongs to the caller. What the threads share and change here is
 * paused_until_, guarded by mutex_: PauseFor moves it and WaitBeforeAttempt obeys it, so one
 * thread's 429 holds back the others too.
 */
#include "save/HttpFetch.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "save/SaveOutcome.h"

namespace clipwarden::save {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstBackoff = 100ms;
constexpr auto kLongestBackoff = 2000ms;
constexpr auto kLongestPause = 30s;
constexpr auto kStep = 50ms;

// The first byte a "bytes first-last/size" Content-Range names, or -1.
std::int64_t RangeStart(const std::string& content_range) {
  const std::size_t space = content_range.find(' ');
  if (space == std::string::npos) return -1;
  char* end = nullptr;
  const long long first = std::strtoll(content_range.c_str() + space + 1, &end, 10);
  return end != nullptr && *end == '-' ? first : -1;
}

}  // namespace

std::string AuthorityOf(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return {};
  const std::size_t start = scheme_end + 3;
  const std::size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? url.npos : end - start);
  // The last '@' ends the user-info, so a login in the URL neither reaches the result nor makes
  // two URLs of one host differ.
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
    authority.erase(0, at + 1);
  }
  std::string text = url.substr(0, start) + authority;
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // "http://host" and "http://host:80" are the same origin.
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  // An IPv6 host has colons of its own, so only one after the closing bracket starts a port:
  // "[::1]:8080" has one, "[::1]" does not.
  const bool has_port =
      colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  if (!has_port) {
    const std::string scheme = text.substr(0, scheme_end);
    if (scheme == "http") text += ":80";
    if (scheme == "https") text += ":443";
  }
  return text;
}

HttpFetch::HttpFetch(const base::RequestHeaders* request, const std::string& entry_url,
                     std::function<bool()> stopped)
    : request_(request), own_authority_(AuthorityOf(entry_url)), stopped_(std::move(stopped)) {}

std::vector<std::string> HttpFetch::HeadersFor(const std::string& url) const {
  std::vector<std::string> headers;
  const auto add = [&headers](const char* name, const std::string& value) {
    if (!value.empty()) headers.push_back(std::string(name) + ": " + value);
  };
  // FFmpeg's own name, as the saves made through its http protocol sent.
  headers.push_back(std::string("User-Agent: ") +
                    (request_ != nullptr && !request_->user_agent.empty()
                         ? request_->user_agent
                         : std::string(LIBAVFORMAT_IDENT)));
  if (request_ == nullptr) return headers;
  add("Referer", request_->referer);
  // An entry URL without "://" leaves own_authority_ empty, and then the three headers below go to
  // no host, even though two empty authorities would compare equal.
  if (own_authority_.empty() || AuthorityOf(url) != own_authority_) return headers;
  add("Cookie", request_->cookie);
  add("Origin", request_->origin);
  add("Authorization", request_->authorization);
  return headers;
}

HttpAnswer HttpFetch::Follow(HttpConnection& connection, const std::string& url,
                             const HttpConnection::Sink& sink, std::int64_t range_from,
                             const std::string& if_range, std::string* final_url,
                             std::int64_t range_to) {
  std::string at = url;
  HttpAnswer answer;
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    // Built anew for each hop, so a redirect to another host drops the cookie and the login, and
    // one back to the video's own host gets them again.
    std::vector<std::string> headers = HeadersFor(at);
    if (range_from >= 0 && !if_range.empty()) headers.push_back("If-Range: " + if_range);
    answer = connection.Get(at, headers, sink, range_from, range_to);
    const bool redirect = answer.status == 301 || answer.status == 302 || answer.status == 303 ||
                          answer.status == 307 || answer.status == 308;
    if (!redirect || answer.end != HttpAnswer::End::kComplete || answer.location.empty()) break;
    at = answer.location;
  }
  if (final_url != nullptr) *final_url = at;
  return answer;
}

int HttpFetch::ErrorOf(const HttpAnswer& answer) {
  switch (answer.end) {
    case HttpAnswer::End::kStopped:
      return AVERROR_EXIT;
    case HttpAnswer::End::kProxyLogin:
      return SaveOutcome::kProxyLoginError;
    case HttpAnswer::End::kUntrusted:
      return SaveOutcome::kUntrustedError;
    case HttpAnswer::End::kUnreachable:
      return AVERROR(ECONNREFUSED);
    case HttpAnswer::End::kTimedOut:
      return AVERROR(ETIMEDOUT);
    case HttpAnswer::End::kCut:
      return AVERROR(EIO);
    case HttpAnswer::End::kOther:
      // A status of 300 or above that did arrive says more than a protocol error, so it goes on to
      // the status mapping below.
      if (answer.status < 300) return AVERROR(EPROTO);
      break;
    case HttpAnswer::End::kComplete:
      break;
  }
  const long status = answer.status;
  if (status >= 200 && status < 300) return 0;
  if (status == 400) return AVERROR_HTTP_BAD_REQUEST;
  if (status == 401) return AVERROR_HTTP_UNAUTHORIZED;
  if (status == 403) return AVERROR_HTTP_FORBIDDEN;
  if (status == 404) return AVERROR_HTTP_NOT_FOUND;
  if (status >= 400 && status < 500) return AVERROR_HTTP_OTHER_4XX;
  if (status >= 500) return AVERROR_HTTP_SERVER_ERROR;
  // A redirect without a target, or more than kMaxRedirects of them.
  return AVERROR_HTTP_OTHER_4XX;
}

int HttpFetch::CutToRange(const HttpAnswer& answer, std::int64_t from, std::int64_t to,
                          std::string& body) {
  if (answer.status == 206) {
    // Joining bytes from another offset would corrupt the result unnoticed, so a missing or
    // unreadable Content-Range, read as -1, fails here as well.
    if (RangeStart(answer.content_range) != from) return AVERROR(EIO);
  } else {
    // The whole body: the range is cut out of it here.
    if (static_cast<std::int64_t>(body.size()) < from) return AVERROR(EIO);
    body.erase(0, static_cast<std::size_t>(from));
  }
  if (to >= 0) {
    // Both ends count: bytes 100 to 199 are 100 bytes. From a whole body of 1000, the erase above
    // leaves 900 and the resize keeps the first 100 of them.
    const auto length = static_cast<std::size_t>(to - from + 1);
    if (body.size() < length) return AVERROR(EIO);
    body.resize(length);
  }
  return 0;
}

bool HttpFetch::MayPass(const HttpAnswer& answer) {
  switch (answer.end) {
    case HttpAnswer::End::kCut:
    case HttpAnswer::End::kTimedOut:
    case HttpAnswer::End::kUnreachable:
      return true;
    case HttpAnswer::End::kComplete:
      return answer.status == 408 || answer.status == 429 || answer.status >= 500;
    // A stop, a proxy login, an untrusted certificate or a protocol error would meet the same end
    // again, so none of them is retried.
    default:
      return false;
  }
}

void HttpFetch::PauseFor(const HttpAnswer& answer) {
  if (answer.status != 429 && answer.status != 503) return;
  // 500 ms is the least pause, kept when Retry-After is missing, is a date rather than digits, or
  // names less, such as "0".
  auto pause = std::chrono::duration_cast<Clock::duration>(kFirstBackoff * 5);
  if (!answer.retry_after.empty() &&
      std::all_of(answer.retry_after.begin(), answer.retry_after.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
    // Six digits at most keep stoll from overflowing on a long number; the cap then makes "120" a
    // pause of 30 seconds.
    const long long seconds =
        std::min<long long>(std::stoll(answer.retry_after.substr(0, 6)), kLongestPause.count());
    pause =
        std::max(pause, std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(seconds)));
  }
  const std::lock_guard lock(mutex_);
  // The later end wins, so a short pause from one thread can't cut down a longer one set by
  // another.
  paused_until_ = std::max(paused_until_, Clock::now() + pause);
}

bool HttpFetch::WaitBeforeAttempt(int attempt) {
  Clock::time_point until = Clock::now();
  if (attempt > 0) {
    // Attempts 1 to 5 wait 100, 200, 400, 800 and 1600 ms, and later ones 2000 ms. The bound on
    // the exponent keeps the shift small whatever `attempt` is.
    const auto backoff =
        std::min<Clock::duration>(kFirstBackoff * (1 << std::min(attempt - 1, 8)), kLongestBackoff);
    until += backoff;
  }
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      // Read again at every step, since another thread may extend the pause during this wait.
      // Pause and backoff overlap instead of adding up: the later end counts. The lock is released
      // before the sleep, so PauseFor is not held up.
      until = std::max(until, paused_until_);
    }
    if (Stopped()) return false;
    const Clock::time_point now = Clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kStep));
  }
}

int HttpFetch::Whole(HttpConnection& connection, const std::string& url, std::size_t limit,
                     std::string& body, std::string* final_url, BodyProgress* progress) {
  return Fetch(connection, url, -1, -1, limit, body, final_url, progress);
}

int HttpFetch::Part(HttpConnection& connection, const std::string& url, std::int64_t from,
                    std::int64_t to, std::size_t limit, std::string& body, BodyProgress* progress) {
  return Fetch(connection, url, from, to, limit, body, nullptr, progress);
}

int HttpFetch::Fetch(HttpConnection& connection, const std::string& url, std::int64_t from,
                     std::int64_t to, std::size_t limit, std::string& body, std::string* final_url,
                     BodyProgress* progress) {
  int error = 0;
  for (int attempt = 0; attempt <= kMaxRetries; ++attempt) {
    if (!WaitBeforeAttempt(attempt)) return AVERROR_EXIT;
    // A failed attempt may have left part of a body, and the next one starts again from the first
    // byte asked for.
    body.clear();
    bool too_long = false;
    const HttpAnswer answer = Follow(
        connection, url,
        [&](std::string_view bytes) {
          // The limit counts bytes as received, before any cut, so a server that answers a range
          // request with the whole body must fit all of it within `limit`.
          if (body.size() + bytes.size() > limit) {
            too_long = true;
            return false;
          }
          body.append(bytes);
          if (progress != nullptr) {
            progress->length = connection.Current().content_length;
            progress->received = static_cast<std::int64_t>(body.size());
          }
          return true;
        },
        from, {}, final_url, to);
    // Checked before ErrorOf, because a sink that returns false ends the exchange as kStopped,
    // which would pass for the user's cancel.
    if (too_long) return AVERROR(EFBIG);
    error = ErrorOf(answer);
    if (error == 0 && from >= 0) error = CutToRange(answer, from, to, body);
    if (error == 0) return 0;
    // A wrong range in a complete 2xx answer also ends here: MayPass looks at the answer, not at
    // `error`, so that EIO is returned without another try.
    if (!MayPass(answer)) return error;
    PauseFor(answer);
  }
  return error;
}

}  // namespace clipwarden::save
