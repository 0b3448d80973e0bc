#include "tool/CaptureSaves.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "capture/MediaKind.h"
#include "tool/CaptureLines.h"
#include "tool/SaveModuleLoader.h"

namespace clipwarden::tool {

CaptureSaves::CaptureSaves(std::filesystem::path folder, proxy::ParentProxy parent,
                           std::FILE* report, std::string proxy_user, std::string proxy_password,
                           save::Quality quality, int connections)
    : folder_(std::move(folder)),
      parent_(std::move(parent)),
      proxy_user_(std::move(proxy_user)),
      proxy_password_(std::move(proxy_password)),
      report_(report),
      quality_(std::move(quality)),
      connections_(connections) {}

CaptureSaves::~CaptureSaves() { Stop(); }

std::string CaptureSaves::FolderProblem(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(folder, error);
  if (!std::filesystem::exists(status)) return "no such folder";
  if (!std::filesystem::is_directory(status)) return "not a folder";
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
  return {};
}

void CaptureSaves::Add(const capture::CatalogueEntry& entry) {
  std::string url = entry.url_text;
  if (url.ends_with("\r\n")) url.resize(url.size() - 2);
  const save::MediaForm form = entry.kind == capture::MediaKind::kPlaylist
                                   ? save::MediaForm::kPlaylist
                                   : save::MediaForm::kSingleFile;
  save::SaveQueueInterface* queue = Queue();
  if (queue == nullptr) {
    if (!stopped_)
      Report("not saved: " + PrintableUrl(url) + ": " + SaveModuleLoader::Load().problem);
    return;
  }
  queue->AddToFolder(folder_, std::move(url), entry.media_type, form, entry.request, quality_);
}

void CaptureSaves::Stop() {
  stopped_ = true;
  if (queue_ != nullptr) queue_->Stop();
}

save::SaveQueueInterface* CaptureSaves::Queue() {
  if (queue_ != nullptr || stopped_) return queue_.get();
  const SaveModuleLoader::Loaded& module = SaveModuleLoader::Load();
  if (module.entry == nullptr) return nullptr;
  queue_ = module.entry->make_queue(save::SaveQueue::Setup{
      kSavesAtOnce,
      save::SaveQueue::ThreadLife::kWhileOpen,
      [this](const std::string& url) {
        return parent_.ServesUrl(url) ? save::SaveRoute::Proxy(parent_.host, parent_.port,
                                                               proxy_user_, proxy_password_)
                                      : save::SaveRoute::Direct();
      },
      {},
      [this](const save::SaveJob& job, const save::SaveOutcome& outcome) { Ended(job, outcome); },
      connections_});
  return queue_.get();
}

void CaptureSaves::Ended(const save::SaveJob& job, const save::SaveOutcome& outcome) {
  if (outcome.Ok()) {
    Report("saved " + PrintableUrl(job.url) + " as " + job.destination.string());
  } else {
    Report("not saved: " + PrintableUrl(job.url) + ": " + outcome.Sentence());
  }
}

void CaptureSaves::Report(const std::string& line) {
  const std::lock_guard lock(report_mutex_);
  std::fprintf(report_, "clipwarden-capture: %s\n", line.c_str());
  std::fflush(report_);
}

}  // namespace clipwarden::tool
