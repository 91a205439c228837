// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <vector>

#include "MidiOutPort.h"
#include "recording_midi.h"
#include "midi_message.h"
#include "time_seam.h"
#include "virtual_time.h"

namespace virello {
namespace {

using Kind = RecordingDevices::Kind;

struct PackingCase {
  int status, data1, data2;
  ShortMessage packed;
};

TEST(MidiPacking, SendMidiShortSendsTheSamePackedMessageAsAConstant) {
  const PackingCase cases[] = {
      {0x90, 60, 127, 0x7F3C90},  // note-on
      {0x90, 60, 0, 0x3C90},      // its note-off
      {0xC0, 49, 0, 0x31C0},      // program change
      {0x90, 78, 100, 0x644E90},
  };
  for (const PackingCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "packed 0x" << c.packed);
    RecordingDevices devices;
    MidiOutPort port(devices);
    ASSERT_TRUE(port.Open(0, "Recorder"));
    SendMidiShort(port, c.status, c.data1, c.data2);
    port.ShortMsg(c.packed);
    EXPECT_EQ(devices.Sent(), (std::vector<ShortMessage>{c.packed, c.packed}));
  }
}

TEST(MidiPacking, SubtractingVelocity127TurnsANoteOnIntoItsNoteOff) {
  static_assert(0x7F3C90 - kVelocity127 == 0x3C90);
  constexpr ShortMessage on = PackShortMessage(kNoteOnStatus, 69, 127);
  EXPECT_TRUE(IsNoteOn(on));
  EXPECT_TRUE(IsNoteOff(on - kVelocity127));
  EXPECT_EQ(Data1Of(on - kVelocity127), 69);
  EXPECT_EQ(StatusOf(on - kVelocity127), kNoteOnStatus);
}

TEST(MidiOutPort, SendsOnAClosedPortDoNothing) {
  RecordingDevices devices({"A"});
  devices.FailOpen(0);
  MidiOutPort port(devices);

  port.ShortMsg(0x7F3C90);  // never opened
  EXPECT_FALSE(port.Open(0, "A"));
  EXPECT_FALSE(port.IsOpen());
  SendMidiShort(port, 0x90, 60, 127);  // after a failed open

  devices.FailOpen(0, false);
  ASSERT_TRUE(port.Open(0, "A"));
  port.Close();
  port.ShortMsg(0x7F3C90);  // after a close
  port.Close();             // closing twice is harmless

  EXPECT_TRUE(devices.Sent().empty());
}

TEST(MidiOutPort, OpensTheDeviceByItsNameInTheListAsItIsNow) {
  RecordingDevices devices({"A", "B"});
  MidiOutPort port(devices);

  // A device came in front of B since the menu was made: B is now device 2.
  devices.SetNames({"New", "A", "B"});
  ASSERT_TRUE(port.Open(1, "B"));
  SendMidiShort(port, 0xC0, 49, 0);
  const auto events = devices.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::Open);
  EXPECT_EQ(events[0].device, 2u);
  EXPECT_EQ(events[1].device, 2u);

  // B went away: the open fails and the port is left closed.
  devices.SetNames({"A"});
  devices.Clear();
  EXPECT_FALSE(port.Open(1, "B"));
  EXPECT_FALSE(port.IsOpen());
  SendMidiShort(port, 0x90, 60, 127);
  ASSERT_EQ(devices.Events().size(), 1u);
  EXPECT_EQ(devices.Events()[0].kind, Kind::Close);  // B closed before the look-up
}

TEST(MidiOutPort, TheIndexChoosesAmongDevicesOfTheSameName) {
  RecordingDevices devices({"Same", "Same", "Other"});
  MidiOutPort port(devices);
  ASSERT_TRUE(port.Open(1, "Same"));
  ASSERT_TRUE(port.Open(2, "Same"));  // the index no longer bears the name: the first that does
  const auto events = devices.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].device, 1u);
  EXPECT_EQ(events[2].kind, Kind::Open);
  EXPECT_EQ(events[2].device, 0u);
}

