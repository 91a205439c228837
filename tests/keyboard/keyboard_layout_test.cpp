// SPDX-License-Identifier: GPL-3.0-or-later
// The keyboard instrument on a real X server's keyboard maps: real key presses
// (xdotool, by key code, so that each press is one physical key) into the real
// window, under the layouts users type on. Exactly the thirteen keys of the
// piano play, by their place in the layout, shifted or not; the numeric keypad
// plays nothing. The program's QApplication runs on that server (see main).
#include <QKeyEvent>
#include <QTest>
#include <optional>

#include "form_fixture.h"
#include "services.h"

namespace virello::testing {
namespace {

PrivateXvfb* g_xvfb = nullptr;

// X key codes (Linux input code + 8) of the places the cases press.
enum Code : int {
  kMinusPlace = 20,  // right of 0
  kEPlace = 26,
  kWPlace = 25,
  kIPlace = 31,
  kDPlace = 40,
  kSemicolonPlace = 47,
  kApostrophePlace = 48,
  kShiftL = 50,
  kLPlace = 46,
  kCPlace = 54,
  kMPlace = 58,
  kCommaPlace = 59,
  kDotPlace = 60,
  kSlashPlace = 61,
  kKpSubtract = 82,
  kKpDecimal = 91,
  kLessGreater = 94,  // the extra key left of Z on European keyboards
  k6Place = 15,
};

struct Case {
  const char* layout;  // setxkbmap -layout [-variant]
  const char* variant;
  int code;
  bool shift;
  int note;  // 0: plays nothing
};

class KeyboardLayoutTest : public FormTest {
 protected:
  void SetUp() override {
    if (g_xvfb == nullptr || g_xvfb->ToolMissing()) GTEST_SKIP() << "no X server (Debian package xvfb)";
    ASSERT_TRUE(g_xvfb->Running()) << g_xvfb->Problem();
    if (!ToolOnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed (Debian package xdotool)";
    if (!ToolOnPath("setxkbmap")) GTEST_SKIP() << "setxkbmap is not installed (Debian package x11-xkb-utils)";
    FormTest::SetUp();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(Run({"xdotool", "windowfocus", "--sync", std::to_string(form->winId())}).Ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->isActiveWindow(); }, 5000)) << "the window never got the keyboard";
    form->installEventFilter(&releases_);
    QCoreApplication::instance()->installEventFilter(&releases_);
  }

  CommandResult Run(const std::vector<std::string>& argv) const { return RunCommand(argv, 10s, {g_xvfb->Environment()}); }

  void UseLayout(const char* layout, const char* variant) {
    std::vector<std::string> argv = {"setxkbmap", "-layout", layout};
    if (variant != nullptr) argv.insert(argv.end(), {"-variant", variant});
    ASSERT_TRUE(Run(argv).Ok()) << "setxkbmap could not set " << layout;
    // The toolkit reloads its keyboard map when the server announces the new one.
    QTest::qWait(300);
  }

  // Presses and releases the key with code `code` (Shift held around it when
  // asked) and waits until the window has had its release.
  void Strike(int code, bool shift) {
    const int before = releases_.count;
    std::vector<std::string> argv = {"xdotool"};
    if (shift) argv.insert(argv.end(), {"keydown", std::to_string(kShiftL)});
    argv.insert(argv.end(), {"key", std::to_string(code)});
    if (shift) argv.insert(argv.end(), {"keyup", std::to_string(kShiftL)});
    ASSERT_TRUE(Run(argv).Ok());
    const int expected = before + (shift ? 2 : 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return releases_.count >= expected; }, 5000))
        << "the key's release never reached the window";
  }

  // Counts the key releases that reach the main window.
  struct Releases : QObject {
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::KeyRelease && watched->isWidgetType()) ++count;
      return false;
    }
    int count = 0;
  } releases_;

  void Check(const std::vector<Case>& cases) {
    const char* current = nullptr;
    const char* current_variant = nullptr;
    for (const Case& c : cases) {
      if (current == nullptr || qstrcmp(current, c.layout) != 0 || qstrcmp(current_variant, c.variant) != 0) {
        UseLayout(c.layout, c.variant);
        current = c.layout;
        current_variant = c.variant;
      }
      SCOPED_TRACE(std::string(c.layout) + (c.variant ? std::string("(") + c.variant + ")" : "") + " key code " +
                   std::to_string(c.code) + (c.shift ? " with Shift" : ""));
      ClearMidi();
      Strike(c.code, c.shift);
      if (c.note == 0) {
        EXPECT_EQ(Sent(), std::vector<ShortMessage>{});
      } else {
        EXPECT_EQ(Sent(), (std::vector<ShortMessage>{NoteOn(c.note, 100), NoteOff(c.note)}));
      }
    }
  }
};

