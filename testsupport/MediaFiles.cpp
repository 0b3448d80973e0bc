/*
 * Makes a set of media files with ffmpeg and serves them over HTTP to tests, paced and, if wanted,
 * with a fault in one file. MediaFiles::Get() finds or builds the folder on first use through
 * SharedMediaFolder, where a file lock admits one process at a time and a file named "complete"
 * marks a finished folder. MediaOrigin runs Serve on LoopbackOrigin's worker threads, one call per
 * connection, and reads from that same folder. A mutex guards the kept request heads, since tests
 * may read them while connections are being served.
 */
#include "testsupport/MediaFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <thread>

#include "testsupport/SocketClient.h"

namespace clipwarden::testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Changes the first occurrence only and leaves the text alone when there is none. Make relies on
// this to put one key tag before the first segment.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

}  // namespace

bool RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  std::string text;
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  // Set even when the command fails, so DecodesCleanly gets the error text either way. The pipe is
  // read to its end first, so the command cannot block on a full one.
  if (output != nullptr) *output = text;
  return ::pclose(pipe) == 0;
}

double ProbeDuration(const fs::path& file) {
  std::string text;
  if (!RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quoted(file),
                  &text)) {
    return -1.0;
  }
  // Output that is not a number gives 0.0; -1 stands only for a command that failed.
  return std::atof(text.c_str());
}

bool DecodesCleanly(const fs::path& file) {
  std::string errors;
  const bool ok =
      RunCommand("ffmpeg -nostdin -v error -i " + Quoted(file) + " -f null - 2>&1", &errors);
  // Both are needed: ffmpeg can report a damaged frame, carry on and still exit with 0.
  return ok && errors.empty();
}

std::string ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

MediaFiles& MediaFiles::Get() {
  // Initialised once even if several serving threads arrive together; the others wait for it.
  static MediaFiles media;
  return media;
}

