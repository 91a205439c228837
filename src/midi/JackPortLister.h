// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace virello {

// Listing a JACK server's ports maps the server's whole port table (over
// 100 MiB with JACK 2's 4096 ports) into the process that lists them, and
// reading a little of every entry makes some 70 MiB of it resident: shared
// pages that the server holds anyway, counted all the same as the lister's
// own memory. The program has its ports listed by a helper process of its own,
// virello-jack-ports, that takes them with it when it ends a moment later.

inline constexpr const char kJackPortListerName[] = "virello-jack-ports";
// The helper's exit status when no JACK server runs (or none answers it).
inline constexpr int kNoJackServer = 2;

// The helper beside the running program (a build tree) or where the package
// installs it, both found from the program's own file and nowhere else;
// nothing when neither is there.
std::optional<std::string> JackPortListerPath();

// Starts the helper at `lister` and hands `listed` the names of the running
// JACK server's MIDI inputs, in the server's order (the order RtMidi numbers
// them in): none when no server runs. Returns once the helper has ended,
// which waits as long as the server takes; false, with `listed` not called,
// when the helper could not be started.
bool ListJackMidiInputsApart(const std::string& lister, const std::function<void(std::vector<std::string>)>& listed);

// What the helper writes: each name ended by a NUL, which no name contains.
// A name cut short (a helper that died while writing) is dropped.
std::vector<std::string> SplitJackPortList(const std::string& written);

}  // namespace virello
