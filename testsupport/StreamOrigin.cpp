/*
 * An HTTP origin for download tests that keeps connections open and can fail on demand. Serve
 * numbers a connection and passes each request head to Answer, which records it and copies the
 * state it needs under the mutex, then sends without holding it. Answers are picked in a fixed
 * order: redirect, failure, missing file, bad range, then the body, which may be cut short. The
 * setters and counters take the same mutex, so a test may call them while requests are being
 * served.
 */
#include "testsupport/StreamOrigin.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "testsupport/MediaFiles.h"
#include "testsupport/SocketClient.h"

namespace clipwarden::testsupport {
namespace {

namespace fs = std::filesystem;

// The value of header `name` (lower case) in a request head, or empty.
std::string HeaderValue(const std::string& head, const std::string& name) {
  // The lowered copy serves only the search; the value comes from the original head, so an ETag
  // keeps its case.
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The line break before the name keeps "range" from matching inside "If-Range:".
  const std::size_t at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return {};
  // The 3 covers the line break and the colon: for "range" the value starts 3 + 5 = 8 characters
  // after the match.
  std::size_t start = at + 3 + name.size();
  while (start < head.size() && head[start] == ' ') ++start;
  return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace

StreamOrigin::StreamOrigin(fs::path folder)
    : folder_(folder.empty() ? MediaFiles::Get().Root() : std::move(folder)),
      server_([this](int fd) { Serve(fd); }) {}

std::string StreamOrigin::Url(const std::string& name) const {
  return "http://127.0.0.1:" + std::to_string(server_.Port()) + "/" + name;
}

std::vector<StreamOrigin::Request> StreamOrigin::Requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

int StreamOrigin::RequestsFor(const std::string& name) const {
  const std::lock_guard lock(mutex_);
  // The closing blank makes the name match in full: "a.ts" counts neither "a.tsx" nor "a.ts?x=1".
  const std::string line = "GET /" + name + " ";
  return static_cast<int>(std::count_if(requests_.begin(), requests_.end(), [&](const Request& r) {
    return r.head.find(line) != std::string::npos;
  }));
}

int StreamOrigin::ConnectionsCarrying(const std::string& prefix) const {
  const std::lock_guard lock(mutex_);
  std::vector<int> seen;
  for (const Request& r : requests_) {
    // rfind from position 0 tests only the start of the head, so this is a prefix check.
    if (r.head.rfind("GET /" + prefix, 0) != 0) continue;
    if (std::find(seen.begin(), seen.end(), r.connection) == seen.end()) {
      seen.push_back(r.connection);
    }
  }
  return static_cast<int>(seen.size());
}

void StreamOrigin::Put(const std::string& name, std::string bytes) {
  const std::lock_guard lock(mutex_);
  bytes_[name] = std::move(bytes);
}

void StreamOrigin::SetEtag(std::string etag) {
  const std::lock_guard lock(mutex_);
  etag_ = std::move(etag);
}

void StreamOrigin::SetEtagAfterCut(std::string etag) {
  const std::lock_guard lock(mutex_);
  etag_after_cut_ = std::move(etag);
}

void StreamOrigin::FailFirst(const std::string& name, int times, int status,
                             const std::string& retry_after) {
  const std::lock_guard lock(mutex_);
  // Reuses an entry already there, so failures and cuts can be set for the same name; the failures
  // are used up first.
  Fault& fault = faults_[name];
  fault.fail_times = times;
  fault.status = status;
  fault.retry_after = retry_after;
}

void StreamOrigin::CutFirst(const std::string& name, int times, std::size_t bytes) {
  const std::lock_guard lock(mutex_);
  Fault& fault = faults_[name];
  fault.cut_times = times;
  fault.cut_at = bytes;
}

void StreamOrigin::Redirect(const std::string& name, std::string location) {
  const std::lock_guard lock(mutex_);
  faults_[name].location = std::move(location);
}

void StreamOrigin::Serve(int fd) {
  const int connection = ++next_connection_;
  for (;;) {
    const std::string head = ReadHttpMessage(fd);
    // Without an empty line the peer closed or the read timed out, so an idle connection ends
    // after the default 5 s.
    if (head.find("\r\n\r\n") == std::string::npos) return;
    if (!Answer(fd, connection, head)) return;
  }
}

bool StreamOrigin::Answer(int fd, int connection, const std::string& head) {
  const std::size_t start = head.find(' ') + 2;
  std::string name = head.substr(start, head.find(' ', start) - start);
  name = name.substr(0, name.find('?'));
  std::string whole;
  bool found = false;
  Fault fault;
  std::string etag;
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(Request{connection, head});
    if (const auto it = bytes_.find(name); it != bytes_.end()) {
      whole = it->second;
      found = true;
    }
    if (auto it = faults_.find(name); it != faults_.end()) {
      // Copied before the counters go down, so the copy describes this very request: with
      // fail_times at 1 the copy still says fail, while the stored 0 lets the next request
      // through.
      fault = it->second;
      if (it->second.fail_times > 0) {
        --it->second.fail_times;
      } else if (it->second.cut_times > 0) {
        --it->second.cut_times;
      }
    }
    etag = etag_;
  }
  if (!fault.location.empty()) {
    return SendQuietly(
        fd, "HTTP/1.1 302 Found\r\nLocation: " + fault.location + "\r\nContent-Length: 0\r\n\r\n");
  }
  if (fault.fail_times > 0) {
    std::string answer = "HTTP/1.1 " + std::to_string(fault.status) + " Failing\r\n";
    if (!fault.retry_after.empty()) answer += "Retry-After: " + fault.retry_after + "\r\n";
    return SendQuietly(fd, answer + "Content-Length: 5\r\n\r\nfault");
  }
  const fs::path file = folder_ / name;
  // Bytes given through Put win over a file of the same name, and a name with a slash is not
  // looked up in the folder.
  if (!found && !name.empty() && name.find('/') == std::string::npos && fs::is_regular_file(file)) {
    whole = ReadFileBytes(file);
    found = true;
  }
  if (!found) return SendQuietly(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");

  std::string status = "200 OK";
  std::string extra;
  std::size_t first = 0;
  const std::string range = HeaderValue(head, "range");
  const std::string if_range = HeaderValue(head, "if-range");
  // An If-Range that differs from the current ETag falls through to the whole body with 200, so a
  // client does not join parts of two versions.
  if (range.rfind("bytes=", 0) == 0 && (if_range.empty() || if_range == etag)) {
    // Only the first number is read; the answer runs to the end of the file whatever end was
    // asked.
    first = std::strtoull(range.c_str() + 6, nullptr, 10);
    // This also catches an empty body, so size() - 1 below cannot wrap around.
    if (first >= whole.size()) {
      return SendQuietly(fd, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n");
    }
    status = "206 Partial Content";
    // From byte 100 of 1000 this gives "bytes 100-999/1000", with a Content-Length of 900.
    extra = "Content-Range: bytes " + std::to_string(first) + "-" +
            std::to_string(whole.size() - 1) + "/" + std::to_string(whole.size()) + "\r\n";
  }
  if (!etag.empty()) extra += "ETag: " + etag + "\r\n";
  const std::string body = whole.substr(first);
  const std::string answer_head = "HTTP/1.1 " + status +
                                  "\r\nContent-Type: " + MediaOrigin::TypeOf(name) +
                                  "\r\nAccept-Ranges: bytes\r\n" + extra +
                                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // The cut counts from the start of this answer's body: a range from 100 with cut_at 50 sends
  // bytes 100 to 149.
  if (fault.cut_times > 0) {
    // The length announced, part of the body sent, the connection closed.
    SendQuietly(fd, answer_head + body.substr(0, std::min(fault.cut_at, body.size())));
    const std::lock_guard lock(mutex_);
    // Changed only after the cut answer went out with the old ETag, and before Serve returns, so a
    // resume that names the old one no longer matches.
    if (!etag_after_cut_.empty()) etag_ = etag_after_cut_;
    return false;
  }
  return SendQuietly(fd, answer_head + body);
}

}  // namespace clipwarden::testsupport
