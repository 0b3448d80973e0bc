#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace clipwarden::capture {

// The wider rule that clipwarden-capture applies on request: besides FLV
// video (IsVideoResponse, capture/ListingRule.h), plain-HTTP media of today. Pure functions of the
// response head and the request target, safe on any thread.

// The media type of a Content-Type value: the text before the first ";",
// blanks trimmed, ASCII letters lowered ("Video/MP4; codecs=x" gives
// "video/mp4").
std::string MediaTypeOf(std::string_view content_type);

// The code of a status line "HTTP/<version> <3 digits>[ <reason>]" when it
// lies in 100..599; none for any other line (HTTP/0.9 bodies, "ICY 200 OK",
// "HTTP/1.1 2OO OK", a missing status line).
std::optional<int> StatusCodeOf(std::string_view status_line);

// True when the response is worth listing as media:
// - the status is 200 or 206 (an unreadable status is neither);
// - it is no piece of a stream: not MPEG-TS (video/mp2t, a path ending in
//   ".ts") nor a fragment (video/iso.segment, a path ending in ".m4s"), even
//   when the FLV rule would list it;
// - and the FLV rule lists it, or its media type is video/..., audio/...,
//   an HLS playlist (application/vnd.apple.mpegurl, application/x-mpegurl,
//   audio/mpegurl) or a DASH manifest (application/dash+xml), or its path
//   (the target without the query, letter case ignored) ends in ".mp4",
//   ".m4v", ".webm", ".ogv", ".m3u8" or ".mpd".
bool IsMediaResponse(std::string_view content_type, std::string_view target,
                     std::optional<int> status);

// True for an HLS playlist or a DASH manifest: one of the playlist types
// above, or a path ending in ".m3u8" or ".mpd". Its length is the playlist's,
// not the video's.
bool IsPlaylistResponse(std::string_view content_type, std::string_view target);

}  // namespace clipwarden::capture
