#pragma once

#include <QDialog>

namespace virello {

class Dialogs;

// The About window: created hidden at start-up, shown modally any number of times.
class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutBox(Dialogs& dialogs, QWidget* parent = nullptr);

 private:
  Dialogs& dialogs_;
};

}  // namespace virello
