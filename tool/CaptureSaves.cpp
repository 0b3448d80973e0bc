#include "tool/CaptureSaves.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "capture/MediaKind.h"
#include "save/MediaSaver.h"
#include "save/SaveName.h"
#include "tool/CaptureLines.h"

namespace clipwarden::tool {
namespace {

// The host and port an http:// URL names, for the route.
bool HostAndPortOf(const std::string& url, std::string& host, std::uint16_t& port) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return false;
  const std::string authority =
      url.substr(kScheme.size(), url.find('/', kScheme.size()) - kScheme.size());
  std::size_t colon = authority.rfind(':');
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    host = authority.substr(1, close - 1);
    colon = authority.find(':', close);
  } else {
    host = authority.substr(0, colon);
  }
  port = 80;
  if (colon != std::string::npos) {
    const int number = std::atoi(authority.c_str() + colon + 1);
    if (number <= 0 || number > 65535) return false;
    port = static_cast<std::uint16_t>(number);
  }
  return !host.empty();
}

}  // namespace

CaptureSaves::CaptureSaves(std::filesystem::path folder, proxy::ParentProxy parent,
                           std::FILE* report)
    : folder_(std::move(folder)), parent_(std::move(parent)), report_(report) {
  for (int i = 0; i < kSavesAtOnce; ++i) workers_.emplace_back([this] { Work(); });
}

CaptureSaves::~CaptureSaves() { Stop(); }

std::string CaptureSaves::FolderProblem(const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(folder, error);
  if (!std::filesystem::exists(status)) return "no such folder";
  if (!std::filesystem::is_directory(status)) return "not a folder";
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
  return {};
}

void CaptureSaves::Add(std::string url, std::string content_type) {
  const std::lock_guard lock(mutex_);
  if (stopping_) return;
  const std::string name = save::SuggestedFileName(url, capture::MediaTypeOf(content_type));
  waiting_.push_back(Job{std::move(url), save::FreePath(folder_, name, taken_)});
  wake_.notify_one();
}

void CaptureSaves::Stop() {
  std::deque<Job> dropped;
  {
    const std::lock_guard lock(mutex_);
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
    cancel_ = true;
    dropped.swap(waiting_);
    wake_.notify_all();
  }
  for (const Job& job : dropped) {
    Report("not saved: " + PrintableUrl(job.url) + ": " +
           save::SaveOutcome::Cancelled().Sentence());
  }
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void CaptureSaves::Work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      job = std::move(waiting_.front());
      waiting_.pop_front();
    }
    std::string host;
    std::uint16_t port = 0;
    save::SaveRoute route = save::SaveRoute::Direct();
    if (HostAndPortOf(job.url, host, port) && parent_.Serves(host, port)) {
      route = save::SaveRoute::Proxy(parent_.host, parent_.port);
    }
    const save::SaveOutcome outcome =
        save::MediaSaver(route).Save(job.url, job.destination, nullptr, cancel_);
    if (outcome.Ok()) {
      Report("saved " + PrintableUrl(job.url) + " as " + job.destination.string());
    } else {
      Report("not saved: " + PrintableUrl(job.url) + ": " + outcome.Sentence());
    }
  }
}

void CaptureSaves::Report(const std::string& line) {
  const std::lock_guard lock(report_mutex_);
  std::fprintf(report_, "clipwarden-capture: %s\n", line.c_str());
  std::fflush(report_);
}

}  // namespace clipwarden::tool
