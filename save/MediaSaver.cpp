#include "save/MediaSaver.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "save/DashPlan.h"
#include "save/FileDownload.h"
#include "save/NetworkAccess.h"
#include "save/PlaylistRemux.h"
#include "save/PlaylistText.h"
#include "save/ProgressMeter.h"
#include "save/ProxyLoginProbe.h"
#include "save/TempTarget.h"

namespace clipwarden::save {
namespace {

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

// Reads the playlist at `url` into `text`; the outcome when it cannot.
std::optional<SaveOutcome> Fetch(NetworkAccess& network, const std::string& url,
                                 std::string& text) {
  const int error = network.FetchWhole(url, FileDownload::kMaxPlaylistBytes, text);
  if (error < 0) return Explain(network, nullptr, error, false);
  return std::nullopt;
}

// What a save of the playlist `text` (read from `url`) reads, for `quality`:
// the chosen variant's media playlist and its audio rendition (HLS), or the
// chosen Representation of the manifest (DASH). Refuses a playlist that
// cannot be saved: live or encrypted, or a master playlist whose chosen
// playlists are. Returns nothing when it can be saved.
std::optional<SaveOutcome> PlanPlaylist(NetworkAccess& network, const std::string& url,
                                        const std::string& text, const Quality& quality,
                                        std::vector<RemuxInput>& inputs) {
  const PlaylistText playlist = PlaylistText::Parse(text);
  if (playlist.Encrypted()) return SaveOutcome::Encrypted();
  if (playlist.Live()) return SaveOutcome::Live();
  const VariantList list = VariantList::Parse(text, url);
  const Variant* chosen = quality.Choose(list.variants);
  if (playlist.GetKind() == PlaylistText::Kind::kDash) {
    const std::string id = chosen != nullptr ? chosen->id : "";
    // Where the text names the segments, they are read here, fetched ahead;
    // else FFmpeg's DASH demuxer reads the manifest.
    if (std::optional<DashPlan> plan = DashPlan::Parse(text, url, id)) {
      inputs.clear();
      for (DashStream& stream : plan->streams) {
        inputs.push_back(RemuxInput{url, nullptr, stream.video, !stream.video, "",
                                    std::move(stream.segments), plan->duration});
      }
      return std::nullopt;
    }
    inputs = {RemuxInput{url, "dash", true, true, id, {}, 0.0}};
    return std::nullopt;
  }
  if (playlist.GetKind() != PlaylistText::Kind::kHlsMaster) {
    inputs = {RemuxInput{url, "hls", true, true, "", {}, 0.0}};
    return std::nullopt;
  }
  if (chosen == nullptr) return SaveOutcome::FromAvError(AVERROR_STREAM_NOT_FOUND);
  const AudioRendition* audio = list.AudioFor(*chosen);
  inputs = {RemuxInput{chosen->id, "hls", true, audio == nullptr, "", {}, 0.0}};
  if (audio != nullptr) inputs.push_back(RemuxInput{audio->url, "hls", false, true, "", {}, 0.0});
  for (const RemuxInput& input : inputs) {
    std::string media_text;
    if (auto failure = Fetch(network, input.url, media_text)) return failure;
    const PlaylistText media = PlaylistText::Parse(media_text);
    if (media.Encrypted()) return SaveOutcome::Encrypted();
    if (media.Live()) return SaveOutcome::Live();
  }
  return std::nullopt;
}

}  // namespace

SaveOutcome MediaSaver::Save(const std::string& url, const std::filesystem::path& destination,
                             const ProgressCallback& progress, const std::atomic<bool>& cancel,
                             const base::RequestHeaders* request) const {
  SaveOutcome outcome = SaveOnce(url, destination, progress, cancel, request);
  // FFmpeg tells a proxy's 407 from no other 4xx status: the proxy is asked.
  // Some proxies answer a wrong login with 401.
  const bool login_status = outcome.GetKind() == SaveOutcome::Kind::kRefused &&
                            (outcome.Sentence() == SaveOutcome::Refused("4xx").Sentence() ||
                             outcome.Sentence() == SaveOutcome::Refused("401").Sentence());
  if (login_status && !route_.IsDirect() && ProxyAsksForLogin(route_, url, cancel)) {
    return SaveOutcome::ProxyLoginNeeded();
  }
  return outcome;
}

SaveOutcome MediaSaver::SaveOnce(const std::string& url, const std::filesystem::path& destination,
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
  std::vector<RemuxInput> inputs;
  if (auto refusal =
          PlanPlaylist(network, download.FinalUrl(), download.Text(), quality_, inputs)) {
    return *refusal;
  }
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
  error = PlaylistRemux(network, target, meter).Run(inputs, destination);
  // A DASH stream that FFmpeg's DASH reader read to its stated duration is
  // complete: FFmpeg 7's asks for one segment past the last one, which the
  // server refuses with 404. Any other failure still counts, and so does
  // every one of the segments a plan names.
  const bool read_by_dash_demuxer = !inputs.empty() && inputs.front().demuxer != nullptr &&
                                    std::strcmp(inputs.front().demuxer, "dash") == 0;
  const bool dash_past_its_end =
      error == 0 && read_by_dash_demuxer && network.Failure() == AVERROR_HTTP_NOT_FOUND;
  if (error < 0 || (network.Failure() && !dash_past_its_end) || network.Cancelled()) {
    return Explain(network, &target, error < 0 ? error : AVERROR(EIO), true);
  }
  if (!target.Commit()) return Explain(network, &target, AVERROR(EIO), true);
  meter.Finish();
  return SaveOutcome::Saved();
}

}  // namespace clipwarden::save

namespace clipwarden::save {

VariantListing MediaSaver::ListVariants(const std::string& url, const std::atomic<bool>& cancel,
                                        const base::RequestHeaders* request) const {
  NetworkAccess network(route_, cancel, request, url);
  VariantListing listing;
  std::string text;
  const int error = network.FetchWhole(url, FileDownload::kMaxPlaylistBytes, text);
  if (error < 0) {
    listing.failure = Explain(network, nullptr, error, false);
    return listing;
  }
  listing.list = VariantList::Parse(text, url);
  return listing;
}

}  // namespace clipwarden::save
