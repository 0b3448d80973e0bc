#pragma once

#include <atomic>
#include <filesystem>
#include <string>

#include "base/RequestHeaders.h"
#include "save/SaveOutcome.h"
#include "save/SaveProgress.h"
#include "save/SaveRoute.h"

namespace clipwarden::save {

// Saves one video or audio file from an http:// (or https://) URL to a
// path, through FFmpeg's libraries only (no process is started):
//
// - a single file (MP4, WebM, audio, anything that is not a playlist) is
//   copied byte for byte as the server sends it, resumed after a dropped
//   connection with a range request where the server allows it;
// - an HLS playlist or a DASH manifest is checked first (a live or an
//   encrypted one is refused, with nothing fetched beyond its playlists),
//   then its segments are fetched several at a time over connections kept
//   open (each one whole, or the save fails) and joined into one file
//   without re-encoding. AES-128 (a key the playlist names) is decrypted;
//   SAMPLE-AES and DRM key systems are refused.
//
// The file appears at `destination` only when it is complete: it is
// written under a hidden temporary name in the same folder and renamed at
// the end; a cancelled or failed save removes it, and an existing file at
// `destination` stays as it was. The outcome carries one plain sentence.
//
// Threads: Save() blocks the thread that calls it until the end and calls
// `progress` on that thread; run it off any GUI thread. Setting `cancel`
// from any thread ends it promptly (a blocked connect or read notices
// within about 100 ms). Each call is independent: saves on several threads
// at once are fine. The process's `http_proxy` and `no_proxy` variables
// play no part in the route, except that FFmpeg's own http, which the DASH
// demuxer uses for its segments, honours `no_proxy` for a proxied route.
class MediaSaver {
 public:
  // `connections`: how many segments of a stream are fetched at once, 1 to
  // 16 (clamped).
  explicit MediaSaver(SaveRoute route, int connections = kDefaultConnections)
      : route_(std::move(route)), connections_(connections) {}

  static constexpr int kDefaultConnections = 6;
  static constexpr int kMaxConnections = 16;

  // `request`, where given, is what the browser sent for the video: its
  // Referer and User-Agent go with every request of the save, its secrets
  // only to the host that `url` names.
  SaveOutcome Save(const std::string& url, const std::filesystem::path& destination,
                   const ProgressCallback& progress, const std::atomic<bool>& cancel,
                   const base::RequestHeaders* request = nullptr) const;

 private:
  SaveRoute route_;
  int connections_;
};

}  // namespace clipwarden::save
