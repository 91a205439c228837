// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAccessible>
#include <QApplication>
#include <QIcon>
#include <QThread>
#include <cstdio>
#include <future>
#include <thread>

#include "BuiltinSynth.h"
#include "Dialogs.h"
#include "FirstPaintWatch.h"
#include "ServerThreads.h"
#include "SoundSystem.h"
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
  // Declared first, so that it goes last: the MIDI ports and the synthesiser's
  // output below close on threads of their own when they go, and a sound
  // server that hangs may hold some for ever. Those are waited for as long as
  // a JACK server is anywhere; then the process ends without them.
  const virello::ServerThreadsEnd server_threads(virello::kJackPatience);
  // Qt takes the first thread that makes one of its objects for the main
  // thread, and the listing threads below may make one before QApplication
  // does (the log's rules, when QT_LOGGING_RULES is set, are read through a
  // QTextStream): QApplication would then run in a thread Qt does not take
  // for the main one, and keys could go unhandled. This one claims it first.
  QThread::currentThread();
  // The sound libraries' settings are made in the environment, which is safe
  // only while this is the only thread.
  virello::QuietSoundLibraries();
  // The menu's list of the system's MIDI ports is made while the toolkit
  // starts and the window is made; a JACK server's ports, which take it some
  // 50 ms of a process and of the server's work to list, once the window has
  // painted and the piano has loaded, and they come to the menu then.
  virello::SystemMidiDevices devices;
  std::promise<void> piano_ready;
  devices.ListAhead(piano_ready.get_future().share());

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("virello"));
  // Wayland desktops match the window to its menu entry by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("virello"));
  // Every window and box in the layout's font: where only the Liberation fonts
  // are installed, fontconfig's generic sans-serif can be a monospaced one.
  QApplication::setFont(virello::WindowFont());
  // The window's libraries and threads before the sound thread's: while a
  // library loads, a thread that loads a library or starts a thread waits for
  // it. The first picture has Qt load its image plugins, and the first widget
  // with text starts the accessibility bridge, with its D-Bus thread; both are
  // the window's anyway, done here a moment earlier.
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon.png")));
  QAccessible::isActive();
  // FormCreate opens the built-in synthesiser before the window shows, and what
  // decides that open is the sound server's answer: the synthesiser starts
  // beside the window's making, and the open waits only for what is left of it.
  // FluidSynth and the SoundFont load once the window has painted (SynthEngine).
  virello::SynthEngine::LoadAfterTheWindow();
  std::jthread sound = virello::SynthEngine::StartAside([&piano_ready] { piano_ready.set_value(); });

  virello::QtDialogs dialogs;
  virello::TForm1 form(devices, dialogs);

  virello::FirstPaintWatch painted(form, [] { virello::SynthEngine::WindowPainted(); });
  form.show();
  form.activateWindow();
  return app.exec();
}
