// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace virello {

class Dialogs;

// The About window: created hidden at start-up, shown modally any number of times
// and never rebuilt, so a second showing finds it as the last one left it.
class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutBox(Dialogs& dialogs, QWidget* parent = nullptr);

  // Controls, by the names of the layout.
  QLabel* ProgramIcon = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label2 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QFrame* Shape1 = nullptr;

  QLabel* Image2 = nullptr;  // top cover
  QLabel* Label6 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* Image1 = nullptr;  // middle cover
  QLabel* Label8 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label9 = nullptr;
  QLabel* Image3 = nullptr;  // bottom cover
  QLabel* Label10 = nullptr;
  QLabel* Label11 = nullptr;
  QLabel* Label12 = nullptr;

  QPushButton* OKButton = nullptr;

  // --- Handlers ---
  void Image1Click(QObject* Sender);  // page A, for the middle and the bottom cover
  void Image2Click(QObject* Sender);  // page B

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();

  Dialogs& dialogs_;
};

}  // namespace virello
