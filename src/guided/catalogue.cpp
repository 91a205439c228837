// SPDX-License-Identifier: GPL-3.0-or-later
#include "catalogue.h"

#include <cstddef>

namespace virello {
namespace {

// Every row is written out rather than generated from its root: a name follows
// the key and the kind, not the pitch alone (note 71 is "SI" in DO major, "DOb"
// in SOLb major), and a few rows keep spellings of their own, such as the "SI"
// of REb7 and the fixed names of the diminished sevenths.

// Major scales, up only.
constexpr GuidedNote kDO1[] = {
    {"DO", 60}, {"RE", 62}, {"MI", 64}, {"FA", 65}, {"SOL", 67}, {"LA", 69}, {"SI", 71}, {"DO^", 72}};
// Spelled from DO#, so the third and seventh degrees are MI# and SI#, the pitches 65 and 72 that
// other rows call FA and DO. No step uses the REb that the title gives as the other name.
constexpr GuidedNote kDO2[] = {
    {"DO#", 61}, {"RE#", 63}, {"MI#", 65}, {"FA#", 66}, {"SOL#", 68}, {"LA#", 70}, {"SI#", 72}, {"DO#^", 73}};
// The gaps are 2, 2, 1, 2, 2, 2, 1 semitones, the pattern of every major row. The caret marks the
// tonic an octave up (62 + 12 = 74), so the display can tell it from the first step.
constexpr GuidedNote kRE1[] = {
    {"RE", 62}, {"MI", 64}, {"FA#", 66}, {"SOL", 67}, {"LA", 69}, {"SI", 71}, {"DO#", 73}, {"RE^", 74}};
constexpr GuidedNote kREMIb1[] = {
    {"MIb", 63}, {"FA", 65}, {"SOL", 67}, {"LAb", 68}, {"SIb", 70}, {"DO", 72}, {"RE", 74}, {"MIb^", 75}};
constexpr GuidedNote kMI1[] = {
    {"MI", 64}, {"FA#", 66}, {"SOL#", 68}, {"LA", 69}, {"SI", 71}, {"DO#", 73}, {"RE#", 75}, {"MI^", 76}};
constexpr GuidedNote kFA1[] = {
    {"FA", 65}, {"SOL", 67}, {"LA", 69}, {"SIb", 70}, {"DO", 72}, {"RE", 74}, {"MI", 76}, {"FA^", 77}};
// Of the seven rows on this tonic, this one alone is spelled from SOLb; the other kinds start from
// FA#. Its last step, 78, is the highest note in the catalogue.
constexpr GuidedNote kFASOLb1[] = {
    {"SOLb", 66}, {"LAb", 68}, {"SIb", 70}, {"DOb", 71}, {"REb", 73}, {"MIb", 75}, {"FA", 77}, {"SOLb^", 78}};
// From SOL to SI the tonics drop an octave, so they run from 60 to 66 and then from 55 to 59. This
// keeps the whole catalogue between 55 and 78; begun at 67, this row would climb to 79.
constexpr GuidedNote kSOL1[] = {
    {"SOL", 55}, {"LA", 57}, {"SI", 59}, {"DO", 60}, {"RE", 62}, {"MI", 64}, {"FA#", 66}, {"SOL^", 67}};
// A name does not fix the octave: SOL is 67 here but 55 at the start of kSOL1. Only the number
// decides what sounds.
constexpr GuidedNote kSOLLAb1[] = {
    {"LAb", 56}, {"SIb", 58}, {"DO", 60}, {"REb", 61}, {"MIb", 63}, {"FA", 65}, {"SOL", 67}, {"LAb^", 68}};
constexpr GuidedNote kLA1[] = {
    {"LA", 57}, {"SI", 59}, {"DO#", 61}, {"RE", 62}, {"MI", 64}, {"FA#", 66}, {"SOL#", 68}, {"LA^", 69}};
constexpr GuidedNote kLASIb1[] = {
    {"SIb", 58}, {"DO", 60}, {"RE", 62}, {"MIb", 63}, {"FA", 65}, {"SOL", 67}, {"LA", 69}, {"SIb^", 70}};
constexpr GuidedNote kSI1[] = {
    {"SI", 59}, {"DO#", 61}, {"RE#", 63}, {"MI", 64}, {"FA#", 66}, {"SOL#", 68}, {"LA#", 70}, {"SI^", 71}};

// Harmonic minor scales, up only.
constexpr GuidedNote kDO3[] = {
    {"DO", 60}, {"RE", 62}, {"MIb", 63}, {"FA", 65}, {"SOL", 67}, {"LAb", 68}, {"SI", 71}, {"DO^", 72}};
// The number ending an array's name counts the arrays with the same stem, not the kind: this is
// the first kDOREb because DO# major is kDO2. The kind is assigned in kEntries alone.
constexpr GuidedNote kDOREb1[] = {
    {"DO#", 61}, {"RE#", 63}, {"MI", 64}, {"FA#", 66}, {"SOL#", 68}, {"LA", 69}, {"SI#", 72}, {"DO#^", 73}};
// The raised seventh leaves a gap of three semitones after the sixth, SIb 70 to DO# 73, and then
// one semitone to the octave. The full pattern is 2, 1, 2, 2, 1, 3, 1.
constexpr GuidedNote kRE2[] = {
    {"RE", 62}, {"MI", 64}, {"FA", 65}, {"SOL", 67}, {"LA", 69}, {"SIb", 70}, {"DO#", 73}, {"RE^", 74}};
constexpr GuidedNote kREMIb2[] = {
    {"MIb", 63}, {"FA", 65}, {"SOLb", 66}, {"LAb", 68}, {"SIb", 70}, {"DOb", 71}, {"RE", 74}, {"MIb^", 75}};
constexpr GuidedNote kMI2[] = {
    {"MI", 64}, {"FA#", 66}, {"SOL", 67}, {"LA", 69}, {"SI", 71}, {"DO", 72}, {"RE#", 75}, {"MI^", 76}};
constexpr GuidedNote kFA2[] = {
    {"FA", 65}, {"SOL", 67}, {"LAb", 68}, {"SIb", 70}, {"DO", 72}, {"REb", 73}, {"MI", 76}, {"FA^", 77}};
// Named from FA#, although the major scale on the same pitch is named from SOLb, so the raised
// seventh is MI# 77 where that scale has FA 77. The title leads with FA# to match; a change of
// spelling has to cover the names and the title together.
constexpr GuidedNote kFASOLb2[] = {
    {"FA#", 66}, {"SOL#", 68}, {"LA", 69}, {"SI", 71}, {"DO#", 73}, {"RE", 74}, {"MI#", 77}, {"FA#^", 78}};
constexpr GuidedNote kSOL2[] = {
    {"SOL", 55}, {"LA", 57}, {"SIb", 58}, {"DO", 60}, {"RE", 62}, {"MIb", 63}, {"FA#", 66}, {"SOL^", 67}};
// DOb is 59 and FAb is 64, each a semitone under the plain note. Other rows call these pitches SI
// and MI.
constexpr GuidedNote kSOLLAb2[] = {
    {"LAb", 56}, {"SIb", 58}, {"DOb", 59}, {"REb", 61}, {"MIb", 63}, {"FAb", 64}, {"SOL", 67}, {"LAb^", 68}};
constexpr GuidedNote kLA2[] = {
    {"LA", 57}, {"SI", 59}, {"DO", 60}, {"RE", 62}, {"MI", 64}, {"FA", 65}, {"SOL#", 68}, {"LA^", 69}};
constexpr GuidedNote kLASIb2[] = {
    {"SIb", 58}, {"DO", 60}, {"REb", 61}, {"MIb", 63}, {"FA", 65}, {"SOLb", 66}, {"LA", 69}, {"SIb^", 70}};
constexpr GuidedNote kSI2[] = {
    {"SI", 59}, {"DO#", 61}, {"RE", 62}, {"MI", 64}, {"FA#", 66}, {"SOL", 67}, {"LA#", 70}, {"SI^", 71}};

// Melodic minor scales: up with the raised sixth and seventh, down as the natural
// minor, the top note once.
constexpr GuidedNote kDO4[] = {
    {"DO", 60}, {"RE", 62}, {"MIb", 63}, {"FA", 65}, {"SOL", 67}, {"LA", 69}, {"SI", 71}, {"DO^", 72},
    {"SIb", 70}, {"LAb", 68}, {"SOL", 67}, {"FA", 65}, {"MIb", 63}, {"RE", 62}, {"DO", 60}};
// Two degrees change with the direction: LA# 70 and SI# 72 going up, SI 71 and LA 69 coming down.
// The closing DO# has no caret because it is the low tonic, 61, again.
constexpr GuidedNote kDOREb2[] = {
    {"DO#", 61}, {"RE#", 63}, {"MI", 64}, {"FA#", 66}, {"SOL#", 68}, {"LA#", 70}, {"SI#", 72}, {"DO#^", 73},
    {"SI", 71}, {"LA", 69}, {"SOL#", 68}, {"FA#", 66}, {"MI", 64}, {"RE#", 63}, {"DO#", 61}};
// Eight steps up and seven down make fifteen, so at one second a step the row plays for about
// fifteen seconds. The step count comes from the array itself.
constexpr GuidedNote kRE3[] = {
    {"RE", 62}, {"MI", 64}, {"FA", 65}, {"SOL", 67}, {"LA", 69}, {"SI", 71}, {"DO#", 73}, {"RE^", 74},
    {"DO", 72}, {"SIb", 70}, {"LA", 69}, {"SOL", 67}, {"FA", 65}, {"MI", 64}, {"RE", 62}};
constexpr GuidedNote kREMIb3[] = {
    {"MIb", 63}, {"FA", 65}, {"SOLb", 66}, {"LAb", 68}, {"SIb", 70}, {"DO", 72}, {"RE", 74}, {"MIb^", 75},
    {"REb", 73}, {"DOb", 71}, {"SIb", 70}, {"LAb", 68}, {"SOLb", 66}, {"FA", 65}, {"MIb", 63}};
constexpr GuidedNote kMI3[] = {
    {"MI", 64}, {"FA#", 66}, {"SOL", 67}, {"LA", 69}, {"SI", 71}, {"DO#", 73}, {"RE#", 75}, {"MI^", 76},
    {"RE", 74}, {"DO", 72}, {"SI", 71}, {"LA", 69}, {"SOL", 67}, {"FA#", 66}, {"MI", 64}};
constexpr GuidedNote kFA3[] = {
    {"FA", 65}, {"SOL", 67}, {"LAb", 68}, {"SIb", 70}, {"DO", 72}, {"RE", 74}, {"MI", 76}, {"FA^", 77},
    {"MIb", 75}, {"REb", 73}, {"DO", 72}, {"SIb", 70}, {"LAb", 68}, {"SOL", 67}, {"FA", 65}};
constexpr GuidedNote kFASOLb3[] = {
    {"FA#", 66}, {"SOL#", 68}, {"LA", 69}, {"SI", 71}, {"DO#", 73}, {"RE#", 75}, {"MI#", 77}, {"FA#^", 78},
    {"MI", 76}, {"RE", 74}, {"DO#", 73}, {"SI", 71}, {"LA", 69}, {"SOL#", 68}, {"FA#", 66}};
constexpr GuidedNote kSOL3[] = {
    {"SOL", 55}, {"LA", 57}, {"SIb", 58}, {"DO", 60}, {"RE", 62}, {"MI", 64}, {"FA#", 66}, {"SOL^", 67},
    {"FA", 65}, {"MIb", 63}, {"RE", 62}, {"DO", 60}, {"SIb", 58}, {"LA", 57}, {"SOL", 55}};
constexpr GuidedNote kSOLLAb3[] = {
    {"LAb", 56}, {"SIb", 58}, {"DOb", 59}, {"REb", 61}, {"MIb", 63}, {"FA", 65}, {"SOL", 67}, {"LAb^", 68},
    {"SOLb", 66}, {"FAb", 64}, {"MIb", 63}, {"REb", 61}, {"DOb", 59}, {"SIb", 58}, {"LAb", 56}};
// Going up, MI 64 to FA# 66 is a whole tone, which avoids the jump of three semitones that kLA2
// has between FA 65 and SOL# 68.
constexpr GuidedNote kLA3[] = {
    {"LA", 57}, {"SI", 59}, {"DO", 60}, {"RE", 62}, {"MI", 64}, {"FA#", 66}, {"SOL#", 68}, {"LA^", 69},
    {"SOL", 67}, {"FA", 65}, {"MI", 64}, {"RE", 62}, {"DO", 60}, {"SI", 59}, {"LA", 57}};
constexpr GuidedNote kLASIb3[] = {
    {"SIb", 58}, {"DO", 60}, {"REb", 61}, {"MIb", 63}, {"FA", 65}, {"SOL", 67}, {"LA", 69}, {"SIb^", 70},
    {"LAb", 68}, {"SOLb", 66}, {"FA", 65}, {"MIb", 63}, {"REb", 61}, {"DO", 60}, {"SIb", 58}};
constexpr GuidedNote kSI3[] = {
    {"SI", 59}, {"DO#", 61}, {"RE", 62}, {"MI", 64}, {"FA#", 66}, {"SOL#", 68}, {"LA#", 70}, {"SI^", 71},
    {"LA", 69}, {"SOL", 67}, {"FA#", 66}, {"MI", 64}, {"RE", 62}, {"DO#", 61}, {"SI", 59}};

// Major triads.
constexpr GuidedNote kDO5[] = {{"DO", 60}, {"MI", 64}, {"SOL", 67}, {"DO^", 72}};
// Gaps of 4, 3 and 5 semitones: 61, 65, 68, 73. The chord has three notes and the fourth step
// repeats the tonic an octave up.
constexpr GuidedNote kDOREb3[] = {{"DO#", 61}, {"MI#", 65}, {"SOL#", 68}, {"DO#^", 73}};
constexpr GuidedNote kRE4[] = {{"RE", 62}, {"FA#", 66}, {"LA", 69}, {"RE^", 74}};
constexpr GuidedNote kREMIb4[] = {{"MIb", 63}, {"SOL", 67}, {"SIb", 70}, {"MIb^", 75}};
constexpr GuidedNote kMI4[] = {{"MI", 64}, {"SOL#", 68}, {"SI", 71}, {"MI^", 76}};
constexpr GuidedNote kFA4[] = {{"FA", 65}, {"LA", 69}, {"DO", 72}, {"FA^", 77}};
// A triad does not borrow the names of the scale on its tonic: kFASOLb1 calls these four pitches
// SOLb, SIb, REb and SOLb^.
constexpr GuidedNote kFASOLb4[] = {{"FA#", 66}, {"LA#", 70}, {"DO#", 73}, {"FA#^", 78}};
constexpr GuidedNote kSOL4[] = {{"SOL", 55}, {"SI", 59}, {"RE", 62}, {"SOL^", 67}};
constexpr GuidedNote kSOLLAb4[] = {{"LAb", 56}, {"DO", 60}, {"MIb", 63}, {"LAb^", 68}};
constexpr GuidedNote kLA4[] = {{"LA", 57}, {"DO#", 61}, {"MI", 64}, {"LA^", 69}};
constexpr GuidedNote kLASIb4[] = {{"SIb", 58}, {"RE", 62}, {"FA", 65}, {"SIb^", 70}};
constexpr GuidedNote kSI4[] = {{"SI", 59}, {"RE#", 63}, {"FA#", 66}, {"SI^", 71}};

// Minor triads.
constexpr GuidedNote kDO6[] = {{"DO", 60}, {"MIb", 63}, {"SOL", 67}, {"DO^", 72}};
// Gaps of 3, 4 and 5 semitones. Against the major triad kDOREb3 only the second step moves, from
// MI# 65 down to MI 64.
constexpr GuidedNote kDOREb4[] = {{"DO#", 61}, {"MI", 64}, {"SOL#", 68}, {"DO#^", 73}};
constexpr GuidedNote kRE5[] = {{"RE", 62}, {"FA", 65}, {"LA", 69}, {"RE^", 74}};
constexpr GuidedNote kREMIb5[] = {{"MIb", 63}, {"SOLb", 66}, {"SIb", 70}, {"MIb^", 75}};
constexpr GuidedNote kMI5[] = {{"MI", 64}, {"SOL", 67}, {"SI", 71}, {"MI^", 76}};
constexpr GuidedNote kFA5[] = {{"FA", 65}, {"LAb", 68}, {"DO", 72}, {"FA^", 77}};
constexpr GuidedNote kFASOLb5[] = {{"FA#", 66}, {"LA", 69}, {"DO#", 73}, {"FA#^", 78}};
constexpr GuidedNote kSOL5[] = {{"SOL", 55}, {"SIb", 58}, {"RE", 62}, {"SOL^", 67}};
constexpr GuidedNote kSOLLAb5[] = {{"LAb", 56}, {"DOb", 59}, {"MIb", 63}, {"LAb^", 68}};
constexpr GuidedNote kLA5[] = {{"LA", 57}, {"DO", 60}, {"MI", 64}, {"LA^", 69}};
constexpr GuidedNote kLASIb5[] = {{"SIb", 58}, {"REb", 61}, {"FA", 65}, {"SIb^", 70}};
constexpr GuidedNote kSI5[] = {{"SI", 59}, {"RE", 62}, {"FA#", 66}, {"SI^", 71}};

// Dominant sevenths.
constexpr GuidedNote kDO7[] = {{"DO", 60}, {"MI", 64}, {"SOL", 67}, {"SIb", 70}, {"DO^", 72}};
// The one row on this tonic named from REb instead of DO#, which is why its title leads with REb7.
// The gaps are 4, 3, 3 and 2 semitones, the last one from the seventh, 71, up to the octave, 73.
constexpr GuidedNote kDOREb5[] = {{"REb", 61}, {"FA", 65}, {"LAb", 68}, {"SI", 71}, {"REb^", 73}};
constexpr GuidedNote kRE6[] = {{"RE", 62}, {"FA#", 66}, {"LA", 69}, {"DO", 72}, {"RE^", 74}};
constexpr GuidedNote kREMIb6[] = {{"MIb", 63}, {"SOL", 67}, {"SIb", 70}, {"REb", 73}, {"MIb^", 75}};
constexpr GuidedNote kMI6[] = {{"MI", 64}, {"SOL#", 68}, {"SI", 71}, {"RE", 74}, {"MI^", 76}};
constexpr GuidedNote kFA6[] = {{"FA", 65}, {"LA", 69}, {"DO", 72}, {"MIb", 75}, {"FA^", 77}};
constexpr GuidedNote kFASOLb6[] = {{"FA#", 66}, {"LA#", 70}, {"DO#", 73}, {"MI", 76}, {"FA#^", 78}};
constexpr GuidedNote kSOL6[] = {{"SOL", 55}, {"SI", 59}, {"RE", 62}, {"FA", 65}, {"SOL^", 67}};
constexpr GuidedNote kSOLLAb6[] = {
    {"LAb", 56}, {"DO", 60}, {"MIb", 63}, {"SOLb", 66}, {"LAb^", 68}};
constexpr GuidedNote kLA6[] = {{"LA", 57}, {"DO#", 61}, {"MI", 64}, {"SOL", 67}, {"LA^", 69}};
constexpr GuidedNote kLASIb6[] = {{"SIb", 58}, {"RE", 62}, {"FA", 65}, {"LAb", 68}, {"SIb^", 70}};
constexpr GuidedNote kSI6[] = {{"SI", 59}, {"RE#", 63}, {"FA#", 66}, {"LA", 69}, {"SI^", 71}};

// Diminished sevenths, named from one fixed set of twelve names whatever the root.
constexpr GuidedNote kDO8[] = {{"DO", 60}, {"MIb", 63}, {"FA#", 66}, {"LA", 69}, {"DO^", 72}};
// Gaps of three semitones throughout split the octave evenly: 61, 64, 67, 70, 73. That is why
// kMI7, kSOL7 and kLASIb7 use the same four names, each from a different start.
constexpr GuidedNote kDOREb6[] = {{"DO#", 61}, {"MI", 64}, {"SOL", 67}, {"SIb", 70}, {"DO#^", 73}};
constexpr GuidedNote kRE7[] = {{"RE", 62}, {"FA", 65}, {"LAb", 68}, {"SI", 71}, {"RE^", 74}};
// Note 66 is FA# here, while the minor triad kREMIb5 calls it SOLb; copying names between the two
// kinds would break the fixed set.
constexpr GuidedNote kREMIb7[] = {{"MIb", 63}, {"FA#", 66}, {"LA", 69}, {"DO", 72}, {"MIb^", 75}};
constexpr GuidedNote kMI7[] = {{"MI", 64}, {"SOL", 67}, {"SIb", 70}, {"DO#", 73}, {"MI^", 76}};
constexpr GuidedNote kFA7[] = {{"FA", 65}, {"LAb", 68}, {"SI", 71}, {"RE", 74}, {"FA^", 77}};
constexpr GuidedNote kFASOLb7[] = {{"FA#", 66}, {"LA", 69}, {"DO", 72}, {"MIb", 75}, {"FA#^", 78}};
constexpr GuidedNote kSOL7[] = {{"SOL", 55}, {"SIb", 58}, {"DO#", 61}, {"MI", 64}, {"SOL^", 67}};
constexpr GuidedNote kSOLLAb7[] = {{"LAb", 56}, {"SI", 59}, {"RE", 62}, {"FA", 65}, {"LAb^", 68}};
constexpr GuidedNote kLA7[] = {{"LA", 57}, {"DO", 60}, {"MIb", 63}, {"FA#", 66}, {"LA^", 69}};
constexpr GuidedNote kLASIb7[] = {{"SIb", 58}, {"DO#", 61}, {"MI", 64}, {"SOL", 67}, {"SIb^", 70}};
constexpr GuidedNote kSI7[] = {{"SI", 59}, {"RE", 62}, {"FA", 65}, {"LAb", 68}, {"SI^", 71}};

// Joins each array to its title and kind. The span takes its length from the array (8, 15, 4 or 5
// steps) and points into it without a copy, which can be a constant because the arrays have static
// storage. A row's position is its key, kind times twelve plus tonic, so the rows of a kind must
// run from DO to SI. The compile-time checks below cover the number of rows and their kinds, not
// the order of tonics or the match of title and array.
constexpr GuidedEntry kEntries[] = {
    // MajorScale
    {"intonare scala di DO maggiore", GuidedKind::MajorScale, kDO1},
    {"intonare scala di DO#(REb) maggiore", GuidedKind::MajorScale, kDO2},
    {"intonare scala di RE maggiore", GuidedKind::MajorScale, kRE1},
    {"intonare scala di MIb(RE#) maggiore", GuidedKind::MajorScale, kREMIb1},
    {"intonare scala di MI maggiore", GuidedKind::MajorScale, kMI1},
    {"intonare scala di FA maggiore", GuidedKind::MajorScale, kFA1},
    {"intonare scala di SOLb(FA#) maggiore", GuidedKind::MajorScale, kFASOLb1},
    {"intonare scala di SOL maggiore", GuidedKind::MajorScale, kSOL1},
    {"intonare scala di LAb(SOL#) maggiore", GuidedKind::MajorScale, kSOLLAb1},
    {"intonare scala di LA maggiore", GuidedKind::MajorScale, kLA1},
    {"intonare scala di SIb(LA#) maggiore", GuidedKind::MajorScale, kLASIb1},
    {"intonare scala di SI maggiore", GuidedKind::MajorScale, kSI1},

    // HarmonicMinorScale
    {"intonare scala di DO min.armonica", GuidedKind::HarmonicMinorScale, kDO3},
    {"intonare scala di DO#(REb) min.armonica", GuidedKind::HarmonicMinorScale, kDOREb1},
    {"intonare scala di RE min.armonica", GuidedKind::HarmonicMinorScale, kRE2},
    {"intonare scala di MIb(RE#) min.armonica", GuidedKind::HarmonicMinorScale, kREMIb2},
    {"intonare scala di MI min.armonica", GuidedKind::HarmonicMinorScale, kMI2},
    {"intonare scala di FA min.armonica", GuidedKind::HarmonicMinorScale, kFA2},
    {"intonare scala di FA#(SOLb) min.armonica", GuidedKind::HarmonicMinorScale, kFASOLb2},
    {"intonare scala di SOL min.armonica", GuidedKind::HarmonicMinorScale, kSOL2},
    {"intonare scala di LAb(SOL#) min.armonica", GuidedKind::HarmonicMinorScale, kSOLLAb2},
    {"intonare scala di LA min.armonica", GuidedKind::HarmonicMinorScale, kLA2},
    {"intonare scala di SIb(LA#) min.armonica", GuidedKind::HarmonicMinorScale, kLASIb2},
    {"intonare scala di SI min.armonica", GuidedKind::HarmonicMinorScale, kSI2},

    // MelodicMinorScale
    {"intonare scala di DO min.melodica", GuidedKind::MelodicMinorScale, kDO4},
    {"intonare scala di DO#(REb) min.melodica", GuidedKind::MelodicMinorScale, kDOREb2},
    {"intonare scala di RE min.melodica", GuidedKind::MelodicMinorScale, kRE3},
    {"intonare scala di MIb(RE#) min.melodica", GuidedKind::MelodicMinorScale, kREMIb3},
    {"intonare scala di MI min.melodica", GuidedKind::MelodicMinorScale, kMI3},
    {"intonare scala di FA min.melodica", GuidedKind::MelodicMinorScale, kFA3},
    {"intonare scala di FA#(SOLb) min.melodica", GuidedKind::MelodicMinorScale, kFASOLb3},
    {"intonare scala di SOL min.melodica", GuidedKind::MelodicMinorScale, kSOL3},
    {"intonare scala di LAb(SOL#) min.melodica", GuidedKind::MelodicMinorScale, kSOLLAb3},
    {"intonare scala di LA min.melodica", GuidedKind::MelodicMinorScale, kLA3},
    {"intonare scala di SIb(LA#) min.melodica", GuidedKind::MelodicMinorScale, kLASIb3},
    {"intonare scala di SI min.melodica", GuidedKind::MelodicMinorScale, kSI3},

    // MajorTriad
    {"intonare arpeggio di DO maggiore", GuidedKind::MajorTriad, kDO5},
    {"intonare arpeggio di DO#(REb) maggiore", GuidedKind::MajorTriad, kDOREb3},
    {"intonare arpeggio di RE maggiore", GuidedKind::MajorTriad, kRE4},
    {"intonare arpeggio di MIb(RE#) maggiore", GuidedKind::MajorTriad, kREMIb4},
    {"intonare arpeggio di MI maggiore", GuidedKind::MajorTriad, kMI4},
    {"intonare arpeggio di FA maggiore", GuidedKind::MajorTriad, kFA4},
    {"intonare arpeggio di FA#(SOLb) maggiore", GuidedKind::MajorTriad, kFASOLb4},
    {"intonare arpeggio di SOL maggiore", GuidedKind::MajorTriad, kSOL4},
    {"intonare arpeggio di LAb(SOL#) maggiore", GuidedKind::MajorTriad, kSOLLAb4},
    {"intonare arpeggio di LA maggiore", GuidedKind::MajorTriad, kLA4},
    {"intonare arpeggio di SIb(LA#) maggiore", GuidedKind::MajorTriad, kLASIb4},
    {"intonare arpeggio di SI maggiore", GuidedKind::MajorTriad, kSI4},

    // MinorTriad
    {"intonare arpeggio di DO minore", GuidedKind::MinorTriad, kDO6},
    {"intonare arpeggio di DO#(REb) minore", GuidedKind::MinorTriad, kDOREb4},
    {"intonare arpeggio di RE minore", GuidedKind::MinorTriad, kRE5},
    {"intonare arpeggio di MIb(RE#) minore", GuidedKind::MinorTriad, kREMIb5},
    {"intonare arpeggio di MI minore", GuidedKind::MinorTriad, kMI5},
    {"intonare arpeggio di FA minore", GuidedKind::MinorTriad, kFA5},
    {"intonare arpeggio di FA#(SOLb) minore", GuidedKind::MinorTriad, kFASOLb5},
    {"intonare arpeggio di SOL minore", GuidedKind::MinorTriad, kSOL5},
    {"intonare arpeggio di LAb(SOL#) minore", GuidedKind::MinorTriad, kSOLLAb5},
    {"intonare arpeggio di LA minore", GuidedKind::MinorTriad, kLA5},
    {"intonare arpeggio di SIb(LA#) minore", GuidedKind::MinorTriad, kLASIb5},
    {"intonare arpeggio di SI minore", GuidedKind::MinorTriad, kSI5},

    // DominantSeventh
    {"intonare arpeggio di DO7 dominante", GuidedKind::DominantSeventh, kDO7},
    {"intonare arpeg. di REb7(DO#7) dominante", GuidedKind::DominantSeventh, kDOREb5},
    {"intonare arpeggio di RE7 dominante", GuidedKind::DominantSeventh, kRE6},
    {"intonare arpeg. di MIb7(RE#7) dominante", GuidedKind::DominantSeventh, kREMIb6},
    {"intonare arpeggio di MI7 dominante", GuidedKind::DominantSeventh, kMI6},
    {"intonare arpeggio di FA7 dominante", GuidedKind::DominantSeventh, kFA6},
    {"intonare arpeg. di FA#7(SOLb7) dominante", GuidedKind::DominantSeventh, kFASOLb6},
    {"intonare arpeggio di SOL7 dominante", GuidedKind::DominantSeventh, kSOL6},
    {"intonare arpeg. di LAb7(SOL#7) dominante", GuidedKind::DominantSeventh, kSOLLAb6},
    {"intonare arpeggio di LA7 dominante", GuidedKind::DominantSeventh, kLA6},
    {"intonare arpeg. di SIb7(LA#7) dominante", GuidedKind::DominantSeventh, kLASIb6},
    {"intonare arpeggio di SI7 dominante", GuidedKind::DominantSeventh, kSI6},

    // DiminishedSeventh
    {"intonare arpeggio di DO 7_diminuita", GuidedKind::DiminishedSeventh, kDO8},
    {"intonare arpeggio di DO#(REb) 7_diminuita", GuidedKind::DiminishedSeventh, kDOREb6},
    {"intonare arpeggio di RE 7_diminuita", GuidedKind::DiminishedSeventh, kRE7},
    {"intonare arpeggio di MIb(RE#) 7_diminuita", GuidedKind::DiminishedSeventh, kREMIb7},
    {"intonare arpeggio di MI 7_diminuita", GuidedKind::DiminishedSeventh, kMI7},
    {"intonare arpeggio di FA 7_diminuita", GuidedKind::DiminishedSeventh, kFA7},
    {"intonare arpeggio di FA#(SOLb) 7_diminuita", GuidedKind::DiminishedSeventh, kFASOLb7},
    {"intonare arpeggio di SOL 7_diminuita", GuidedKind::DiminishedSeventh, kSOL7},
    {"intonare arpeggio di LAb(SOL#) 7_diminuita", GuidedKind::DiminishedSeventh, kSOLLAb7},
    {"intonare arpeggio di LA 7_diminuita", GuidedKind::DiminishedSeventh, kLA7},
    {"intonare arpeggio di SIb(LA#) 7_diminuita", GuidedKind::DiminishedSeventh, kLASIb7},
    {"intonare arpeggio di SI 7_diminuita", GuidedKind::DiminishedSeventh, kSI7},
};

// Has to equal kGuidedKinds in the header: FindGuidedEntry tests a key against that constant,
// GuidedEntries tests a kind against this one. A new kind needs both raised and twelve more rows.
constexpr std::size_t kKinds = 7;
// The distance between the first rows of two neighbouring kinds. It has to equal kTonics, so that
// a tonic from 0 to 11 stays inside its kind's block.
constexpr std::size_t kKeysPerKind = 12;
// 7 × 12 = 84 rows. A missing last row would slip past RowsFollowKinds, which sees only the rows
// present, and the last kind's slice would then reach beyond the array.
static_assert(std::size(kEntries) == kKinds * kKeysPerKind);

// GuidedEntries slices kEntries by the kind's number and a key is found by its
// tonic, so the rows stand in the kinds' order, twelve to a kind.
constexpr bool RowsFollowKinds() {
  for (std::size_t i = 0; i < std::size(kEntries); ++i) {
    // Integer division gives the kind expected at a position: row 11 gives 0, row 12 gives 1, row
    // 83 gives 6. A row in the wrong block or a reordered enum therefore stops the build.
    if (static_cast<std::size_t>(kEntries[i].kind) != i / kKeysPerKind) return false;
  }
  return true;
}
static_assert(RowsFollowKinds());

}  // namespace

// The result is a view into kEntries and stays valid for the whole run. MajorTriad, number 3,
// yields rows 36 to 47.
std::span<const GuidedEntry> GuidedEntries(GuidedKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // The cast to an unsigned type turns a negative kind into a huge number, so this single
  // comparison catches both ends. The answer is then an empty span, which a caller must not index.
  if (index >= kKinds) return {};
  return std::span<const GuidedEntry>(kEntries).subspan(index * kKeysPerKind, kKeysPerKind);
}

// The array converts to a span over its 84 rows. Position i holds kind i / 12 and tonic i % 12.
std::span<const GuidedEntry> AllGuidedEntries() { return kEntries; }

const GuidedEntry* FindGuidedEntry(GuidedKey key) {
  // Has to come before the lookup: indexing the empty span of an unknown kind, or going past the
  // twelfth row, would be undefined behaviour.
  if (!IsGuidedKey(key)) return nullptr;
  // The address is that of the row in kEntries, so it outlives the temporary span. MinorTriad with
  // tonic 9 takes the slice from row 48 and lands on row 57, the LA minor arpeggio.
  return &GuidedEntries(key.kind)[static_cast<std::size_t>(key.tonic)];
}

// 127 is the highest velocity MIDI allows and is also what the reference LA uses. Any other kind,
// even a value outside the enum, gets 120. PlayGuidedEntry applies the result to every step of the
// entry.
int VelocityOf(GuidedKind kind) { return kind == GuidedKind::MajorScale ? 127 : 120; }

}  // namespace virello
