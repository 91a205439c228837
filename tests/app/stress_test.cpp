// SPDX-License-Identifier: GPL-3.0-or-later
// Seeded random command sequences against the real main window, on virtual time
// and the recording MIDI backend. Each sequence mixes every command the user has
// (drill entries, start, stop, the slider, keys, instruments, number entries,
// devices, the reference LA, scales, arpeggios, key questions, exit), some of
// them chosen at a message pump inside another command, and the drill periods,
// which the test runs itself so that a seed replays exactly. After every command
// the window must be in a state the program can account for:
// - every note still sounding is a key held down in the window (or one released
//   while another window had the keyboard) or the note of a running recognise drill;
// - a drill timer runs exactly while "Ferma esercizio" is enabled, so no drill
//   note can follow a stop, and a stopped drill keeps no note-on stored;
// - the stop button, a drill entry, a moved slider, the reference LA, a scale,
//   an arpeggio and a key question leave no drill running, unless one was
//   started at one of their pumps;
// - "Avvia esercizio" is enabled exactly while "Ferma esercizio" is not, except
//   after a drill started between the notes of a playback;
// - "&Souni" carries exactly one check mark and "MIDI-Out" at most one;
// - after exit the port is closed and nothing more reaches a device.
//
// A failing sequence prints its seed and its commands; VIRELLO_STRESS_SEED=<n>
// runs just that seed again, and VIRELLO_STRESS_SEQUENCES=<n> runs more seeds.
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <array>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "catalogue.h"
#include "form_fixture.h"
#include "instruments.h"

namespace virello::testing {
namespace {

using Kind = RecordingDevices::Kind;

constexpr int kSequences = 600;
constexpr int kCommandsPerSequence = 50;
// A command of the sequence, and two levels of commands chosen at pumps inside it.
constexpr int kMaxDepth = 3;

constexpr int kReferenceLa = 69;

const std::vector<std::string> kDeviceNames = {"Sintetizzatore interno", "Porta esterna", "Expander"};
// What the system may list later: reordered, shorter, with a newcomer, empty.
const std::vector<std::vector<std::string>> kDeviceLists = {
    kDeviceNames,
    {"Porta esterna", "Sintetizzatore interno", "Expander"},
    {"Sintetizzatore interno"},
    {"Porta esterna", "Expander", "Nuovo dispositivo"},
    {},
};

// The keyboard instrument's keys as Qt delivers them, in the order of kPianoKeys,
// then one key outside the table.
constexpr std::array<Qt::Key, 14> kKeys = {Qt::Key_C, Qt::Key_F,     Qt::Key_V, Qt::Key_G,      Qt::Key_B,
                                           Qt::Key_N, Qt::Key_J,     Qt::Key_M, Qt::Key_K,      Qt::Key_Comma,
                                           Qt::Key_L, Qt::Key_Period, Qt::Key_Minus, Qt::Key_A};
constexpr const char* kKeyNames[] = {"c", "f", "v", "g", "b", "n", "j", "m", "k", ",", "l", ".", "-", "a"};
constexpr std::size_t kPlayingKeys = kPianoKeys.size();

// Typed into "&Inserisci numero": good numbers and bad ones; Cancel is drawn besides.
constexpr const char* kNumberTexts[] = {"0", "73", "127", "128", "-1", "500", "abc", "", "12 ", " 5"};

enum class Command {
  DrillEntry, Start, Stop, Tick, Slider, KeyPress, KeyRelease, KeyRepeat, Focus, Instrument,
  NumberEntry, DeviceClick, DeviceFault, DeviceList, ReferenceLa, Guided, KeyQuestion, Exit, Help,
};

// How often the sequences reached the situations that matter, so that a change
// of the generator cannot quietly stop reaching them.
struct Coverage {
  int commands = 0;
  int nested = 0;
  int queued_pumps = 0;
  int nested_starts = 0;
  int ticks_with_note = 0;
  int ticks_during_waits = 0;
  int pauses_cut_short = 0;
  int exits = 0;
  int released_elsewhere = 0;
  int both_buttons_enabled = 0;
  int failed_opens = 0;
};

std::string Hex(ShortMessage m) {
  std::ostringstream out;
  out << "0x" << std::hex << std::uppercase << m;
  return out.str();
}

// One sequence: a window of its own over recording devices of its own.
class StressRun {
 public:
  StressRun(std::uint64_t seed, VirtualTime& time, QWidget& other, Coverage& coverage)
      : seed_(seed), rng_(seed), time_(time), other_(other), coverage_(coverage), devices_(kDeviceNames) {
    devices_.on_send = [this](ShortMessage m) {
      if (terminations_ > 0) Fail(Hex(m) + " reached a device after exit had ended the program");
      // A start sounds its reference LA under "intonare LA" before it enables its
      // timer. Unless it was clicked while a drill already ran (both buttons are
      // enabled after a drill started during a playback), a timer running then
      // belongs to a start that overtook it at its pump.
      if (m == NoteOn(kReferenceLa, 127) && !starts_.empty() && !starts_.back() &&
          form_->ProLabel1->text() == QStringLiteral("intonare LA") && DrillTimerRuns()) {
        Fail("a start's reference LA sounds while a drill timer already runs");
      }
    };
  }

