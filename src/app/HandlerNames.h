#pragma once

// The menu items whose commands are guided playbacks, scales then arpeggios, in
// menu order. Each gets a handler named after it (DO1 -> DO1Click).
#define VIRELLO_GUIDED_ITEMS(X)                                                                      \
  X(DO1) X(DO2) X(RE1) X(REMIb1) X(MI1) X(FA1) X(FASOLb1) X(SOL1) X(SOLLAb1) X(LA1) X(LASIb1) X(SI1)  \
  X(DO3) X(DOREb1) X(RE2) X(REMIb2) X(MI2) X(FA2) X(FASOLb2) X(SOL2) X(SOLLAb2) X(LA2) X(LASIb2)      \
  X(SI2) X(DO4) X(DOREb2) X(RE3) X(REMIb3) X(MI3) X(FA3) X(FASOLb3) X(SOL3) X(SOLLAb3) X(LA3)        \
  X(LASIb3) X(SI3) X(DO5) X(DOREb3) X(RE4) X(REMIb4) X(MI4) X(FA4) X(FASOLb4) X(SOL4) X(SOLLAb4)     \
  X(LA4) X(LASIb4) X(SI4) X(DO6) X(DOREb4) X(RE5) X(REMIb5) X(MI5) X(FA5) X(FASOLb5) X(SOL5)          \
  X(SOLLAb5) X(LA5) X(LASIb5) X(SI5) X(DO7) X(DOREb5) X(RE6) X(REMIb6) X(MI6) X(FA6) X(FASOLb6)      \
  X(SOL6) X(SOLLAb6) X(LA6) X(LASIb6) X(SI6) X(DO8) X(DOREb6) X(RE7) X(REMIb7) X(MI7) X(FA7)         \
  X(FASOLb7) X(SOL7) X(SOLLAb7) X(LA7) X(LASIb7) X(SI7)

// The fourteen named instruments of "&Souni", in menu order.
#define VIRELLO_INSTRUMENT_ITEMS(X)                                                                   \
  X(Pianoforte1) X(Archi1) X(Organo1) X(ChiesaOrgano1) X(Coro1) X(Flauto1) X(Tromba1) X(Sax1)         \
  X(Chitarra1) X(Vibrafono1) X(Fisarmonica1) X(Violino1) X(SinthPad1) X(SynthLead1)

// The six entries of "&Esercizi: NOTE", in menu order.
#define VIRELLO_DRILL_ITEMS(X)                                                                        \
  X(DOMInotenaturali1) X(DODOnotenaturali1) X(DODOnotecromatiche1) X(DOMInotenaturali2)              \
  X(DODOnotenaturali2) X(DODOnotecromatiche2)

// The three key questions of "Riconosci: &TONALITA'".
#define VIRELLO_KEY_QUESTION_ITEMS(X) \
  X(riconosciTONALITAmaggiori1) X(riconosciTONALITAminori1) X(riconosciTONALITAtutte1)
