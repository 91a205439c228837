#pragma once

#include <array>

#include "NoteDrills.h"

namespace virello {

struct KeyAnswer {
  const char* arpeggio;  // the menu item whose arpeggio asks for the key
  const char* answer;
};

// Index 0..11 the major keys, 12..23 the minor keys, each from DO chromatically.
inline constexpr std::array<KeyAnswer, 24> kKeyAnswers = {{
    {"DO5", "DO maggiore"},      {"DOREb3", "REb(DO#) magg."}, {"RE4", "RE maggiore"},
    {"REMIb4", "MIb(RE#) magg."}, {"MI4", "MI maggiore"},       {"FA4", "FA maggiore"},
    {"FASOLb4", "SOLb(FA#)magg."}, {"SOL4", "SOL maggiore"},    {"SOLLAb4", "LAb(SOL#)magg."},
    {"LA4", "LA maggiore"},      {"LASIb4", "SIb(LA#) magg."}, {"SI4", "SI maggiore"},
    {"DO6", "DO minore"},        {"DOREb4", "REb(DO#) min."},  {"RE5", "RE minore"},
    {"REMIb5", "MIb(RE#) min."}, {"MI5", "MI minore"},         {"FA5", "FA minore"},
    {"FASOLb5", "SOLb(FA#)min."}, {"SOL5", "SOL minore"},      {"SOLLAb5", "LAb(SOL#)min."},
    {"LA5", "LA minore"},        {"LASIb5", "SIb(LA#) min."},  {"SI5", "SI minore"},
}};

enum class KeySet { Major, Minor, All };

struct KeyQuestion {
  const char* item;
  const char* caption;
  const char* title;
  KeySet keys;
};

inline constexpr std::array<KeyQuestion, 3> kKeyQuestions = {{
    {"riconosciTONALITAmaggiori1", "riconosci: TONALITA' (maggiori)", "riconosci: TONALITA' (maggiori)",
     KeySet::Major},
    {"riconosciTONALITAminori1", "riconosci: TONALITA' (minori)", "riconosci: TONALITA' (minori)", KeySet::Minor},
    {"riconosciTONALITAtutte1", "riconosci: TONALITA' (tutte)", "riconosci: TONALITA'", KeySet::All},
}};

// What a key question needs besides the drill controls: the reference LA and
// the arpeggio of a key, each returning when its last note has ended.
class KeyQuestionPlayer {
 public:
  virtual ~KeyQuestionPlayer() = default;
  virtual void PlayReferenceLa() = 0;
  virtual void PlayArpeggio(const char* item) = 0;
};

// Draws a key of the set: an index into kKeyAnswers.
int DrawKey(KeySet keys, DrillRandom& random);

// One question, on the UI thread: reference LA, the drawn key's arpeggio with
// every name hidden, then the answer. Returns the drawn index.
int AskKeyQuestion(const KeyQuestion& question, DrillView& view, NoteDrills& drills,
                   KeyQuestionPlayer& player, DrillRandom& random);

}  // namespace virello
