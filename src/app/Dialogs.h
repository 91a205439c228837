// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QUrl>
#include <memory>

class QDialog;
class QTranslator;
class QWidget;

namespace virello {

// Every modal box, the input dialog, the modal showing of a window and the
// opening of a web page go through here, so that the tests can answer them.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A modal message box with an OK button.
  virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
  // The box that reports an error raised inside a command.
  virtual void ShowError(QWidget* parent, const QString& text) = 0;
  // A modal input dialog; OK hands back what was typed, Cancel the starting text.
  virtual QString InputQuery(QWidget* parent, const QString& title, const QString& prompt,
                             const QString& initial) = 0;
  // Shows a window modally and returns when it has closed.
  virtual void ShowModal(QDialog& dialog) = 0;
  // Hands an address to the user's web browser; a failure is not reported.
  virtual void OpenUrl(const QUrl& url) = 0;
};

// The real ones, on Qt's dialogs and the desktop's URL handler. What Qt writes
// in them itself (the buttons' "Annulla", a text field's menu) is Italian
// whatever the user's locale, as every text of the program is: while one of
// these lives, the application has Qt's own Italian translations (Debian's
// qt6-translations-l10n; where they are missing, Qt's English stays).
class QtDialogs final : public Dialogs {
 public:
  QtDialogs();
  ~QtDialogs() override;
  QtDialogs(const QtDialogs&) = delete;
  QtDialogs& operator=(const QtDialogs&) = delete;

  void ShowMessage(QWidget* parent, const QString& text) override;
  void ShowError(QWidget* parent, const QString& text) override;
  QString InputQuery(QWidget* parent, const QString& title, const QString& prompt, const QString& initial) override;
  void ShowModal(QDialog& dialog) override;
  void OpenUrl(const QUrl& url) override;

 private:
  std::unique_ptr<QTranslator> qt_italian_;
};

// The title of the program's message boxes.
inline constexpr const char* kProgramTitle = "Virello";

}  // namespace virello
