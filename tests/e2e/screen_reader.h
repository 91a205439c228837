// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a screen reader reads of the program's windows: the desktop's
// accessibility bus (AT-SPI over D-Bus), started on a private session bus,
// and the accessible objects of one window, each with its role, its name (a
// label's text) and its description, in the order a screen reader walks them.

#include <chrono>
#include <string>
#include <vector>

namespace virello::testing {

class ScreenReader {
 public:
  struct Accessible {
    std::string role;  // "label", "push button", ...
    std::string name;
    std::string description;
  };

  // Brings up the accessibility bus of the session bus at `session_address`
  // and its registry, which the program's toolkit looks for when it starts.
  explicit ScreenReader(const std::string& session_address);
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  bool Ready() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

  // Every object of the program's window titled `title`, depth first; empty
  // when no such window is on the bus.
  std::vector<Accessible> Window(const std::string& title) const;

 private:
  std::string session_;
  std::string bus_;
  std::string error_;
};

}  // namespace virello::testing
