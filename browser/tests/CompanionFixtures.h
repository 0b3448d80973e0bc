#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "browser/CompanionListener.h"
#include "testsupport/TempDir.h"

namespace clipwarden::browser::testing {

// What a run of the real clipwarden-browser-host gave.
struct HostRun {
  int status = -1;  // exit status; 128 + n for a signal
  std::string out;  // its standard output: frames for the browser
  std::string err;  // its standard error
};

// Runs clipwarden-browser-host (after `wrapper`, when given) with `input` on
// its standard input and only `environment` (plus PATH), and waits for it to
// end. Its input and outputs are files in a folder of their own.
HostRun RunHost(const std::vector<std::string>& args, const std::string& input,
                const std::vector<std::string>& environment,
                const std::vector<std::string>& wrapper = {});

// Runs `command` (a program and its arguments) as RunHost runs the host; PATH
// is the test's unless `environment` sets one.
HostRun RunProgram(std::vector<std::string> command, const std::string& input,
                   const std::vector<std::string>& environment);

// The bodies of the frames in `stream`; a cut-off end is one more body,
// "<cut>".
std::vector<std::string> FrameBodies(const std::string& stream);
// Lines of `text`, without their LF.
std::vector<std::string> Lines(const std::string& text);

// A report as the extension sends it, to `url`, with optional extra fields.
std::string ReportBody(const std::string& url, const std::string& extra_fields = "");

// Every file under `folder`, whatever its depth, and whether any holds `text`.
std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& folder);
bool AnyFileHolds(const std::filesystem::path& folder, const std::string& text);

// A listener's callbacks, collecting what they are told; waits are bounded
// by a generous deadline and give false when it passes.
class ListenerRecord {
 public:
  CompanionListener::Callbacks Callbacks();
  bool WaitForReports(std::size_t count);
  bool WaitForConnected(bool connected);
  bool WaitForNotice(const std::string& part);
  std::vector<CompanionReport> Reports();
  std::vector<std::string> Notices();

 private:
  template <typename Done>
  bool Wait(Done done);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CompanionReport> reports_;
  std::vector<std::string> notices_;
  std::vector<bool> connected_;
};

// A private $XDG_RUNTIME_DIR and $HOME for one test.
struct PrivateUser {
  testsupport::TempDir runtime;
  testsupport::TempDir home;
  std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime.Path().string(), "HOME=" + home.Path().string()};
  }
};

}  // namespace clipwarden::browser::testing
