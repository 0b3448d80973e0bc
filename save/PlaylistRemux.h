#pragma once

#include <filesystem>
#include <string>

#include "save/NetworkAccess.h"
#include "save/ProgressMeter.h"
#include "save/TempTarget.h"

namespace clipwarden::save {

// Joins the segments of an HLS playlist or a DASH manifest into one file,
// packet by packet, without decoding: libavformat's `hls` or `dash` demuxer
// reads the stream (every connection through `network`), the best video
// and the best audio stream are kept (other variants are not downloaded),
// and the muxer the destination's name asks for writes them into `target`,
// falling back to MP4 and then Matroska when that container cannot hold
// the codecs. Progress is the share of the playlist's duration written.
//
// Runs on the saving thread and returns an FFmpeg error code (0 when the
// file is complete); the caller reads `network` and `target` for the cause.
class PlaylistRemux {
 public:
  PlaylistRemux(NetworkAccess& network, TempTarget& target, ProgressMeter& meter)
      : network_(network), target_(target), meter_(meter) {}

  int Run(const std::string& url, const char* demuxer, const std::filesystem::path& destination);

 private:
  NetworkAccess& network_;
  TempTarget& target_;
  ProgressMeter& meter_;
  std::int64_t bytes_written_ = 0;

  static int WritePacket(void* self, const std::uint8_t* data, int size);
  static std::int64_t SeekOutput(void* self, std::int64_t offset, int whence);
};

}  // namespace clipwarden::save
