/*
 * Makes short HLS and DASH streams with ffmpeg, measures media files with ffprobe and serves a
 * folder over loopback HTTP. StreamMedia exists once per process: its construction asks
 * SharedMediaFolder for a folder, handing over Make to fill it, and an empty path back means not
 * ready. Probe merges two ffprobe runs into one result, which is ok only when the second yields
 * usable packets. FolderOrigin records each request in Serve under the mutex that its accessors
 * also take.
 */
#include "testsupport/StreamMedia.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "testsupport/MediaFiles.h"
#include "testsupport/SocketClient.h"

namespace clipwarden::testsupport {
namespace {

namespace fs = std::filesystem;

// Quotes a path as one shell word, so blanks in it do not split the command; the path itself must
// hold no single quote.
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The source: three sizes of the test pattern and a tone, key frames every
// second so that every one-second segment starts with one.
constexpr char kSource[] =
    "-f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i sine=frequency=440 -t 4 "
    "-filter_complex '[0:v]split=3[a][b][c];[a]scale=160:90[v0];[b]scale=320:180[v1];"
    "[c]scale=640:360[v2]' -map '[v0]' -map '[v1]' -map '[v2]' -map 1:a "
    "-c:v libx264 -preset ultrafast -g 25 -keyint_min 25 -sc_threshold 0 -pix_fmt yuv420p "
    "-b:v:0 100k -b:v:1 300k -b:v:2 800k -c:a aac -b:a 64k ";

}  // namespace

StreamMedia& StreamMedia::Get() {
  // The local static is built once, even with several threads calling, and a failed build is not
  // tried again in this process.
  static StreamMedia media;
  return media;
}

StreamMedia::StreamMedia() {
  // The recipe's version is in the name: a changed recipe makes new files.
  root_ = SharedMediaFolder("streams-v2", [this](const fs::path& folder) { return Make(folder); });
  ready_ = !root_.empty();
}

bool StreamMedia::Make(const fs::path& folder) {
  // Each command first changes into its own subfolder, which is created here, so the relative
  // output names in the recipes land there.
  const auto in = [&folder](const char* sub) {
    fs::create_directories(folder / sub);
    return "cd " + Quoted(folder / sub) + " && ffmpeg -nostdin -v error -y ";
  };
  // The && chain stops at the first failing command, and a later subfolder is not even created
  // then.
  const bool made =
      RunCommand(in("hls") + kSource +
                 "-f hls -hls_time 1 -hls_playlist_type vod "
                 "-var_stream_map 'v:0,agroup:aud v:1,agroup:aud v:2,agroup:aud "
                 "a:0,agroup:aud,default:yes' -master_pl_name master.m3u8 "
                 "-hls_segment_filename 'v%v/seg%d.ts' 'v%v/index.m3u8'") &&
      RunCommand(in("dash") + kSource +
                 "-f dash -seg_duration 1 -use_template 1 -use_timeline 0 "
                 "-adaptation_sets 'id=0,streams=v id=1,streams=a' manifest.mpd") &&
      RunCommand(in("plain") +
                 "-f lavfi -i testsrc=size=320x180:rate=25 -f lavfi -i sine=frequency=440 -t 4 "
                 "-c:v libx264 -preset ultrafast -g 25 -keyint_min 25 -sc_threshold 0 "
                 "-pix_fmt yuv420p -c:a aac -f hls -hls_time 1 -hls_playlist_type vod "
                 "-hls_segment_filename 'seg%d.ts' index.m3u8");
  if (!made || !fs::exists(folder / "hls" / "master.m3u8")) return false;
  // The last two segments alone, as a playlist cut from a longer stream.
  std::istringstream lines(ReadFileBytes(folder / "plain" / "index.m3u8"));
  // Splits the playlist into the header lines before the first segment and one entry per segment,
  // made of its #EXTINF line and its URI line.
  std::vector<std::string> segments;
  std::string line;
  std::string header;
  std::string pending;
  while (std::getline(lines, line)) {
    if (line.rfind("#EXTINF", 0) == 0) {
      // Held back until the URI line arrives, since the two only make sense together.
      pending = line;
    } else if (!pending.empty() && !line.empty() && line.front() != '#') {
      segments.push_back(pending + "\n" + line + "\n");
      pending.clear();
    } else if (segments.empty() && line != "#EXT-X-ENDLIST") {
      // The end marker is left out here because it is appended once after the chosen segments.
      header += line + "\n";
    }
  }
  // With only two segments the cut playlist would equal the full one.
  if (segments.size() < 3) return false;
  std::string later = header;
  // With four segments the loop starts at 4 - 2 = 2 and copies entries 2 and 3.
  for (std::size_t i = segments.size() - 2; i < segments.size(); ++i) later += segments[i];
  WriteFileBytes(folder / "plain" / "later.m3u8", later + "#EXT-X-ENDLIST\n");
  WriteFileBytes(folder / "muxed.m3u8",
                 "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=400000,RESOLUTION=320x180,"
                 "CODECS=\"avc1.42c00d,mp4a.40.2\"\nplain/index.m3u8\n");
  return true;
}

MediaProbe Probe(const fs::path& file) {
  MediaProbe probe;
  std::string text;
  if (!RunCommand("ffprobe -v error -show_entries format=start_time,duration:stream=codec_type,"
                  "height -of default=nw=1 " +
                      Quoted(file),
                  &text)) {
    // `ok` is still false here, and also after a failure of the second run, although the fields
    // read by then stay filled.
    return probe;
  }
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "codec_type" && value == "video") ++probe.video_streams;
    if (key == "codec_type" && value == "audio") ++probe.audio_streams;
    // Only the first non-zero height is kept, so later video streams do not replace it.
    if (key == "height" && probe.video_height == 0) probe.video_height = std::atoi(value.c_str());
    if (key == "start_time") probe.start = std::atof(value.c_str());
    if (key == "duration") probe.duration = std::atof(value.c_str());
  }
  if (!RunCommand("ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 " +
                      Quoted(file),
                  &text)) {
    return probe;
  }
  // Starting at infinity lets any packet lower it. Without a usable packet it stays there, above
  // `end`, and `ok` becomes false.
  double first = std::numeric_limits<double>::infinity();
  double end = 0.0;
  std::istringstream packets(text);
  while (std::getline(packets, line)) {
    const std::size_t comma = line.find(',');
    if (comma == std::string::npos || line.compare(0, 3, "N/A") == 0) continue;
    // atof stops at the comma: "1.400000,0.040000" gives a start of 1.4 and an end of 1.44. An
    // "N/A" duration reads as 0, so such a packet ends at its own start.
    const double pts = std::atof(line.c_str());
    first = std::min(first, pts);
    end = std::max(end, pts + std::atof(line.c_str() + comma + 1));
  }
  probe.first_packet = first;
  probe.packets_end = end;
  probe.ok = first <= end;
  return probe;
}