  ~StressRun() {
    time_.on_pump = nullptr;
    time_.on_sleep = nullptr;
    time_.on_pause = nullptr;
    form_.reset();
  }

  StressRun(const StressRun&) = delete;
  StressRun& operator=(const StressRun&) = delete;

  // Runs the sequence; the first broken rule, if any.
  std::optional<std::string> Execute(int commands) {
    start_ = time_.Now();
    time_.on_pump = [this] { return OnPump(); };
    time_.on_sleep = [this](std::chrono::milliseconds) { OnSleep(); };
    MakeForm();
    CheckState();
    for (command_ = 1; command_ <= commands && !violation_; ++command_) {
      Run(Draw());
      BackToTheLoop();
    }
    return violation_;
  }

  std::string Log() const {
    std::string text;
    for (const std::string& line : log_) text += line + '\n';
    return text;
  }

  // Every MIDI event with its virtual time, to compare two runs of one seed.
  const std::string& Trace() const { return trace_; }

 private:
  // --- Drawing ---

  std::size_t Below(std::size_t bound) { return static_cast<std::size_t>(rng_() % bound); }
  bool Chance(int percent) { return Below(100) < static_cast<std::size_t>(percent); }

  bool AnyKeyDown() const {
    for (bool down : down_) {
      if (down) return true;
    }
    return false;
  }

  bool DrillTimerRuns() const { return form_->HTimer1.Enabled() || form_->HTimer2.Enabled(); }

  Command Draw() {
    const bool nested = depth_ > 0;
    const bool keyDown = AnyKeyDown();
    const std::pair<Command, int> weights[] = {
        {Command::DrillEntry, 6},
        {Command::Start, 10},
        {Command::Stop, 6},
        {Command::Tick, DrillTimerRuns() ? 24 : 0},
        {Command::Slider, 4},
        {Command::KeyPress, 8},
        {Command::KeyRelease, keyDown ? 8 : 0},
        {Command::KeyRepeat, keyDown ? 3 : 0},
        {Command::Focus, 2},
        {Command::Instrument, 3},
        {Command::NumberEntry, 2},
        {Command::DeviceClick, 3},
        {Command::DeviceFault, 1},
        {Command::DeviceList, 1},
        {Command::ReferenceLa, nested ? 1 : 2},
        {Command::Guided, nested ? 1 : 3},
        {Command::KeyQuestion, nested ? 1 : 2},
        {Command::Exit, 1},
        {Command::Help, 1},
    };
    std::size_t total = 0;
    for (const auto& [command, weight] : weights) total += static_cast<std::size_t>(weight);
    std::size_t pick = Below(total);
    for (const auto& [command, weight] : weights) {
      if (pick < static_cast<std::size_t>(weight)) return command;
      pick -= static_cast<std::size_t>(weight);
    }
    return Command::Help;
  }

