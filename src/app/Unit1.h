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
#include "HandlerNames.h"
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

// The main window. Its handlers are the program's entry points and stay thin:
// the drills, the guided playback, the keyboard and the MIDI port do the work.
class TForm1 : public QMainWindow, public DrillView, public GuidedView, private KeyQuestionPlayer {
  Q_OBJECT

 public:
  // `terminate` ends the program's message loop (the application's Terminate).
  TForm1(MidiDeviceProvider& devices, Dialogs& dialogs, std::function<void()> terminate = {},
         QWidget* parent = nullptr);
  ~TForm1() override;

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
  void Esci1Click(QObject* Sender);
  void SpeedButton2Click();
  void Author1Click(QObject* Sender);
  void Aiuto1Click(QObject* Sender);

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

  void uomo1Click(QObject* Sender);
  void donnabambino1Click(QObject* Sender);
  void Intonometro1Click(QObject* Sender);

#define VIRELLO_DECLARE_CLICK(item) void item##Click(QObject* Sender);
  VIRELLO_DRILL_ITEMS(VIRELLO_DECLARE_CLICK)
  VIRELLO_KEY_QUESTION_ITEMS(VIRELLO_DECLARE_CLICK)
  VIRELLO_GUIDED_ITEMS(VIRELLO_DECLARE_CLICK)
  VIRELLO_INSTRUMENT_ITEMS(VIRELLO_DECLARE_CLICK)
  VIRELLO_DECLARE_CLICK(Utente1)
#undef VIRELLO_DECLARE_CLICK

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
  void PlayArpeggio(const char* item) override;

  void BuildControls();
  void BuildMenus();
  void BuildIntonazioneMenu(QMenu* menu);
  using Handler = void (TForm1::*)(QObject*);
  QAction* AddItem(QMenu* menu, const char* name, const QString& caption, Handler handler);
  template <typename Row, std::size_t N>
  void AddItems(QMenu* menu, const std::array<Row, N>& rows, const Handler (&handlers)[N]);
  void PlayGuided(const char* item);
  void SelectInstrument(std::size_t index);
  void SelectDrill(std::size_t index);
  void AskKeyQuestion(std::size_t index);

  Dialogs& dialogs_;
  std::function<void()> terminate_;
  NoteDrills drills_;
  KeyboardPiano piano_;
  // The handler each guided item runs, so that a key question can call an arpeggio's own handler.
  std::vector<std::pair<const char*, Handler>> guided_handlers_;
  QObject* key_question_sender_ = nullptr;
  // Made when first opened: nothing of it runs or loads before.
  Intonometro* intonometro_ = nullptr;
  bool centred_ = false;
};

}  // namespace virello
