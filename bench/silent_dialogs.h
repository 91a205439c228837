// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <cstdio>

#include "Dialogs.h"

namespace virello::bench {

// The program's dialogs for a benchmark: messages are printed, nothing waits.
class SilentDialogs final : public virello::Dialogs {
 public:
  explicit SilentDialogs(const char* bench) : bench_(bench) {}
  void ShowMessage(QWidget*, const QString& text) override {
    std::fprintf(stderr, "%s: message \"%s\"\n", bench_, text.toUtf8().constData());
  }
  void ShowError(QWidget*, const QString&) override {}
  QString InputQuery(QWidget*, const QString&, const QString&, const QString& initial) override { return initial; }
  void ShowModal(QDialog&) override {}
  void OpenUrl(const QUrl&) override {}

 private:
  const char* bench_;
};

}  // namespace virello::bench
