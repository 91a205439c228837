// SPDX-License-Identifier: GPL-3.0-or-later
// The help text, and the About window shown for real (modal, on the offscreen platform).
#include <QApplication>
#include <QFrame>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <functional>

#include "AboutBox.h"
#include "HelpText.h"
#include "MakerTexts.h"
#include "form_fixture.h"

namespace virello::testing {
namespace {

// ---------------------------------------------------------------------------
// Help text

TEST(HelpTextTest, IsSeventeenLinesOnSingleCarriageReturns) {
  const QString text = HelpText();
  EXPECT_FALSE(text.contains(QLatin1Char('\n')));
  // Carriage returns separate the lines and do not end them: a trailing one would make the split
  // below yield an empty eighteenth entry.
  EXPECT_FALSE(text.endsWith(QLatin1Char('\r')));
  const QStringList lines = text.split(QLatin1Char('\r'));
  const char* const expected[] = {
      "istruzioni:",
      "",
      "- AVVIA/FERMA per attivare/disattivare gli esercizi;",
      "- VELOCITA' per secondi di attesa fra una nota e l'altra;",
      "- ESCI per uscire dal programma;",
      "- TASTI \"c f v g b n j m k , l . -\" suonano le 12 note fondamentali;",
      "",
      "- menù: INTONAZIONE per intonare: LA, scale, arpeggi;",
      "- menù: ESERCIZI seleziona il tipo di esercizio;",
      "        a) riconosci la nota suonata;",
      "        b) intona la nota suonata;",
      "        c) riconosci tonalità (maggiori o minori);",
      "- menù: SUONI per timbro da utilizzare;",
      "- menù: MIDI per selezionare le periferiche MIDI;",
      "- menù: ? per aiuto e informazioni sull'autore;",
      "",
      "Non dimenticate di verificare che il MIXER della vostra scheda audio abbia le appropriate sezioni accese; "
      "la qualità dei timbri dipende da quest'ultima.",
  };
  // Fatal on purpose: the loops below index the list up to 16, which a shorter list would not
  // survive.
  ASSERT_EQ(lines.size(), 17);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(lines[i], QString::fromUtf8(expected[i])) << "line " << i + 1;
  // Numbers count from 1, so these are the sub-items a) to c) at indices 9 to 11. Their indent is
  // exactly eight blanks: the ninth character, index 8, must not be another.
  for (int i : {10, 11, 12}) {
    EXPECT_TRUE(lines[i - 1].startsWith(QString(8, QLatin1Char(' '))) && lines[i - 1][8] != QLatin1Char(' '))
        << "line " << i;
  }
}

TEST(HelpTextTest, Takes745BytesInLatin1) {
  const QByteArray bytes = HelpTextLatin1();
  EXPECT_EQ(bytes.size(), 745);
  // Every character has its own byte: nothing fell outside Latin-1.
  EXPECT_EQ(QString::fromLatin1(bytes), HelpText());
  // One separator fewer than the seventeen lines.
  EXPECT_EQ(bytes.count('\r'), 16);
  // One in each of the five menu lines; the two à below are in "tonalità" and "qualità". The
  // capital VELOCITA' is written with an apostrophe and adds to neither count.
  EXPECT_EQ(bytes.count('\xF9'), 5);  // ù
  EXPECT_EQ(bytes.count('\xE0'), 2);  // à
}

TEST(HelpTextTest, DisplayFormBreaksTheSameLinesOnLineFeeds) {
  const QString shown = HelpTextForDisplay();
  EXPECT_FALSE(shown.contains(QLatin1Char('\r')));
  // Comparing the two split lists checks blank lines too: dropping or doubling a break would shift
  // or lengthen one of them.
  EXPECT_EQ(shown.split(QLatin1Char('\n')), HelpText().split(QLatin1Char('\r')));
}

using HelpMenuTest = FormTest;

TEST_F(HelpMenuTest, AiutoShowsTheHelpInAMessageBox) {
  Click("Aiuto1");
  EXPECT_EQ(dialogs.messages, QStringList{HelpTextForDisplay()});
  EXPECT_TRUE(dialogs.modal.empty());
}

// ---------------------------------------------------------------------------
// About window: how the main window shows it

class AboutFromFormTest : public FormTest {
 protected:
  // The base set-up comes first because the main window it leaves in `form` is used here as the
  // parent and as the receiver of the About window.
  void SetUp() override {
    FormTest::SetUp();
    // Owned by the main window, as at start-up.
    about = new TAboutBox(dialogs, form.get());
    form->SetAboutBox(about);
  }
  TAboutBox* about = nullptr;
};

// The menu item is used on both sides of the button, so neither route may leave something behind
// that makes the other bring up a different window.
TEST_F(AboutFromFormTest, MenuItemAndButtonShowTheSameWindowModally) {
  Click("Author1");
  form->SpeedButton2->click();
  Click("Author1");
  ASSERT_EQ(dialogs.modal.size(), 3u);
  for (QDialog* shown : dialogs.modal) EXPECT_EQ(shown, about);
  EXPECT_TRUE(dialogs.messages.isEmpty());
}

// Without one handed to it, the main window makes its About window when first
// asked for (not at start-up, which it would slow) and keeps it.
TEST_F(FormTest, MakesItsOwnAboutWindowAtFirstUseAndKeepsIt) {
  EXPECT_TRUE(form->findChildren<TAboutBox*>().isEmpty());
  Click("Author1");
  form->SpeedButton2->click();
  ASSERT_EQ(dialogs.modal.size(), 2u);
  // The cast gives null when the recorded dialog is of another class, and the fatal check below
  // stops the test before the pointer is used.
  auto* about = qobject_cast<TAboutBox*>(dialogs.modal[0]);
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(dialogs.modal[1], about);
  EXPECT_EQ(about->parentWidget(), form.get());
}

// ---------------------------------------------------------------------------
// About window: the real thing

// Shows the window through the real modal seam and runs `during` once it is up;
// `during` is expected to close it. Returns false if it was still open after two
// seconds (it is then closed, so that a fault fails the test instead of hanging it).
bool ShowAndRun(TAboutBox& about, const std::function<void()>& during) {
  // ShowModal blocks until the window closes, so the steps must be scheduled before it, and the
  // lambdas can hold references to these locals while it runs. The guard is a local too: it dies
  // on return and cannot close a later showing. It can fire only while events are being processed,
  // so a `during` that blocks without processing them is not cut short.
  bool closed = true;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &about, [&] {
    closed = false;
    about.done(QDialog::Rejected);
  });
  // A zero timeout waits for the event loop, which here is the modal one started below. The two
  // seconds therefore count from the moment `during` begins, not from this call.
  QTimer::singleShot(0, &about, [&] {
    guard.start(2000);
    during();
  });
  QtDialogs().ShowModal(about);
  // `closed` turns false only through the guard; the visibility test also catches a modal call
  // that returned with the window still on screen.
  return closed && !about.isVisible();
}

class AboutBoxTest : public ::testing::Test {
 protected:
  // Declared before the window, which is constructed with it: members are destroyed in reverse
  // order, so the window goes first.
  ScriptedDialogs dialogs;
  TAboutBox about{dialogs};
};

TEST_F(AboutBoxTest, IsAFixedTitledWindowWithoutTitleBarButtons) {
  EXPECT_EQ(about.windowTitle(), "V I R E L L O");
  EXPECT_EQ(about.size(), QSize(413, 438));
  // Equal minimum and maximum sizes are what keep the user from resizing the window; the current
  // size alone would not.
  EXPECT_EQ(about.minimumSize(), QSize(413, 438));
  EXPECT_EQ(about.maximumSize(), QSize(413, 438));
  const Qt::WindowFlags flags = about.windowFlags();
  // This hint switches off the platform's default title bar decorations, so the title has to be
  // asked for explicitly and each button stays away unless its own flag is set.
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  for (Qt::WindowType button : {Qt::WindowCloseButtonHint, Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint}) {
    EXPECT_FALSE(flags.testFlag(button)) << std::hex << button;
  }
  EXPECT_TRUE(about.isHidden());
}

TEST_F(AboutBoxTest, ControlsStandAtTheirPlaces) {
  struct Case {
    const char* name;
    QPoint place;
    QSize size;  // empty where the text decides
  };
  const Case table[] = {
      {"ProgramIcon", {16, 16}, {73, 41}}, {"Label1", {97, 14}, {}},     {"Label5", {98, 31}, {}},
      {"Label2", {97, 47}, {}},            {"Memo1", {12, 72}, {219, 353}}, {"Shape1", {240, 10}, {1, 415}},
      {"Image2", {289, 10}, {86, 76}},     {"Label6", {264, 90}, {}},    {"Label4", {270, 105}, {}},
      {"Label7", {263, 120}, {}},          {"Image1", {289, 144}, {86, 76}}, {"Label8", {270, 223}, {}},
      {"Label3", {280, 236}, {}},          {"Label9", {259, 251}, {}},   {"Image3", {289, 272}, {86, 76}},
      {"Label10", {270, 351}, {}},         {"Label11", {280, 364}, {}},  {"Label12", {258, 379}, {}},
      {"OKButton", {294, 399}, {75, 22}},
  };
  for (const Case& c : table) {
    // Looked up by object name, so a renamed or unnamed control fails here even if its member
    // pointer is still good.
    const QWidget* widget = about.findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(widget, nullptr) << c.name;
    // Positions are relative to the parent: a control nested in some other container could show
    // the right numbers at the wrong place.
    EXPECT_EQ(widget->parentWidget(), &about) << c.name;
    EXPECT_EQ(widget->pos(), c.place) << c.name;
    // The {} entries are default QSize values, which count as empty; a label sized by its text
    // depends on the fonts installed and is only checked to fit. For a sized one, Memo1 spans 12 +
    // 219 = 231 across and 72 + 353 = 425 down, inside 413 by 438.
    if (!c.size.isEmpty()) {
      EXPECT_EQ(widget->size(), c.size) << c.name;
    }
    // Nothing reaches past the window's edge.
    EXPECT_TRUE(about.rect().contains(widget->geometry())) << c.name;
  }
}

TEST_F(AboutBoxTest, ShowsTheVersionPicturesAndCaptionStyles) {
  EXPECT_EQ(about.Label1->text(), "VIRELLO ver. 2.03");
  EXPECT_TRUE(about.Label1->font().bold());
  // A font sized in points reports -1 here, so this also requires the size to be set in pixels,
  // independent of the screen's resolution.
  EXPECT_EQ(about.Label1->font().pixelSize(), 13);
  EXPECT_EQ(about.Label5->font().pixelSize(), 11);
  EXPECT_TRUE(about.Label5->text().startsWith("by "));

  for (QLabel* picture : {about.ProgramIcon, about.Image1, about.Image2, about.Image3}) {
    ASSERT_FALSE(picture->pixmap().isNull()) << picture->objectName().toStdString();
    EXPECT_TRUE(picture->hasScaledContents()) << picture->objectName().toStdString();
  }
  // The label is only 73 by 41: the pixmap keeps its own size and is scaled when painted, which is
  // why scaled contents are required above.
  EXPECT_EQ(about.ProgramIcon->pixmap().size(), QSize(160, 80));

  // Under each cover: performer bold, album italic, release plain.
  const QLabel* captions[3][3] = {{about.Label6, about.Label4, about.Label7},
                                  {about.Label8, about.Label3, about.Label9},
                                  {about.Label10, about.Label11, about.Label12}};
  // Each row is one cover, and the index within it fixes the expected style, so the order of the
  // labels in the table matters.
  for (const auto& lines : captions) {
    EXPECT_TRUE(lines[0]->font().bold() && !lines[0]->font().italic()) << lines[0]->objectName().toStdString();
    EXPECT_TRUE(!lines[1]->font().bold() && lines[1]->font().italic()) << lines[1]->objectName().toStdString();
    EXPECT_TRUE(!lines[2]->font().bold() && !lines[2]->font().italic()) << lines[2]->objectName().toStdString();
    for (const QLabel* line : lines) EXPECT_FALSE(line->text().isEmpty()) << line->objectName().toStdString();
  }

  EXPECT_EQ(about.OKButton->text(), "OK");
  EXPECT_TRUE(about.OKButton->isDefault());
}

TEST_F(AboutBoxTest, MemoHoldsTheThirtyFourLines) {
  const QPlainTextEdit& memo = *about.Memo1;
  EXPECT_TRUE(memo.isReadOnly());
  EXPECT_EQ(memo.palette().color(QPalette::Base), QColor(192, 192, 192));
  EXPECT_EQ(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  QStringList lines;
  for (QTextBlock block = memo.document()->begin(); block.isValid(); block = block.next()) lines << block.text();
  ASSERT_EQ(lines.size(), 34);
  const std::pair<int, const char*> fixed[] = {
      {9, "-----"},
      {10, "Programma per sviluppare"},
      {11, "l'orecchio musicale; fornito come "},
      {14, "(adattabile al pianoforte)"},
      {19, "----- "},
      {20, "PROGETTI:"},
      {25, "----- "},
      {31, "-----"},
      {32, "Sistema minimo:"},
      {33, "- Pentium 150Mhz - 32Kb memory "},
      {34, "- Scheda Suoni con MIDI expander"},
  };
  for (const auto& [number, text] : fixed) EXPECT_EQ(lines[number - 1], QString::fromLatin1(text)) << "line " << number;
  // The maker's lines are there, one per line, none of them a stray divider;
  // the contact block's person, street, town and telephones (2 to 6) are
  // empty: the project has none, and none is made up.
  for (int number = 1; number <= 34; ++number) {
    EXPECT_EQ(lines[number - 1].trimmed().isEmpty(), number >= 2 && number <= 6) << "line " << number;
  }
  // Each line fits the box's width: none wraps on screen.
  const QFontMetrics metrics(memo.font());
  // The box, less its frame, its scroll bar and the text's margins.
  const qreal room = memo.width() - 2 * memo.frameWidth() - memo.verticalScrollBar()->sizeHint().width() -
                     2 * memo.document()->documentMargin();
  for (int number = 1; number <= 34; ++number) {
    EXPECT_LE(metrics.horizontalAdvance(lines[number - 1]), room) << "line " << number;
  }
}

// The licence is told as it is: free software under the GNU GPL, version 3
// or later, with no warranty (not "freeware" that "may not be modified or
// sold"), and the disclaimer of liability stays.
TEST_F(AboutBoxTest, TheLicenceLinesTellTheGplAndTheDisclaimer) {
  const QStringList lines = about.Memo1->toPlainText().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 34);
  // Read as one sentence, without its commas.
  const QString licence = lines.mid(25, 5).join(QLatin1Char(' ')).simplified().remove(QLatin1Char(','));
  for (const char* said : {"Software libero", "GNU GPL versione 3 o successiva", "senza alcuna garanzia",
                           "non è responsabile di danni"}) {
    EXPECT_TRUE(licence.contains(QString::fromUtf8(said))) << said << " in: " << licence.toStdString();
  }
  for (const char* unsaid : {"freeware", "modificato", "venduto"}) {
    EXPECT_FALSE(licence.contains(QString::fromUtf8(unsaid))) << unsaid;
  }
}

// The contact block gives the project's own details, those its Debian package
// declares: its contact's address and where its source lives.
TEST_F(AboutBoxTest, TheContactBlockIsThePackagesOwn) {
  std::ifstream copyright(VIRELLO_COPYRIGHT_FILE);
  ASSERT_TRUE(copyright) << VIRELLO_COPYRIGHT_FILE;
  std::string contact, source;
  for (std::string line; std::getline(copyright, line);) {
    if (line.rfind("Upstream-Contact:", 0) == 0) contact = line;
    if (line.rfind("Source:", 0) == 0) source = line.substr(line.find(':') + 1);
  }
  const std::string email = contact.substr(contact.find('<') + 1, contact.find('>') - contact.find('<') - 1);
  ASSERT_FALSE(email.empty()) << contact;
  const QStringList lines = about.Memo1->toPlainText().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 34);
  EXPECT_TRUE(lines[0].contains("VIRELLO")) << lines[0].toStdString();
  EXPECT_EQ(lines[6], QString::fromStdString("e-mail: " + email));
  EXPECT_EQ(lines[7], QString::fromStdString(source).trimmed());
}

