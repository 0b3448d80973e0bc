// The file names a save takes from a URL: never a path out of the folder,
// a hidden file or a name the user cannot read, and an extension that says
// what the file holds.

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>

#include "save/SaveName.h"
#include "testsupport/TempDir.h"

namespace clipwarden::save {
namespace {

// `name` is the whole expected file name, extension included. An empty media_type stands for a
// download whose type is not known.
struct NameCase {
  const char* url;
  const char* media_type;
  const char* name;
  // Defaulted so that just the playlist rows have to spell out their form.
  MediaForm form = MediaForm::kSingleFile;
};

// The URL, with every byte outside printable ASCII as \xHH.
void PrintTo(const NameCase& c, std::ostream* os) {
  constexpr char kHex[] = "0123456789ABCDEF";
  *os << '"';
  for (const char* p = c.url; *p != '\0'; ++p) {
    // A plain char may be signed; 0xC3 would then be negative, fail the range test for the wrong
    // reason and index kHex out of bounds when shifted. As unsigned it gives 12 and 3, printed as
    // \xC3.
    const auto byte = static_cast<unsigned char>(*p);
    if (byte >= 0x20 && byte < 0x7f) {
      *os << *p;
    } else {
      *os << "\\x" << kHex[byte >> 4] << kHex[byte & 0xf];
    }
  }
  *os << "\" " << c.media_type << (c.form == MediaForm::kPlaylist ? " playlist" : "");
}

class SuggestedFileNameTest : public testing::TestWithParam<NameCase> {};

// The last segment is taken before escapes are decoded, so "a%2F..%2Fetc" stays one segment and
// its decoded slashes become "_". Each unsafe byte gets its own "_", which is why the two bytes of
// an accented letter give two. Leading dots are dropped; when nothing is left, as with "..", the
// name falls back to "video" plus the type's extension, if there is one. A trailing slash is
// ignored, so "/dir/" gives "dir".
TEST_P(SuggestedFileNameTest, IsTheLastPathSegmentMadeSafe) {
  const NameCase& c = GetParam();
  EXPECT_EQ(SuggestedFileName(c.url, c.media_type, c.form), c.name) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SuggestedFileNameTest,
    testing::Values(
        NameCase{"http://v.example:80/media/clip.mp4", "video/mp4", "clip.mp4"},
        NameCase{"http://v.example:80/clip.webm?token=a/b#t=3", "video/webm", "clip.webm"},
        // Playlists are joined into one MP4 file.
        NameCase{"http://v.example:80/hls/index.m3u8", "application/vnd.apple.mpegurl", "index.mp4",
                 MediaForm::kPlaylist},
        NameCase{"http://v.example:80/dash/Manifest.MPD", "application/dash+xml", "Manifest.mp4",
                 MediaForm::kPlaylist},
        NameCase{"http://v.example:80/live/stream", "application/x-mpegurl", "stream.mp4",
                 MediaForm::kPlaylist},
        // A name without an extension takes its type's.
        NameCase{"http://v.example:80/watch/123", "video/webm", "123.webm"},
        NameCase{"http://v.example:80/song", "audio/mpeg", "song.mp3"},
        NameCase{"http://v.example:80/blob", "application/x-unknown", "blob"},
        // Escapes are decoded, then everything unsafe becomes "_".
        NameCase{"http://v.example:80/my%20clip%21.mp4", "video/mp4", "my clip_.mp4"},
        NameCase{"http://v.example:80/a%2F..%2F..%2Fetc%2Fpasswd", "", "a_.._.._etc_passwd"},
        NameCase{"http://v.example:80/%2E%2E", "video/mp4", "video.mp4"},
        NameCase{"http://v.example:80/..", "", "video"},
        NameCase{"http://v.example:80/.hidden.mp4", "video/mp4", "hidden.mp4"},
        NameCase{"http://v.example:80/t\x1b[31m.mp4", "video/mp4", "t__31m.mp4"},
        NameCase{"http://v.example:80/caf\xc3\xa9.mp4", "video/mp4", "caf__.mp4"},
        NameCase{"http://v.example:80/", "video/mp4", "video.mp4"},
        NameCase{"http://v.example:80", "", "video"},
        NameCase{"http://v.example:80/dir/", "audio/ogg", "dir.ogg"}));

// The limit covers the extension too, so the stem is what gets shortened: 95 letters plus ".webm",
// or 96 plus ".mp4". The playlist case shows that the cut is made for the new extension and not
// for the ".m3u8" it replaces.
TEST(SuggestedFileNameTest, ALongNameIsCutToAHundredBytesAndKeepsItsExtension) {
  const std::string stem(300, 'a');
  const std::string plain =
      SuggestedFileName("http://v.example:80/" + stem + ".webm", "", MediaForm::kSingleFile);
  EXPECT_EQ(plain.size(), 100u);
  EXPECT_TRUE(plain.ends_with("aaa.webm")) << plain;
  const std::string playlist =
      SuggestedFileName("http://v.example:80/" + stem + ".m3u8", "", MediaForm::kPlaylist);
  EXPECT_EQ(playlist.size(), 100u);
  EXPECT_TRUE(playlist.ends_with("aaa.mp4")) << playlist;
}

// FreePath creates no file, so the second call can only skip "clip (2).mp4" because the first one
// recorded it in `taken`. The same set must therefore be passed to each call. Numbering starts at
// 2 and goes before the extension, or at the end when there is none.
TEST(FreePathTest, NeverNamesAFileThatExistsOrWasHandedOutBefore) {
  const testsupport::TempDir folder;
  // The temporary stream is closed at the end of the statement, so the file is on disk before
  // FreePath looks.
  std::ofstream(folder.Path() / "clip.mp4") << "the user's file";
  std::set<std::filesystem::path> taken;
  EXPECT_EQ(FreePath(folder.Path(), "clip.mp4", taken), folder.Path() / "clip (2).mp4");
  EXPECT_EQ(FreePath(folder.Path(), "clip.mp4", taken), folder.Path() / "clip (3).mp4");
  EXPECT_EQ(FreePath(folder.Path(), "other.webm", taken), folder.Path() / "other.webm");
  EXPECT_EQ(FreePath(folder.Path(), "video", taken), folder.Path() / "video");
  EXPECT_EQ(FreePath(folder.Path(), "video", taken), folder.Path() / "video (2)");
}

}  // namespace
}  // namespace clipwarden::save
