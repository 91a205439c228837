#include "Unit1.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QSlider>

#include "AboutBox.h"
#include "Dialogs.h"
#include "HelpText.h"
#include "Intonometro.h"
#include "catalogue.h"
#include "instruments.h"
#include "time_seam.h"
#include "WindowLook.h"

namespace virello {
namespace {

// The client area under the menu bar. The layout's places are pixels at 96 dpi;
// Qt scales them on high-dpi screens.
constexpr int kClientWidth = 438;
constexpr int kClientHeight = 268;

const QColor kMaroon(128, 0, 0);

QLabel* MakeAutoSizeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  QLabel* label = MakeLabel(parent, name, text, geometry);
  GrowToText(label);
  return label;
}

void MakeMaroon(QLabel* label) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, kMaroon);
  label->setPalette(palette);
}

QLabel* MakePanel(QWidget* parent, const char* name, const QString& text, QRect geometry, QFrame::Shadow shadow) {
  QLabel* panel = MakeLabel(parent, name, text, geometry, Qt::AlignCenter);
  panel->setFrameStyle(QFrame::Panel | shadow);
  panel->setLineWidth(1);
  // Opaque, so that the display hides what lies beneath it.
  panel->setAutoFillBackground(true);
  return panel;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(geometry);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

QString Caption(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

TForm1::TForm1(MidiDeviceProvider& devices, Dialogs& dialogs, std::function<void()> terminate, QWidget* parent)
    : QMainWindow(parent),
      MidiOutHandle(devices),
      dialogs_(dialogs),
      terminate_(terminate ? std::move(terminate) : [] { QCoreApplication::exit(0); }),
      drills_(*this, MidiOutHandle, Drill, Random, HTimer1, HTimer2),
      piano_(MidiOutHandle, [this](const QString& text) { SetNoteCaption(text); }) {
  InitResources();
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("V I R E L L O"));
  // A thin title bar with a close button only; the window stays resizable.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFont(WindowFont());
  BuildControls();
  BuildMenus();
  resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());

  HTimer1.SetInterval(kStartInterval);
  HTimer1.SetResolution(kTimerResolution);
  HTimer1.SetOnTimer([this](THiResTimer* sender) { HTimer1Timer(sender); });
  HTimer2.SetInterval(kStartInterval);
  HTimer2.SetResolution(kTimerResolution);
  HTimer2.SetOnTimer([this](THiResTimer* sender) { HTimer2Timer(sender); });

  // Key preview: the keys reach FormKeyDown/FormKeyUp whichever control has the focus.
  qApp->installEventFilter(this);
  FormCreate();
}

TForm1::~TForm1() {
  qApp->removeEventFilter(this);
  // The workers post display changes to this window: they end before it goes.
  HTimer1.SetEnabled(false);
  HTimer2.SetEnabled(false);
  // It follows the drills and the port, which go before the child windows do.
  delete intonometro_;
}

