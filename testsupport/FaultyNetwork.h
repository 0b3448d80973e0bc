#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace clipwarden::testsupport {

// Two network namespaces of this test process's own, joined by a veth pair
// whose both ends impair the traffic. With the kernel's netem, `tc netem`
// delays (with jitter), loses and reorders packets. Without it, the same
// faults are made from what every kernel has: nftables drops 1.5 % of the
// packets each end receives, and a token bucket (tbf) on each end limits the
// rate so that packets queue and their delay varies; a lost segment lets the
// later ones arrive before its retransmission, the reordering TCP sees.
// The calling thread moves into the "near" namespace, with its own loopback,
// where a test runs its proxy and clients; servers listen in the "far"
// namespace at FarAddress(). Nothing outside the two namespaces is touched.
// The destructor returns the thread to its namespace and deletes both (the
// veth pair, its queues and the rule tables go with them). Needs root
// (CAP_NET_ADMIN and CAP_SYS_ADMIN), iproute2, and netem or nftables;
// without them Ready() is false and SkipReason() says what was missing.
class FaultyNetwork {
 public:
  FaultyNetwork();
  ~FaultyNetwork();
  FaultyNetwork(const FaultyNetwork&) = delete;
  FaultyNetwork& operator=(const FaultyNetwork&) = delete;

  bool Ready() const { return ready_; }
  const std::string& SkipReason() const { return skip_reason_; }
  // What the link does to packets, in words, for the test's output.
  const std::string& Impairment() const { return impairment_; }
  static constexpr const char* FarAddress() { return "10.77.0.2"; }

  // A TCP socket listening on FarAddress() with a free port, made inside the
  // far namespace (its connections stay there); -1 on failure.
  int ListenInFarNamespace(std::uint16_t& port) const;

  // Packets the impairment has dropped so far, both ends together, as the
  // kernel counts them (netem's qdisc statistics, or the nftables rule
  // counters); -1 when the count cannot be read.
  long long DroppedPackets() const;

  // Segments TCP in the far namespace (where servers send from) has sent
  // again since the network was made, from the kernel's own statistics; -1
  // when they cannot be read.
  long long RetransmittedSegments() const;

 private:
  bool Run(const std::string& what, std::initializer_list<const char*> argv);
  bool RunAll(const std::string& what, const std::vector<std::vector<std::string>>& commands);
  bool ApplyNetem();
  bool ApplyFallback();

  std::string near_;
  std::string far_;
  std::string near_link_;
  std::string far_link_;
  int home_fd_ = -1;
  bool made_ = false;
  bool ready_ = false;
  bool netem_ = false;
  std::string skip_reason_;
  std::string impairment_;
};

}  // namespace clipwarden::testsupport
