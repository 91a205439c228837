// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_pinger.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace virello::testing {
namespace {

// Waits for the server's reply, one round trip per name. The 0 (only_if_exists) lets the server
// create a missing name, so XCB_ATOM_NONE here means that the request failed.
xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// A WM_PROTOCOLS message as a window manager sends it. No mask: it goes to the
// client that made the window, the program.
void SendProtocol(xcb_connection_t* connection, std::uint32_t window, xcb_atom_t protocols, xcb_atom_t protocol,
                  std::uint32_t stamp, std::uint32_t extra) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = protocols;
  message.data.data32[0] = protocol;
  message.data.data32[1] = stamp;
  message.data.data32[2] = extra;
  // The request only enters xcb's output buffer; without the flush it could stay there while the
  // caller waits for an answer.
  xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
}

}  // namespace

WindowPinger::WindowPinger(const std::string& display, std::uint32_t window, std::chrono::milliseconds every)
    : window_(window) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  connection_ = connection;
  // xcb_connect returns an object even on failure, so the error must be asked for. Returning here
  // leaves ok_ false and no thread running; the destructor still disconnects the object.
  if (xcb_connection_has_error(connection)) return;
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  // The toolkit sends its answers to the root window for those who listen to
  // its structure or redirect its substructure (the window manager).
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection, root_, XCB_CW_EVENT_MASK, &mask);
  wm_protocols_ = InternAtom(connection, "WM_PROTOCOLS");
  net_wm_ping_ = InternAtom(connection, "_NET_WM_PING");
  wm_delete_window_ = InternAtom(connection, "WM_DELETE_WINDOW");
  xcb_flush(connection);
  ok_ = wm_protocols_ != XCB_ATOM_NONE && net_wm_ping_ != XCB_ATOM_NONE && wm_delete_window_ != XCB_ATOM_NONE;
  // Started last: Run reads the atoms without a lock, which holds because nothing writes them
  // afterwards.
  if (ok_) thread_ = std::thread([this, every] { Run(every); });
}

// The join must come before the disconnect, since Run uses the connection until it returns. Its
// poll waits at most 10 ms, so it soon sees stop_.
WindowPinger::~WindowPinger() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  xcb_disconnect(static_cast<xcb_connection_t*>(connection_));
}

WindowPinger::Answers WindowPinger::Take() {
  const std::lock_guard lock(mutex_);
  Answers taken = answers_;
  const auto now = Clock::now();
  // Pings still waiting are counted here and then forgotten: with two out for 120 and 70 ms,
  // unanswered is 2 and longest_ms at least 120. A later answer to either finds no stamp in Run
  // and changes nothing.
  for (const auto& [stamp, sent] : waiting_) {
    ++taken.unanswered;
    taken.longest_ms = std::max(taken.longest_ms, std::chrono::duration<double, std::milli>(now - sent).count());
  }
  answers_ = {};
  waiting_.clear();
  return taken;
}

void WindowPinger::AskToClose() {
  SendProtocol(static_cast<xcb_connection_t*>(connection_), window_, wm_protocols_, wm_delete_window_,
               XCB_CURRENT_TIME, 0);
}

void WindowPinger::Run(std::chrono::milliseconds every) {
  auto* connection = static_cast<xcb_connection_t*>(connection_);
  std::uint32_t stamp = 0;
  auto next = Clock::now();
  while (!stop_) {
    const auto now = Clock::now();
    if (now >= next) {
      // The "timestamp" comes back unchanged: it tells the pings apart.
      const std::uint32_t sent = ++stamp;
      {
        // One lock covers both changes, so Take never sees a ping counted but not waiting.
        const std::lock_guard lock(mutex_);
        waiting_.emplace_back(sent, Clock::now());
        ++answers_.sent;
      }
      SendProtocol(connection, window_, wm_protocols_, net_wm_ping_, sent, window_);
      // Steps from the planned time, not from now, so a delay doesn't lower the count: at 50 ms
      // intervals, a stall from 0 to 170 ms is followed by three pings in successive passes.
      next += every;
    }
    pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
    // Rounded up so that a fraction of a millisecond doesn't become a busy loop, and kept above
    // -1, which would block for good: 3.2 ms left gives 4, 48 gives 10, -20 gives 0.
    const auto until_next = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    poll(&fd, 1, static_cast<int>(std::clamp<long long>(until_next, 0, 10)));
    // Empties the queue, because poll can't see events that xcb has already read from the socket.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      const auto arrived = Clock::now();
      // Events made by SendEvent carry the top bit: 161 & 0x7F is 33, XCB_CLIENT_MESSAGE.
      if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
        const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (answer->type == wm_protocols_ && answer->data.data32[0] == net_wm_ping_ &&
            answer->data.data32[2] == window_) {
          const std::lock_guard lock(mutex_);
          const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                          [&](const auto& w) { return w.first == answer->data.data32[1]; });
          if (found != waiting_.end()) {
            answers_.longest_ms = std::max(
                answers_.longest_ms, std::chrono::duration<double, std::milli>(arrived - found->second).count());
            waiting_.erase(found);
          }
        }
      }
      std::free(event);
    }
    if (xcb_connection_has_error(connection)) return;
  }
}

}  // namespace virello::testing
