#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/Descriptor.h"
#include "browser/CompanionReport.h"

namespace clipwarden::browser {

// The running Clipwarden's end of the browser companion: owns the socket at
// CompanionSocketPath() and one thread of its own that accepts the browser
// hosts that connect (at most kMaxHosts at once, each of this process's own
// user by SO_PEERCRED; any other is closed at once), reads their frames (at
// most kMaxFrameBytes each; a longer one closes that connection), checks
// every frame again and hands each valid report to `on_report`.
//
// The first program that runs owns the socket, and holds a lock beside it
// for as long as it lives; a second one gets State::kTaken and goes on
// without browser entries. A socket file that no one holds (left by a
// program that died) is taken over.
//
// The callbacks run on the listener's thread, one at a time, never under a
// lock of the listener; they must not destroy the listener. The constructor
// and destructor run on the owner's thread; the destructor stops and joins
// the thread and removes the socket file if it is still the one it made.
class CompanionListener {
 public:
  using ReportCallback = std::function<void(const CompanionReport& report)>;
  // Whether any host is connected now: called on each change.
  using ConnectedCallback = std::function<void(bool connected)>;
  // One line about a refused connection or frame, for a log; never a value.
  using NoticeCallback = std::function<void(const std::string& line)>;

  struct Callbacks {
    ReportCallback on_report;
    ConnectedCallback on_connected;
    NoticeCallback on_notice;
  };

  enum class State {
    kListening,    // the socket is ours
    kTaken,        // another program owns it: no browser entries here
    kUnavailable,  // no runtime folder, or the socket could not be made
  };

  static constexpr std::size_t kMaxHosts = 8;

  // Binds the socket under `runtime_dir` ($XDG_RUNTIME_DIR when empty) and
  // starts the thread. Never throws for a socket it cannot have: GetState()
  // and StateText() say why.
  explicit CompanionListener(Callbacks callbacks, std::filesystem::path runtime_dir = {});
  ~CompanionListener();
  CompanionListener(const CompanionListener&) = delete;
  CompanionListener& operator=(const CompanionListener&) = delete;

  State GetState() const { return state_; }
  // One line for the user when the state is not kListening; empty otherwise.
  const std::string& StateText() const { return state_text_; }
  const std::filesystem::path& SocketPath() const { return socket_path_; }
  // True while at least one host that greeted is connected.
  bool CompanionConnected() const { return hosts_greeted_.load() > 0; }

 private:
  struct Host;

  void Open(std::filesystem::path runtime_dir);
  bool TakeSocketFile();
  void Run();
  void Accept(std::vector<Host>& hosts);
  // False when the host is to be closed.
  bool Serve(Host& host);
  void Handle(Host& host, std::string body);
  void SetGreeted(Host& host, bool greeted);
  void Notice(const std::string& line) const;

  Callbacks callbacks_;
  State state_ = State::kUnavailable;
  std::string state_text_;
  std::filesystem::path socket_path_;
  base::Descriptor lock_;
  base::Descriptor listen_;
  ino_t socket_inode_ = 0;
  dev_t socket_device_ = 0;
  base::Descriptor stop_read_;
  base::Descriptor stop_write_;
  std::atomic<int> hosts_greeted_{0};
  std::thread thread_;  // last: it starts once everything above is ready
};

}  // namespace clipwarden::browser
