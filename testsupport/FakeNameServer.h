#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace clipwarden::testsupport {

// A DNS server on UDP for tests, on its own thread: it answers an A query for
// a name of `addresses` with that IPv4 address (time to live 60 s unless
// SetTtl says otherwise), gives no answer at all to a name of `silent` (a
// name server that never replies), and answers every other query with "no
// such name". A held name's queries wait for Release(). Names compare
// without regard to letter case. Every query's name is recorded. The
// destructor stops and joins.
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

  // The time to live of the answers given from now on.
  void SetTtl(std::uint32_t seconds);
  // Answers `name` with `address` from now on.
  void SetAddress(const std::string& name, const std::string& address);
  // Queries for `name` get no answer until Release(name), which answers
  // every one of them that has come meanwhile, and later ones at once.
  void Hold(const std::string& name);
  void Release(const std::string& name);

 private:
  struct HeldQuery {
    std::string query;
    std::string peer;  // the sender's sockaddr bytes
  };

  void Serve();
  // The reply to `query`; empty for none. Called with mutex_ held.
  std::string Answer(const std::string& query) const;
  void SendTo(const std::string& reply, const std::string& peer) const;

  std::set<std::string> silent_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::string error_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> addresses_;  // guarded by mutex_
  std::uint32_t ttl_ = 60;                        // guarded by mutex_
  std::set<std::string> held_;                    // guarded by mutex_
  std::vector<HeldQuery> held_queries_;           // guarded by mutex_
  std::vector<std::string> queries_;
  std::thread thread_;
};

}  // namespace clipwarden::testsupport
