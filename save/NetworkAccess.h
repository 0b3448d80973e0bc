#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "base/RequestHeaders.h"
#include "save/AvHandles.h"
#include "save/SaveRoute.h"

namespace clipwarden::save {

// Every connection one save opens goes through here: the first request
// (Open) and each playlist, segment and key a demuxer opens (Attach hooks
// the demuxer's io_open and io_close2). It sets the route's `http_proxy`
// on each of them, gives each the interrupt callback that ends a blocked
// connect or read within FFmpeg's poll interval (100 ms) once `cancel` is
// set or a failure is recorded, and keeps the first failure: an open that
// failed (an HTTP status, a refused connection) or a body that ended short
// of its length. Demuxers skip a segment they cannot open; the record is
// how the save learns of it and refuses to call the result complete.
//
// Used by the saving thread only; `cancel` may be set from any thread and
// must outlive this object.
class NetworkAccess {
 public:
  // `request`, where not null, is what the browser sent for the video at
  // `url`; it must outlive this object.
  NetworkAccess(SaveRoute route, const std::atomic<bool>& cancel,
                const base::RequestHeaders* request = nullptr, const std::string& url = {});

  // avio_open2 of `url` for reading; nullptr and the error in `error` on failure.
  Reader Open(const std::string& url, int& error);
  // Takes over `context`'s opening and closing of its inputs and gives it
  // the interrupt callback. Call before avformat_open_input.
  void Attach(AVFormatContext* context);

  bool Cancelled() const { return cancel_.load(std::memory_order_relaxed); }
  // The first failure an input met, as an FFmpeg error code.
  std::optional<int> Failure() const { return failure_; }
  void RecordFailure(int error);
  const AVIOInterruptCB& Interrupt() const { return interrupt_; }

 private:
  static int InterruptRequested(void* self);
  static int OpenInput(AVFormatContext* context, AVIOContext** pb, const char* url, int flags,
                       AVDictionary** options);
  static int CloseInput(AVFormatContext* context, AVIOContext* pb);
  // The route and the browser's headers for a request of `url`.
  void SetRoute(AVDictionary** options, const char* url) const;

  SaveRoute route_;
  const std::atomic<bool>& cancel_;
  const base::RequestHeaders* request_;
  std::string own_authority_;  // the video's scheme, host and port
  AVIOInterruptCB interrupt_;
  std::optional<int> failure_;
};

}  // namespace clipwarden::save
