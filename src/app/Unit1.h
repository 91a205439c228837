// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "DrillRandom.h"
#include "DrillState.h"
#include "GuidedPlayback.h"
#include "HiResTim.h"
#include "KeyQuestions.h"
#include "KeyboardPiano.h"
#include "Microphone.h"
#include "MidiOutPort.h"
#include "NoteDrills.h"

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QSlider;

namespace virello {

class Dialogs;
class Intonometro;
class TAboutBox;
struct MenuRow;

// The main window. Its handlers are the program's entry points and stay thin:
// the drills, the guided playback, the keyboard and the MIDI port do the work.
class TForm1 : public QMainWindow, public DrillView, public GuidedView, private KeyQuestionPlayer {
  Q_OBJECT

 public:
  // `terminate` ends the program's message loop (the application's Terminate).
  TForm1(MidiDeviceProvider& devices, Dialogs& dialogs, std::function<void()> terminate = {},
         QWidget* parent = nullptr);
  ~TForm1() override;

  // The About window to show; the window makes its own at first use otherwise.
  void SetAboutBox(TAboutBox* about) { AboutBox = about; }

  // Controls, by the names of the layout.
  QPushButton* SpeedButton4 = nullptr;
  QPushButton* SpeedButton5 = nullptr;
  QPushButton* SpeedButton2 = nullptr;
  QPushButton* SpeedButton1 = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QLabel* Label9 = nullptr;
  QLabel* Panel1 = nullptr;
  QLabel* ProLabel1 = nullptr;
  QLabel* Label8 = nullptr;
  QLabel* Panel2 = nullptr;
  QLabel* Label2 = nullptr;
  QSlider* TrackBar1 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* Label7 = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QLabel* Image1 = nullptr;

  THiResTimer HTimer1;
  THiResTimer HTimer2;

  QMenuBar* MainMenu1 = nullptr;
  QMenu* MIDIOut1 = nullptr;
  QMenu* Suoni1 = nullptr;

  // The MIDI port and the selected device.
  MidiOutPort MidiOutHandle;
  std::uint32_t MidiOutDeviceIndex = 0;

  // The shared drill state and the process's random generator.
  DrillState Drill;
  DrillRandom Random;

  TAboutBox* AboutBox = nullptr;

  // Opens the microphone of the Intonometro; the tests hand in their own.
  std::function<std::unique_ptr<Microphone>(MicrophoneListener&)> OpenMicrophone = OpenPulseMicrophone;
  // The Intonometro's window once it has been opened, otherwise nullptr.
  Intonometro* IntonometroWindow() const { return intonometro_; }

  // --- Handlers ---
  void FormCreate();
  void FormKeyDown(int key);
  void FormKeyUp(int key);

  void SpeedButton1Click();  // exit
  void SpeedButton2Click();

  void OpenMidiOut();
  void CloseMidiOut();
  void SendMidiShort(int status, int data1, int data2);
  void MidiOutDeviceClick(QObject* Sender);

  void SpeedButton4Click();  // start
  void SpeedButton5Click();  // stop
  void TrackBar1Change();
  void DrillNoteOff();
  void HTimer1Timer(THiResTimer* Sender);
  void HTimer2Timer(THiResTimer* Sender);