TEST_F(KeyboardLayoutTest, ExactlyTheThirteenKeysPlayShiftedOrNotOnEachLayout) {
  Check({
      // US: Shift gives , . - other symbols, still the same keys; ";" and its
      // shifted ":" are a key of their own.
      {"us", nullptr, kCPlace, false, 60},
      {"us", nullptr, kCPlace, true, 60},
      {"us", nullptr, kLPlace, false, 70},
      {"us", nullptr, kCommaPlace, false, 69},
      {"us", nullptr, kCommaPlace, true, 69},
      {"us", nullptr, kDotPlace, true, 71},
      {"us", nullptr, kMinusPlace, false, 72},
      {"us", nullptr, kMinusPlace, true, 72},
      {"us", nullptr, kSemicolonPlace, false, 0},
      {"us", nullptr, kSemicolonPlace, true, 0},
      {"us", nullptr, kSlashPlace, false, 0},
      // Italian: "-" lies where the US slash is; the "<>" key plays nothing, also shifted.
      {"it", nullptr, kSlashPlace, false, 72},
      {"it", nullptr, kSlashPlace, true, 72},
      {"it", nullptr, kCommaPlace, true, 69},
      {"it", nullptr, kDotPlace, true, 71},
      {"it", nullptr, kLessGreater, false, 0},
      {"it", nullptr, kLessGreater, true, 0},
      {"it", nullptr, kMinusPlace, false, 0},
      // German: the same for "<>".
      {"de", nullptr, kLessGreater, false, 0},
      {"de", nullptr, kLessGreater, true, 0},
      {"de", nullptr, kSlashPlace, false, 72},
      {"de", nullptr, kCPlace, false, 60},
      // French: keys follow their symbols: "," sits where the US M is, "m" right of L.
      {"fr", nullptr, kMPlace, false, 69},
      {"fr", nullptr, kSemicolonPlace, false, 67},
      {"fr", nullptr, k6Place, false, 72},
      {"fr", nullptr, kCommaPlace, false, 0},
      {"fr", nullptr, kDotPlace, false, 0},
      // Dvorak: the letters and punctuation follow the layout.
      {"us", "dvorak", kIPlace, false, 60},
      {"us", "dvorak", kCPlace, false, 66},
      {"us", "dvorak", kWPlace, false, 69},
      {"us", "dvorak", kEPlace, true, 71},
      {"us", "dvorak", kApostrophePlace, false, 72},
      {"us", "dvorak", kDPlace, false, 0},
      // Russian and Greek: every key by its place on the US layout, so the
      // piano lies under the same fingers; the Russian "." right of "ю" is then
      // the US slash's place and plays nothing.
      {"ru", nullptr, kCPlace, false, 60},
      {"ru", nullptr, kCPlace, true, 60},
      {"ru", nullptr, kLPlace, false, 70},
      {"ru", nullptr, kMPlace, false, 67},
      {"ru", nullptr, kCommaPlace, false, 69},
      {"ru", nullptr, kDotPlace, false, 71},
      {"ru", nullptr, kSlashPlace, false, 0},
      {"ru", nullptr, kSlashPlace, true, 0},
      {"ru", nullptr, kMinusPlace, false, 72},
      {"gr", nullptr, kCPlace, false, 60},
      {"gr", nullptr, kCommaPlace, true, 69},
      {"gr", nullptr, kDotPlace, false, 71},
      {"gr", nullptr, kSlashPlace, false, 0},
      {"gr", nullptr, kMinusPlace, false, 72},
  });
}

TEST_F(KeyboardLayoutTest, TheNumericKeypadPlaysNothing) {
  // With Num Lock on the keypad gives "-", "." (US) and "," (German).
  ASSERT_TRUE(Run({"xdotool", "key", "Num_Lock"}).Ok());
  Check({
      {"us", nullptr, kKpSubtract, false, 0},
      {"us", nullptr, kKpDecimal, false, 0},
      {"de", nullptr, kKpDecimal, false, 0},
      {"de", nullptr, kKpSubtract, false, 0},
  });
  ASSERT_TRUE(Run({"xdotool", "key", "Num_Lock"}).Ok());
}

}  // namespace
}  // namespace virello::testing

// The program's QApplication on a private X server, so that key events carry
// the server's key codes and the toolkit keeps the server's keyboard map.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no server.
  std::optional<virello::testing::PrivateXvfb> xvfb;
  if (!GTEST_FLAG_GET(list_tests)) virello::testing::g_xvfb = &xvfb.emplace();
  if (xvfb && xvfb->Running()) {
    qputenv("DISPLAY", QByteArray::fromStdString(xvfb->Display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");  // the tests skip or fail with the reason
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