FolderOrigin::FolderOrigin(fs::path root)
    : root_(std::move(root)), server_([this](int fd) { Serve(fd); }) {}

std::string FolderOrigin::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(server_.Port()) + "/" + path;
}

std::vector<std::string> FolderOrigin::Paths() const {
  const std::lock_guard lock(mutex_);
  return paths_;
}

std::vector<std::string> FolderOrigin::Heads() const {
  const std::lock_guard lock(mutex_);
  return heads_;
}

void FolderOrigin::Serve(int fd) {
  const std::string head = ReadHttpMessage(fd);
  // Skips the blank and the slash: in "GET /hls/master.m3u8 HTTP/1.1" the blank is at 3, so the
  // path starts at 5 and runs to the next blank.
  const std::size_t start = head.find(' ') + 2;
  std::string path = head.substr(start, head.find(' ', start) - start);
  path = path.substr(0, path.find('?'));
  {
    // Recorded before the answer goes out, so a client that has its answer finds the request in
    // Paths(). The scope frees the lock before the file is read and sent.
    const std::lock_guard lock(mutex_);
    paths_.push_back(path);
    heads_.push_back(head);
  }
  const fs::path file = root_ / path;
  if (path.empty() || path.find("..") != std::string::npos || !fs::is_regular_file(file)) {
    SendQuietly(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  const std::string body = ReadFileBytes(file);
  SendQuietly(fd, "HTTP/1.1 200 OK\r\nContent-Type: " + MediaOrigin::TypeOf(path) +
                      "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
}

}  // namespace clipwarden::testsupport
