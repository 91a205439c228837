// SPDX-License-Identifier: GPL-3.0-or-later
#include "AboutBox.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>

#include "Dialogs.h"
#include "MakerTexts.h"
#include "WindowLook.h"

namespace virello {
namespace {

// The client area in pixels. BuildControls places its controls by fixed numbers within it: the
// memo ends at 72 + 353 = 425 and so does the dividing line at 10 + 415, which leaves 13 pixels
// below them.
constexpr int kClientWidth = 413;
constexpr int kClientHeight = 438;

// The memo's 34 lines: the program's own texts around the maker's passages.
QStringList MemoLines() {
  QStringList lines;
  lines << maker::ContactLines()  // 1-8
        << QStringLiteral("-----") << QStringLiteral("Programma per sviluppare")
        << QStringLiteral("l'orecchio musicale; fornito come ")
        << maker::BookLines()  // 12-13
        << QStringLiteral("(adattabile al pianoforte)") << maker::BookAuthor()
        << maker::PublisherLines()  // 16-18
        << QStringLiteral("----- ") << QStringLiteral("PROGETTI:")
        << maker::ProjectLines()  // 21-24
        << QStringLiteral("----- ")
        << maker::LicenceLines()  // 26-30
        << QStringLiteral("-----") << QStringLiteral("Sistema minimo:")
        << QStringLiteral("- Pentium 150Mhz - 32Kb memory ") << QStringLiteral("- Scheda Suoni con MIDI expander");
  return lines;
}

QLabel* MakeStyledLabel(QWidget* parent, const char* name, const QString& text, QRect geometry, bool bold = false,
                        bool italic = false) {
  QLabel* label = MakeLabel(parent, name, text, geometry);
  // Starts from the label's own font, so family and size stay as they were.
  QFont font = label->font();
  font.setBold(bold);
  font.setItalic(italic);
  label->setFont(font);
  // Comes after setFont so that it works with the final font. The cover captions depend on it, as
  // they pass a geometry with no size.
  GrowToText(label);
  return label;
}

QLabel* MakePicture(QWidget* parent, const char* name, const QString& resource, QRect geometry) {
  auto* picture = new QLabel(parent);
  picture->setObjectName(QString::fromLatin1(name));
  picture->setPixmap(QPixmap(resource));
  // The pixmap is stretched to fill the geometry, without regard to its proportions.
  picture->setScaledContents(true);
  picture->setGeometry(geometry);
  return picture;
}

}  // namespace

// Only a reference to dialogs is kept, so it must outlive the window. The flags ask for a title
// bar without a close button.
TAboutBox::TAboutBox(Dialogs& dialogs, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), dialogs_(dialogs) {
  // A window built before the main one (as in the tests) must still find its pictures.
  InitResources();
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("V I R E L L O"));
  // Font and palette are set before BuildControls, so the controls inherit them as they are made.
  setFont(WindowFont());
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, Qt::black);
  setPalette(palette);
  BuildControls();
  setFixedSize(kClientWidth, kClientHeight);
}