void TForm1::BuildControls() {
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("ClientArea"));
  setCentralWidget(client);

  SpeedButton4 = MakeButton(client, "SpeedButton4", QStringLiteral("Avvia esercizio"), {328, 14, 90, 26});
  SpeedButton5 = MakeButton(client, "SpeedButton5", QStringLiteral("Ferma esercizio"), {328, 47, 90, 26});
  SpeedButton5->setEnabled(false);
  SpeedButton2 = MakeButton(client, "SpeedButton2", QStringLiteral("?"), {328, 79, 90, 26});
  SpeedButton1 = MakeButton(client, "SpeedButton1", QStringLiteral("Esci"), {328, 111, 90, 26});
  connect(SpeedButton4, &QPushButton::clicked, this, &TForm1::SpeedButton4Click);
  connect(SpeedButton5, &QPushButton::clicked, this, &TForm1::SpeedButton5Click);
  connect(SpeedButton2, &QPushButton::clicked, this, &TForm1::SpeedButton2Click);
  connect(SpeedButton1, &QPushButton::clicked, this, &TForm1::SpeedButton1Click);

  GroupBox1 = new QGroupBox(client);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(14, 9, 291, 232);

  Label9 = MakeLabel(GroupBox1, "Label9", QStringLiteral("visualizza note"), {99, 15, 81, 17}, Qt::AlignHCenter | Qt::AlignTop);
  MakeMaroon(Label9);
  Panel1 = MakePanel(GroupBox1, "Panel1", QStringLiteral("?"), {63, 29, 156, 52}, QFrame::Raised);
  // Created after Panel1, so it lies on top of it.
  ProLabel1 = MakePanel(GroupBox1, "ProLabel1", QStringLiteral("?"), {67, 33, 147, 44}, QFrame::Sunken);
  ProLabel1->setFont(DisplayFont());
  Label8 = MakeAutoSizeLabel(GroupBox1, "Label8", QStringLiteral("esercizio"), {118, 92, 41, 13});
  MakeMaroon(Label8);
  Panel2 = MakePanel(GroupBox1, "Panel2", QStringLiteral("riconosci: DO->DO^ (note naturali)"), {12, 107, 261, 33},
                     QFrame::Raised);
  Label2 = MakeLabel(GroupBox1, "Label2", QString::fromUtf8("velocità (secondi)"), {94, 157, 93, 17},
                     Qt::AlignHCenter | Qt::AlignTop);
  MakeMaroon(Label2);

  TrackBar1 = new QSlider(Qt::Horizontal, GroupBox1);
  TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
  TrackBar1->setGeometry(8, 171, 265, 32);
  TrackBar1->setRange(1, 5);
  TrackBar1->setPageStep(1);
  TrackBar1->setTickInterval(1);
  TrackBar1->setTickPosition(QSlider::TicksBelow);
  TrackBar1->setValue(3);
  TrackBar1->setToolTip(QStringLiteral("secondi"));
  TrackBar1->setFocusPolicy(Qt::NoFocus);
  connect(TrackBar1, &QSlider::valueChanged, this, &TForm1::TrackBar1Change);

  QLabel** scale[] = {&Label3, &Label4, &Label5, &Label6, &Label7};
  const int lefts[] = {16, 77, 138, 199, 259};
  for (int i = 0; i < 5; ++i) {
    const QByteArray name = "Label" + QByteArray::number(3 + i);
    *scale[i] = MakeAutoSizeLabel(GroupBox1, name.constData(), QString::number(i + 1), {lefts[i], 205, 6, 13});
  }

  GroupBox2 = new QGroupBox(client);
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  GroupBox2->setGeometry(328, 184, 90, 57);
  Image1 = MakeLabel(GroupBox2, "Image1", QString(), {1, 7, 86, 48});
  Image1->setPixmap(QPixmap(QStringLiteral(":/logo.png")));
  Image1->setScaledContents(true);
}

QAction* TForm1::AddItem(QMenu* menu, const char* name, const QString& caption, Handler handler) {
  QAction* action = menu->addAction(caption);
  action->setObjectName(QString::fromLatin1(name));
  connect(action, &QAction::triggered, this, [this, action, handler] { (this->*handler)(action); });
  return action;
}

template <typename Row, std::size_t N>
void TForm1::AddItems(QMenu* menu, const std::array<Row, N>& rows, const Handler (&handlers)[N]) {
  for (std::size_t i = 0; i < N; ++i) AddItem(menu, rows[i].item, Caption(rows[i].caption), handlers[i]);
}

#define VIRELLO_MEMBER(N) &TForm1::N##Click,

void TForm1::BuildMenus() {
  MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  // Submenus of a menu bar get no handler; their object names are those of the layout.
  auto addMenu = [](QMenuBar* bar, const char* name, const QString& title) {
    QMenu* menu = bar->addMenu(title);
    menu->setObjectName(QString::fromLatin1(name));
    menu->menuAction()->setObjectName(QString::fromLatin1(name));
    return menu;
  };

  QMenu* file = addMenu(MainMenu1, "File1", QStringLiteral("&File"));
  AddItem(file, "Esci1", QStringLiteral("&Esci"), &TForm1::Esci1Click);

  BuildIntonazioneMenu(addMenu(MainMenu1, "Intonazione1", QStringLiteral("&Intonazione")));

  static constexpr Handler kKeyHandlers[] = {VIRELLO_KEY_QUESTION_ITEMS(VIRELLO_MEMBER)};
  AddItems(addMenu(MainMenu1, "RiconosciTONALITA1", QStringLiteral("Riconosci: &TONALITA'")), kKeyQuestions,
           kKeyHandlers);

  static constexpr Handler kDrillHandlers[] = {VIRELLO_DRILL_ITEMS(VIRELLO_MEMBER)};
  QMenu* drills = addMenu(MainMenu1, "Esercizi1", QStringLiteral("&Esercizi: NOTE"));
  AddItems(drills, kDrillEntries, kDrillHandlers);
  // The separator between the recognise and the sing drills.
  QAction* separator = drills->insertSeparator(drills->actions().at(3));
  separator->setObjectName(QStringLiteral("N4"));

  static constexpr Handler kInstrumentHandlers[] = {VIRELLO_INSTRUMENT_ITEMS(VIRELLO_MEMBER)};
  Suoni1 = addMenu(MainMenu1, "Suoni1", QStringLiteral("&Souni"));
  AddItems(Suoni1, kInstruments, kInstrumentHandlers);
  AddItem(Suoni1, kNumberEntryItem, Caption(kNumberEntryCaption), &TForm1::Utente1Click);
  for (QAction* item : Suoni1->actions()) item->setCheckable(true);
  Suoni1->actions().front()->setChecked(true);

  QMenu* midi = addMenu(MainMenu1, "MIDI1", QStringLiteral("&MIDI"));
  MIDIOut1 = midi->addMenu(QStringLiteral("MIDI-Out"));
  MIDIOut1->setObjectName(QStringLiteral("MIDIOut1"));
  MIDIOut1->menuAction()->setObjectName(QStringLiteral("MIDIOut1"));

  QMenu* help = addMenu(MainMenu1, "N1", QStringLiteral("?"));
  AddItem(help, "Aiuto1", QStringLiteral("&Aiuto"), &TForm1::Aiuto1Click);
  AddItem(help, "Author1", QStringLiteral("?"), &TForm1::Author1Click);
}