TEST_F(AboutBoxTest, MakerAddressesStayUnderTheExampleDomain) {
  QString everything = about.Memo1->toPlainText();
  // The line feed keeps an address at the end of one text from running into the start of the next
  // and being read as a single host.
  for (const QLabel* label : about.findChildren<QLabel*>()) everything += QLatin1Char('\n') + label->text();
  // The group takes letters, digits, dots and hyphens and ends at the first other character, such
  // as a slash. A full stop written directly after an address would be captured with it and fail
  // the check below.
  const QRegularExpression address(QStringLiteral(R"((?:https?://|www\.|@)([A-Za-z0-9.-]+))"));
  int found = 0;
  for (auto it = address.globalMatch(everything); it.hasNext(); ++found) {
    const QString host = it.next().captured(1);
    // The leading dot in the suffix matters: without it, a different domain whose name merely ends
    // in the same letters would pass.
    EXPECT_TRUE(host == "example.org" || host.endsWith(".example.org")) << host.toStdString();
  }
  // Without a match the loop body never runs and would prove nothing.
  EXPECT_GT(found, 0);
  for (const QUrl& page : {maker::PageA(), maker::PageB()}) {
    EXPECT_TRUE(page.isValid());
    EXPECT_EQ(page.host(), "example.org");
  }
  EXPECT_NE(maker::PageA(), maker::PageB());
}

