// Saves one URL with the save library and prints how fast, for bench/save
// and bench/save-stream:
//   clipwarden-save-bench [--connections N] [--proxy HOST:PORT] URL DESTINATION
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
  int connections = clipwarden::save::MediaSaver::kDefaultConnections;
  int next = 1;
  while (next + 1 < argc && std::string(argv[next]).rfind("--", 0) == 0) {
    const std::string option = argv[next];
    const std::string value = argv[next + 1];
    if (option == "--proxy") {
      const std::size_t colon = value.rfind(':');
      route = SaveRoute::Proxy(value.substr(0, colon),
                               static_cast<std::uint16_t>(std::atoi(value.c_str() + colon + 1)));
    } else if (option == "--connections") {
      connections = std::atoi(value.c_str());
    } else {
      break;
    }
    next += 2;
  }
  if (argc - next != 2) {
    std::fprintf(stderr, "usage: %s [--connections N] [--proxy HOST:PORT] URL DESTINATION\n",
                 argv[0]);
    return 2;
  }
  const std::atomic<bool> cancel = false;
  const auto start = std::chrono::steady_clock::now();
  const auto outcome = clipwarden::save::MediaSaver(route, {}, connections)
                           .Save(argv[next], argv[next + 1], nullptr, cancel);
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