  // What an impatient user clicks while the window is blocked: mostly the
  // buttons and the drill entries.
  Command DrawQueued() {
    static constexpr Command kButtons[] = {Command::Stop, Command::Start, Command::DrillEntry};
    return Chance(50) ? kButtons[Below(std::size(kButtons))] : Draw();
  }

  // --- Running ---

  void Note(const std::string& text) {
    std::string line = depth_ <= 1 ? "#" + std::to_string(command_) + " " : std::string(4 * (depth_ - 1), ' ') + "> ";
    log_.push_back(line + text);
  }

  void Fail(const std::string& what) {
    if (violation_) return;
    violation_ = "after command #" + std::to_string(command_) + ": " + what;
  }

  void Click(const char* item) {
    QAction* action = form_->Item(QString::fromLatin1(item));
    if (action == nullptr) {
      Fail(std::string("no menu item ") + item);
      return;
    }
    action->trigger();
  }

  void Run(Command command) {
    ++depth_;
    ++coverage_.commands;
    if (depth_ > 1) ++coverage_.nested;
    if (depth_ == 1) {
      // These commands stop a running drill for good; only a start chosen at one
      // of their pumps can leave a drill running after them.
      must_end_idle_ = command == Command::DrillEntry || command == Command::Stop ||
                       command == Command::ReferenceLa || command == Command::Guided ||
                       command == Command::KeyQuestion;
      started_at_pump_ = false;
    }
    switch (command) {
      case Command::DrillEntry: {
        const DrillEntry& entry = kDrillEntries[Below(kDrillEntries.size())];
        Note(std::string("drill entry ") + ItemCarrying(&entry));
        Click(ItemCarrying(&entry));
        break;
      }
      case Command::Start:
        Note(form_->SpeedButton4->isEnabled() ? "Avvia esercizio" : "Avvia esercizio (disabled)");
        if (form_->SpeedButton4->isEnabled()) {
          last_start_depth_ = depth_;
          if (depth_ > 1) {
            started_at_pump_ = true;
            ++coverage_.nested_starts;
          }
        }
        starts_.push_back(form_->SpeedButton5->isEnabled());
        form_->SpeedButton4->click();
        starts_.pop_back();
        break;
      case Command::Stop:
        Note(form_->SpeedButton5->isEnabled() ? "Ferma esercizio" : "Ferma esercizio (disabled)");
        form_->SpeedButton5->click();
        break;
      case Command::Tick:
        Tick(Chance(15));
        break;
      case Command::Slider: {
        if (form_->TrackBar1->isHidden()) {
          Note("slider (hidden)");
          break;
        }
        const int position = 1 + static_cast<int>(Below(5));
        Note("slider to " + std::to_string(position));
        // A slider left where it was reports no change.
        if (depth_ == 1 && position != form_->TrackBar1->value()) must_end_idle_ = true;
        form_->TrackBar1->setValue(position);
        break;
      }
      case Command::KeyPress:
        PressKey(Below(kKeys.size()));
        break;
      case Command::KeyRelease:
        ReleaseKey(PickDownKey());
        break;
      case Command::KeyRepeat:
        RepeatKey(PickDownKey());
        break;
      case Command::Focus:
        if (form_->isActiveWindow()) {
          Note("another window takes the keyboard");
          QApplication::setActiveWindow(&other_);
        } else {
          Note("the main window takes the keyboard back");
          QApplication::setActiveWindow(form_.get());
        }
        QCoreApplication::processEvents();
        break;
      case Command::Instrument: {
        const Instrument& instrument = kInstruments[Below(kInstruments.size())];
        Note(std::string("instrument ") + ItemCarrying(&instrument));
        Click(ItemCarrying(&instrument));
        break;
      }
      case Command::NumberEntry: {
        const std::size_t answer = Below(std::size(kNumberTexts) + 1);
        if (answer < std::size(kNumberTexts)) {
          Note(std::string("Inserisci numero, typed \"") + kNumberTexts[answer] + "\"");
          dialogs_.answers.push_back(QString::fromLatin1(kNumberTexts[answer]));
        } else {
          Note("Inserisci numero, Cancel");
        }
        Click(ItemCarrying(ProgramByNumber{}));
        dialogs_.answers.clear();
        break;
      }
      case Command::DeviceClick: {
        const QList<QAction*> items = form_->MIDIOut1->actions();
        if (items.isEmpty()) {
          Note("MIDI-Out (no items)");
          break;
        }
        const std::size_t i = Below(static_cast<std::size_t>(items.size()));
        Note("MIDI-Out item " + std::to_string(i) + " \"" + items[static_cast<qsizetype>(i)]->text().toStdString() +
             "\"");
        items[static_cast<qsizetype>(i)]->trigger();
        break;
      }
      case Command::DeviceFault: {
        const std::size_t device = Below(failing_.size());
        failing_[device] = !failing_[device];
        Note("device " + std::to_string(device) + (failing_[device] ? " now refuses to open" : " opens again"));
        devices_.FailOpen(device, failing_[device]);
        break;
      }
      case Command::DeviceList: {
        const std::vector<std::string>& names = kDeviceLists[Below(kDeviceLists.size())];
        std::string text = "the system now lists {";
        for (const std::string& name : names) text += " \"" + name + "\"";
        Note(text + " }");
        devices_.SetNames(names);
        break;
      }
      case Command::ReferenceLa: {
        const char* item = Chance(50) ? "uomo1" : "donnabambino1";
        Note(item);
        Click(item);
        break;
      }
      case Command::Guided: {
        const std::size_t entry = Below(AllGuidedEntries().size());
        const char* item = ItemCarrying(
            GuidedKey{static_cast<GuidedKind>(entry / kTonics), static_cast<int>(entry % kTonics)});
        Note(std::string("playback ") + item);
        Click(item);
        break;
      }
      case Command::KeyQuestion: {
        const KeyQuestion& question = kKeyQuestions[Below(kKeyQuestions.size())];
        Note(std::string("key question ") + ItemCarrying(&question));
        Click(ItemCarrying(&question));
        break;
      }
      case Command::Exit:
        Exit();
        break;
      case Command::Help:
        Note("Aiuto");
        Click("Aiuto1");
        break;
    }
    --depth_;
    // The marks hold at every moment, also between the commands run at one pump.
    CheckMarks();
  }

