#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "testsupport/LoopbackOrigin.h"

namespace clipwarden::testsupport {

// Streams with several qualities and separate renditions, made by the
// ffmpeg program once per build folder (under the same kind of lock as
// MediaFiles, in a folder of their own), from one 4 s source (a test
// pattern and a tone, 25 frames a second, a key frame every second):
//
// - hls/master.m3u8: `ffmpeg -f hls` with three video-only variants
//   (160x90, 320x180, 640x360 at 100, 300 and 800 kbit/s; v0/ v1/ v2/)
//   and one AAC audio rendition (EXT-X-MEDIA TYPE=AUDIO, v3/);
// - plain/index.m3u8: one muxed 320x180 stream with audio, as `ffmpeg -f
//   hls` writes it (MPEG-TS: its first segment starts at 1.4 s), and
//   plain/later.m3u8, its last two segments only (starting at 3.4 s), and
//   muxed.m3u8, a master playlist of that one stream;
// - dash/manifest.mpd: `ffmpeg -f dash` with the same three video
//   Representations in one AdaptationSet and the audio in another.
class StreamMedia {
 public:
  static constexpr int kHeights[] = {90, 180, 360};
  static constexpr double kFrameSeconds = 1.0 / 25;

  static StreamMedia& Get();
  bool Ready() const { return ready_; }
  const std::filesystem::path& Root() const { return root_; }

 private:
  StreamMedia();
  static bool Make(const std::filesystem::path& folder);
  std::filesystem::path root_;
  bool ready_ = false;
};

// What ffprobe reads of a media file (a local playlist too).
struct MediaProbe {
  bool ok = false;
  double start = 0.0;     // the container's start_time
  double duration = 0.0;  // the container's duration
  int video_height = 0;   // of the first video stream; 0 when there is none
  int video_streams = 0;
  int audio_streams = 0;
  // From its packets: the earliest presentation time and the latest end,
  // in seconds, over all streams.
  double first_packet = 0.0;
  double packets_end = 0.0;
};
MediaProbe Probe(const std::filesystem::path& file);

// Serves the files under a folder on loopback (subfolders too, never above
// it), one request per connection, each with its Content-Length; anything
// else gets 404. Every request is kept.
class FolderOrigin {
 public:
  explicit FolderOrigin(std::filesystem::path root);

  std::string Url(const std::string& path) const;
  // The paths asked for, without the leading slash and the query.
  std::vector<std::string> Paths() const;
  // The requests' heads, as they came.
  std::vector<std::string> Heads() const;

 private:
  void Serve(int fd);

  const std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  std::vector<std::string> heads_;
  // Last: its threads are joined before the members they use go.
  LoopbackOrigin server_;
};

}  // namespace clipwarden::testsupport
