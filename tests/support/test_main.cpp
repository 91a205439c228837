// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QApplication>

#include "ServerThreads.h"
#include "SoundSystem.h"

int main(int argc, char** argv) {
  // As in the program: the threads a sound server held are waited for a
  // moment at the end, then left to end with the process.
  const virello::ServerThreadsEnd server_threads(virello::kJackPatience);
  // As in the program's own main, before any thread or JACK client: a test's
  // own JACK client (the capture of a private server) would otherwise pin the
  // server's whole port table, and once the program's limit came down beneath
  // what is pinned, every later JACK client of the process would fail to map
  // its semaphores.
  virello::QuietSoundLibraries();
  // The real windows run in every test, on the offscreen platform unless a display was chosen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
