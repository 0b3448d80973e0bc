#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testsupport/LoopbackOrigin.h"

namespace clipwarden::testsupport {

// An HTTP/1.1 origin on loopback that keeps its connections alive, as a
// CDN does, serving the files of a folder (MediaFiles' by default) with
// their length, a strong ETag where given, and ranges (206 from the byte
// asked; If-Range honoured: a validator that differs gets the whole body
// with 200). Faults are set per file name before the save starts. Every
// request's head is kept with the number of the connection it came on.
class StreamOrigin {
 public:
  struct Request {
    int connection = 0;
    std::string head;
  };

  explicit StreamOrigin(std::filesystem::path folder = {});

  std::string Url(const std::string& name) const;
  std::uint16_t Port() const { return server_.Port(); }
  std::vector<Request> Requests() const;
  // Requests for `name` so far.
  int RequestsFor(const std::string& name) const;
  int Connections() const { return server_.Accepted(); }
  // Connections that carried a request for a name starting with `prefix`.
  int ConnectionsCarrying(const std::string& prefix) const;

  // Serves these bytes under `name` (instead of a file of the folder).
  void Put(const std::string& name, std::string bytes);
  // Sends `etag` with every file and takes it in If-Range.
  void SetEtag(std::string etag);
  // The ETag from the first cut answer on (the file changed meanwhile).
  void SetEtagAfterCut(std::string etag);
  // Answers `status` (with `retry_after` seconds when not empty) to the
  // first `times` requests for `name`, then serves it.
  void FailFirst(const std::string& name, int times, int status,
                 const std::string& retry_after = {});
  // Cuts the first `times` answers for `name` after `bytes` of its body
  // (the whole length announced), closing the connection; then serves it.
  void CutFirst(const std::string& name, int times, std::size_t bytes);
  // Answers every request for `name` with 302 to `location`.
  void Redirect(const std::string& name, std::string location);

 private:
  struct Fault {
    int fail_times = 0;
    int status = 0;
    std::string retry_after;
    int cut_times = 0;
    std::size_t cut_at = 0;
    std::string location;
  };
  void Serve(int fd);
  // False when the connection must close.
  bool Answer(int fd, int connection, const std::string& head);

  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> bytes_;
  std::map<std::string, Fault> faults_;
  std::string etag_;
  std::string etag_after_cut_;
  std::vector<Request> requests_;
  std::atomic<int> next_connection_ = 0;
  LoopbackOrigin server_;
};

}  // namespace clipwarden::testsupport
