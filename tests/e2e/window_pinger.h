// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace virello::testing {

// Pings a window as a window manager does, from a thread of its own: an X
// client message _NET_WM_PING every `every`, each answered by the toolkit's
// event loop with the same message sent to the root window. A desktop greys
// out a window that leaves its pings unanswered for a few seconds.
class WindowPinger {
 public:
  struct Answers {
    std::size_t sent = 0;
    std::size_t unanswered = 0;
    // The longest time a ping waited for its answer; a ping still unanswered
    // counts with the time it has waited so far.
    double longest_ms = 0;
  };

  // `display` as ":N", `window` the X window's id as xdotool gives it.
  WindowPinger(const std::string& display, std::uint32_t window,
               std::chrono::milliseconds every = std::chrono::milliseconds(50));
  ~WindowPinger();
  WindowPinger(const WindowPinger&) = delete;
  WindowPinger& operator=(const WindowPinger&) = delete;

  // False when the X server could not be reached.
  bool Ok() const { return ok_; }
  // The answers since the start or the previous call, which starts a new count.
  Answers Take();
  // Asks the window to close, as a desktop does for its title bar's close
  // button: WM_DELETE_WINDOW, which the toolkit turns into a close event.
  void AskToClose();

 private:
  using Clock = std::chrono::steady_clock;
  void Run(std::chrono::milliseconds every);

  bool ok_ = false;
  void* connection_ = nullptr;  // xcb_connection_t
  std::uint32_t root_ = 0;
  std::uint32_t window_ = 0;
  std::uint32_t wm_protocols_ = 0;
  std::uint32_t net_wm_ping_ = 0;
  std::uint32_t wm_delete_window_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  // The pings not yet answered, by stamp, and their times of sending.
  std::vector<std::pair<std::uint32_t, Clock::time_point>> waiting_;
  Answers answers_;
  std::thread thread_;
};

}  // namespace virello::testing
