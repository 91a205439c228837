// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyQuestions.h"

#include <chrono>

#include "time_seam.h"

namespace virello {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kBeforeArpeggio{1000};
constexpr milliseconds kBeforeAnswer{3000};

}  // namespace

int DrawKey(KeySet keys, DrillRandom& random) {
  switch (keys) {
    case KeySet::Major:
      return random.Below(12);
    case KeySet::Minor:
      // The minor keys follow the 12 major ones in kKeyAnswers, so a draw of 9 gives index 21, "LA
      // minore".
      return 12 + random.Below(12);
    case KeySet::All:
      break;
  }
  return random.Below(24);
}

int AskKeyQuestion(const KeyQuestion& question, DrillView& view, NoteDrills& drills,
                   KeyQuestionPlayer& player, DrillRandom& random) {
  // Kept so that the caption replaced by the question's title can be put back at the end.
  const QString saved = view.TitleCaption();
  view.SetSliderVisible(false);
  view.SetStartEnabled(false);
  if (view.StopEnabled()) drills.Stop();
  view.SetTitleCaption(QString::fromUtf8(question.title));
  // The player returns only when its last note has ended, so the pauses that follow are counted
  // from silence.
  player.PlayReferenceLa();
  Time().Sleep(kBeforeArpeggio);
  view.SetNoteVisible(false);
  view.SetTitleVisible(false);
  const int key = DrawKey(question.keys, random);
  player.PlayArpeggio(kKeyAnswers[key]);
  // Time to name the key while the note and title panels are still hidden; the answer is shown
  // only after it.
  Time().Sleep(kBeforeAnswer);
  view.SetNoteVisible(true);
  view.SetNoteCaption(QString::fromUtf8(kKeyAnswers[key].answer));
  view.SetTitleVisible(true);
  view.SetStartEnabled(true);
  view.SetSliderVisible(true);
  view.SetTitleCaption(saved);
  return key;
}

}  // namespace virello
