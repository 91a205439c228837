// SPDX-License-Identifier: GPL-3.0-or-later
// The resting of the synthesiser's PulseAudio output: once nothing has
// sounded for a while its thread stops rendering and waits for the next
// message, instead of streaming silence.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace virello {

// A sound server takes a stream's blocks whether or not they hold sound, and
// streaming silence wakes the program hundreds of times a second for nothing:
// nearly all of its idle cost. So once the synthesiser has been silent for a
// while, the output stops writing and waits for the next message; the server
// meanwhile plays silence for the stream, which has run dry. When the stream
// starts again the server drops its first moments (what the sink had already
// played as silence while it waited), so the first block after a rest is
// silence and the message sounds from the next one, as late as it would have
// into a full buffer. Any thread but the output's may call anything but Rest().
class OutputRest {
 public:
  explicit OutputRest(std::size_t rest_after_frames) : rest_after_frames_(rest_after_frames) {}

  // Whether the output that opens may rest at all (one that calls for every
  // block, as ALSA and JACK do, may not).
  void Allow(bool may_rest);
  // The output's thread, before it renders a block: waits, if the output may
  // rest and has been silent long enough, until a message comes, the output
  // stops or its server went. True when it waited: that block is silence.
  bool Rest();
  // The output's thread, after it rendered a block of `frames`.
  void Rendered(std::size_t frames, bool silent);
  // A message has been played: the output renders again, at once if it rests.
  void Wake();
  // Ends a rest at once, or the next one before it begins (the output stops,
  // or its server went).
  void Interrupt();
  // What sounded was played out unheard (the server went): the silence is counted afresh.
  void Forget();
  // Lets a resting thread go for good, so that the output can be closed; Reopen() after it has.
  void Stop();
  void Reopen();

 private:
  const std::size_t rest_after_frames_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool may_rest_ = false;
  std::size_t silent_frames_ = 0;
  bool resting_ = false;
  bool stopping_ = false;
  bool interrupted_ = false;  // a rest ends once at once
};

}  // namespace virello
