// SPDX-License-Identifier: GPL-3.0-or-later
#include "Unit1.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <set>

#include "AboutBox.h"
#include "Dialogs.h"
#include "HelpText.h"
#include "Intonometro.h"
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

// A drop-down is open, or the menu bar is in keyboard mode (Qt gives it the
// focus then, and hands it back when the mode ends): the keys are the menus'.
bool MenusHoldTheKeyboard() {
  return QApplication::activePopupWidget() != nullptr ||
         qobject_cast<QMenuBar*>(QApplication::focusWidget()) != nullptr;
}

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
  HoldRepeatedKeysAsOnePress();
  // The window itself holds the keyboard, so that the menu bar, leaving its
  // keyboard mode, has somewhere to hand it back to.
  setFocusPolicy(Qt::ClickFocus);
  setFocus();
  // A menu opened at a pump holds it until the menu closes and the menu bar
  // lets the keyboard go: the playback that pumped waits, with no note
  // sounding, and the command chosen runs nested. It asks the application,
  // not this window, so it may outlive the window.
  SetPumpHold(MenusHoldTheKeyboard);
  // Told on the thread that found out; the box is the UI thread's, shown at a
  // pump or in the idle loop, never inside a note's wait (time_seam.h's roads).
  MidiOutHandle.SetFailureHandler([this] { HandToPump(this, [this] { MidiOutFailedAfterOpening(); }); });
  // Ports that start-up's list went without come to "MIDI-Out" when they can
  // be listed; the news comes from another thread, and only adds to the menu.
  MidiOutHandle.Devices().WatchLateDevices([this] { PostToUiThread(this, [this] { AddLateDevices(); }); });
  // Start-up's list waits for no JACK server; a user quick enough to open
  // "MIDI-Out" before the ports have come waits for them there instead.
  connect(MIDIOut1, &QMenu::aboutToShow, this, &TForm1::AddLateDevices);
  FormCreate();
}

