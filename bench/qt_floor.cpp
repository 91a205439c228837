// SPDX-License-Identifier: GPL-3.0-or-later
// The toolkit's own floor for startup_bench: the least a Qt Widgets program
// does to show a window with text (a QApplication, a main window and one
// label), started and measured as the program is. No sound, no menus.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Qt floor"));
  window.setCentralWidget(new QLabel(QStringLiteral("DO RE MI FA SOL LA SI")));
  window.show();
  return app.exec();
}
