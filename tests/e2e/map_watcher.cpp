// SPDX-License-Identifier: GPL-3.0-or-later
#include "map_watcher.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace virello::testing {

using Clock = std::chrono::steady_clock;

// Subscribes one X connection to the root window's substructure events, so that maps of top-level
// windows arrive on its socket, and feeds commands to a running xdotool through a pipe.
// AwaitTitledMap takes events off the queue, reads each mapped window's title and puts it to the
// caller's predicate; the id it returns can go to Focus. The constructor returns early when the
// connection fails, so check Ok before the other calls.
MapWatcher::MapWatcher(const std::string& display) {
  connection_ = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection_)) return;
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection_);
  net_wm_name_ = Atom("_NET_WM_NAME");
  utf8_ = Atom("UTF8_STRING");
}

MapWatcher::~MapWatcher() {
  if (connection_) xcb_disconnect(connection_);
}

bool MapWatcher::Ok() const { return connection_ && !xcb_connection_has_error(connection_); }

void MapWatcher::Drain() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) free(event);
}

std::optional<MapWatcher::Mapped> MapWatcher::AwaitTitledMap(const std::function<bool(const std::string&)>& matches,
                                                             std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const int fd = xcb_get_file_descriptor(connection_);
  while (Clock::now() < deadline) {
    xcb_generic_event_t* event = xcb_poll_for_event(connection_);
    // Wait on the socket only once the queue is empty: events that xcb read in while Title awaited
    // a reply no longer make it readable.
    if (!event) {
      if (xcb_connection_has_error(connection_)) return std::nullopt;
      fd_set read;
      FD_ZERO(&read);
      FD_SET(fd, &read);
      // At most 20 ms a wait, so the deadline is checked again even when no event comes.
      timeval tv{0, 20000};
      select(fd + 1, &read, nullptr, nullptr, &tv);
      continue;
    }
    // The arrival is the best timestamp there is: the watcher waits on the socket.
    const Clock::time_point at = Clock::now();
    // The top bit only marks an event sent by another client: 0x93 & 0x7F is 0x13, MapNotify's 19.
    const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
    const xcb_window_t window = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
    free(event);
    if (mapped && matches(Title(window))) return Mapped{at, window};
  }
  return std::nullopt;
}

void MapWatcher::Focus(xcb_window_t window) {
  xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  xcb_flush(connection_);
}

xcb_atom_t MapWatcher::Atom(const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(reply);
  return atom;
}

std::string MapWatcher::Title(xcb_window_t window) {
  // The UTF-8 title goes first, the older WM_NAME second. A missing property or a window already
  // gone gives an empty title. The limit of 256 counts four-byte units, so 1024 bytes.
  for (auto [property, type] :
       {std::pair{net_wm_name_, utf8_}, std::pair{xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_STRING)}}) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, property, type, 0, 256), nullptr);
    std::string title;
    if (reply) {
      title.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                   static_cast<std::size_t>(xcb_get_property_value_length(reply)));
      free(reply);
    }
    if (!title.empty()) return title;
  }
  return {};
}

WaitingXdotool::WaitingXdotool(const std::string& display_environment) {
  int pipe_ends[2] = {-1, -1};
  // Close-on-exec keeps the write end out of the child; a copy held there would keep xdotool from
  // seeing the end of its input.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return;
  ChildProcess::Options options;
  options.env = {display_environment};
  options.fd3 = pipe_ends[0];
  // With exec, xdotool replaces the shell, so Wait waits for xdotool itself.
  xdotool_ = ChildProcess::Start({"sh", "-c", "exec xdotool - <&3"}, options);
  close(pipe_ends[0]);
  commands_ = pipe_ends[1];
}

WaitingXdotool::~WaitingXdotool() {
  // The end of its commands ends it.
  if (commands_ >= 0) close(commands_);
  if (xdotool_.Started()) xdotool_.Wait(std::chrono::seconds(5));
}

bool WaitingXdotool::Type(const std::string& command) {
  // The newline ends the command for xdotool; a partial write counts as failure.
  const std::string line = command + "\n";
  return Started() && write(commands_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

}  // namespace virello::testing
