#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "testsupport/LoopbackOrigin.h"

namespace clipwarden::testsupport {

// Runs a shell command; its standard output, and whether it exited with 0.
bool RunCommand(const std::string& command, std::string* output = nullptr);

// The duration ffprobe reads from a media file, or -1 when it cannot.
double ProbeDuration(const std::filesystem::path& file);
// Decodes every frame with ffmpeg; true when it finds nothing wrong.
bool DecodesCleanly(const std::filesystem::path& file);

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

// The folder `name` under the tests' shared media folder, made once by
// `make` (into a folder of its own, renamed when complete) for every test
// process of the machine: a lock file keeps two from making it at once.
// Empty when it could not be made.
std::filesystem::path SharedMediaFolder(
    const std::string& name, const std::function<bool(const std::filesystem::path&)>& make);

// The media the tests fetch and save, made by the ffmpeg program once per
// build folder and shared by every test process of it (each CTest test is a
// process of its own; making the media in each would load the machine far
// more than the tests do): the first process makes them under a lock in a
// folder of its own and renames it into place complete, the others wait for
// the lock and read. Nothing writes into the folder afterwards. An 8 s clip (320x240, a tone, 2 s
// between key frames) as MP4 (clip.mp4) and WebM (clip.webm), the MP4 cut into an HLS stream
// (index.m3u8, seg0.ts ...), the same encrypted with AES-128 (aes.m3u8,
// aes0.ts ..., its key aes.key) and a DASH manifest (manifest.mpd, init and
// chunk files); a 30 s stream of 60 half-second segments (many.m3u8,
// many0.ts ... many59.ts, kManySegments); and the playlists no save may
// accept: live.m3u8 (no end), encrypted.m3u8 (SAMPLE-AES, key.bin),
// drm.m3u8 (a key system's AES-128), master.m3u8 (a live variant) and
// dynamic.mpd.
class MediaFiles {
 public:
  static constexpr double kSegmentSeconds = 2.0;
  static constexpr int kManySegments = 60;

  static MediaFiles& Get();
  bool Ready() const { return ready_; }
  const std::filesystem::path& Root() const { return root_; }
  double SourceSeconds() const { return source_seconds_; }

 private:
  MediaFiles();
  // Makes every file in `folder`; true when ffmpeg made them all.
  static bool Make(const std::filesystem::path& folder);
  static bool MakeAes128(const std::filesystem::path& folder, const std::string& in);
  std::filesystem::path root_;
  bool ready_ = false;
  double source_seconds_ = 0.0;
};

// What the origin does wrong with one file, after half of its body.
enum class MediaFault { kNone, kCutHalf, kStallHalf };

// Serves MediaFiles' folder on loopback, one request per connection, each
// body with its Content-Length and the Content-Type a media server gives its
// kind (video/mp4, application/vnd.apple.mpegurl, video/mp2t, ...), a Range
// answered with 206 and the slice as web servers do (players seek), paced: a
// 40th of it every 20 ms, so at least 0.8 s a file, so that on any machine a
// save lasts long enough for progress reports to come between its start and
// its end. Unknown paths get 404. Every request's head is kept.
class MediaOrigin {
 public:
  explicit MediaOrigin(std::string faulty_file = "", MediaFault fault = MediaFault::kNone);

  std::string Url(const std::string& name) const;
  std::vector<std::string> Requests() const;
  std::uint16_t Port() const { return server_.Port(); }
  bool Stalled() const { return stalled_; }

  // The Content-Type a file of this name is served with.
  static std::string TypeOf(const std::string& name);

 private:
  void Serve(int fd);

  const std::string faulty_file_;
  const MediaFault fault_;
  std::atomic<bool> stalled_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  // Last: its threads are joined before the members they use go.
  LoopbackOrigin server_;
};

}  // namespace clipwarden::testsupport