// Each way to close it, from the button and from the text box (where a reader may
// have clicked): the window is modal while up, centred, and closes.
TEST_F(AboutBoxTest, EnterEscapeAndOkCloseTheModalWindow) {
  struct Case {
    const char* how;
    std::function<void(TAboutBox&)> close;
  };
  const Case table[] = {
      {"Enter on OK", [](TAboutBox& a) { QTest::keyClick(a.OKButton, Qt::Key_Return); }},
      {"keypad Enter on OK", [](TAboutBox& a) { QTest::keyClick(a.OKButton, Qt::Key_Enter); }},
      {"Enter in the memo", [](TAboutBox& a) { QTest::keyClick(a.Memo1, Qt::Key_Return); }},
      {"Escape on OK", [](TAboutBox& a) { QTest::keyClick(a.OKButton, Qt::Key_Escape); }},
      {"Escape in the memo", [](TAboutBox& a) { QTest::keyClick(a.Memo1, Qt::Key_Escape); }},
      {"click on OK", [](TAboutBox& a) { QTest::mouseClick(a.OKButton, Qt::LeftButton); }},
  };
  // All six ways act on the same window object, so each row after the first also shows that the
  // window can be opened again after the previous way of closing it.
  for (const Case& c : table) {
    SCOPED_TRACE(c.how);
    bool upAndModal = false;
    QRect frame, screenArea;
    EXPECT_TRUE(ShowAndRun(about, [&] {
      // These values hold only while the window is up, so they are recorded before it is closed
      // and checked after the modal call has returned.
      upAndModal = about.isVisible() && about.isModal() && QApplication::activeModalWidget() == &about;
      frame = about.frameGeometry();
      screenArea = about.screen()->availableGeometry();
      c.close(about);
    }));
    EXPECT_TRUE(upAndModal);
    // QRect computes centres in whole pixels, so odd and even sizes can differ by one in each
    // direction: 1 + 1 = 2.
    EXPECT_LE((frame.center() - screenArea.center()).manhattanLength(), 2)
        << "frame centre " << frame.center().x() << "," << frame.center().y();
  }
  EXPECT_TRUE(dialogs.urls.empty());
}

