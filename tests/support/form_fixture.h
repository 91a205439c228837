// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Dialogs.h"
#include "MenuTree.h"
#include "recording_midi.h"
#include "Unit1.h"
#include "virtual_time.h"

namespace virello::testing {

// Answers the program's dialogs: remembers every message, hands the queued
// answers to input dialogs (the starting text, as Cancel does, once none is left).
class ScriptedDialogs final : public Dialogs {
 public:
  void ShowMessage(QWidget*, const QString& text) override { messages.push_back(text); }
  void ShowError(QWidget*, const QString& text) override { errors.push_back(text); }
  QString InputQuery(QWidget*, const QString& title, const QString& prompt, const QString& initial) override {
    queries.push_back(title + QLatin1Char('|') + prompt + QLatin1Char('|') + initial);
    if (answers.empty()) return initial;
    QString answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void ShowModal(QDialog& dialog) override { modal.push_back(&dialog); }
  void OpenUrl(const QUrl& url) override { urls.push_back(url); }

  QStringList messages;
  QStringList errors;
  QStringList queries;
  std::deque<QString> answers;
  std::vector<QDialog*> modal;
  std::vector<QUrl> urls;
};

// The real main window on virtual time, over the recording MIDI backend.
class FormTest : public ::testing::Test {
 protected:
  explicit FormTest(std::vector<std::string> devices = {"Sintetizzatore interno", "Porta esterna"})
      : devices_(std::move(devices)) {}

  void SetUp() override { MakeForm(); }
  void TearDown() override { form.reset(); }

  void MakeForm() {
    form = std::make_unique<TForm1>(devices_, dialogs, [this] { ++terminations; });
  }

  // Runs a menu command as a click on its item would.
  void Click(const char* item) {
    QAction* action = form->Item(QString::fromLatin1(item));
    ASSERT_NE(action, nullptr) << item;
    action->trigger();
  }

  std::vector<ShortMessage> Sent() const { return devices_.Sent(); }
  void ClearMidi() { devices_.Clear(); }
  QString Display() const { return form->ProLabel1->text(); }
  bool DisplayShown() const { return !form->ProLabel1->isHidden(); }
  QString Title() const { return form->Panel2->text(); }

  VirtualTime time;
  RecordingDevices devices_;
  ScriptedDialogs dialogs;
  int terminations = 0;
  std::unique_ptr<TForm1> form;
};

// The "MIDI-Out" item of the device the system calls `caption`, waited for up
// to `timeout` while the UI thread's events run: the ports of a JACK server
// that answers late come to the menu after the window. nullptr when none came.
inline QAction* AwaitMidiOutItem(const TForm1& form, const std::string& caption, std::chrono::milliseconds timeout) {
  // The item shows a "&" of the name doubled, or it would mark an access key.
  const QString text = QString::fromStdString(caption).replace(QLatin1Char('&'), QStringLiteral("&&"));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (QAction* item : form.MIDIOut1->actions()) {
      if (item->text() == text) return item;
    }
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The object name of the item that carries `what`, to click it.
inline const char* ItemCarrying(const MenuCarry& what) {
  const MenuRow* row = menu::RowCarrying(what);
  return row ? row->name : "";
}

// The scale or arpeggio that the item of object name `item` plays.
inline const GuidedEntry& GuidedEntryOfItem(const char* item) {
  return *FindGuidedEntry(std::get<GuidedKey>(menu::RowNamed(item)->carries));
}

constexpr ShortMessage NoteOn(int note, int velocity) { return PackShortMessage(0x90, note, velocity); }
constexpr ShortMessage NoteOff(int note) { return PackShortMessage(0x90, note, 0); }

}  // namespace virello::testing
