#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "base/Descriptor.h"
#include "browser/CompanionReport.h"
#include "browser/NativeFrame.h"

namespace clipwarden::browser {

// The browser host's work: reads the browser's frames from `in`, checks each
// one (a bad one is refused with one line on `errors` and the next is read),
// and passes each valid report on to the running Clipwarden over its socket.
// It tells the browser on `out` whether Clipwarden is running (a status
// frame, at the start and on each change). Without Clipwarden a report is
// dropped, and the next report tries the socket again: nothing is kept,
// nothing is written to disk. Runs on the caller's thread until the browser
// closes `in` (status 0), stops reading `out` (status 0), or sends a length
// no browser sends, after which no frame boundary can be trusted (status 1).
class HostRelay {
 public:
  // `runtime_dir`: where Clipwarden's socket folder is; none when unknown
  // (XDG_RUNTIME_DIR unset), which counts as Clipwarden not running.
  HostRelay(int in, int out, std::ostream& errors,
            std::optional<std::filesystem::path> runtime_dir);

  int Run();

 private:
  void ReadBrowser(bool& done, int& status);
  void Forward(const CompanionReport& report);
  bool Connect();
  void Disconnect();
  void TellRunning(bool running);
  void Say(const std::string& line);

  int in_;
  int out_;
  std::ostream& errors_;
  std::optional<std::filesystem::path> runtime_dir_;
  FrameDecoder decoder_;
  base::Descriptor program_;
  std::optional<bool> told_running_;
  std::string last_connect_problem_;
  bool out_closed_ = false;
};

}  // namespace clipwarden::browser
