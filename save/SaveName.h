#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace clipwarden::save {

// A file name for the video at `url` that is safe to create in any folder:
// the last segment of the URL's path (the query and fragment dropped, %XX
// escapes decoded), with every character other than ASCII letters, digits,
// ".", "-", "_", "(", ")" and the space turned into "_", no leading dot or
// blank, at most 100 bytes; "video" when nothing is left. So no URL can name
// a folder, a hidden file or a path outside the folder it is saved in.
//
// A playlist (an HLS playlist or a DASH manifest, as the caller knows the
// entry) is joined into one MP4 file, so its name ends in ".mp4" in place of
// any extension it had; a single file without an extension takes the one
// its media type stands for ("video/webm" gives ".webm").
enum class MediaForm { kSingleFile, kPlaylist };
std::string SuggestedFileName(std::string_view url, std::string_view media_type, MediaForm form);

// `folder`/`name` when nothing of that name exists there and `taken` does
// not hold it, else the first free "stem (2).ext", "stem (3).ext", ...
// The path returned is added to `taken`, so that saves chosen one after the
// other never share a file before either of them has written it.
std::filesystem::path FreePath(const std::filesystem::path& folder, const std::string& name,
                               std::set<std::filesystem::path>& taken);

}  // namespace clipwarden::save