TEST_F(AboutBoxTest, ASecondShowingFindsTheWindowAsItWasLeft) {
  QScrollBar* scroll = about.Memo1->verticalScrollBar();
  // The same objects (their order among siblings may change as they are raised).
  const auto objects = [this] {
    // Sorting by address makes the comparison independent of sibling order; a control made or
    // deleted between the two snapshots would still change the list.
    QList<QObject*> all = about.findChildren<QObject*>();
    std::sort(all.begin(), all.end());
    return all;
  };
  const QList<QObject*> before = objects();
  int leftAt = -1;
  ASSERT_TRUE(ShowAndRun(about, [&] {
    // The scroll range follows from the laid-out text, so the maximum is read inside the showing
    // and not before it.
    scroll->setValue(scroll->maximum());
    leftAt = scroll->value();
    about.OKButton->click();
  }));
  // With nothing to scroll the position would be 0 both times, and the comparison further down
  // would pass without showing anything.
  ASSERT_GT(leftAt, 0) << "the memo should need scrolling";

  int foundAt = -1;
  ASSERT_TRUE(ShowAndRun(about, [&] {
    foundAt = scroll->value();
    about.OKButton->click();
  }));
  EXPECT_EQ(foundAt, leftAt);
  EXPECT_EQ(objects(), before);
  // Still 34: a window that filled its memo at each showing would have more by now.
  EXPECT_EQ(about.Memo1->document()->blockCount(), 34);
}