void TAboutBox::BuildControls() {
  // Left column: the program, its maker and the text box.
  ProgramIcon = MakePicture(this, "ProgramIcon", QStringLiteral(":/logo.png"), {16, 16, 73, 41});
  Label1 = MakeStyledLabel(this, "Label1", QStringLiteral("VIRELLO ver. 2.03"), {97, 14, 135, 16}, /*bold=*/true);
  {
    // The title alone gets a size of its own. MakeStyledLabel has already fitted the label to the
    // earlier font, hence the second GrowToText.
    QFont font = Label1->font();
    font.setPixelSize(13);
    Label1->setFont(font);
    GrowToText(Label1);
  }
  Label5 = MakeStyledLabel(this, "Label5", maker::CreditLine(), {98, 31, 115, 13});
  Label2 = MakeStyledLabel(this, "Label2", maker::YearsLine(), {97, 47, 98, 13});

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setGeometry(12, 72, 219, 353);
  Memo1->setReadOnly(true);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  {
    QPalette palette = Memo1->palette();
    // Both colours are set together, so the text stays legible on the grey whatever the desktop's
    // theme.
    palette.setColor(QPalette::Base, QColor(192, 192, 192));
    palette.setColor(QPalette::Text, Qt::black);
    Memo1->setPalette(palette);
  }
  Memo1->setPlainText(MemoLines().join(QLatin1Char('\n')));

  Shape1 = new QFrame(this);
  Shape1->setObjectName(QStringLiteral("Shape1"));
  Shape1->setFrameShape(QFrame::VLine);
  Shape1->setFrameShadow(QFrame::Plain);
  Shape1->setLineWidth(1);
  Shape1->setGeometry(240, 10, 1, 415);

  // Right column: three covers, each with its caption lines beneath.
  struct Cover {
    // Addresses of the window's public fields, so that the loop below can fill them. Entry i of
    // lines, lineNames and linePlaces describes the same caption line.
    QLabel** picture;
    const char* name;
    const char* resource;
    QPoint place;
    maker::CoverCaption caption;
    QLabel** lines[3];
    const char* lineNames[3];
    QPoint linePlaces[3];
  };
  // In order from top to bottom, which is not the order of the names: Image2 comes first.
  const Cover covers[] = {
      {&Image2, "Image2", ":/cover_b.png", {289, 10}, maker::TopCover(), {&Label6, &Label4, &Label7},
       {"Label6", "Label4", "Label7"}, {{264, 90}, {270, 105}, {263, 120}}},
      {&Image1, "Image1", ":/cover_a.png", {289, 144}, maker::MiddleCover(), {&Label8, &Label3, &Label9},
       {"Label8", "Label3", "Label9"}, {{270, 223}, {280, 236}, {259, 251}}},
      {&Image3, "Image3", ":/cover_c.png", {289, 272}, maker::BottomCover(), {&Label10, &Label11, &Label12},
       {"Label10", "Label11", "Label12"}, {{270, 351}, {280, 364}, {258, 379}}},
  };
  for (const Cover& cover : covers) {
    // All covers share one size. The top one ends at 10 + 76 = 86, just above its first caption
    // line at 90.
    QLabel* picture = MakePicture(this, cover.name, QString::fromLatin1(cover.resource), {cover.place, QSize(86, 76)});
    picture->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so eventFilter watches the cover's mouse events instead.
    picture->installEventFilter(this);
    *cover.picture = picture;

    const QString texts[3] = {cover.caption.performer, cover.caption.album, cover.caption.release};
    for (int i = 0; i < 3; ++i) {
      // Bold performer, italic album, plain release line.
      *cover.lines[i] = MakeStyledLabel(this, cover.lineNames[i], texts[i], {cover.linePlaces[i], QSize()}, i == 0, i == 1);
    }
  }

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setGeometry(294, 399, 75, 22);
  // Default button: Enter presses it. Escape reaches QDialog::reject, which closes
  // the window just as well; nobody looks at the result.
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  // Without this the memo, made earlier and so ahead in the tab order, could take the focus when
  // the window opens.
  OKButton->setFocus();
}

void TAboutBox::Image1Click(QObject*) { dialogs_.OpenUrl(maker::PageA()); }

void TAboutBox::Image2Click(QObject*) { dialogs_.OpenUrl(maker::PageB()); }

bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
  // A cover is clicked when the left button is let go over it.
  if (event->type() == QEvent::MouseButtonRelease && (watched == Image1 || watched == Image2 || watched == Image3)) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const auto* picture = static_cast<QWidget*>(watched);
    // The widget that was pressed gets the release even if the pointer has left it, so the
    // position is checked too. On a cover 86 pixels wide, letting go at x = 90 opens nothing, and
    // dragging off cancels the click.
    if (mouse->button() == Qt::LeftButton && picture->rect().contains(mouse->position().toPoint())) {
      if (watched == Image2) {
        Image2Click(watched);
      } else {
        // Image3 comes here as well and shares its page with Image1.
        Image1Click(watched);
      }
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Runs at each showing, so the window is placed anew even if the user had moved it.
void TAboutBox::showEvent(QShowEvent* event) {
  // The showing is not mapped yet, so moving here places it before it appears.
  CentreOnScreen(this);
  QDialog::showEvent(event);
}

}  // namespace virello
