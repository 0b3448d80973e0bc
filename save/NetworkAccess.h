#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/RequestHeaders.h"
#include "save/AvHandles.h"
#include "save/HttpConnection.h"
#include "save/HttpFetch.h"
#include "save/SaveRoute.h"
#include "save/SegmentPrefetch.h"

namespace clipwarden::save {

// Every request one save makes goes through here: the first one, and each
// playlist, segment and key a demuxer opens (Attach hooks the demuxer's
// io_open and io_close2). http and https go through the save's own client
// (HttpFetch over HttpConnection: the route, the browser's headers by
// host, redirects, retries, connections kept open): a playlist, a key or a
// segment is fetched whole and handed to the demuxer from memory, and the
// segments of a media playlist are fetched ahead, `connections` at a time
// (SegmentPrefetch). A byte range of a file (an HLS segment of
// EXT-X-BYTERANGE: the demuxer's "offset" and "end_offset") is a Range
// request, fetched ahead in the same way where the playlist names it. An
// AES-128 segment (the demuxer's "crypto+" URL, with the key it read
// through here) is decrypted here. The streams of a DASH manifest whose
// segments its text names (DashPlan) are read through OpenSegments, their
// segments fetched ahead like a media playlist's.
//
// One open alone goes through FFmpeg's own http: the manifest of a DASH
// stream whose segments cannot be known from its text, read by FFmpeg's
// DASH demuxer, which (FFmpeg 5) opens its segments itself past this hook
// with the options of that input. That input carries the route's
// `http_proxy` and the Referer and User-Agent, never the Cookie, Origin or
// Authorization: FFmpeg's http follows redirects itself and would carry
// them to any host.
//
// It keeps the first failure: a request that failed (an HTTP status, a
// refused connection) or a body that ended short of its length. Demuxers
// skip a segment they cannot open; the record is how the save learns of it
// and refuses to call the result complete. Once a failure is recorded or
// `cancel` is set, every request ends within about 100 ms.
//
// Used by the saving thread (and the prefetch's own threads inside);
// `cancel` may be set from any thread and must outlive this object.
class NetworkAccess {
 public:
  static constexpr int kDefaultConnections = 6;

  // `request`, where not null, is what the browser sent for the video at
  // `url`; it must outlive this object. `connections`: 1 to 16.
  NetworkAccess(SaveRoute route, const std::atomic<bool>& cancel,
                const base::RequestHeaders* request = nullptr, const std::string& url = {},
                int connections = kDefaultConnections);
  ~NetworkAccess();
  NetworkAccess(const NetworkAccess&) = delete;
  NetworkAccess& operator=(const NetworkAccess&) = delete;

  // Takes over `context`'s opening and closing of its inputs and gives it
  // the interrupt callback. Call before avformat_open_input.
  void Attach(AVFormatContext* context);

  // An input that reads `segments` one after the other, as one stream (the
  // initialization segment of a DASH Representation and its media
  // segments), fetched ahead like a media playlist's segments. Not
  // seekable; this object frees it, after the demuxer that reads it is
  // closed. A segment that cannot be had is the input's error and the
  // save's failure.
  int OpenSegments(std::vector<SegmentRef> segments, AVIOContext** pb);

  // The whole body of `url` (at most `limit` bytes); 0 or an FFmpeg error.
  int FetchWhole(const std::string& url, std::size_t limit, std::string& body);
  // The save's client and its connection on the saving thread.
  HttpFetch& Fetch() { return fetch_; }
  HttpConnection& Connection() { return connection_; }
  // Progress while the demuxer waits for a segment (SegmentPrefetch::SetWaiting).
  void SetWaiting(SegmentPrefetch::Waiting waiting) { prefetch_.SetWaiting(std::move(waiting)); }

  bool Cancelled() const { return cancel_.load(std::memory_order_relaxed); }
  // The first failure an input met, as an FFmpeg error code.
  std::optional<int> Failure() const;
  void RecordFailure(int error);
  const AVIOInterruptCB& Interrupt() const { return interrupt_; }

 private:
  struct MemoryInput;
  struct SegmentInput;
  static int InterruptRequested(void* self);
  static int OpenInput(AVFormatContext* context, AVIOContext** pb, const char* url, int flags,
                       AVDictionary** options);
  static int CloseInput(AVFormatContext* context, AVIOContext* pb);
  int OpenFromMemory(AVIOContext** pb, const std::string& url, AVDictionary* options);
  int OpenThroughFfmpeg(AVIOContext** pb, const char* url, int flags, AVDictionary** options);
  // A planned segment from the prefetch, else fetched here.
  int Segment(const SegmentRef& segment, std::string& body);
  bool Stopped() const;

  SaveRoute route_;
  const std::atomic<bool>& cancel_;
  std::atomic<bool> failed_ = false;
  std::atomic<bool> ending_ = false;
  HttpFetch fetch_;
  HttpConnection connection_;
  SegmentPrefetch prefetch_;
  AVIOInterruptCB interrupt_;
  std::optional<int> failure_;
  std::map<AVIOContext*, std::unique_ptr<MemoryInput>> memory_inputs_;
  std::vector<std::unique_ptr<SegmentInput>> segment_inputs_;
};

}  // namespace clipwarden::save