void TForm1::BuildIntonazioneMenu(QMenu* menu) {
  AddItem(menu, "uomo1", QStringLiteral("intona LA (uomo)"), &TForm1::uomo1Click);
  AddItem(menu, "donnabambino1", QStringLiteral("intona LA (donna, bambino)"), &TForm1::donnabambino1Click);
  menu->addSeparator()->setObjectName(QStringLiteral("N6"));

#define VIRELLO_BIND(N) guided_handlers_.emplace_back(#N, &TForm1::N##Click);
  VIRELLO_GUIDED_ITEMS(VIRELLO_BIND)
#undef VIRELLO_BIND

  for (const GuidedSubmenu& submenu : GuidedSubmenus()) {
    if (submenu.kind == GuidedKind::MajorTriad) {
      QAction* separator = menu->addSeparator();
      separator->setObjectName(QStringLiteral("N3"));
      separator->setEnabled(false);
    }
    QMenu* sub = menu->addMenu(Caption(submenu.caption));
    sub->setObjectName(QString::fromLatin1(submenu.item));
    sub->menuAction()->setObjectName(QString::fromLatin1(submenu.item));
    for (const GuidedEntry& entry : GuidedEntries(submenu.kind)) {
      for (const auto& [name, handler] : guided_handlers_) {
        if (qstrcmp(name, entry.item) == 0) {
          AddItem(sub, entry.item, Caption(entry.caption), handler);
        }
      }
    }
  }
  menu->addSeparator()->setObjectName(QStringLiteral("N7"));
  AddItem(menu, "Intonometro1", QStringLiteral("Intono&metro (microfono)"), &TForm1::Intonometro1Click);
}

QAction* TForm1::Item(const QString& objectName) const {
  return MainMenu1->findChild<QAction*>(objectName);
}

// ---------------------------------------------------------------------------
// Start-up and exit

