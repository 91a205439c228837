// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in synthesiser's JACK output and its coming back after a restart
// of the server (see JackOutput.h).
#include "JackOutput.h"

#include <jack/jack.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "ServerThreads.h"
#include "SoundLog.h"
#include "SoundSystem.h"

namespace virello {

// What the output's thread shares with its owner, and goes on owning should
// the owner stop waiting for it (a server that hangs in the middle of a call).
struct JackOutput::Shared {
  Source* source;
  std::string client_name;
  std::function<void(int)> rate_told;

  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  bool first_answer = false;  // the first try has ended, one way or the other
  bool first_sounding = false;
  bool given_up = false;      // the opener went on without the first answer
  bool ended = false;         // the thread has nothing left to do
  std::atomic<bool> lost{false};

  jack_client_t* client = nullptr;
  jack_port_t* left = nullptr;
  jack_port_t* right = nullptr;

  bool Stopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  static int Process(jack_nframes_t frames, void* data) {
    auto* self = static_cast<Shared*>(data);
    auto* left = static_cast<float*>(jack_port_get_buffer(self->left, frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(self->right, frames));
    self->source->RenderOrRest(left, right, static_cast<int>(frames));
    return 0;
  }

  // On libjack's thread, when the server has gone: the output's thread does the rest.
  static void ShutDown(jack_status_t, const char*, void* data) {
    auto* self = static_cast<Shared*>(data);
    self->lost = true;
    std::lock_guard lock(self->mutex);
    self->changed.notify_all();
  }

  // Makes the client, its ports and their connections to the playback ports;
  // false (and nothing left open) when the server is not there or refuses.
  bool Connect() {
    if (!JackServerSocketOpen()) return false;
    jack_status_t status{};
    jack_client_t* made = jack_client_open(client_name.c_str(), JackNoStartServer, &status);
    if (!made) {
      qCDebug(lcSound, "built-in synthesiser: no JACK server running (status 0x%x)", static_cast<unsigned>(status));
      return false;
    }
    // A stop asked for while the server kept the open waiting.
    if (Stopping()) {
      jack_client_close(made);
      return false;
    }
    if (rate_told) rate_told(static_cast<int>(jack_get_sample_rate(made)));
    left = jack_port_register(made, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    right = jack_port_register(made, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    lost = false;
    if (!left || !right || jack_set_process_callback(made, &Process, this) != 0) {
      qCWarning(lcSound, "built-in synthesiser: the JACK client could not make its ports");
      jack_client_close(made);
      return false;
    }
    jack_on_info_shutdown(made, &ShutDown, this);
    if (jack_activate(made) != 0) {
      qCWarning(lcSound, "built-in synthesiser: the JACK client could not be activated");
      jack_client_close(made);
      return false;
    }
    client = made;
    // Without it the output would be silent until the user wires it up.
    if (const char** playback =
            jack_get_ports(made, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)) {
      if (playback[0]) {
        jack_connect(made, jack_port_name(left), playback[0]);
        jack_connect(made, jack_port_name(right), playback[1] ? playback[1] : playback[0]);
      }
      jack_free(playback);
    }
    return true;
  }

  void Disconnect() {
    if (!client) return;
    // After the server has gone there is nothing to deactivate.
    if (!lost) jack_deactivate(client);
    jack_client_close(client);
    client = nullptr;
    left = right = nullptr;
  }

  // True when the opener was still waiting for this answer.
  bool Answered(bool sounding) {
    std::lock_guard lock(mutex);
    const bool waited = !given_up;
    first_answer = true;
    first_sounding = sounding;
    changed.notify_all();
    return waited;
  }

  // The output's thread. The server's first answer decides the open, if it
  // comes while the opener waits; from then on the client is made again
  // whenever the server is back.
  void Run() {
    pthread_setname_np(pthread_self(), "sound-jack");
    bool sounding = Connect();
    const bool heard = Answered(sounding);
    if (!sounding && heard) {
      Finish();
      return;
    }
    if (sounding && !heard) qCWarning(lcSound, "built-in synthesiser: the JACK server answers; sounding through it");
    bool went = false;
    for (;;) {
      if (sounding) {
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [this] { return stopping || lost; });
          if (stopping) break;
        }
        qCWarning(lcSound, "built-in synthesiser: the JACK server went away; trying it again every %lld ms",
                  static_cast<long long>(kRetryEvery.count()));
        Disconnect();
        source->Lost();
        went = true;
      }
      {
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, kRetryEvery, [this] { return stopping; })) break;
      }
      sounding = Connect();
      if (sounding && went) {
        qCWarning(lcSound, "built-in synthesiser: the JACK server is back; sounding through it again");
      } else if (sounding) {
        qCWarning(lcSound, "built-in synthesiser: the JACK server answers; sounding through it");
      }
    }
    Disconnect();
    Finish();
  }

  void Finish() {
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
  }
};

JackOutput::JackOutput(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::unique_ptr<JackOutput> JackOutput::Open(Source& source, const std::string& client_name,
                                             std::chrono::milliseconds patience, Opening* how,
                                             std::function<void(int)> rate_told) {
  QuietSoundLibraries();
  if (!JackServerSocketOpen()) {
    qCDebug(lcSound, "built-in synthesiser: no JACK server socket open");
    return nullptr;
  }
  auto shared = std::make_shared<Shared>();
  shared->source = &source;
  shared->client_name = client_name;
  shared->rate_told = std::move(rate_told);
  std::unique_ptr<JackOutput> output(new JackOutput(shared));
  StartServerThread([shared] { shared->Run(); });
  output->started_ = true;
  std::unique_lock lock(shared->mutex);
  if (!shared->changed.wait_for(lock, patience, [&] { return shared->first_answer; })) {
    shared->given_up = true;
    qCWarning(lcSound, "built-in synthesiser: the JACK server did not answer within %lld ms; trying it behind the window",
              static_cast<long long>(patience.count()));
    if (how) *how = Opening::kPending;
    return output;
  }
  if (!shared->first_sounding) {
    // Its thread ends at once, with nothing to close.
    shared->changed.wait(lock, [&] { return shared->ended; });
    output->started_ = false;
    return nullptr;
  }
  lock.unlock();
  if (how) *how = Opening::kSounding;
  return output;
}

JackOutput::~JackOutput() {
  if (!started_) return;  // an open that failed has seen its thread end
  {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->changed.notify_all();
    if (!shared_->changed.wait_for(lock, kStopPatience, [this] { return shared_->ended; })) {
      qCWarning(lcSound, "built-in synthesiser: the JACK server did not let its client go within %lld ms",
                static_cast<long long>(kStopPatience.count()));
    }
  }
  // Held inside libjack by a server that hangs, the thread is left to its
  // owner (StartServerThread): it owns what it touches (Shared) and ends when
  // the server lets it go; it plays nothing from then on, as it is stopping.
  shared_->source->Interrupt();
}

}  // namespace virello
