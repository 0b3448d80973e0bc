#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace clipwarden::capture {

// What a response carries, told from its head and its request target alone:
// the one table of media kinds that the listing rule, the window and the
// saves consult. Pure functions, safe on any thread.
enum class MediaKind {
  kNone,       // nothing the program lists
  kFlv,        // Flash video: the FLV rule's types, or ".flv" in the target
  kMediaFile,  // another single file of video or audio
  kPlaylist,   // an HLS playlist or a DASH manifest: its length is not the video's
  kSegment,    // a piece of a stream (MPEG-TS, a fragment), never listed as media
};

// "none", "flv", "media", "playlist" or "segment".
std::string_view KindName(MediaKind kind);

// A response head classified once: its kind, and whether the FLV rule alone
// lists it (IsVideoResponse), which a segment may also satisfy.
struct MediaClass {
  MediaKind kind = MediaKind::kNone;
  bool flv_rule = false;
};

// Classifies by the Content-Type value and the request target (path and
// query). The precedence is segment, then FLV, then playlist, then other
// media:
// - a segment: the media type video/mp2t or video/iso.segment, or a path
//   (the target without the query, letter case ignored) ending in ".ts" or
//   ".m4s";
// - FLV: IsVideoResponse;
// - a playlist: the media type application/vnd.apple.mpegurl,
//   application/x-mpegurl, audio/mpegurl, audio/x-mpegurl or
//   application/dash+xml, or a path ending in ".m3u8" or ".mpd";
// - other media: a media type video/... or audio/..., or a path ending in
//   ".mp4", ".m4v", ".webm" or ".ogv".
MediaClass ClassifyMedia(std::string_view content_type, std::string_view target);

// True when the response carries FLV video: its Content-Type value, with
// ASCII letters lowered, is exactly "video/x-flv", "video/flv" or
// "application/octet-stream" (a value with parameters matches none), or
// else the lowered request target contains ".flv" anywhere.
bool IsVideoResponse(std::string_view content_type, std::string_view target);

// The media type of a Content-Type value: the text before the first ";",
// blanks trimmed, ASCII letters lowered ("Video/MP4; codecs=x" gives
// "video/mp4").
std::string MediaTypeOf(std::string_view content_type);

// True when the media scope lists the response: status 200 or 206 (an
// unreadable status is neither) and a kind other than none or segment.
bool IsMediaResponse(std::string_view content_type, std::string_view target,
                     std::optional<int> status);

// True when the response is a playlist or would be one but for the FLV rule:
// one of the playlist types, or a path ending in ".m3u8" or ".mpd".
bool IsPlaylistResponse(std::string_view content_type, std::string_view target);

}  // namespace clipwarden::capture
