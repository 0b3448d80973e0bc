#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/RequestHeaders.h"
#include "save/HttpConnection.h"

namespace clipwarden::save {

// How much of a body has come, for a reader on another thread.
struct BodyProgress {
  std::atomic<std::int64_t> received = 0;
  std::atomic<std::int64_t> length = -1;  // -1 while not known
};

// What one save asks of the network, over any of its connections: the
// browser's headers (Referer and User-Agent on every request; Cookie,
// Origin and Authorization only to the scheme://host:port of the video's
// own URL), redirects followed here (at most 10), each hop with the headers
// its own host may have, and retries with backoff. A 429 or a 503 pauses
// every request of the save (for its Retry-After, within bounds).
//
// Shared by the threads of one save; `stopped` is the save's cancel (or
// failure) and must be safe to call from any of them.
class HttpFetch {
 public:
  static constexpr int kMaxRetries = 10;
  static constexpr int kMaxRedirects = 10;

  // `request` may be null (a video the proxy saw) and must outlive this object.
  HttpFetch(const base::RequestHeaders* request, const std::string& entry_url,
            std::function<bool()> stopped);

  // The headers a request of `url` carries.
  std::vector<std::string> HeadersFor(const std::string& url) const;

  // One GET of `url`, following redirects; `final_url` (when given) is set
  // to the URL that answered. `if_range` is a validator for a range request.
  HttpAnswer Follow(HttpConnection& connection, const std::string& url,
                    const HttpConnection::Sink& sink, std::int64_t range_from = -1,
                    const std::string& if_range = {}, std::string* final_url = nullptr,
                    std::int64_t range_to = -1);

  // The whole body of `url` into `body` (at most `limit` bytes), tried
  // again on a failure that may pass (a cut, a timeout, 408, 429 and 5xx)
  // up to kMaxRetries times. Returns 0 or the FFmpeg error code of the
  // last failure (ErrorOf).
  // `progress`, where given, follows the body as it comes.
  int Whole(HttpConnection& connection, const std::string& url, std::size_t limit,
            std::string& body, std::string* final_url = nullptr, BodyProgress* progress = nullptr);
  // Like Whole, bytes `from` to `to` (inclusive; -1: to the end) of `url`,
  // asked for with a Range: a 206 of that range, or a 200 of the whole body
  // (a server without ranges) cut to it. A 206 of another range, or a body
  // shorter than the range, is a failure (EIO).
  int Part(HttpConnection& connection, const std::string& url, std::int64_t from, std::int64_t to,
           std::size_t limit, std::string& body, BodyProgress* progress = nullptr);

  // Waits out the pause of the whole save, if any, and `attempt`'s backoff
  // (none for the first attempt). False when the save stopped meanwhile.
  bool WaitBeforeAttempt(int attempt);
  // Pauses every request of the save after `answer` (a 429 or 503).
  void PauseFor(const HttpAnswer& answer);

  // The FFmpeg error code (AVERROR_HTTP_*, EIO, ...) an answer that is not
  // a complete 2xx stands for; 0 for one that is.
  static int ErrorOf(const HttpAnswer& answer);
  static bool MayPass(const HttpAnswer& answer);
  // 0 when `body`, the answer to a request of bytes `from` to `to`, is that
  // range (cut out of a whole body), else EIO.
  static int CutToRange(const HttpAnswer& answer, std::int64_t from, std::int64_t to,
                        std::string& body);
  bool Stopped() const { return stopped_ && stopped_(); }

 private:
  using Clock = std::chrono::steady_clock;
  int Fetch(HttpConnection& connection, const std::string& url, std::int64_t from, std::int64_t to,
            std::size_t limit, std::string& body, std::string* final_url, BodyProgress* progress);
  const base::RequestHeaders* request_;
  std::string own_authority_;
  std::function<bool()> stopped_;
  std::mutex mutex_;
  Clock::time_point paused_until_{};
};

// "scheme://host:port" of an absolute URL, lowered, without user-info, with
// the scheme's default port written out; empty when it names none.
std::string AuthorityOf(const std::string& url);

}  // namespace clipwarden::save