  // One period of the running drill, as its timer's worker would run it. With
  // `cut_short` the user stops the drill during the tick's pause.
  void Tick(bool cut_short) {
    THiResTimer* timer = form_->HTimer1.Enabled()   ? &form_->HTimer1
                         : form_->HTimer2.Enabled() ? &form_->HTimer2
                                                    : nullptr;
    if (timer == nullptr || in_tick_) {
      // Calls of one handler never overlap; the worker is still in the tick a stop interrupts.
      Note(timer == nullptr ? "tick (no timer runs)" : "tick (the worker is busy)");
      return;
    }
    const bool recognise = timer == &form_->HTimer1;
    Note(std::string(recognise ? "recognise" : "sing") + " tick" + (cut_short ? ", stopped during its pause" : ""));
    if (cut_short) {
      time_.on_pause = [this] {
        time_.on_pause = nullptr;
        // Only "Ferma esercizio" (or a command that runs it) can stop a timer.
        if (!form_->SpeedButton5->isEnabled()) return false;
        ++coverage_.pauses_cut_short;
        ++depth_;
        Note("Ferma esercizio, during the pause");
        form_->SpeedButton5->click();
        --depth_;
        return true;
      };
    }
    in_tick_ = true;
    if (recognise) {
      form_->HTimer1Timer(timer);
      if (IsNoteOn(form_->Drill.CurrentNoteMessage)) ++coverage_.ticks_with_note;
    } else {
      form_->HTimer2Timer(timer);
    }
    in_tick_ = false;
    time_.on_pause = nullptr;
  }

