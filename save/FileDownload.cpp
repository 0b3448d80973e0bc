/*
 * Downloads one URL over several attempts, either into memory as a playlist or into a temporary
 * file. Run makes the requests and passes each body to Take, which has CheckAnswer judge the
 * answer before its first byte, gathers bytes in `text_` until Decide can tell the kind, and then
 * writes a file's bytes straight through. A false return from Take stops the transfer;
 * `stop_error_` or `from_start_` tells Run whether to give up or ask again from the start.
 */
#include "save/FileDownload.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "save/PlaylistText.h"

namespace clipwarden::save {
namespace {

// The first byte of "bytes FIRST-LAST/TOTAL", or -1.
std::int64_t RangeStart(const std::string& content_range) {
  if (content_range.rfind("bytes ", 0) != 0) return -1;
  char* end = nullptr;
  const long long first = std::strtoll(content_range.c_str() + 6, &end, 10);
  return end != nullptr && *end == '-' ? first : -1;
}

// The validator If-Range may name: a strong ETag, else the date.
std::string ValidatorOf(const HttpAnswer& answer) {
  // If-Range does not admit a weak ETag, marked by W/. The result may be empty, and then Run does
  // not resume.
  if (!answer.etag.empty() && answer.etag.rfind("W/", 0) != 0) return answer.etag;
  return answer.last_modified;
}

}  // namespace

FileDownload::FileDownload(NetworkAccess& network, std::filesystem::path destination,
                           ProgressMeter& meter)
    : network_(network), destination_(std::move(destination)), meter_(meter) {}

// Once there is a file the decision stands and only its content is dropped; before that, the next
// body is examined afresh.
void FileDownload::Restart() {
  written_ = 0;
  text_.clear();
  if (target_) {
    if (!target_->Truncate()) stop_error_ = AVERROR(target_->WriteErrno());
  } else {
    decided_ = false;
  }
}

bool FileDownload::Decide() {
  decided_ = true;
  playlist_ = PlaylistText::Parse(text_).IsPlaylist();
  if (playlist_) return true;
  target_ = std::make_unique<TempTarget>(destination_);
  if (!target_->Ok()) {
    stop_error_ = AVERROR(target_->OpenErrno());
    return false;
  }
  const std::string head = std::move(text_);
  // A moved-from string has no specified content, so it is emptied explicitly.
  text_.clear();
  return WriteToFile(head);
}

bool FileDownload::WriteToFile(std::string_view bytes) {
  if (!target_->Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
    stop_error_ = AVERROR(target_->WriteErrno());
    return false;
  }
  // Counts only bytes that reached the file, since Run uses it as the offset to resume from.
  written_ += static_cast<std::int64_t>(bytes.size());
  meter_.Bytes(written_, total_);
  return true;
}

// Before the first byte of an answer: a resumed request must have its
// slice (206 from the byte reached, with the same validator); a whole body
// instead (200) replaces what was written.
bool FileDownload::CheckAnswer(std::int64_t range_from) {
  const HttpAnswer& answer = network_.Connection().Current();
  if (range_from >= 0 && answer.status == 206) {
    if (RangeStart(answer.content_range) == range_from && ValidatorOf(answer) == validator_) {
      return true;
    }
    from_start_ = true;
    return false;
  }
  // `total_` is set below only for a whole body: a slice's length covers just the rest, such as
  // 400 of 1000 bytes when resuming at 600.
  if (range_from >= 0) Restart();
  if (stop_error_ != 0) return false;
  if (answer.content_length >= 0) total_ = answer.content_length;
  validator_ = ValidatorOf(answer);
  return true;
}

bool FileDownload::Take(std::string_view bytes, std::int64_t range_from) {
  if (!answer_checked_) {
    answer_checked_ = true;
    if (!CheckAnswer(range_from)) return false;
  }
  if (decided_ && !playlist_) return WriteToFile(bytes);
  if (text_.size() + bytes.size() > kMaxPlaylistBytes) {
    stop_error_ = AVERROR(EFBIG);
    return false;
  }
  text_.append(bytes);
  // A shorter body never gets here; Run decides it once the transfer has ended.
  if (!decided_ && text_.size() >= kSniffBytes) return Decide();
  return true;
}

int FileDownload::Run(const std::string& url) {
  HttpFetch& fetch = network_.Fetch();
  int error = 0;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    if (!fetch.WaitBeforeAttempt(attempt)) return AVERROR_EXIT;
    // Only a file can be resumed. A playlist's partial text is dropped and fetched again.
    const bool resume = target_ && written_ > 0 && !validator_.empty();
    if (!resume && (written_ > 0 || !text_.empty())) Restart();
    if (stop_error_ != 0) return stop_error_;
    const std::int64_t from = resume ? written_ : -1;
    answer_checked_ = false;
    from_start_ = false;
    const HttpAnswer answer = fetch.Follow(
        network_.Connection(), url, [&](std::string_view bytes) { return Take(bytes, from); }, from,
        resume ? validator_ : std::string(), &final_url_);
    // Looked at before the answer, which would show only that the transfer was stopped, not why.
    if (stop_error_ != 0) return stop_error_;
    if (answer.status > 0) answered_ = true;
    // Clearing the validator makes the next attempt ask without a range, and Restart then empties
    // the file. This uses up one of the attempts.
    if (from_start_) {
      validator_.clear();
      continue;
    }
    error = HttpFetch::ErrorOf(answer);
    if (error == 0 && !answer_checked_ && !CheckAnswer(from)) error = stop_error_;
    if (error == 0) {
      if (!decided_ && !Decide()) return stop_error_;
      if (playlist_ || !total_ || written_ == *total_) return 0;
      // A body that ended short of its length without an error.
      error = AVERROR(EIO);
    } else if (!HttpFetch::MayPass(answer) ||
               (answer.end == HttpAnswer::End::kUnreachable && !answered_)) {
      // A server never reached is not tried again: the user hears at once.
      return error;
    }
    fetch.PauseFor(answer);
  }
  return error;
}

}  // namespace clipwarden::save
