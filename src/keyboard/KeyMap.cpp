// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyMap.h"

#include <QChar>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QtGui/private/qkeymapper_p.h>
#include <array>
#include <utility>

namespace virello {
namespace {

// The native key code of a key on X11 and Wayland is its Linux input code + 8.
constexpr quint32 kInputCodeOffset = 8;

// The keys of the table by their place on a US layout, as Linux input codes
// (KEY_C, KEY_F, ... KEY_COMMA, KEY_DOT, KEY_MINUS).
constexpr std::array<std::pair<quint32, int>, 13> kUsPlaces = {{
    {46, 'C'}, {33, 'F'}, {47, 'V'}, {34, 'G'}, {48, 'B'}, {49, 'N'}, {36, 'J'},
    {50, 'M'}, {37, 'K'}, {51, kVkComma}, {38, 'L'}, {52, kVkPeriod}, {12, kVkMinus},
}};
// The keypad's symbols (XKB_KEY_KP_Space .. XKB_KEY_KP_Equal), which X11 and
// Wayland report as the event's native virtual key.
constexpr quint32 kFirstKeypadSymbol = 0xFF80;
constexpr quint32 kLastKeypadSymbol = 0xFFBD;

// Qt's X11 plugin marks keypad keys with KeypadModifier; its Wayland plugin
// (6.4) does not, but both report the keypad's own symbol.
bool OnKeypad(const QKeyEvent& event) {
  const quint32 symbol = event.nativeVirtualKey();
  return event.modifiers().testFlag(Qt::KeypadModifier) ||
         (symbol >= kFirstKeypadSymbol && symbol <= kLastKeypadSymbol);
}

// KEY_A: the key that tells a Latin layout from one whose letters are not Latin.
constexpr quint32 kLetterAPlace = 30;

int TableKeyOfSymbol(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return key;  // Qt's letter codes are the upper-case characters
  switch (key) {
    case Qt::Key_Comma:
      return kVkComma;
    case Qt::Key_Period:
      return kVkPeriod;
    case Qt::Key_Minus:
      return kVkMinus;
    default:
      return 0;
  }
}

// The unshifted symbol (a Qt key code) of the key with native code `code` in
// the active layout, from the keyboard map the toolkit keeps for the display;
// nothing when there is none (an event the program made itself, or a platform
// without one).
std::optional<int> UnshiftedSymbol(quint32 code) {
  if (code == 0) return std::nullopt;
  QKeyEvent probe(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, code, 0, 0);
  const QList<int> keys = QKeyMapper::possibleKeys(&probe);
  if (keys.isEmpty()) return std::nullopt;
  return keys.front() & ~int(Qt::KeyboardModifierMask);
}

bool IsNonLatinLetter(int key) {
  if (key <= 0 || key > 0xFFFF) return false;
  const QChar c(static_cast<char16_t>(key));
  return c.isLetter() && c.script() != QChar::Script_Latin;
}

}  // namespace

std::optional<int> VirtualKeyOf(const QKeyEvent& event) {
  if (event.key() == Qt::Key_Escape) return kVkEscape;
  if (OnKeypad(event)) return std::nullopt;
  const quint32 code = event.nativeScanCode();
  const std::optional<int> symbol = UnshiftedSymbol(code);
  if (!symbol) {
    // No keyboard map: the event's own key is all there is to go by.
    const int vk = TableKeyOfSymbol(event.key());
    return vk != 0 ? std::optional<int>(vk) : std::nullopt;
  }
  const std::optional<int> letter_a = UnshiftedSymbol(kLetterAPlace + kInputCodeOffset);
  if (IsNonLatinLetter(*symbol) || (letter_a && IsNonLatinLetter(*letter_a))) {
    for (const auto& [place, vk] : kUsPlaces) {
      if (place + kInputCodeOffset == code) return vk;
    }
    return std::nullopt;
  }
  const int vk = TableKeyOfSymbol(*symbol);
  return vk != 0 ? std::optional<int>(vk) : std::nullopt;
}

KeyCommand KeyCommandOf(const QKeyEvent& event) {
  const std::optional<int> vk = VirtualKeyOf(event);
  if (!vk) return {KeyAction::Ignore, 0};
  if (event.type() == QEvent::KeyPress) return {KeyAction::Down, *vk};
  if (event.isAutoRepeat()) return {KeyAction::Swallow, *vk};
  return {KeyAction::Up, *vk};
}

}  // namespace virello

// Last, for Xlib's macros (KeyPress, None, ...) clash with the toolkit's names.
#ifdef VIRELLO_HAVE_X11
#include <X11/XKBlib.h>
#include <qguiapplication_platform.h>
#endif

namespace virello {

bool HoldRepeatedKeysAsOnePress() {
#ifdef VIRELLO_HAVE_X11
  // The offscreen platform offers the same interface, without a display.
  if (qGuiApp == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->display() == nullptr) return false;
  Bool supported = False;
  XkbSetDetectableAutoRepeat(x11->display(), True, &supported);
  return supported == True;
#endif
  return false;
}

}  // namespace virello