  std::size_t PickDownKey() {
    std::vector<std::size_t> down;
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
      if (down_[k]) down.push_back(k);
    }
    return down[Below(down.size())];
  }

  // Keys go to whichever window has the keyboard.
  QWidget* KeyTarget() { return form_->isActiveWindow() ? static_cast<QWidget*>(form_.get()) : &other_; }

  static void SendKey(QWidget* target, QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers modifiers,
                      bool autoRepeat) {
    QKeyEvent event(type, key, modifiers, QString(), autoRepeat);
    QApplication::sendEvent(target, &event);
  }

  void PressKey(std::size_t k) {
    if (down_[k]) {
      RepeatKey(k);
      return;
    }
    QWidget* target = KeyTarget();
    const bool inWindow = target == form_.get();
    const Qt::KeyboardModifiers modifiers = Chance(15) ? Qt::ShiftModifier : Qt::NoModifier;
    Note(std::string("key down ") + kKeyNames[k] + (modifiers ? " with Shift" : "") +
         (inWindow ? "" : " in the other window"));
    down_[k] = true;
    if (inWindow && k < kPlayingKeys) pressed_in_window_[k] = true;
    SendKey(target, QEvent::KeyPress, kKeys[k], modifiers, false);
  }

  void ReleaseKey(std::size_t k) {
    QWidget* target = KeyTarget();
    const bool inWindow = target == form_.get();
    Note(std::string("key up ") + kKeyNames[k] + (inWindow ? "" : " in the other window"));
    down_[k] = false;
    if (k < kPlayingKeys) {
      if (inWindow) {
        pressed_in_window_[k] = false;
      } else if (pressed_in_window_[k]) {
        // The window never hears this key-up: its note may go on sounding.
        ++coverage_.released_elsewhere;
      }
    }
    SendKey(target, QEvent::KeyRelease, kKeys[k], Qt::NoModifier, false);
  }

  void RepeatKey(std::size_t k) {
    QWidget* target = KeyTarget();
    Note(std::string("auto-repeat of ") + kKeyNames[k] + (target == form_.get() ? "" : " in the other window"));
    // A repeated press is a key-down: it sounds the key if the window never had its first press.
    if (target == form_.get() && k < kPlayingKeys) pressed_in_window_[k] = true;
    SendKey(target, QEvent::KeyRelease, kKeys[k], Qt::NoModifier, true);
    SendKey(target, QEvent::KeyPress, kKeys[k], Qt::NoModifier, true);
  }

  void Exit() {
    // From here on the user has left: no more commands at the pumps of what still runs.
    exiting_ = true;
    switch (Below(3)) {
      case 0:
        Note("Esci");
        form_->SpeedButton1->click();
        break;
      case 1:
        Note("File > Esci");
        Click("Esci1");
        break;
      default:
        if (form_->isActiveWindow()) {
          Note("Escape");
          SendKey(form_.get(), QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, false);
        } else {
          Note("Esci (Escape would go to the other window)");
          form_->SpeedButton1->click();
        }
        break;
    }
  }

  // A message pump of the program: now and then the user's next command runs here.
  bool OnPump() {
    // Re-armed at once, so that the pumps of a command run from here can nest too.
    time_.on_pump = [this] { return OnPump(); };
    if (depth_ == 0 || depth_ >= kMaxDepth || exiting_ || violation_) return false;
    if (!Chance(depth_ == 1 ? 12 : 5)) return false;
    // Clicks queued while the window was blocked all land at one pump: a stop
    // and a whole new start can both run inside the pump of a start.
    const std::size_t queued = Chance(30) ? 2 + Below(3) : 1;
    if (queued > 1) ++coverage_.queued_pumps;
    for (std::size_t i = 0; i < queued && !exiting_ && !violation_; ++i) Run(queued > 1 ? DrawQueued() : Draw());
    return false;
  }

