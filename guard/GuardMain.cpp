// clipwarden-guard PORT SETTINGS_FILE: started by Clipwarden while it
// captures, with its end of a socket pair on standard input. Gives the
// desktop its proxy setting back when Clipwarden ends without a clean stop.
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "system/ProxyGuardWatcher.h"

int main(int argc, char* argv[]) {
  // It lives exactly as long as the program it watches, plus the restore:
  // the session's hang-up and termination signals are the program's to
  // answer, and a closed pipe must not end the restore halfway.
  for (const int signal_number : {SIGHUP, SIGINT, SIGTERM, SIGPIPE})
    ::signal(signal_number, SIG_IGN);
  if (argc != 3) {
    std::fprintf(stderr, "usage: clipwarden-guard PORT SETTINGS_FILE\n");
    return 2;
  }
  bool ok = false;
  const uint port = QByteArray(argv[1]).toUInt(&ok, 10);
  if (!ok || port == 0 || port > 65535) {
    std::fprintf(stderr, "clipwarden-guard: not a port: %s\n", argv[1]);
    return 2;
  }
  const QString settings_file = QFile::decodeName(argv[2]);
  QCoreApplication application(argc, argv);

  clipwarden::system::ProxyGuardWatcher watcher(STDIN_FILENO);
  try {
    watcher.Run(settings_file, static_cast<std::uint16_t>(port),
                clipwarden::system::PresentDesktopProxyBackends);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "clipwarden-guard: %s\n", error.what());
    return 1;
  }
  return 0;
}
