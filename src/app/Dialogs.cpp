// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QInputDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

namespace virello {
namespace {

void ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
  QMessageBox box(icon, QString::fromLatin1(kProgramTitle), text, QMessageBox::Ok, parent);
  // Without this Qt would guess the format, and a text that looks like HTML would be shown as
  // markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

QtDialogs::QtDialogs() : qt_italian_(std::make_unique<QTranslator>()) {
  if (qt_italian_->load(QStringLiteral("qtbase_it"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // The application does not take ownership: qt_italian_ keeps the translator alive, and its
    // destruction also uninstalls it. The application object must exist before this.
    QCoreApplication::installTranslator(qt_italian_.get());
  }
}

// The translator leaves the application as it goes.
QtDialogs::~QtDialogs() = default;

void QtDialogs::ShowMessage(QWidget* parent, const QString& text) {
  ShowBox(parent, QMessageBox::NoIcon, text);
}

void QtDialogs::ShowError(QWidget* parent, const QString& text) {
  ShowBox(parent, QMessageBox::Critical, text);
}

QString QtDialogs::InputQuery(QWidget* parent, const QString& title, const QString& prompt,
                              const QString& initial) {
  bool ok = false;
  // The flag is needed because an empty answer confirmed with OK is valid and is returned as such.
  // A caller cannot tell Cancel from OK on an unchanged text, since both give initial.
  const QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, initial, &ok);
  return ok ? text : initial;
}

// The dialog's result code is dropped.
void QtDialogs::ShowModal(QDialog& dialog) { dialog.exec(); }

void QtDialogs::OpenUrl(const QUrl& url) { QDesktopServices::openUrl(url); }

}  // namespace virello