TEST_F(AboutBoxTest, CoversOpenTheirPagesAndTheWindowStaysOpen) {
  bool openAfterEach = true;
  ASSERT_TRUE(ShowAndRun(about, [&] {
    // The clicking order fixes the expected list at the end: Image1 and Image3 lead to the first
    // page, and Image2, clicked last, to the second.
    for (QLabel* cover : {about.Image1, about.Image3, about.Image2}) {
      QTest::mouseClick(cover, Qt::LeftButton);
      openAfterEach = openAfterEach && about.isVisible();
    }
    // A right click and a click on a caption open nothing.
    QTest::mouseClick(about.Image1, Qt::RightButton);
    QTest::mouseClick(about.Label8, Qt::LeftButton);
    // Lets anything the clicks queued take effect before the window is checked for the last time.
    QApplication::processEvents();
    openAfterEach = openAfterEach && about.isVisible();
    about.OKButton->click();
  }));
  EXPECT_TRUE(openAfterEach);
  // The whole list is compared, so three entries also show that the right click and the caption
  // click added none. The window hands its pages to the scripted dialogs, where they are only
  // recorded.
  EXPECT_EQ(dialogs.urls, (std::vector<QUrl>{maker::PageA(), maker::PageA(), maker::PageB()}));
}

TEST_F(AboutFromFormTest, OpensCentredOnTheScreenWhereverTheMainWindowIs) {
  form->show();  // the main window centres itself when first shown: move it away afterwards
  form->move(0, 0);
  // Lets the move be handled before the About window opens; a main window still at the centre
  // could not tell centring on the screen from centring on the parent.
  QApplication::processEvents();
  QPoint centre, screenCentre;
  ASSERT_TRUE(ShowAndRun(*about, [&] {
    centre = about->frameGeometry().center();
    screenCentre = about->screen()->availableGeometry().center();
    about->OKButton->click();
  }));
  EXPECT_LE((centre - screenCentre).manhattanLength(), 2) << centre.x() << "," << centre.y();
}

TEST_F(AboutFromFormTest, EscapeInTheAboutWindowClosesOnlyIt) {
  // Empties the recording, so whatever is found below was sent during the showings.
  ClearMidi();
  ASSERT_TRUE(ShowAndRun(*about, [&] { QTest::keyClick(about->OKButton, Qt::Key_Escape); }));
  EXPECT_EQ(terminations, 0);
  EXPECT_TRUE(Sent().empty());
  // Nor do the keyboard's keys play while it is up.
  ASSERT_TRUE(ShowAndRun(*about, [&] {
    // C is one of the note keys of the main window. It does not close the About window, hence the
    // click that follows; without it the guard would end the showing and fail the test.
    QTest::keyClick(about->OKButton, Qt::Key_C);
    about->OKButton->click();
  }));
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace virello::testing
