#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "save/NetworkAccess.h"
#include "save/ProgressMeter.h"
#include "save/TempTarget.h"

namespace clipwarden::save {

// The first request of a save, and the whole of a single file: the first
// bytes tell a playlist (its text is gathered, at most `kMaxPlaylistBytes`)
// from a file, which is written into a TempTarget beside `destination` as
// it comes, with progress in bytes. A connection that drops is taken up
// again: from the byte reached (`Range: bytes=N-`, `If-Range`) where the
// server gave a strong ETag or a Last-Modified date and answers 206 with
// the same one, else from the start; at most kMaxAttempts times in all.
// Every byte of a body whose length is known is accounted for.
//
// Runs on the saving thread.
class FileDownload {
 public:
  static constexpr int kMaxAttempts = 11;
  static constexpr std::size_t kSniffBytes = 4096;
  static constexpr std::size_t kMaxPlaylistBytes = 8 * 1024 * 1024;

  FileDownload(NetworkAccess& network, std::filesystem::path destination, ProgressMeter& meter);

  // 0 when the body came whole (as a playlist's text or into the file), or
  // the FFmpeg error that ended it.
  int Run(const std::string& url);

  bool IsPlaylist() const { return playlist_; }
  // The URL that answered last (after redirects): a playlist's base.
  const std::string& FinalUrl() const { return final_url_; }
  const std::string& Text() const { return text_; }
  // The file, once the body is known not to be a playlist (null before).
  TempTarget* Target() { return target_.get(); }
  // Some of the file had arrived.
  bool Started() const { return written_ > 0; }

 private:
  bool Take(std::string_view bytes, std::int64_t range_from);
  bool CheckAnswer(std::int64_t range_from);
  bool Decide();
  bool WriteToFile(std::string_view bytes);
  void Restart();

  NetworkAccess& network_;
  const std::filesystem::path destination_;
  ProgressMeter& meter_;
  std::unique_ptr<TempTarget> target_;
  bool decided_ = false;
  bool playlist_ = false;
  bool answer_checked_ = false;
  std::string text_;
  std::int64_t written_ = 0;
  std::optional<std::int64_t> total_;
  std::string validator_;
  std::string final_url_;
  int stop_error_ = 0;
  bool from_start_ = false;
  bool answered_ = false;
};

}  // namespace clipwarden::save
