// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>

#include "NoteDrills.h"

namespace virello {

// The arpeggio that asks for a key: root, third, fifth and upper root.
enum class Triad { Major, Minor };

struct KeyAnswer {
  Triad triad;
  int tonic;  // 0 DO, 1 DO#/REb, ... 11 SI
  const char* answer;
};

// Index 0..11 the major keys, 12..23 the minor keys, each from DO chromatically.
inline constexpr std::array<KeyAnswer, 24> kKeyAnswers = {{
    {Triad::Major, 0, "DO maggiore"},     {Triad::Major, 1, "REb(DO#) magg."},  {Triad::Major, 2, "RE maggiore"},
    {Triad::Major, 3, "MIb(RE#) magg."},  {Triad::Major, 4, "MI maggiore"},     {Triad::Major, 5, "FA maggiore"},
    {Triad::Major, 6, "SOLb(FA#)magg."},  {Triad::Major, 7, "SOL maggiore"},    {Triad::Major, 8, "LAb(SOL#)magg."},
    {Triad::Major, 9, "LA maggiore"},     {Triad::Major, 10, "SIb(LA#) magg."}, {Triad::Major, 11, "SI maggiore"},
    {Triad::Minor, 0, "DO minore"},       {Triad::Minor, 1, "REb(DO#) min."},   {Triad::Minor, 2, "RE minore"},
    {Triad::Minor, 3, "MIb(RE#) min."},   {Triad::Minor, 4, "MI minore"},       {Triad::Minor, 5, "FA minore"},
    {Triad::Minor, 6, "SOLb(FA#)min."},   {Triad::Minor, 7, "SOL minore"},      {Triad::Minor, 8, "LAb(SOL#)min."},
    {Triad::Minor, 9, "LA minore"},       {Triad::Minor, 10, "SIb(LA#) min."},  {Triad::Minor, 11, "SI minore"},
}};

enum class KeySet { Major, Minor, All };

struct KeyQuestion {
  const char* title;  // put in the title panel while the question runs
  KeySet keys;
};

inline constexpr std::array<KeyQuestion, 3> kKeyQuestions = {{
    {"riconosci: TONALITA' (maggiori)", KeySet::Major},
    {"riconosci: TONALITA' (minori)", KeySet::Minor},
    {"riconosci: TONALITA'", KeySet::All},
}};

// What a key question needs besides the drill controls: the reference LA and
// the arpeggio of a key, each returning when its last note has ended.
class KeyQuestionPlayer {
 public:
  virtual ~KeyQuestionPlayer() = default;
  virtual void PlayReferenceLa() = 0;
  virtual void PlayArpeggio(const KeyAnswer& key) = 0;
};

// Draws a key of the set: an index into kKeyAnswers.
int DrawKey(KeySet keys, DrillRandom& random);

// One question, on the UI thread: reference LA, the drawn key's arpeggio with
// every name hidden, then the answer. Returns the drawn index.
int AskKeyQuestion(const KeyQuestion& question, DrillView& view, NoteDrills& drills,
                   KeyQuestionPlayer& player, DrillRandom& random);

}  // namespace virello