  // A blocking wait of the UI thread: only a drill worker can act meanwhile.
  void OnSleep() {
    if (depth_ == 0 || in_tick_ || violation_ || !DrillTimerRuns() || !Chance(15)) return;
    ++coverage_.ticks_during_waits;
    ++depth_;
    log_.push_back(std::string(4 * (depth_ - 1), ' ') + "> (during a wait)");
    Tick(false);
    --depth_;
  }

  // Control is back in the message loop: what is queued lands, then the checks.
  void BackToTheLoop() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    ConsumeMidi();
    if (violation_) return;
    if (terminations_ > 0) {
      CheckEnded();
      if (violation_) return;
      ++coverage_.exits;
      Note("(the program has ended; a new one starts)");
      MakeForm();
    }
    CheckState();
  }

  void MakeForm() {
    form_.reset();
    terminations_ = 0;
    exiting_ = false;
    last_start_depth_ = 0;
    down_.fill(false);
    pressed_in_window_.fill(false);
    form_ = std::make_unique<TForm1>(devices_, dialogs_, [this] { ++terminations_; });
    // The test runs the drill periods itself, one tick per command, so that a seed replays exactly.
    form_->HTimer1.SetOnTimer(nullptr);
    form_->HTimer2.SetOnTimer(nullptr);
    form_->Random.Seed(seed_ * 1000 + forms_++);
    form_->show();
    QApplication::setActiveWindow(form_.get());
    QCoreApplication::processEvents();
    ConsumeMidi();
  }

  // --- What the devices heard ---

