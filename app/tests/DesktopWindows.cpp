/*
 * Reads what a window manager and a window leave on the X server, and runs a window manager for
 * the length of a test. A query sends a request over the object's own XCB connection, blocks for
 * the reply, and turns the property's bytes into text, numbers or a rectangle; without a
 * connection the public queries return false or empty values. TestWindowManager builds on them: it
 * spawns the program and polls the root window until the manager has announced itself, has ended,
 * or the time is up.
 */
#include "app/tests/DesktopWindows.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace clipwarden::app::testing {
namespace {

// XCB allocates replies with malloc, so they must go back through free, not delete.
struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

}  // namespace

// Atom, Property and Cardinals use `xcb` unchecked, so the callers test Connected() first.
struct DesktopWindows::Connection {
  xcb_connection_t* xcb = nullptr;
  xcb_window_t root = XCB_WINDOW_NONE;

  ~Connection() {
    if (xcb != nullptr) xcb_disconnect(xcb);
  }

  xcb_atom_t Atom(const char* name) const {
    // The 0 lets the server create an unknown atom, so XCB_ATOM_NONE here means that no reply
    // came.
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        xcb, xcb_intern_atom(xcb, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  // The property's bytes; empty when it is not set.
  std::vector<char> Property(xcb_window_t window, const char* name, xcb_atom_t type) const {
    // The length counts 32-bit units: 1 << 22 of them is 16 MiB. A property of another type comes
    // back without bytes, like one that is not set.
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        xcb, xcb_get_property(xcb, 0, window, Atom(name), type, 0, 1u << 22), nullptr));
    if (!reply) return {};
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return {bytes, bytes + xcb_get_property_value_length(reply.get())};
  }

  std::vector<std::uint32_t> Cardinals(xcb_window_t window, const char* name) const {
    const std::vector<char> bytes = Property(window, name, XCB_ATOM_CARDINAL);
    std::vector<std::uint32_t> values(bytes.size() / 4);
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
  }
};

DesktopWindows::DesktopWindows() : connection_(std::make_unique<Connection>()) {
  xcb_connection_t* xcb = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(xcb) != 0) {
    // xcb_connect returns an object even on failure, and it still has to be released.
    xcb_disconnect(xcb);
    return;
  }
  connection_->xcb = xcb;
  connection_->root = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data->root;
}

DesktopWindows::~DesktopWindows() = default;

bool DesktopWindows::Connected() const { return connection_->xcb != nullptr; }

bool DesktopWindows::WindowManagerRuns() const {
  if (!Connected()) return false;
  const std::vector<char> check =
      connection_->Property(connection_->root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
  // The property holds one 32-bit window id, so 4 bytes mean that a manager has announced itself.
  return check.size() == 4;
}

QString DesktopWindows::Caption(const QWidget& window) const {
  if (!Connected()) return {};
  const std::vector<char> name = connection_->Property(
      static_cast<xcb_window_t>(window.winId()), "_NET_WM_NAME", connection_->Atom("UTF8_STRING"));
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QSize DesktopWindows::LargestIcon(const QWidget& window) const {
  if (!Connected()) return {};
  // Pictures one after another: width, height, then width * height pixels.
  const std::vector<std::uint32_t> icon =
      connection_->Cardinals(static_cast<xcb_window_t>(window.winId()), "_NET_WM_ICON");
  QSize largest;
  for (std::size_t at = 0; at + 2 <= icon.size();) {
    const QSize picture(static_cast<int>(icon[at]), static_cast<int>(icon[at + 1]));
    if (picture.width() * picture.height() > largest.width() * largest.height()) largest = picture;
    // Skips the two sizes and the pixels: pictures of 16x16 and 32x32 start at 0 and 258 and end
    // at 1284. Widening first keeps the product out of 32 bits.
    at += 2 + std::size_t{icon[at]} * icon[at + 1];
  }
  return largest;
}

QRect DesktopWindows::FramedGeometry(const QWidget& window) const {
  if (!Connected()) return {};
  const auto client = static_cast<xcb_window_t>(window.winId());
  const std::vector<std::uint32_t> extents = connection_->Cardinals(client, "_NET_FRAME_EXTENTS");
  if (extents.size() != 4) return {};
  xcb_connection_t* xcb = connection_->xcb;
  // A framing manager makes the frame the window's parent, and x and y here count from the parent.
  // Only the size is used; the position comes from translating the client's corner to the root.
  const Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(xcb, xcb_get_geometry(xcb, client), nullptr));
  const Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
      xcb, xcb_translate_coordinates(xcb, client, connection_->root, 0, 0), nullptr));
  if (!geometry || !origin) return {};
  // A client of 400x300 at (105, 130) with extents 5, 5, 30, 5 gives 410x335 at (100, 100).
  const QRect inner(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
  // _NET_FRAME_EXTENTS: left, right, top, bottom.
  return inner.adjusted(-static_cast<int>(extents[0]), -static_cast<int>(extents[2]),
                        static_cast<int>(extents[1]), static_cast<int>(extents[3]));
}

TestWindowManager::TestWindowManager() {
  const char* name = std::getenv("CLIPWARDEN_TEST_WINDOW_MANAGER");
  if (name == nullptr || *name == '\0' || std::getenv("DISPLAY") == nullptr) return;
  // Held open meanwhile: an X server resets when its last client leaves,
  // and a client connecting during the reset is refused.
  const DesktopWindows desktop;
  std::string program = name;
  char* arguments[] = {program.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, arguments, environ) != 0) return;
  pid_ = pid;
  const QDeadlineTimer deadline(30000);
  while (!desktop.WindowManagerRuns() && !deadline.hasExpired()) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "%s ended at its start (status %d)\n", name, status);
      // The child is already reaped, so the destructor must not signal an id that may now belong
      // to another process.
      pid_ = 0;
      return;
    }
    QThread::msleep(20);
  }
}

TestWindowManager::~TestWindowManager() {
  // An id of 0 would make kill signal the test's whole process group.
  if (pid_ == 0) return;
  ::kill(static_cast<pid_t>(pid_), SIGTERM);
  int status = 0;
  ::waitpid(static_cast<pid_t>(pid_), &status, 0);
}

}  // namespace clipwarden::app::testing