void TForm1::FormCreate() {
  const std::vector<std::string> names = MidiOutHandle.Devices().DeviceNames();
  for (std::size_t d = 0; d < names.size(); ++d) {
    const QString name = QString::fromStdString(names[d]);
    QAction* item = MIDIOut1->addAction(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
    item->setData(name);
    item->setObjectName(QStringLiteral("MidiOutDevice%1").arg(d));
    item->setCheckable(true);
    connect(item, &QAction::triggered, this, [this, item] { MidiOutDeviceClick(item); });
  }
  if (!MIDIOut1->actions().isEmpty()) MIDIOut1->actions().front()->setChecked(true);
  MidiOutDeviceIndex = 0;
  OpenMidiOut();
  Random.SeedFromClock();
  Drill.NoteRangeCount = 8;
  MidiOutHandle.ShortMsg(0xC0);
  Drill.RecognizeDrillSelected = true;
}

void TForm1::SpeedButton1Click() {
  Time().ProcessMessages();
  CloseMidiOut();
  Time().ProcessMessages();
  terminate_();
}

void TForm1::Esci1Click(QObject*) { SpeedButton1Click(); }

// ---------------------------------------------------------------------------
// MIDI port

void TForm1::OpenMidiOut() {
  // The item names the device to open: the system's list may have changed since start-up.
  const QList<QAction*> items = MIDIOut1->actions();
  const bool listed = MidiOutDeviceIndex < static_cast<std::uint32_t>(items.size());
  if (!listed || !MidiOutHandle.Open(MidiOutDeviceIndex,
                                     items[static_cast<qsizetype>(MidiOutDeviceIndex)]->data().toString().toStdString())) {
    dialogs_.ShowMessage(this, QStringLiteral("MIDI-OUT error!"));
  }
}

void TForm1::CloseMidiOut() { MidiOutHandle.Close(); }

void TForm1::SendMidiShort(int status, int data1, int data2) {
  virello::SendMidiShort(MidiOutHandle, status, data1, data2);
}

void TForm1::MidiOutDeviceClick(QObject* Sender) {
  const QList<QAction*> items = MIDIOut1->actions();
  for (qsizetype i = 0; i < items.size(); ++i) {
    items[i]->setChecked(false);
    if (items[i] == Sender) {
      CloseMidiOut();
      MidiOutDeviceIndex = static_cast<std::uint32_t>(i);
      OpenMidiOut();
      items[i]->setChecked(true);
    }
  }
}

// ---------------------------------------------------------------------------
// Note drills

#define VIRELLO_DRILL_CLICK(N)                                   \
  void TForm1::N##Click(QObject*) {                              \
    for (std::size_t i = 0; i < kDrillEntries.size(); ++i)          \
      if (qstrcmp(kDrillEntries[i].item, #N) == 0) SelectDrill(i); \
  }
VIRELLO_DRILL_ITEMS(VIRELLO_DRILL_CLICK)
#undef VIRELLO_DRILL_CLICK

void TForm1::SelectDrill(std::size_t index) { drills_.Select(kDrillEntries[index]); }

void TForm1::SpeedButton4Click() {
  try {
    drills_.Start();
  } catch (const EHiResTimer& error) {
    // Qt has no application-wide box for errors raised in a command: report it here.
    dialogs_.ShowError(this, QString::fromUtf8(error.what()));
  }
}

void TForm1::SpeedButton5Click() { drills_.Stop(); }
void TForm1::StopDrill() { SpeedButton5Click(); }
void TForm1::TrackBar1Change() { drills_.SliderMoved(TrackBar1->value()); }
void TForm1::DrillNoteOff() { drills_.NoteOff(); }
void TForm1::HTimer1Timer(THiResTimer* Sender) { drills_.RecognizeTick(Sender); }
void TForm1::HTimer2Timer(THiResTimer* Sender) { drills_.SingTick(Sender); }

// ---------------------------------------------------------------------------
// Key questions

#define VIRELLO_KEY_CLICK(N)                                        \
  void TForm1::N##Click(QObject* Sender) {                          \
    key_question_sender_ = Sender;                                     \
    for (std::size_t i = 0; i < kKeyQuestions.size(); ++i)             \
      if (qstrcmp(kKeyQuestions[i].item, #N) == 0) AskKeyQuestion(i); \
  }
VIRELLO_KEY_QUESTION_ITEMS(VIRELLO_KEY_CLICK)
#undef VIRELLO_KEY_CLICK

void TForm1::AskKeyQuestion(std::size_t index) {
  QObject* const sender = key_question_sender_;
  virello::AskKeyQuestion(kKeyQuestions[index], *this, drills_, *this, Random);
  key_question_sender_ = sender;
}

void TForm1::PlayReferenceLa() { donnabambino1Click(key_question_sender_); }

void TForm1::PlayArpeggio(const char* item) {
  for (const auto& [name, handler] : guided_handlers_) {
    if (qstrcmp(name, item) == 0) (this->*handler)(key_question_sender_);
  }
}

// ---------------------------------------------------------------------------
// Guided playback

void TForm1::uomo1Click(QObject*) { virello::PlayReferenceLa(*this, MidiOutHandle, kReferenceLaMen); }
void TForm1::donnabambino1Click(QObject*) { virello::PlayReferenceLa(*this, MidiOutHandle, kReferenceLaWomen); }

void TForm1::Intonometro1Click(QObject*) {
  if (!intonometro_) intonometro_ = new Intonometro(MidiOutHandle, drills_, OpenMicrophone, this);
  intonometro_->Open();
}

void TForm1::PlayGuided(const char* item) {
  if (const GuidedEntry* entry = FindGuidedEntry(item)) PlayGuidedEntry(*this, MidiOutHandle, *entry);
}

#define VIRELLO_GUIDED_CLICK(N) \
  void TForm1::N##Click(QObject*) { PlayGuided(#N); }
VIRELLO_GUIDED_ITEMS(VIRELLO_GUIDED_CLICK)
#undef VIRELLO_GUIDED_CLICK

// ---------------------------------------------------------------------------
// Instruments

void TForm1::SelectInstrument(std::size_t index) {
  const QList<QAction*> items = Suoni1->actions();
  for (QAction* item : items) item->setChecked(false);
  items[static_cast<qsizetype>(index)]->setChecked(true);
  if (index < kInstruments.size()) MidiOutHandle.ShortMsg(kInstruments[index].program_change);
}

#define VIRELLO_INSTRUMENT_CLICK(N)                              \
  void TForm1::N##Click(QObject*) {                              \
    for (std::size_t i = 0; i < kInstruments.size(); ++i)           \
      if (qstrcmp(kInstruments[i].item, #N) == 0) SelectInstrument(i); \
  }
VIRELLO_INSTRUMENT_ITEMS(VIRELLO_INSTRUMENT_CLICK)
#undef VIRELLO_INSTRUMENT_CLICK

void TForm1::Utente1Click(QObject*) {
  SelectInstrument(kInstruments.size());
  const QString text = dialogs_.InputQuery(this, QStringLiteral("Inserisci timbro?"), QStringLiteral("Numero da 0-127"),
                                           QString());
  const int value = ParseProgramNumber(text.toStdString());
  if (!IsProgramNumber(value)) {
    dialogs_.ShowMessage(this, QStringLiteral("Numero errato!!!"));
    return;
  }
  SendMidiShort(kProgramChangeStatus, value, 0);
}

// ---------------------------------------------------------------------------
// Help and About

void TForm1::Aiuto1Click(QObject*) { dialogs_.ShowMessage(this, HelpTextForDisplay()); }

void TForm1::Author1Click(QObject*) {
  if (!AboutBox) return;
  dialogs_.ShowModal(*AboutBox);
  // Without a window manager nobody hands the keyboard back to the piano.
  activateWindow();
}

void TForm1::SpeedButton2Click() { Author1Click(SpeedButton2); }

// ---------------------------------------------------------------------------
// Keyboard

void TForm1::FormKeyDown(int key) {
  if (key == kVkEscape) {
    SpeedButton1Click();
    return;
  }
  piano_.KeyDown(key);
}

void TForm1::FormKeyUp(int key) { piano_.KeyUp(key); }

void TForm1::showEvent(QShowEvent* event) {
  if (!centred_) {
    centred_ = true;
    CentreOnScreen(this);
  }
  QMainWindow::showEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this) {
    const auto* keyEvent = static_cast<QKeyEvent*>(event);
    const std::optional<int> key = VirtualKeyOf(*keyEvent);
    if (!key) return false;
    // X11 and Wayland repeat a held key as release + press pairs: a held key is one note.
    if (!keyEvent->isAutoRepeat()) {
      if (type == QEvent::KeyPress) {
        FormKeyDown(*key);
      } else if (*key != kVkEscape) {
        FormKeyUp(*key);
      }
    }
    return true;  // handled once: not passed on to the parents
  }
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::changeEvent(QEvent* event) {
  // Key-ups that happen in another window never reach this one: end the held notes now.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) piano_.ReleaseHeld();
  QMainWindow::changeEvent(event);
}

// ---------------------------------------------------------------------------
// The window as the drills and the guided playback see it

void TForm1::SetNoteCaption(const QString& text) { ProLabel1->setText(text); }
void TForm1::SetNoteVisible(bool visible) { ProLabel1->setVisible(visible); }
QString TForm1::TitleCaption() const { return Panel2->text(); }
void TForm1::SetTitleCaption(const QString& text) { Panel2->setText(text); }
void TForm1::SetTitleVisible(bool visible) { Panel2->setVisible(visible); }
void TForm1::SetStartEnabled(bool enabled) { SpeedButton4->setEnabled(enabled); }
void TForm1::SetStopEnabled(bool enabled) { SpeedButton5->setEnabled(enabled); }
bool TForm1::StopEnabled() const { return SpeedButton5->isEnabled(); }
void TForm1::SetSliderVisible(bool visible) { TrackBar1->setVisible(visible); }

void TForm1::PostNoteDisplay(std::optional<QString> caption, std::optional<bool> visible) {
  // Queued to the UI thread, never waited for; dropped if the window is gone by then.
  QMetaObject::invokeMethod(
      this,
      [this, caption = std::move(caption), visible] {
        if (visible == false) ProLabel1->setVisible(false);
        if (caption) ProLabel1->setText(*caption);
        if (visible == true) ProLabel1->setVisible(true);
      },
      Qt::QueuedConnection);
}

}  // namespace virello
