#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace clipwarden::testsupport {

// A DNS server on UDP for tests, on its own thread: it answers an A query for
// a name of `addresses` with that IPv4 address, gives no answer at all to a
// name of `silent` (a name server that never replies), and answers every
// other query with "no such name". Names compare without regard to letter
// case. Every query's name is recorded. The destructor stops and joins.
class FakeNameServer {
 public:
  FakeNameServer(const std::string& address, int port, std::map<std::string, std::string> addresses,
                 std::set<std::string> silent);
  ~FakeNameServer();
  FakeNameServer(const FakeNameServer&) = delete;
  FakeNameServer& operator=(const FakeNameServer&) = delete;

  // Empty when the server could not bind its address.
  std::string Error() const { return error_; }
  // How many queries named `name` have arrived.
  int QueriesFor(const std::string& name) const;
  // Waits up to 5 s for a query for `name`.
  bool WaitForQuery(const std::string& name) const;

 private:
  void Serve();
  std::string Answer(const std::string& query);

  std::map<std::string, std::string> addresses_;
  std::set<std::string> silent_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::string error_;
  mutable std::mutex mutex_;
  std::vector<std::string> queries_;
  std::thread thread_;
};

}  // namespace clipwarden::testsupport
