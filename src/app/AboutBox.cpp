#include "AboutBox.h"

#include "Dialogs.h"

namespace virello {

TAboutBox::TAboutBox(Dialogs& dialogs, QWidget* parent) : QDialog(parent), dialogs_(dialogs) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("V I R E L L O"));
}

}  // namespace virello
