#pragma once

#include <cstdint>
#include <string>

namespace clipwarden::testsupport {

// Two network namespaces of this test process's own, joined by a veth pair
// whose both ends delay (with jitter), lose and reorder packets through
// `tc netem`. The calling thread moves into the "near" namespace, with its own
// loopback, where a test runs its proxy and clients; servers listen in the
// "far" namespace at FarAddress(). Nothing outside the two namespaces is
// touched. The destructor returns the thread to its namespace and deletes
// both (the veth pair goes with them). Needs root (CAP_NET_ADMIN and
// CAP_SYS_ADMIN), iproute2 and the kernel's netem; without them Ready() is
// false and SkipReason() says what was missing.
class FaultyNetwork {
 public:
  FaultyNetwork();
  ~FaultyNetwork();
  FaultyNetwork(const FaultyNetwork&) = delete;
  FaultyNetwork& operator=(const FaultyNetwork&) = delete;

  bool Ready() const { return ready_; }
  const std::string& SkipReason() const { return skip_reason_; }
  static constexpr const char* FarAddress() { return "10.77.0.2"; }

  // A TCP socket listening on FarAddress() with a free port, made inside the
  // far namespace (its connections stay there); -1 on failure.
  int ListenInFarNamespace(std::uint16_t& port) const;

 private:
  bool Run(const std::string& what, std::initializer_list<const char*> argv);

  std::string near_;
  std::string far_;
  int home_fd_ = -1;
  bool made_ = false;
  bool ready_ = false;
  std::string skip_reason_;
};

}  // namespace clipwarden::testsupport