TEST(MidiOutPort, ClosingEndsTheNotesStillSoundingAndNothingElse) {
  RecordingDevices devices({"A", "B"});
  MidiOutPort port(devices);
  ASSERT_TRUE(port.Open(0, "A"));
  port.ShortMsg(0x31C0);               // program change
  SendMidiShort(port, 0x90, 60, 127);  // ended below
  SendMidiShort(port, 0x90, 64, 120);  // still sounding
  port.ShortMsg(0x7F3C90 - kVelocity127);
  SendMidiShort(port, 0x90, 67, 100);  // still sounding
  devices.Clear();

  // Switching device closes A, ending its notes there.
  ASSERT_TRUE(port.Open(1, "B"));
  auto events = devices.Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, Kind::Send);
  EXPECT_EQ(events[0].device, 0u);
  EXPECT_EQ(events[0].message, PackShortMessage(0x90, 64, 0));
  EXPECT_EQ(events[1].message, PackShortMessage(0x90, 67, 0));
  EXPECT_EQ(events[1].device, 0u);
  EXPECT_EQ(events[2].kind, Kind::Close);
  EXPECT_EQ(events[3].kind, Kind::Open);
  EXPECT_EQ(events[3].device, 1u);

  // The notes ended on A are not ended again on B.
  SendMidiShort(port, 0x90, 72, 127);
  devices.Clear();
  port.Close();
  events = devices.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, PackShortMessage(0x90, 72, 0));
  EXPECT_EQ(events[0].device, 1u);
  EXPECT_EQ(events[1].kind, Kind::Close);
}

}  // namespace
}  // namespace virello

namespace virello {
namespace {

// The port remembers when its notes sounded, so that a microphone's readings
// of the loudspeaker can be told from a singer's.
TEST(MidiOutPort, RemembersWhenItsNotesSounded) {
  testing::VirtualTime time;
  using std::chrono::milliseconds;
  RecordingDevices devices;
  MidiOutPort port(devices);
  const auto t0 = Time().Now();
  auto at = [&](int ms) { return t0 + milliseconds(ms); };
  auto sounded = [&](int from, int to) { return port.SoundedDuring(at(from), at(to)); };

  port.ShortMsg(PackShortMessage(kNoteOnStatus, 60, 100));  // a closed port makes no sound
  ASSERT_TRUE(port.Open(0, "Recorder"));
  time.Advance(milliseconds(100));
  port.ShortMsg(PackShortMessage(kNoteOnStatus, 60, 100));
  time.Advance(milliseconds(100));
  port.ShortMsg(PackShortMessage(kNoteOnStatus, 64, 100));  // overlapping notes: one stretch
  port.ShortMsg(PackShortMessage(kNoteOnStatus, 60, 0));
  time.Advance(milliseconds(100));
  port.ShortMsg(PackShortMessage(kNoteOnStatus, 64, 0));
  time.Advance(milliseconds(100));
  port.ShortMsg(PackShortMessage(0xC0, 5, 0));  // no note
  port.ShortMsg(PackShortMessage(kNoteOnStatus + 1, 70, 100));  // not channel 1
  time.Advance(milliseconds(100));
  port.ShortMsg(PackShortMessage(kNoteOnStatus, 69, 127));
  time.Advance(milliseconds(100));
  port.Close();  // ends the note it leaves behind

  EXPECT_FALSE(sounded(0, 99));
  EXPECT_TRUE(sounded(0, 100));
  EXPECT_TRUE(sounded(150, 250));
  EXPECT_TRUE(sounded(300, 300));
  EXPECT_FALSE(sounded(301, 499));
  EXPECT_TRUE(sounded(450, 550));
  EXPECT_TRUE(sounded(600, 700));
  EXPECT_FALSE(sounded(601, 900));
}

}  // namespace
}  // namespace virello
