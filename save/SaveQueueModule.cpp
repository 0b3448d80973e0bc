// libclipwarden-save.so: the save library as a module, behind
// SaveQueueInterface. Only kSaveModuleEntry is exported.

#include "save/SaveQueueModule.h"

#include <utility>

namespace clipwarden::save {
namespace {

// Forwards each call to a SaveQueue it owns. Destroying it through the interface destroys the
// queue too, which stops it and joins its threads.
class ModuleQueue final : public SaveQueueInterface {
 public:
  explicit ModuleQueue(SaveQueue::Setup setup) : queue_(std::move(setup)) {}

  void Add(SaveJob job) override { queue_.Add(std::move(job)); }
  std::filesystem::path AddToFolder(const std::filesystem::path& folder, std::string url,
                                    std::string_view media_type, MediaForm form,
                                    std::shared_ptr<const base::RequestHeaders> request,
                                    Quality quality) override {
    return queue_.AddToFolder(folder, std::move(url), media_type, form, std::move(request),
                              std::move(quality));
  }
  void CancelAll() override { queue_.CancelAll(); }
  void JoinEnded() override { queue_.JoinEnded(); }
  void Stop() override { queue_.Stop(); }

 private:
  SaveQueue queue_;
};

// Builds the queue in place from `setup`, since a SaveQueue cannot be copied or moved; with
// kWhileOpen its threads are already running on return.
std::unique_ptr<SaveQueueInterface> MakeQueue(SaveQueue::Setup setup) {
  return std::make_unique<ModuleQueue>(std::move(setup));
}

}  // namespace
}  // namespace clipwarden::save

// C linkage keeps the symbol's name unmangled and visible outside this file although it is const.
// The name must stay equal to the string in kSaveModuleEntry, which dlsym looks up.
extern "C" __attribute__((visibility("default")))
const clipwarden::save::SaveModuleEntry clipwarden_save_module_entry{
    clipwarden::save::kSaveModuleStamp, &clipwarden::save::MakeQueue};