  // The menu items' handlers, each named after its item (MenuTree.h binds them).
  void Esci1Click(QObject* Sender);
  void Aiuto1Click(QObject* Sender);
  void Author1Click(QObject* Sender);
  void uomo1Click(QObject* Sender), donnabambino1Click(QObject* Sender);
  void Intonometro1Click(QObject* Sender);
  // "Riconosci: &TONALITA'"
  void riconosciTONALITAmaggiori1Click(QObject* Sender), riconosciTONALITAminori1Click(QObject* Sender),
      riconosciTONALITAtutte1Click(QObject* Sender);
  // "&Esercizi: NOTE"
  void DOMInotenaturali1Click(QObject* Sender), DODOnotenaturali1Click(QObject* Sender),
      DODOnotecromatiche1Click(QObject* Sender), DOMInotenaturali2Click(QObject* Sender),
      DODOnotenaturali2Click(QObject* Sender), DODOnotecromatiche2Click(QObject* Sender);
  // "&Souni"
  void Pianoforte1Click(QObject* Sender), Archi1Click(QObject* Sender), Organo1Click(QObject* Sender),
      ChiesaOrgano1Click(QObject* Sender), Coro1Click(QObject* Sender), Flauto1Click(QObject* Sender),
      Tromba1Click(QObject* Sender), Sax1Click(QObject* Sender), Chitarra1Click(QObject* Sender),
      Vibrafono1Click(QObject* Sender), Fisarmonica1Click(QObject* Sender), Violino1Click(QObject* Sender),
      SinthPad1Click(QObject* Sender), SynthLead1Click(QObject* Sender), Utente1Click(QObject* Sender);
  // The scales and arpeggios of "&Intonazione", by submenu.
  void DO1Click(QObject* Sender), DO2Click(QObject* Sender), RE1Click(QObject* Sender),
      REMIb1Click(QObject* Sender), MI1Click(QObject* Sender), FA1Click(QObject* Sender),
      FASOLb1Click(QObject* Sender), SOL1Click(QObject* Sender), SOLLAb1Click(QObject* Sender),
      LA1Click(QObject* Sender), LASIb1Click(QObject* Sender), SI1Click(QObject* Sender);
  void DO3Click(QObject* Sender), DOREb1Click(QObject* Sender), RE2Click(QObject* Sender),
      REMIb2Click(QObject* Sender), MI2Click(QObject* Sender), FA2Click(QObject* Sender),
      FASOLb2Click(QObject* Sender), SOL2Click(QObject* Sender), SOLLAb2Click(QObject* Sender),
      LA2Click(QObject* Sender), LASIb2Click(QObject* Sender), SI2Click(QObject* Sender);
  void DO4Click(QObject* Sender), DOREb2Click(QObject* Sender), RE3Click(QObject* Sender),
      REMIb3Click(QObject* Sender), MI3Click(QObject* Sender), FA3Click(QObject* Sender),
      FASOLb3Click(QObject* Sender), SOL3Click(QObject* Sender), SOLLAb3Click(QObject* Sender),
      LA3Click(QObject* Sender), LASIb3Click(QObject* Sender), SI3Click(QObject* Sender);
  void DO5Click(QObject* Sender), DOREb3Click(QObject* Sender), RE4Click(QObject* Sender),
      REMIb4Click(QObject* Sender), MI4Click(QObject* Sender), FA4Click(QObject* Sender),
      FASOLb4Click(QObject* Sender), SOL4Click(QObject* Sender), SOLLAb4Click(QObject* Sender),
      LA4Click(QObject* Sender), LASIb4Click(QObject* Sender), SI4Click(QObject* Sender);
  void DO6Click(QObject* Sender), DOREb4Click(QObject* Sender), RE5Click(QObject* Sender),
      REMIb5Click(QObject* Sender), MI5Click(QObject* Sender), FA5Click(QObject* Sender),
      FASOLb5Click(QObject* Sender), SOL5Click(QObject* Sender), SOLLAb5Click(QObject* Sender),
      LA5Click(QObject* Sender), LASIb5Click(QObject* Sender), SI5Click(QObject* Sender);
  void DO7Click(QObject* Sender), DOREb5Click(QObject* Sender), RE6Click(QObject* Sender),
      REMIb6Click(QObject* Sender), MI6Click(QObject* Sender), FA6Click(QObject* Sender),
      FASOLb6Click(QObject* Sender), SOL6Click(QObject* Sender), SOLLAb6Click(QObject* Sender),
      LA6Click(QObject* Sender), LASIb6Click(QObject* Sender), SI6Click(QObject* Sender);
  void DO8Click(QObject* Sender), DOREb6Click(QObject* Sender), RE7Click(QObject* Sender),
      REMIb7Click(QObject* Sender), MI7Click(QObject* Sender), FA7Click(QObject* Sender),
      FASOLb7Click(QObject* Sender), SOL7Click(QObject* Sender), SOLLAb7Click(QObject* Sender),
      LA7Click(QObject* Sender), LASIb7Click(QObject* Sender), SI7Click(QObject* Sender);

  // --- DrillView and GuidedView ---
  void SetNoteCaption(const QString& text) override;
  void SetNoteVisible(bool visible) override;
  QString TitleCaption() const override;
  void SetTitleCaption(const QString& text) override;
  void SetTitleVisible(bool visible) override;
  void SetStartEnabled(bool enabled) override;
  void SetStopEnabled(bool enabled) override;
  bool StopEnabled() const override;
  void SetSliderVisible(bool visible) override;
  void PostNoteDisplay(std::optional<QString> caption, std::optional<bool> visible) override;
  void StopDrill() override;
  GuidedObserver* PlaybackObserver() override;

  // The menu item of an object name, for the tests and for handlers that call one another.
  QAction* Item(const QString& objectName) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  // Centred on the screen when first shown.
  void showEvent(QShowEvent* event) override;

 private:
  // KeyQuestionPlayer
  void PlayReferenceLa() override;
  void PlayArpeggio(const KeyAnswer& key) override;

  void BuildControls();
  void BuildMenus();
  void MidiOutFailedAfterOpening();
  // The handlers of items that carry something, one per handler: the item's
  // row is found when it is compiled.
  template <void (TForm1::*Handler)(QObject*)>
  void RunItem(QObject* Sender);
  void Perform(const MenuRow& row, QObject* Sender);
  // Moves the check mark of "&Souni" to the item of `row`.
  void MarkSound(const MenuRow& row);
  // Appends to "MIDI-Out" the item of device `device`, the next of the list.
  void AddDeviceItem(const MidiDevice& device);
  // Appends the devices that the list at start-up went without (the ports of a
  // JACK server that answered late), after those it had.
  void AddLateDevices();

  Dialogs& dialogs_;
  std::function<void()> terminate_;
  NoteDrills drills_;
  KeyboardPiano piano_;
  QObject* key_question_sender_ = nullptr;
  // Made when first opened: nothing of it runs or loads before.
  Intonometro* intonometro_ = nullptr;
  bool centred_ = false;
};

}  // namespace virello
