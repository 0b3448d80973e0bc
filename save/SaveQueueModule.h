#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/RequestHeaders.h"
#include "save/SaveName.h"
#include "save/SaveQueue.h"

namespace clipwarden::save {

// A SaveQueue behind an interface of its own, so that a program can load the
// save library (and FFmpeg with it) as a module when it first saves, and map
// none of it before: libclipwarden-save.so holds the library and one entry,
// kSaveModuleEntry, which the program finds with dlsym. The methods are
// SaveQueue's, with its contract; the structs (SaveQueue::Setup, SaveJob)
// pass through unchanged, so that what a save is given grows in one place.
//
// The program and the module are built from the same headers by the same
// compiler: a module from another build would read these structs wrongly,
// so the entry carries the build's stamp (kSaveModuleStamp) and the loader
// takes no module whose stamp differs.
class SaveQueueInterface {
 public:
  virtual ~SaveQueueInterface() = default;

  virtual void Add(SaveJob job) = 0;
  virtual std::filesystem::path AddToFolder(const std::filesystem::path& folder, std::string url,
                                            std::string_view media_type, MediaForm form,
                                            std::shared_ptr<const base::RequestHeaders> request,
                                            Quality quality) = 0;
  virtual void CancelAll() = 0;
  virtual void JoinEnded() = 0;
  virtual void Stop() = 0;
};

// What the module's entry points at.
struct SaveModuleEntry {
  const char* stamp;  // kSaveModuleStamp of the module's build
  // A running queue, as SaveQueue(std::move(setup)) makes one. Raises what
  // SaveQueue's constructor raises.
  std::unique_ptr<SaveQueueInterface> (*make_queue)(SaveQueue::Setup setup);
};

// The name of the module's one exported symbol, a `const SaveModuleEntry`.
inline constexpr const char* kSaveModuleEntry = "clipwarden_save_module_entry";
// The module's file name.
inline constexpr const char* kSaveModuleFile = "libclipwarden-save.so";
// The build's stamp: the version and a digest of the headers that cross the
// boundary, set by the build.
inline constexpr const char* kSaveModuleStamp = CLIPWARDEN_SAVE_MODULE_STAMP;

}  // namespace clipwarden::save
