// clipwarden-browser-host: the native-messaging host that a browser starts
// for Clipwarden's companion extension, and its --install and --uninstall.

#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/TextUtils.h"
#include "browser/CompanionIds.h"
#include "browser/CompanionSocket.h"
#include "browser/host/HostInstall.h"
#include "browser/host/HostRelay.h"

namespace {

using namespace clipwarden;

constexpr std::string_view kUsage =
    "Usage: clipwarden-browser-host [--install | --uninstall | --help]\n"
    "\n"
    "The link between Clipwarden's browser companion extension and a running\n"
    "Clipwarden: the browser starts it, it passes the heads of the media\n"
    "responses the browser sees on to Clipwarden.\n"
    "\n"
    "  --install    make each browser used in your home know this host (Chromium,\n"
    "               Google Chrome, Brave, Vivaldi, Microsoft Edge, Firefox, and the\n"
    "               flatpak Chromium, Chrome, Brave and Firefox), and say how to\n"
    "               add the extension\n"
    "  --uninstall  remove what --install wrote\n"
    "  --help       show this text\n";

int UsageError(const std::string& message) {
  std::cerr << "clipwarden-browser-host: " << message << '\n'
            << "Try 'clipwarden-browser-host --help'.\n";
  return 2;
}

// The arguments a browser gives its host: Chromium the extension's origin
// (and on some systems --parent-window=N), Firefox the manifest's path and
// the extension's ID. A browser naming another extension is refused.
int CheckBrowserArguments(const std::vector<std::string_view>& args) {
  const std::string_view first = args[0];
  if (first.starts_with("chrome-extension://")) {
    if (first != browser::kChromiumExtensionOrigin)
      return UsageError("started for another extension: " + base::QuotedText(first));
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (!args[i].starts_with("--parent-window="))
        return UsageError("unknown argument " + base::QuotedText(args[i]));
    }
    return 0;
  }
  if (first.starts_with("/") && first.ends_with(".json") && args.size() == 2) {
    if (args[1] != browser::kGeckoExtensionId)
      return UsageError("started for another extension: " + base::QuotedText(args[1]));
    return 0;
  }
  return UsageError("unknown argument " + base::QuotedText(first));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty()) {
    const std::string_view first = args[0];
    if (first == "--help" || first == "-h") {
      if (args.size() > 1) return UsageError("--help takes no other argument");
      std::cout << kUsage;
      return 0;
    }
    if (first == "--install" || first == "--uninstall") {
      if (args.size() > 1) return UsageError(std::string(first) + " takes no other argument");
      const browser::InstallPlace place = browser::InstallPlaceOfThisProcess();
      if (place.home.empty()) return UsageError("no home folder: HOME is not set");
      return first == "--install" ? browser::InstallHostManifests(place, std::cout, std::cerr)
                                  : browser::UninstallHostManifests(place, std::cout, std::cerr);
    }
    if (const int status = CheckBrowserArguments(args); status != 0) return status;
  }
  // A browser that closes its end mid-write ends the host through EPIPE,
  // not through the signal.
  ::signal(SIGPIPE, SIG_IGN);
  browser::HostRelay relay(STDIN_FILENO, STDOUT_FILENO, std::cerr,
                           browser::RuntimeDirFromEnvironment());
  return relay.Run();
}