TForm1::~TForm1() {
  MidiOutHandle.Devices().WatchLateDevices(nullptr);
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

QAction* TForm1::Item(const QString& objectName) const {
  return MainMenu1->findChild<QAction*>(objectName);
}

// ---------------------------------------------------------------------------
// Start-up and exit

void TForm1::FormCreate() {
  for (const MidiDevice& device : MidiOutHandle.Devices().Devices()) AddDeviceItem(device);
  if (!MIDIOut1->actions().isEmpty()) MIDIOut1->actions().front()->setChecked(true);
  MidiOutDeviceIndex = 0;
  OpenMidiOut();
  Random.SeedFromClock();
  Drill.NoteRangeCount = 8;
  MidiOutHandle.ShortMsg(0xC0);
  Drill.RecognizeDrillSelected = true;
}

void TForm1::AddDeviceItem(const MidiDevice& device) {
  const qsizetype index = MIDIOut1->actions().size();
  const QString caption = QString::fromStdString(device.caption);
  QAction* item = MIDIOut1->addAction(QString(caption).replace(QLatin1Char('&'), QStringLiteral("&&")));
  // The key, not the caption, finds the device again when it is clicked.
  item->setData(QString::fromStdString(device.key));
  item->setObjectName(QStringLiteral("MidiOutDevice%1").arg(index));
  item->setCheckable(true);
  connect(item, &QAction::triggered, this, [this, item] { MidiOutDeviceClick(item); });
}

void TForm1::AddLateDevices() {
  if (!MidiOutHandle.Devices().AwaitLateDevices()) return;
  // The items there are keep their places, and with them their device numbers:
  // a device not among them comes after them, in the system's order, which
  // lists JACK's ports last.
  std::multiset<QString> shown;
  for (const QAction* item : MIDIOut1->actions()) shown.insert(item->data().toString());
  for (const MidiDevice& device : MidiOutHandle.Devices().Devices()) {
    const auto found = shown.find(QString::fromStdString(device.key));
    if (found != shown.end()) {
      shown.erase(found);
    } else {
      AddDeviceItem(device);
    }
  }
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
  // The item's key names the device to open: the system's list may have changed since start-up.
  const QList<QAction*> items = MIDIOut1->actions();
  const bool listed = MidiOutDeviceIndex < static_cast<std::uint32_t>(items.size());
  if (!listed || !MidiOutHandle.Open(MidiOutDeviceIndex,
                                     items[static_cast<qsizetype>(MidiOutDeviceIndex)]->data().toString().toStdString())) {
    dialogs_.ShowMessage(this, QStringLiteral("MIDI-OUT error!"));
  }
}

void TForm1::CloseMidiOut() { MidiOutHandle.Close(); }

// The built-in synthesiser opens before its SoundFont has loaded, behind the
// window; when none loads after all, that open has failed, and says so as a
// failed open does: the port closes and the message shows, once. A device
// chosen since is left alone.
void TForm1::MidiOutFailedAfterOpening() {
  if (MidiOutHandle.CloseIfCannotSound()) dialogs_.ShowMessage(this, QStringLiteral("MIDI-OUT error!"));
}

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

void TForm1::PlayReferenceLa() { donnabambino1Click(key_question_sender_); }

void TForm1::Intonometro1Click(QObject*) {
  if (!intonometro_) intonometro_ = new Intonometro(MidiOutHandle, drills_, OpenMicrophone, this);
  intonometro_->Open();
}

// ---------------------------------------------------------------------------
// Help and About

void TForm1::Aiuto1Click(QObject*) { dialogs_.ShowMessage(this, HelpTextForDisplay()); }

void TForm1::Author1Click(QObject*) {
  // Made when first asked for rather than with the window: its pictures and
  // texts cost every start some 8 ms, for a window few open.
  if (!AboutBox) AboutBox = new TAboutBox(dialogs_, this);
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
  if (type == QEvent::FocusIn && watched == MainMenu1 &&
      static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason) {
    // The menu bar kept the focus when the window was left in the menu bar's
    // keyboard mode, which ended then: coming back, the keys are the window's.
    setFocus(Qt::ActiveWindowFocusReason);
    return true;
  }
  // Key-ups in another program's window never reach this one: the notes held
  // in the Intonometro end as it loses the keyboard, as the main window's do.
  if (type == QEvent::WindowDeactivate && intonometro_ && watched == intonometro_) piano_.ReleaseHeld();
  if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && watched->isWidgetType()) {
    const KeyCommand command = KeyCommandOf(*static_cast<QKeyEvent*>(event));
    // A held note ends with its key, wherever the keyboard went meanwhile (a menu opened over it).
    if (command.action == KeyAction::Up && piano_.IsHeld(command.vk)) {
      FormKeyUp(command.vk);
      return true;
    }
    // Only keys that reach the window itself, or the Intonometro's (a singer
    // finds the note there), play or exit: in the menus Escape leaves a menu
    // and the letters choose by their access keys.
    const QWidget* target = static_cast<QWidget*>(watched)->window();
    const bool in_intonometro = intonometro_ && target == intonometro_;
    if ((target != this && !in_intonometro) || MenusHoldTheKeyboard()) return false;
    if (command.action == KeyAction::Ignore) return false;
    // Escape there is the Intonometro's own: it closes that window.
    if (in_intonometro && command.vk == kVkEscape) return false;
    if (command.action == KeyAction::Down) FormKeyDown(command.vk);
    if (command.action == KeyAction::Up) FormKeyUp(command.vk);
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
// A key question's arpeggio hides its names: the Intonometro must not show them.
GuidedObserver* TForm1::PlaybackObserver() {
  return intonometro_ && !ProLabel1->isHidden() ? intonometro_->PlaybackObserver() : nullptr;
}
QString TForm1::TitleCaption() const { return Panel2->text(); }
void TForm1::SetTitleCaption(const QString& text) { Panel2->setText(text); }
void TForm1::SetTitleVisible(bool visible) { Panel2->setVisible(visible); }
void TForm1::SetStartEnabled(bool enabled) { SpeedButton4->setEnabled(enabled); }
void TForm1::SetStopEnabled(bool enabled) { SpeedButton5->setEnabled(enabled); }
bool TForm1::StopEnabled() const { return SpeedButton5->isEnabled(); }
void TForm1::SetSliderVisible(bool visible) { TrackBar1->setVisible(visible); }

void TForm1::PostNoteDisplay(std::optional<QString> caption, std::optional<bool> visible) {
  // Never waited for; it lands at a playback's next pump, not during its
  // note, and is dropped if the window is gone by then.
  HandToPump(this, [this, caption = std::move(caption), visible] {
    if (visible == false) ProLabel1->setVisible(false);
    if (caption) ProLabel1->setText(*caption);
    if (visible == true) ProLabel1->setVisible(true);
  });
}

}  // namespace virello