fs::path SharedMediaFolder(const std::string& name,
                           const std::function<bool(const fs::path&)>& make) {
  const fs::path shared = CLIPWARDEN_TEST_MEDIA_DIR;
  const fs::path root = shared / name;
  std::error_code error;
  fs::create_directories(shared, error);
  const int lock = ::open((shared / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // Waits while another process makes the folder. The kernel drops the lock when its holder dies,
  // so a crashed maker blocks nobody.
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) ::close(lock);
    return {};
  }
  // Checked under the lock: a process that waited for the maker finds the marker here and makes
  // nothing.
  if (!fs::exists(root / "complete")) {
    const fs::path making = shared / (name + ".making-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left behind.
    fs::remove_all(making, error);
    fs::create_directories(making, error);
    if (make(making)) {
      // Written last and before the rename, so a folder that carries the marker holds all its
      // files.
      WriteFileBytes(making / "complete", "");
      // A rename cannot replace a folder that has files in it, so an unfinished one has to go
      // first.
      fs::remove_all(root, error);
      fs::rename(making, root, error);
    }
    // Drops a partial result; after a successful rename there is nothing left under this name.
    fs::remove_all(making, error);
  }
  // Judged from the disk, so a failed rename counts as a failure too.
  const bool ready = fs::exists(root / "complete");
  ::close(lock);
  return ready ? root : fs::path();
}

MediaFiles::MediaFiles() {
  // The recipe's version is in the name: a changed recipe makes new files.
  root_ = SharedMediaFolder("v2", [this](const fs::path& folder) { return Make(folder); });
  ready_ = !root_.empty();
  if (ready_) source_seconds_ = ProbeDuration(root_ / "clip.mp4");
}

// aes.m3u8: clip.mp4 as HLS encrypted with AES-128 by ffmpeg, its key at
// aes.key, the IV from each segment's sequence number.
bool MediaFiles::MakeAes128(const fs::path& folder, const std::string& in) {
  WriteFileBytes(folder / "aes.key", "0123456789abcdef");
  // The first line is the key's address as written into the playlist, the second the path ffmpeg
  // reads it from. Only the relative address stays in the playlist, so renaming the folder later
  // does no harm.
  WriteFileBytes(folder / "aes.keyinfo", "aes.key\n" + (folder / "aes.key").string() + "\n");
  return RunCommand(in +
                    "-i clip.mp4 -c copy -f hls -hls_time 2 -hls_playlist_type vod "
                    "-hls_key_info_file aes.keyinfo -hls_segment_filename 'aes%d.ts' aes.m3u8");
}

bool MediaFiles::Make(const fs::path& folder) {
  const std::string in = "cd " + Quoted(folder) + " && ffmpeg -nostdin -v error -y ";
  const std::string source =
      "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 8 ";
  // Key frames decide where "-c copy" can cut: 50 frames at 25 per second put one every 2 s, so 8
  // s give four segments. The last command uses 12 frames at 24 per second, 0.5 s each, so 30 s
  // give 60. Turning scene detection off keeps extra key frames out.
  const bool made = RunCommand(in + source +
                               "-c:v libx264 -preset ultrafast -g 50 -keyint_min 50 "
                               "-sc_threshold 0 -pix_fmt yuv420p -c:a aac clip.mp4") &&
                    RunCommand(in + source +
                               "-c:v libvpx -deadline realtime -cpu-used 8 -g 50 -c:a libopus "
                               "clip.webm") &&
                    RunCommand(in +
                               "-i clip.mp4 -c copy -f hls -hls_time 2 -hls_playlist_type vod "
                               "-hls_segment_filename 'seg%d.ts' index.m3u8") &&
                    RunCommand(in +
                               "-i clip.mp4 -c copy -f dash -seg_duration 2 -use_template 1 "
                               "-use_timeline 0 manifest.mpd") &&
                    MakeAes128(folder, in) &&
                    RunCommand(in +
                               "-f lavfi -i testsrc=size=160x120:rate=24 "
                               "-f lavfi -i sine=frequency=660 -t 30 "
                               "-c:v libx264 -preset ultrafast -g 12 -keyint_min 12 "
                               "-sc_threshold 0 -pix_fmt yuv420p -c:a aac -f hls -hls_time 0.5 "
                               "-hls_list_size 0 -hls_playlist_type vod "
                               "-hls_segment_filename 'many%d.ts' many.m3u8");
  if (!made) return false;
  const std::string playlist = ReadFileBytes(folder / "index.m3u8");
  // Without the end tag and the VOD type, a player takes the playlist for one that is still
  // growing.
  std::string live = playlist;
  Replace(live, "#EXT-X-ENDLIST", "");
  Replace(live, "#EXT-X-PLAYLIST-TYPE:VOD\n", "");
  WriteFileBytes(folder / "live.m3u8", live);
  std::string encrypted = playlist;
  // A key tag holds for the segments after it until the next one, so a single tag covers the whole
  // playlist.
  Replace(encrypted, "#EXTINF", "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"key.bin\"\n#EXTINF");
  WriteFileBytes(folder / "encrypted.m3u8", encrypted);
  std::string drm = playlist;
  // The method is the same as in aes.m3u8; only the key's address and KEYFORMAT tell the two
  // apart.
  Replace(drm, "#EXTINF",
          "#EXT-X-KEY:METHOD=AES-128,URI=\"skd://key\",KEYFORMAT=\"com.apple.streamingkeydelivery\""
          "\n#EXTINF");
  WriteFileBytes(folder / "drm.m3u8", drm);
  WriteFileBytes(folder / "key.bin", std::string(16, 'k'));
  WriteFileBytes(folder / "master.m3u8",
                 "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=500000\nlive.m3u8\n");
  std::string dynamic = ReadFileBytes(folder / "manifest.mpd");
  Replace(dynamic, "type=\"static\"", "type=\"dynamic\"");
  WriteFileBytes(folder / "dynamic.mpd", dynamic);
  return true;
}

// The server comes last in the initialisation too, as its threads may call Serve at once and read
// the fault settings.
MediaOrigin::MediaOrigin(std::string faulty_file, MediaFault fault)
    : faulty_file_(std::move(faulty_file)), fault_(fault), server_([this](int fd) { Serve(fd); }) {}

std::string MediaOrigin::Url(const std::string& name) const {
  return "http://127.0.0.1:" + std::to_string(server_.Port()) + "/" + name;
}

std::vector<std::string> MediaOrigin::Requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::string MediaOrigin::TypeOf(const std::string& name) {
  const std::string extension = fs::path(name).extension().string();
  if (extension == ".mp4") return "video/mp4";
  if (extension == ".webm") return "video/webm";
  if (extension == ".m3u8") return "application/vnd.apple.mpegurl";
  if (extension == ".mpd") return "application/dash+xml";
  if (extension == ".ts") return "video/mp2t";
  if (extension == ".m4s") return "video/iso.segment";
  return "text/plain";
}

void MediaOrigin::Serve(int fd) {
  const std::string head = ReadHttpMessage(fd);
  {
    const std::lock_guard lock(mutex_);
    // Kept before anything is sent, so a client that has its answer also finds its request in
    // Requests().
    requests_.push_back(head);
  }
  // For "GET /clip.mp4?x=1 HTTP/1.1" start is 5, just past the slash; the name runs to the next
  // space, and cutting at the question mark leaves "clip.mp4".
  const std::size_t start = head.find(' ') + 2;
  std::string name = head.substr(start, head.find(' ', start) - start);
  name = name.substr(0, name.find('?'));
  const fs::path file = MediaFiles::Get().Root() / name;
  if (name.empty() || name.find('/') != std::string::npos || !fs::is_regular_file(file)) {
    const std::string missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    SendQuietly(fd, missing);
    return;
  }
  const std::string whole = ReadFileBytes(file);
  // A range as players ask for one ("bytes=START-" or "bytes=START-END"),
  // answered as a web server does: 206 with the slice, 416 past the end.
  std::string status = "200 OK";
  std::string range_line;
  std::string body = whole;
  // Header names may come in any case. Lowering keeps the length, so a position found here is
  // valid in head.
  const std::string lowered = [&head] {
    std::string text = head;
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }();
  if (const std::size_t at = lowered.find("\r\nrange: bytes="); at != std::string::npos) {
    const char* spec = head.c_str() + at + std::string_view("\r\nrange: bytes=").size();
    char* rest = nullptr;
    const unsigned long long first = std::strtoull(spec, &rest, 10);
    // For a file of 1000 bytes, "500-" and "500-2000" both end at 999, while "1000-" gets 416. An
    // empty file gets 416 for a range that starts at 0.
    unsigned long long last = whole.empty() ? 0 : whole.size() - 1;
    if (rest != nullptr && *rest == '-' && rest[1] >= '0' && rest[1] <= '9') {
      last = std::min(last, std::strtoull(rest + 1, nullptr, 10));
    }
    if (first >= whole.size() || first > last) {
      const std::string refused = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                  std::to_string(whole.size()) + "\r\nContent-Length: 0\r\n\r\n";
      SendQuietly(fd, refused);
      return;
    }
    status = "206 Partial Content";
    range_line = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                 "/" + std::to_string(whole.size()) + "\r\n";
    // Both ends are inclusive: 500 to 999 is 500 bytes.
    body = whole.substr(first, last - first + 1);
  }
  const std::string response_head = "HTTP/1.1 " + status + "\r\nContent-Type: " + TypeOf(name) +
                                    "\r\nAccept-Ranges: bytes\r\n" + range_line +
                                    "Content-Length: " + std::to_string(body.size()) +
                                    "\r\nConnection: close\r\n\r\n";
  if (!SendQuietly(fd, response_head)) return;
  const bool faulty = name == faulty_file_ && fault_ != MediaFault::kNone;
  // Content-Length has already announced the full body, so a client can tell that half of it is
  // missing.
  const std::size_t end = faulty ? body.size() / 2 : body.size();
  // A body of 4,000,000 bytes goes out as 40 pieces of 100,000, in about 0.8 s. The minimum piece
  // means fewer steps for small bodies: 10,000 bytes take three.
  const std::size_t piece = std::max<std::size_t>(body.size() / 40, 4096);
  for (std::size_t at = 0; at < end; at += piece) {
    if (!SendQuietly(fd, std::string_view(body).substr(at, std::min(piece, end - at)))) return;
    std::this_thread::sleep_for(20ms);
  }
  if (faulty && fault_ == MediaFault::kStallHalf) {
    // Holds the connection open until the client leaves or the test ends.
    stalled_ = true;
    char ignored;
    // Bytes the client sends are dropped. LoopbackOrigin's destructor shuts the socket down, which
    // ends this loop and lets the worker be joined.
    while (::recv(fd, &ignored, 1, 0) > 0) {
    }
  }
}

}  // namespace clipwarden::testsupport
