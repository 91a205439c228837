// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <thread>

#include "AboutBox.h"
#include "BuiltinSynth.h"
#include "Dialogs.h"
#include "SystemMidi.h"
#include "Unit1.h"
#include "WindowLook.h"

int main(int argc, char** argv) {
  // Without a display there is no window to show: say so plainly rather than abort.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    std::fputs("virello: nessun display grafico disponibile (DISPLAY non impostato)\n", stderr);
    return 1;
  }
  // FormCreate opens the built-in synthesiser before the window shows, and what
  // decides that open is the sound server's answer: its connection is made
  // beside the toolkit's start, and the open waits only for what is left of it.
  // The SoundFont itself loads behind the window (SynthEngine). The sound
  // libraries set the environment, so that is done first, while this is the
  // only thread.
  virello::QuietSoundLibraries();
  std::jthread sound([] {
    if (const std::shared_ptr<virello::SynthEngine> engine = virello::SynthEngine::Instance()) engine->StartAudio();
  });

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("virello"));
  // Wayland desktops match the window to its menu entry by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("virello"));
  // Every window and box in the layout's font: where only the Liberation fonts
  // are installed, fontconfig's generic sans-serif can be a monospaced one.
  QApplication::setFont(virello::WindowFont());
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon.png")));

  virello::SystemMidiDevices devices;
  virello::QtDialogs dialogs;
  virello::TForm1 form(devices, dialogs);
  virello::TAboutBox about(dialogs, &form);
  form.SetAboutBox(&about);

  form.show();
  form.activateWindow();
  return app.exec();
}
