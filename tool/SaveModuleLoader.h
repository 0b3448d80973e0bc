#pragma once

#include <string>

#include "save/SaveQueueModule.h"

namespace clipwarden::tool {

// Finds and loads the save module (libclipwarden-save.so) once, for the
// first save: beside the program (a build folder), in
// ../lib/clipwarden/modules from it (an install under any prefix), then in
// the folder it was built to be installed in. A module that loads but comes from another build (its
// stamp differs) is refused. The module stays loaded until the program ends.
//
// Called from the tool's main thread only.
class SaveModuleLoader {
 public:
  struct Loaded {
    const save::SaveModuleEntry* entry = nullptr;  // null when none loaded
    std::string problem;  // when none loaded: one sentence, ending with "."
  };

  // The first call searches and loads; later calls return the same result.
  static const Loaded& Load();
};

}  // namespace clipwarden::tool
