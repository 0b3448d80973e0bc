#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "save/NetworkAccess.h"
#include "save/ProgressMeter.h"
#include "save/SegmentRef.h"
#include "save/TempTarget.h"

namespace clipwarden::save {

// One stream source of a save: a playlist or manifest opened with its
// demuxer, or the segments of one DASH Representation read as one stream,
// and what is taken from it.
struct RemuxInput {
  std::string url;
  const char* demuxer = "hls";  // "hls" or "dash"; nullptr: as `segments` read
  bool video = true;
  bool audio = true;
  // DASH: the id of the video Representation to keep (the stream's "id");
  // empty keeps the demuxer's best video stream.
  std::string representation;
  // Where not empty, what is read instead of `url`: these URLs one after
  // the other (NetworkAccess::OpenSegments), the container found from
  // their bytes.
  std::vector<SegmentRef> segments;
  double duration = 0.0;  // seconds the manifest gives them; 0: unknown
};

// An opened input of a remux (PlaylistRemux.cpp).
struct RemuxSource;

// Joins the segments of HLS playlists or a DASH manifest into one file,
// packet by packet, without decoding: libavformat's `hls` or `dash` demuxer
// reads each input, or the demuxer of the container a DASH Representation's
// segments hold (every connection through `network`), the chosen video
// and audio streams are kept (others are not downloaded), the inputs are
// read in step by time (a video variant and its separate audio rendition),
// and the muxer the destination's name asks for writes them into `target`,
// falling back to MP4 and then Matroska when that container cannot hold
// the codecs. Every stream is shifted by the earliest start of them all,
// so the file starts at 0 with audio and video in sync, as long as the
// source (MPEG-TS segments start at 1.4 s; a playlist cut from a longer
// stream starts later). Progress is the share of the duration written.
//
// Runs on the saving thread and returns an FFmpeg error code (0 when the
// file is complete); the caller reads `network` and `target` for the cause.
class PlaylistRemux {
 public:
  PlaylistRemux(NetworkAccess& network, TempTarget& target, ProgressMeter& meter)
      : network_(network), target_(target), meter_(meter) {}

  int Run(const std::vector<RemuxInput>& inputs, const std::filesystem::path& destination);

 private:
  int OpenSource(const RemuxInput& want, RemuxSource& source, std::vector<AVCodecID>& codecs);
  int CopyPackets(std::vector<RemuxSource>& sources, AVFormatContext* output);

  NetworkAccess& network_;
  TempTarget& target_;
  ProgressMeter& meter_;
  std::int64_t bytes_written_ = 0;

  static int WritePacket(void* self, const std::uint8_t* data, int size);
  static std::int64_t SeekOutput(void* self, std::int64_t offset, int whence);
};

}  // namespace clipwarden::save
