// SPDX-License-Identifier: GPL-3.0-or-later
#include "HelpText.h"

#include <QStringList>

namespace virello {

// Holds the help text as a list of lines, built on the first call and kept, and joins them with
// carriage returns. The other two functions both start from that string: one turns it into Latin-1
// bytes, the other swaps the separators for line feeds.
QString HelpText() {
  static const QStringList lines = {
      QStringLiteral("istruzioni:"),
      QString(),
      QStringLiteral("- AVVIA/FERMA per attivare/disattivare gli esercizi;"),
      QStringLiteral("- VELOCITA' per secondi di attesa fra una nota e l'altra;"),
      QStringLiteral("- ESCI per uscire dal programma;"),
      QStringLiteral("- TASTI \"c f v g b n j m k , l . -\" suonano le 12 note fondamentali;"),
      QString(),
      QString::fromUtf8("- menù: INTONAZIONE per intonare: LA, scale, arpeggi;"),
      QString::fromUtf8("- menù: ESERCIZI seleziona il tipo di esercizio;"),
      QStringLiteral("        a) riconosci la nota suonata;"),
      QStringLiteral("        b) intona la nota suonata;"),
      QString::fromUtf8("        c) riconosci tonalità (maggiori o minori);"),
      QString::fromUtf8("- menù: SUONI per timbro da utilizzare;"),
      QString::fromUtf8("- menù: MIDI per selezionare le periferiche MIDI;"),
      QString::fromUtf8("- menù: ? per aiuto e informazioni sull'autore;"),
      QString(),
      QString::fromUtf8("Non dimenticate di verificare che il MIXER della vostra scheda audio abbia le "
                        "appropriate sezioni accese; la qualità dei timbri dipende da quest'ultima."),
  };
  // An empty entry becomes a blank line, two separators in a row; none follows the last line.
  return lines.join(QLatin1Char('\r'));
}

// The accented letters used here exist in Latin-1, one byte each; a character outside it would be
// lost.
QByteArray HelpTextLatin1() { return HelpText().toLatin1(); }

QString HelpTextForDisplay() { return HelpText().replace(QLatin1Char('\r'), QLatin1Char('\n')); }

}  // namespace virello
