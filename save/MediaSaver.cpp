#include "save/MediaSaver.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "save/FileDownload.h"
#include "save/NetworkAccess.h"
#include "save/PlaylistRemux.h"
#include "save/PlaylistText.h"
#include "save/ProgressMeter.h"
#include "save/TempTarget.h"

namespace clipwarden::save {
namespace {

constexpr std::size_t kMaxVariants = 16;

// The outcome of a save that stopped with `error`, the first cause winning:
// the user's cancel, the network's failure, the disk's, then FFmpeg's code.
SaveOutcome Explain(const NetworkAccess& network, const TempTarget* target, int error,
                    bool started) {
  if (network.Cancelled()) return SaveOutcome::Cancelled();
  if (target != nullptr && target->WriteErrno() != 0) {
    const int cause = target->WriteErrno();
    if (cause == ENOSPC || cause == EDQUOT) return SaveOutcome::DiskFull();
    return SaveOutcome::Failed(std::strerror(cause));
  }
  SaveOutcome outcome = SaveOutcome::FromAvError(network.Failure().value_or(error));
  // A server that goes away after the save began did not refuse it.
  if (started && outcome.GetKind() == SaveOutcome::Kind::kUnreachable) {
    return SaveOutcome::ConnectionLost();
  }
  return outcome;
}

// Refuses a playlist that cannot be saved: live, encrypted, or a master
// playlist one of whose variants is. Returns nothing when it can be saved.
std::optional<SaveOutcome> CheckPlaylist(NetworkAccess& network, const std::string& url,
                                         const PlaylistText& playlist) {
  if (playlist.Encrypted()) return SaveOutcome::Encrypted();
  if (playlist.Live()) return SaveOutcome::Live();
  std::size_t checked = 0;
  for (const std::string& variant : playlist.Variants()) {
    if (++checked > kMaxVariants) break;
    std::string text;
    const int error = network.FetchWhole(PlaylistText::Resolve(url, variant),
                                         FileDownload::kMaxPlaylistBytes, text);
    if (error < 0) return Explain(network, nullptr, error, false);
    const PlaylistText media = PlaylistText::Parse(text);
    if (media.Encrypted()) return SaveOutcome::Encrypted();
    if (media.Live()) return SaveOutcome::Live();
  }
  return std::nullopt;
}

}  // namespace

SaveOutcome MediaSaver::Save(const std::string& url, const std::filesystem::path& destination,
                             const ProgressCallback& progress, const std::atomic<bool>& cancel,
                             const base::RequestHeaders* request) const {
  NetworkAccess network(route_, cancel, request, url, connections_);
  if (network.Cancelled()) return SaveOutcome::Cancelled();
  ProgressMeter meter(progress);
  FileDownload download(network, destination, meter);
  int error = download.Run(url);
  if (TempTarget* file = download.Target(); file != nullptr && !file->Ok()) {
    const int cause = file->OpenErrno();
    if (cause == ENOSPC || cause == EDQUOT) return SaveOutcome::DiskFull();
    return SaveOutcome::Failed(std::strerror(cause));
  }
  if (error < 0) return Explain(network, download.Target(), error, download.Started());
  if (!download.IsPlaylist()) {
    if (network.Cancelled()) return SaveOutcome::Cancelled();
    if (!download.Target()->Commit()) {
      return Explain(network, download.Target(), AVERROR(EIO), true);
    }
    meter.Finish();
    return SaveOutcome::Saved();
  }

  const PlaylistText playlist = PlaylistText::Parse(download.Text());
  if (auto refusal = CheckPlaylist(network, download.FinalUrl(), playlist)) return *refusal;
  const char* demuxer = playlist.GetKind() == PlaylistText::Kind::kDash ? "dash" : "hls";
  if (av_find_input_format(demuxer) == nullptr) {
    return SaveOutcome::Unsupported(
        std::string("This system's FFmpeg cannot read ") +
        (playlist.GetKind() == PlaylistText::Kind::kDash ? "DASH" : "HLS") +
        " streams, so this one cannot be saved.");
  }

  TempTarget target(destination);
  if (!target.Ok()) {
    const int cause = target.OpenErrno();
    if (cause == ENOSPC || cause == EDQUOT) return SaveOutcome::DiskFull();
    return SaveOutcome::Failed(std::strerror(cause));
  }
  // While the demuxer waits for a segment, the bar follows its bytes.
  network.SetWaiting([&meter](std::int64_t bytes, double share) { meter.Share(bytes, share); });
  error = PlaylistRemux(network, target, meter).Run(url, demuxer, destination);
  // A DASH stream that reached its stated duration is complete: FFmpeg 7's
  // DASH reader asks for one segment past the last one, which the server
  // refuses with 404. Any other failure still counts.
  const bool dash_past_its_end = error == 0 && playlist.GetKind() == PlaylistText::Kind::kDash &&
                                 network.Failure() == AVERROR_HTTP_NOT_FOUND;
  if (error < 0 || (network.Failure() && !dash_past_its_end) || network.Cancelled()) {
    return Explain(network, &target, error < 0 ? error : AVERROR(EIO), true);
  }
  if (!target.Commit()) return Explain(network, &target, AVERROR(EIO), true);
  meter.Finish();
  return SaveOutcome::Saved();
}

}  // namespace clipwarden::save
