#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "capture/VideoCatalogue.h"
#include "proxy/ParentProxy.h"
#include "save/SaveQueue.h"
#include "save/SaveQueueModule.h"

namespace clipwarden::tool {

// clipwarden-capture's --save: every listed video is saved into one folder
// (save::MediaSaver: a single file as it is, an HLS or DASH stream joined
// into one MP4 file), through the parent proxy where it serves the host,
// else direct. A few saves run at once on threads of their own (a
// save::SaveQueue whose threads live while the tool runs), so the
// listing and the relay never wait for them; the rest wait their turn. Each
// save ends in one line on `report` (standard error): the file it made, or
// why there is none. A name already taken in the folder gets " (2)", " (3)",
// ...; nothing is ever overwritten.
//
// The saving itself (the save library, and FFmpeg with it) is a module that
// the first Add loads (SaveModuleLoader), so a capture that never saves maps
// none of it. Without the module each save ends in its "not saved" line,
// saying why; the capture goes on.
//
// Add is called from the tool's main thread; Stop (also the destructor)
// cancels what runs, drops what waits (each with its line) and returns once
// every saving thread has ended, leaving no partial file.
class CaptureSaves {
 public:
  static constexpr int kSavesAtOnce = 2;

  // `proxy_user` and `proxy_password`, where the user is not empty, are the
  // parent's login: the saves through it carry it, and it is never printed.
  // `quality` chooses among the variants of a stream that offers several.
  // `connections`: segments of a stream each save fetches at once (1 to 16).
  CaptureSaves(std::filesystem::path folder, proxy::ParentProxy parent, std::FILE* report,
               std::string proxy_user = {}, std::string proxy_password = {},
               save::Quality quality = {}, int connections = save::SaveQueue::kDefaultConnections);
  ~CaptureSaves();
  CaptureSaves(const CaptureSaves&) = delete;
  CaptureSaves& operator=(const CaptureSaves&) = delete;

  // Queues the listed entry's video: its URL without the line end, named by
  // its URL, its media type (for the extension) and its kind (a playlist is
  // joined into one MP4 file).
  void Add(const capture::CatalogueEntry& entry);
  void Stop();

  // Why `folder` cannot take saves, or an empty text when it can.
  static std::string FolderProblem(const std::filesystem::path& folder);

 private:
  // The queue, made on the first call; null without the module.
  save::SaveQueueInterface* Queue();
  void Ended(const save::SaveJob& job, const save::SaveOutcome& outcome);
  void Report(const std::string& line);

  const std::filesystem::path folder_;
  const proxy::ParentProxy parent_;
  const std::string proxy_user_;
  const std::string proxy_password_;
  std::FILE* const report_;
  const save::Quality quality_;
  const int connections_;
  std::mutex report_mutex_;
  bool stopped_ = false;
  // Last: its threads report through the members above.
  std::unique_ptr<save::SaveQueueInterface> queue_;
};

}  // namespace clipwarden::tool