  void ConsumeMidi() {
    const std::vector<RecordingDevices::Event> events = devices_.Events();
    devices_.Clear();
    for (const RecordingDevices::Event& e : events) {
      trace_ += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(e.at - start_).count()) + " " +
                std::to_string(static_cast<int>(e.kind)) + " " + std::to_string(e.device) + " " + Hex(e.message) +
                "\n";
      switch (e.kind) {
        case Kind::Open:
          open_device_ = e.device;
          break;
        case Kind::OpenFailed:
          ++coverage_.failed_opens;
          break;
        case Kind::Close:
          // Closing the port ends whatever it started on that device.
          if (open_device_ == e.device) open_device_.reset();
          sounding_[e.device].clear();
          break;
        case Kind::Send: {
          if (open_device_ != e.device) {
            Fail(Hex(e.message) + " sent to device " + std::to_string(e.device) + ", which is not open");
          }
          const ShortMessage m = e.message;
          if (StatusOf(m) == kNoteOnStatus) {
            if (Data2Of(m) != 0) {
              sounding_[e.device].insert(Data1Of(m));
            } else {
              sounding_[e.device].erase(Data1Of(m));
            }
          } else if (StatusOf(m) != kProgramChangeStatus || Data2Of(m) != 0 || (m >> 24) != 0) {
            Fail("a message the program never sends: " + Hex(m));
          }
          break;
        }
      }
    }
  }

  // --- The rules ---

  void CheckMarks() {
    if (violation_) return;
    int instruments = 0;
    const QList<QAction*> sounds = form_->Suoni1->actions();
    for (const QAction* item : sounds) instruments += item->isChecked() ? 1 : 0;
    if (sounds.size() != 15 || instruments != 1) {
      Fail("\"&Souni\" has " + std::to_string(instruments) + " check marks among " + std::to_string(sounds.size()) +
           " items; exactly one expected");
    }
    int devices = 0;
    for (const QAction* item : form_->MIDIOut1->actions()) devices += item->isChecked() ? 1 : 0;
    if (devices > 1) Fail("\"MIDI-Out\" has " + std::to_string(devices) + " check marks; at most one expected");
  }

  void CheckState() {
    CheckMarks();
    const bool start = form_->SpeedButton4->isEnabled();
    const bool stop = form_->SpeedButton5->isEnabled();
    const bool recognise = form_->HTimer1.Enabled();
    const bool sing = form_->HTimer2.Enabled();
    auto state = [&] {
      return std::string(" (Avvia esercizio ") + (start ? "enabled" : "disabled") + ", Ferma esercizio " +
             (stop ? "enabled" : "disabled") + ", HTimer1 " + (recognise ? "on" : "off") + ", HTimer2 " +
             (sing ? "on" : "off") + ")";
    };
    if (!stop && (recognise || sing)) Fail("a drill timer runs while Ferma esercizio is disabled" + state());
    if (stop && !recognise && !sing) Fail("Ferma esercizio is enabled but no drill timer runs" + state());
    if (recognise && sing) Fail("both drill timers run" + state());
    if (!start && !stop) Fail("both buttons are disabled after the command" + state());
    // A stopped drill has turned its note off, also a sing drill's that never sounded.
    if (!stop && IsNoteOn(form_->Drill.CurrentNoteMessage)) {
      Fail("the drill is stopped but its note " + Hex(form_->Drill.CurrentNoteMessage) + " was never turned off");
    }
    if (must_end_idle_ && !started_at_pump_ && (stop || recognise || sing)) {
      Fail("the command should have stopped the drill" + state());
    }
    must_end_idle_ = false;
    if (start && stop) {
      // Only a drill started at a pump of a playback outlives the playback's
      // re-enabling of the start button.
      if (last_start_depth_ <= 1) {
        Fail("both buttons are enabled, though the drill was not started during a playback" + state());
      }
      ++coverage_.both_buttons_enabled;
    }
    CheckSounding();
  }

  void CheckSounding() {
    std::set<int> explained;
    for (std::size_t k = 0; k < kPlayingKeys; ++k) {
      if (pressed_in_window_[k]) explained.insert(kPianoKeys[k].note);
    }
    const ShortMessage drill = form_->Drill.CurrentNoteMessage;
    // A recognise drill's note sounds from its tick to the next; a sing drill's only within a tick.
    if (form_->HTimer1.Enabled() && IsNoteOn(drill)) explained.insert(Data1Of(drill));
    for (const auto& [device, notes] : sounding_) {
      for (int note : notes) {
        if (open_device_ != device) {
          Fail("note " + std::to_string(note) + " still sounds on device " + std::to_string(device) +
               ", which the port has left");
        } else if (explained.count(note) == 0) {
          std::string held;
          for (int n : explained) held += " " + std::to_string(n);
          Fail("note " + std::to_string(note) + " still sounds on device " + std::to_string(device) +
               "; only these may:{" + held + " } (keys held in the window, the recognise drill's note " + Hex(drill) +
               ")");
        }
      }
    }
  }

  void CheckEnded() {
    if (form_->MidiOutHandle.IsOpen()) Fail("exit left the MIDI port open");
    if (open_device_) Fail("exit left device " + std::to_string(*open_device_) + " open");
    for (const auto& [device, notes] : sounding_) {
      if (!notes.empty()) {
        Fail("after exit note " + std::to_string(*notes.begin()) + " sounds on device " + std::to_string(device));
      }
    }
  }

  const std::uint64_t seed_;
  std::mt19937_64 rng_;
  VirtualTime& time_;
  QWidget& other_;
  Coverage& coverage_;
  RecordingDevices devices_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<TForm1> form_;
  int forms_ = 0;
  TimeSeam::Clock::time_point start_;

  int command_ = 0;
  int depth_ = 0;  // 1 while a command of the sequence runs, more for the commands at its pumps
  bool in_tick_ = false;
  bool exiting_ = false;
  int terminations_ = 0;
  int last_start_depth_ = 0;
  bool must_end_idle_ = false;
  bool started_at_pump_ = false;
  // The starts running now, innermost last: whether each was clicked while a drill ran.
  std::vector<bool> starts_;
  std::array<bool, 3> failing_{};

  // The keyboard as the user holds it, and the keys whose note the window may let sound.
  std::array<bool, kKeys.size()> down_{};
  std::array<bool, kPlayingKeys> pressed_in_window_{};

  std::optional<std::size_t> open_device_;
  std::map<std::size_t, std::set<int>> sounding_;

  std::vector<std::string> log_;
  std::string trace_;
  std::optional<std::string> violation_;
};

