// Saves one URL with the save library and prints how fast, for bench/save:
//   clipwarden-save-bench [--proxy HOST:PORT] URL DESTINATION
// prints "BYTES SECONDS" on success, the outcome's sentence and status 1
// otherwise.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "save/MediaSaver.h"

int main(int argc, char** argv) {
  using clipwarden::save::SaveRoute;
  SaveRoute route = SaveRoute::Direct();
  int next = 1;
  if (argc == 5 && std::string(argv[1]) == "--proxy") {
    const std::string proxy = argv[2];
    const std::size_t colon = proxy.rfind(':');
    route = SaveRoute::Proxy(proxy.substr(0, colon),
                             static_cast<std::uint16_t>(std::atoi(proxy.c_str() + colon + 1)));
    next = 3;
  } else if (argc != 3) {
    std::fprintf(stderr, "usage: %s [--proxy HOST:PORT] URL DESTINATION\n", argv[0]);
    return 2;
  }
  const std::atomic<bool> cancel = false;
  const auto start = std::chrono::steady_clock::now();
  const auto outcome =
      clipwarden::save::MediaSaver(route).Save(argv[next], argv[next + 1], nullptr, cancel);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!outcome.Ok()) {
    std::fprintf(stderr, "%s\n", outcome.Sentence().c_str());
    return 1;
  }
  struct stat status {};
  ::stat(argv[next + 1], &status);
  std::printf("%lld %.6f\n", static_cast<long long>(status.st_size), seconds);
  return 0;
}
