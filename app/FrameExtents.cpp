#include "app/FrameExtents.h"

#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace clipwarden::app {
namespace {

struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

constexpr int kAnswerWaitMs = 500;
constexpr int kPollMs = 5;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The 32-bit items of a property; empty when it is not set.
template <typename T>
std::vector<T> Items(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                     xcb_atom_t type, std::uint32_t count) {
  const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, name, type, 0, count), nullptr));
  if (!reply || reply->format != 32) return {};
  const auto* items = static_cast<const T*>(xcb_get_property_value(reply.get()));
  return {items, items + reply->value_len};
}

}  // namespace

std::optional<QMargins> RequestFrameExtents(QWidget& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return std::nullopt;
  xcb_connection_t* connection = x11->connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const xcb_atom_t request = Atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
  const xcb_atom_t extents = Atom(connection, "_NET_FRAME_EXTENTS");
  const std::vector<xcb_atom_t> supported =
      Items<xcb_atom_t>(connection, root, Atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 4096);
  if (std::find(supported.begin(), supported.end(), request) == supported.end()) {
    return std::nullopt;
  }

  const auto client = static_cast<xcb_window_t>(window.winId());
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = client;
  message.type = request;
  xcb_send_event(connection, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);

  const QDeadlineTimer deadline(kAnswerWaitMs);
  while (true) {
    // Left, right, top, bottom.
    const std::vector<std::uint32_t> answer =
        Items<std::uint32_t>(connection, client, extents, XCB_ATOM_CARDINAL, 4);
    if (answer.size() == 4) {
      return QMargins(static_cast<int>(answer[0]), static_cast<int>(answer[2]),
                      static_cast<int>(answer[1]), static_cast<int>(answer[3]));
    }
    if (deadline.hasExpired()) return std::nullopt;
    QThread::msleep(kPollMs);
  }
}

}  // namespace clipwarden::app
