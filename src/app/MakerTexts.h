// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// The maker's own details, as the About window shows them. They are kept here,
// together, so that whoever distributes the program can put in their own.
namespace virello::maker {

// The three caption lines under a record cover.
struct CoverCaption {
  QString performer;  // bold: the maker's project or band
  QString album;      // italic
  QString release;    // plain: year, record label, catalogue number
};

QString CreditLine();  // "by", the maker's name and country
QString YearsLine();   // the years in which the program was made

// The maker's passages of the About window's text box, each in its order.
QStringList ContactLines();    // organisation, person, street, town, telephone, mobile, e-mail, web: empty where none
QStringList BookLines();       // the end of "fornito come ...": the book's title
QString BookAuthor();
QStringList PublisherLines();  // publisher with catalogue number, postal address, web address
QStringList ProjectLines();    // two projects: a name line, then its web address
QStringList LicenceLines();    // the licence (free software, GNU GPL 3 or later, no warranty) and disclaimer

CoverCaption TopCover();
CoverCaption MiddleCover();
CoverCaption BottomCover();

QUrl PageA();  // the album of the middle cover
QUrl PageB();  // the album of the top cover

}  // namespace virello::maker
