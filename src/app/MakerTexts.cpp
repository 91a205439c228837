// SPDX-License-Identifier: GPL-3.0-or-later
#include "MakerTexts.h"

// The contact block and the licence are the project's own: its name, its
// licence, its contact and where its source lives, as its Debian package
// declares them (packaging/copyright); a line the project has nothing for
// stays empty rather than made up. The rest are neutral stand-ins: no real
// person, firm, book or record is named, and every address lies under
// example.org. The text box is about 35 characters wide; longer lines would
// wrap on screen.

namespace virello::maker {
namespace {

// The literals hold accented letters such as "è" and "à", which take two bytes each in UTF-8 and
// would come out as two characters if read as Latin-1.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

QString CreditLine() { return U("by Nome Cognome (Italia)"); }

QString YearsLine() { return U("1999 - 2003"); }

QStringList ContactLines() {
  return {
      U("Sviluppatori di VIRELLO"),
      QString(),  // no person, street, town or telephone of its own
      QString(),
      QString(),
      QString(),
      QString(),
      U("e-mail: dev@example.org"),
      U("https://example.org/virello"),
  };
}

QStringList BookLines() {
  return {
      U("complemento al libro"),
      U("\"Libro d'Esempio\""),
  };
}

QString BookAuthor() { return U("di Nome Cognome"); }

// The second line, with 33 characters, is close to the width of the box; a longer address needs an
// entry of its own.
QStringList PublisherLines() {
  return {
      U("Editore d'Esempio - cat. ED 0000"),
      U("Via dell'Editore, 2 - 00000 Città"),
      U("https://example.org/editore"),
  };
}

QStringList ProjectLines() {
  return {
      U("Gruppo d'Esempio"),
      U("https://example.org/gruppo"),
      U("Progetto d'Esempio"),
      U("https://example.org/progetto"),
  };
}

// The program is GPL-3.0-or-later, which lets anyone change and sell it.
QStringList LicenceLines() {
  return {
      U("Software libero, sotto la GNU GPL"),
      U("versione 3 o successiva; senza"),
      U("alcuna garanzia. L'autore non è"),
      U("responsabile di danni derivanti"),
      U("da un suo uso improprio."),
  };
}

// The fields are filled by position: performer, album, release. Swapped strings would still
// compile but appear in the wrong style.
CoverCaption TopCover() { return {U("Gruppo d'Esempio"), U("Album d'Esempio B"), U("2002 - Esempio EX 002")}; }

CoverCaption MiddleCover() {
  return {U("Progetto d'Esempio"), U("Album d'Esempio A"), U("2001 - Esempio EX 001")};
}

CoverCaption BottomCover() {
  return {U("Progetto d'Esempio"), U("Album d'Esempio C"), U("2003 - Esempio EX 003")};
}

// The letter follows the album, not the place on screen: A is the album of MiddleCover(), B that
// of TopCover().
QUrl PageA() { return QUrl(U("https://example.org/progetto/album-a")); }

QUrl PageB() { return QUrl(U("https://example.org/gruppo/album-b")); }

}  // namespace virello::maker
