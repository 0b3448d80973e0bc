#include "tool/SaveModuleLoader.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace clipwarden::tool {
namespace {

std::vector<std::filesystem::path> Candidates() {
  std::vector<std::filesystem::path> candidates;
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path folder = program.parent_path();
    candidates.push_back(folder / save::kSaveModuleFile);
    candidates.push_back((folder / ".." / "lib" / "clipwarden" / "modules" / save::kSaveModuleFile)
                             .lexically_normal());
  }
  const std::filesystem::path installed = CLIPWARDEN_SAVE_MODULE_INSTALLED;
  bool known = false;
  for (const auto& candidate : candidates) known = known || candidate == installed;
  if (!known) candidates.push_back(installed);
  return candidates;
}

// One candidate: its entry, or what was wrong with it (empty when the file
// is not there at all).
const save::SaveModuleEntry* TryLoad(const std::filesystem::path& path, std::string& problem) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return nullptr;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    problem = "the save module could not be loaded (" +
              std::string(reason != nullptr ? reason : path.string()) + ")";
    return nullptr;
  }
  const auto* entry =
      static_cast<const save::SaveModuleEntry*>(::dlsym(handle, save::kSaveModuleEntry));
  if (entry == nullptr) {
    problem = "the save module " + path.string() + " has no entry";
  } else if (std::strcmp(entry->stamp, save::kSaveModuleStamp) != 0) {
    problem = "the save module " + path.string() + " belongs to another build of Clipwarden";
  } else {
    return entry;  // kept loaded: its threads run until the program ends
  }
  ::dlclose(handle);
  return nullptr;
}

SaveModuleLoader::Loaded Search() {
  SaveModuleLoader::Loaded loaded;
  std::string first_problem;
  for (const auto& candidate : Candidates()) {
    std::string problem;
    loaded.entry = TryLoad(candidate, problem);
    if (loaded.entry != nullptr) return loaded;
    if (first_problem.empty()) first_problem = problem;
  }
  if (first_problem.empty()) {
    first_problem = std::string("the save module ") + save::kSaveModuleFile + " is not installed";
  }
  loaded.problem = "Saving is not available: " + first_problem + ".";
  return loaded;
}

}  // namespace

const SaveModuleLoader::Loaded& SaveModuleLoader::Load() {
  static const Loaded loaded = Search();
  return loaded;
}

}  // namespace clipwarden::tool
