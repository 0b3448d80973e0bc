#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "base/RequestHeaders.h"
#include "save/SaveOutcome.h"
#include "save/SaveProgress.h"
#include "save/SaveRoute.h"
#include "save/Variants.h"

namespace clipwarden::save {

// What a stream offers (ListVariants): its variants, or why they could not
// be read.
struct VariantListing {
  VariantList list;
  std::optional<SaveOutcome> failure;
};

// Saves one video or audio file from an http:// (or https://) URL to a
// path, through FFmpeg's libraries only (no process is started):
//
// - a single file (MP4, WebM, audio, anything that is not a playlist) is
//   copied byte for byte as the server sends it, resumed after a dropped
//   connection with a range request where the server allows it;
// - an HLS playlist or a DASH manifest is checked first (a live or an
//   encrypted one is refused, with nothing fetched beyond its playlists),
//   then its segments are fetched several at a time over connections kept
//   open (each one whole, or the save fails; a DASH manifest whose segments
//   its text does not name is read by FFmpeg's DASH demuxer, without the
//   browser's secrets) and joined into one file
//   without re-encoding, from 0; of a master playlist or a manifest with
//   several qualities, only the variant the quality chooses, with its
//   separate audio rendition if any. AES-128 (a key the playlist names) is
//   decrypted; SAMPLE-AES and DRM key systems are refused.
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
// demuxer uses for the segments of a manifest whose segments its text does
// not name, honours `no_proxy` for a proxied route. A
// proxy that asks for a login, or refuses the route's, ends the save as
// SaveOutcome::ProxyLoginNeeded.
class MediaSaver {
 public:
  // `quality` chooses among a master playlist's variants (HLS) or a
  // manifest's video Representations (DASH); the best by default.
  // `connections`: how many segments of a stream are fetched at once, 1 to
  // 16 (clamped).
  explicit MediaSaver(SaveRoute route, Quality quality = {}, int connections = kDefaultConnections)
      : route_(std::move(route)), quality_(std::move(quality)), connections_(connections) {}

  static constexpr int kDefaultConnections = 6;
  static constexpr int kMaxConnections = 16;

  // `request`, where given, is what the browser sent for the video: its
  // Referer and User-Agent go with every request of the save, its secrets
  // only to the host that `url` names.
  SaveOutcome Save(const std::string& url, const std::filesystem::path& destination,
                   const ProgressCallback& progress, const std::atomic<bool>& cancel,
                   const base::RequestHeaders* request = nullptr) const;

  // The variants the playlist or manifest at `url` offers, read over the
  // same route and with the same headers as a save; none for a media
  // playlist or a single file. Blocks like Save (network only: one request).
  VariantListing ListVariants(const std::string& url, const std::atomic<bool>& cancel,
                              const base::RequestHeaders* request = nullptr) const;

 private:
  SaveOutcome SaveOnce(const std::string& url, const std::filesystem::path& destination,
                       const ProgressCallback& progress, const std::atomic<bool>& cancel,
                       const base::RequestHeaders* request) const;

  SaveRoute route_;
  Quality quality_;
  int connections_;
};

}  // namespace clipwarden::save
