/*
 * Makes a file name for a save from its URL and media type, then a path for it that is not in use.
 * SuggestedFileName takes the last path segment, decodes it, replaces characters outside a small
 * ASCII set, and settles the extension last. FreePath numbers a name while the folder or the
 * caller's `taken` set has it, and adds its result to that set, so the saves of one batch need to
 * share it.
 */
#include "save/SaveName.h"

#include <array>
#include <utility>

#include "base/TextUtils.h"

namespace clipwarden::save {
namespace {

constexpr std::size_t kMaxNameBytes = 100;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be there: "%41" becomes "A", while a cut-off "%4" or a "%zz" is copied as
    // it stands. The output is not decoded again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    decoded += text[i];
  }
  return decoded;
}

bool Kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == '(' || c == ')' || c == ' ';
}

// The path of an absolute or relative URL, without query and fragment.
std::string_view PathOf(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    const std::size_t path = url.find('/', scheme + 3);
    // Without this, a URL that has a host and no path would give the host as the file name.
    return path == std::string_view::npos ? std::string_view() : url.substr(path);
  }
  return url;
}

std::string_view ExtensionOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
}

struct TypeExtension {
  std::string_view type;
  std::string_view extension;
};

constexpr std::array<TypeExtension, 14> kTypeExtensions = {{
    {"video/mp4", ".mp4"},
    {"video/x-m4v", ".m4v"},
    {"video/webm", ".webm"},
    {"video/ogg", ".ogv"},
    {"video/x-flv", ".flv"},
    {"video/flv", ".flv"},
    {"video/quicktime", ".mov"},
    {"video/x-matroska", ".mkv"},
    {"audio/mpeg", ".mp3"},
    {"audio/mp4", ".m4a"},
    {"audio/aac", ".aac"},
    {"audio/ogg", ".ogg"},
    {"audio/webm", ".weba"},
    {"audio/wav", ".wav"},
}};

}  // namespace

std::string SuggestedFileName(std::string_view url, std::string_view media_type, MediaForm form) {
  std::string_view path = PathOf(url);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Split before decoding, so an encoded slash stays inside the segment: "a%2Fb.mp4" decodes to
  // "a/b.mp4", which the loop below makes "a_b.mp4".
  const std::string segment = PercentDecoded(path.substr(path.rfind('/') + 1));

  std::string name;
  for (const char c : segment) name += Kept(c) ? c : '_';
  // No hidden file, no "." or ".." and no name that starts or ends blank.
  const std::size_t first = name.find_first_not_of(". ");
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (name.empty()) name = "video";

  const std::string type = base::AsciiLower(media_type);
  const std::string extension = base::AsciiLower(ExtensionOf(name));
  std::string_view wanted;
  if (form == MediaForm::kPlaylist) {
    // The old extension names the list, not the video: "clip.m3u8" becomes "clip" and then
    // "clip.mp4".
    if (!extension.empty()) name.resize(name.size() - extension.size());
    wanted = ".mp4";
  } else if (extension.empty()) {
    // Only a name without an extension gets one from the type; a type not in the table leaves it
    // without.
    for (const TypeExtension& known : kTypeExtensions) {
      if (known.type == type) wanted = known.extension;
    }
  }
  // The added extension is counted in: ".mp4" leaves 96 bytes for the stem. Kept lets only ASCII
  // through, so a cut cannot split a character.
  const std::size_t room = kMaxNameBytes - wanted.size();
  if (name.size() > room) {
    // Cut the stem, keep the extension the name already has.
    const std::string kept_extension = wanted.empty() ? std::string(ExtensionOf(name)) : "";
    name = name.substr(0, room - kept_extension.size()) + kept_extension;
  }
  if (name.empty()) name = "video";
  return name + std::string(wanted);
}

std::filesystem::path FreePath(const std::filesystem::path& folder, const std::string& name,
                               std::set<std::filesystem::path>& taken) {
  const std::filesystem::path plain(name);
  const std::string stem = plain.stem().string();
  const std::string extension = plain.extension().string();
  std::filesystem::path candidate = folder / plain;
  for (int number = 2;; ++number) {
    // A folder that cannot be read is left to the save to report.
    std::error_code error;
    // `taken` covers paths handed out earlier whose files may not exist yet. On an error exists()
    // gives false, so the loop ends here instead of counting on.
    if (!taken.contains(candidate) && !std::filesystem::exists(candidate, error)) break;
    // Built from the first stem each time, so "clip.mp4" leads to "clip (2).mp4" and then "clip
    // (3).mp4".
    candidate = folder / (stem + " (" + std::to_string(number) + ")" + extension);
  }
  taken.insert(candidate);
  return candidate;
}

}  // namespace clipwarden::save
