// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "services.h"

namespace virello::testing {

// The X server's own news of windows being mapped, as a window manager hears
// it (SubstructureNotify on the root window): the moment a window maps costs no
// polling, and a key can be pressed into it at once.
class MapWatcher {
 public:
  explicit MapWatcher(const std::string& display);
  ~MapWatcher();
  MapWatcher(const MapWatcher&) = delete;
  MapWatcher& operator=(const MapWatcher&) = delete;

  bool Ok() const;

  // Forgets every event received so far.
  void Drain();

  struct Mapped {
    std::chrono::steady_clock::time_point at;  // when the news arrived
    xcb_window_t window;
  };
  // When a window whose title `matches` was mapped, waiting up to `timeout`.
  std::optional<Mapped> AwaitTitledMap(const std::function<bool(const std::string&)>& matches,
                                       std::chrono::milliseconds timeout);

  // Gives `window` the keyboard, as a window manager would on mapping it.
  void Focus(xcb_window_t window);

 private:
  xcb_atom_t Atom(const char* name);
  std::string Title(xcb_window_t window);

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t net_wm_name_ = XCB_ATOM_NONE;
  xcb_atom_t utf8_ = XCB_ATOM_NONE;
};

// An xdotool started ahead and waiting for its commands, so that a key goes
// in the moment a window maps rather than a process start later.
class WaitingXdotool {
 public:
  explicit WaitingXdotool(const std::string& display_environment);
  ~WaitingXdotool();
  WaitingXdotool(const WaitingXdotool&) = delete;
  WaitingXdotool& operator=(const WaitingXdotool&) = delete;

  bool Started() const { return xdotool_.Started(); }
  std::string Error() const { return xdotool_.Error(); }

  // One of xdotool's commands ("keydown c"), carried out at once; false when
  // it could not be handed over.
  bool Type(const std::string& command);

 private:
  int commands_ = -1;
  ChildProcess xdotool_;
};

}  // namespace virello::testing
