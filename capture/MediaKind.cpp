#include "capture/MediaKind.h"

#include <algorithm>
#include <array>

#include "base/TextUtils.h"

namespace clipwarden::capture {

namespace {

// What each media type and each path ending stands for. A type or ending
// that is in no row is no media of its own.
struct KindRow {
  std::string_view text;
  MediaKind kind;
};

constexpr std::array<std::string_view, 3> kFlvContentTypes = {"video/x-flv", "video/flv",
                                                              "application/octet-stream"};

constexpr std::array<KindRow, 7> kKindsByType = {{
    {"video/mp2t", MediaKind::kSegment},
    {"video/iso.segment", MediaKind::kSegment},
    {"application/vnd.apple.mpegurl", MediaKind::kPlaylist},
    {"application/x-mpegurl", MediaKind::kPlaylist},
    {"audio/mpegurl", MediaKind::kPlaylist},
    {"audio/x-mpegurl", MediaKind::kPlaylist},
    {"application/dash+xml", MediaKind::kPlaylist},
}};

constexpr std::array<KindRow, 8> kKindsByEnding = {{
    {".ts", MediaKind::kSegment},
    {".m4s", MediaKind::kSegment},
    {".m3u8", MediaKind::kPlaylist},
    {".mpd", MediaKind::kPlaylist},
    {".mp4", MediaKind::kMediaFile},
    {".m4v", MediaKind::kMediaFile},
    {".webm", MediaKind::kMediaFile},
    {".ogv", MediaKind::kMediaFile},
}};

// A top-level type such as "video/" followed by a subtype.
bool HasTopLevelType(std::string_view media_type, std::string_view top_level) {
  return media_type.size() > top_level.size() && media_type.starts_with(top_level);
}

MediaKind KindOfType(std::string_view media_type) {
  for (const KindRow& row : kKindsByType) {
    if (media_type == row.text) return row.kind;
  }
  if (HasTopLevelType(media_type, "video/") || HasTopLevelType(media_type, "audio/"))
    return MediaKind::kMediaFile;
  return MediaKind::kNone;
}

MediaKind KindOfPath(std::string_view lowered_path) {
  for (const KindRow& row : kKindsByEnding) {
    if (lowered_path.ends_with(row.text)) return row.kind;
  }
  return MediaKind::kNone;
}

bool IsFlvType(std::string_view lowered_content_type) {
  return std::find(kFlvContentTypes.begin(), kFlvContentTypes.end(), lowered_content_type) !=
         kFlvContentTypes.end();
}

// The facets of one response head, each read once from the lowered texts.
struct Facets {
  bool flv_rule = false;
  MediaKind by_type = MediaKind::kNone;
  MediaKind by_path = MediaKind::kNone;

  bool Either(MediaKind kind) const { return by_type == kind || by_path == kind; }
};

Facets FacetsOf(std::string_view content_type, std::string_view target) {
  const std::string lowered_target = base::AsciiLower(target);
  const std::string_view path = std::string_view(lowered_target).substr(0, target.find('?'));
  Facets facets;
  facets.flv_rule =
      IsFlvType(base::AsciiLower(content_type)) || lowered_target.find(".flv") != std::string::npos;
  facets.by_type = KindOfType(MediaTypeOf(content_type));
  facets.by_path = KindOfPath(path);
  return facets;
}

}  // namespace

std::string_view KindName(MediaKind kind) {
  switch (kind) {
    case MediaKind::kFlv:
      return "flv";
    case MediaKind::kMediaFile:
      return "media";
    case MediaKind::kPlaylist:
      return "playlist";
    case MediaKind::kSegment:
      return "segment";
    case MediaKind::kNone:
      break;
  }
  return "none";
}

MediaClass ClassifyMedia(std::string_view content_type, std::string_view target) {
  const Facets facets = FacetsOf(content_type, target);
  MediaClass result;
  result.flv_rule = facets.flv_rule;
  if (facets.Either(MediaKind::kSegment)) {
    result.kind = MediaKind::kSegment;
  } else if (facets.flv_rule) {
    result.kind = MediaKind::kFlv;
  } else if (facets.Either(MediaKind::kPlaylist)) {
    result.kind = MediaKind::kPlaylist;
  } else if (facets.Either(MediaKind::kMediaFile)) {
    result.kind = MediaKind::kMediaFile;
  }
  return result;
}

bool IsVideoResponse(std::string_view content_type, std::string_view target) {
  return FacetsOf(content_type, target).flv_rule;
}

std::string MediaTypeOf(std::string_view content_type) {
  return base::AsciiLower(base::Trim(content_type.substr(0, content_type.find(';'))));
}

bool IsMediaResponse(std::string_view content_type, std::string_view target,
                     std::optional<int> status) {
  if (status != 200 && status != 206) return false;
  const MediaKind kind = ClassifyMedia(content_type, target).kind;
  return kind != MediaKind::kNone && kind != MediaKind::kSegment;
}

bool IsPlaylistResponse(std::string_view content_type, std::string_view target) {
  return FacetsOf(content_type, target).Either(MediaKind::kPlaylist);
}

}  // namespace clipwarden::capture