std::optional<std::uint64_t> SeedFromEnvironment(const char* name) {
  const QByteArray value = qgetenv(name);
  if (value.isEmpty()) return std::nullopt;
  bool ok = false;
  const qulonglong n = value.toULongLong(&ok);
  if (!ok) return std::nullopt;
  return n;
}

TEST(StressTest, RandomCommandSequencesKeepTheWindowConsistent) {
  VirtualTime time;
  // The window that has the keyboard when the main window has lost it.
  QWidget other;
  other.setObjectName(QStringLiteral("OtherWindow"));
  other.show();
  Coverage coverage;

  if (const auto replay = SeedFromEnvironment("VIRELLO_STRESS_SEED")) {
    StressRun run(*replay, time, other, coverage);
    const auto violation = run.Execute(kCommandsPerSequence);
    std::cout << "seed " << *replay << ":\n" << run.Log();
    EXPECT_FALSE(violation) << "seed " << *replay << ", " << *violation;
    return;
  }

  const std::uint64_t sequences = SeedFromEnvironment("VIRELLO_STRESS_SEQUENCES").value_or(kSequences);
  for (std::uint64_t seed = 1; seed <= sequences; ++seed) {
    StressRun run(seed, time, other, coverage);
    if (const auto violation = run.Execute(kCommandsPerSequence)) {
      ADD_FAILURE() << "seed " << seed << ", " << *violation << "\nreplay with VIRELLO_STRESS_SEED=" << seed
                    << "\n" << run.Log();
      return;
    }
  }

  std::cout << "commands " << coverage.commands << ", at pumps " << coverage.nested << ", pumps with several "
            << coverage.queued_pumps << ", starts at pumps "
            << coverage.nested_starts << ", recognise ticks " << coverage.ticks_with_note << ", ticks during waits "
            << coverage.ticks_during_waits << ", pauses cut short " << coverage.pauses_cut_short << ", exits "
            << coverage.exits << ", keys released elsewhere " << coverage.released_elsewhere
            << ", both buttons enabled " << coverage.both_buttons_enabled << ", failed opens " << coverage.failed_opens
            << "\n";
  if (sequences >= kSequences) {
    EXPECT_GT(coverage.nested, 500);
    EXPECT_GT(coverage.queued_pumps, 100);
    EXPECT_GT(coverage.nested_starts, 10);
    EXPECT_GT(coverage.ticks_with_note, 500);
    EXPECT_GT(coverage.ticks_during_waits, 5);
    EXPECT_GT(coverage.pauses_cut_short, 50);
    EXPECT_GT(coverage.exits, 50);
    EXPECT_GT(coverage.released_elsewhere, 10);
    EXPECT_GT(coverage.both_buttons_enabled, 5);
    EXPECT_GT(coverage.failed_opens, 20);
  }
}

TEST(StressTest, ASeedReplaysExactly) {
  VirtualTime time;
  QWidget other;
  other.show();
  Coverage coverage;
  auto runOnce = [&] {
    StressRun run(4242, time, other, coverage);
    run.Execute(kCommandsPerSequence);
    return std::make_pair(run.Log(), run.Trace());
  };
  const auto first = runOnce();
  const auto second = runOnce();
  EXPECT_EQ(first.first, second.first);
  EXPECT_EQ(first.second, second.second);
  EXPECT_FALSE(first.second.empty());
}

}  // namespace
}  // namespace virello::testing
