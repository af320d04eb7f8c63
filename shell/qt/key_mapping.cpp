/*
 * Translates Qt key events into the virtual keys and modifier flags that CellArea passes to the
 * core. Three lookups run in turn, and the first match wins. No state is kept.
 */
#include "shell/qt/key_mapping.h"

#include <QKeyEvent>

#include "shell/app.h"
#include "shell/virtual_keys.h"

namespace zelk {
namespace {

// X keycodes (evdev codes + 8) of the keys of a standard PC keyboard that the core acts on.
struct PhysicalKey {
  uint32_t scanCode;
  uint32_t virtualKey;
};
constexpr PhysicalKey PhysicalKeys[] = {
    {38, VkA}, {54, VkC}, {27, VkR}, {55, VkV}, {53, VkX}, {29, VkY}, {52, VkZ},
    {21, VkOemPlus}, {20, VkOemMinus}, {59, VkOemComma}, {60, VkOemPeriod},
};

std::optional<uint32_t> LayoutFreeKey(int key, bool keypad) {
  switch (key) {
    case Qt::Key_Space: return VkSpace;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VkTab;
    case Qt::Key_Escape: return VkEscape;
    case Qt::Key_Delete: return VkDelete;
    case Qt::Key_Left: return VkLeft;
    case Qt::Key_Up: return VkUp;
    case Qt::Key_Right: return VkRight;
    case Qt::Key_Down: return VkDown;
    // The keypad flag matters only for plus and minus; a keypad arrow gives the same virtual key
    // as the separate one.
    case Qt::Key_Plus: return keypad ? VkAdd : VkOemPlus;
    case Qt::Key_Minus: return keypad ? VkSubtract : VkOemMinus;
    default: return std::nullopt;
  }
}

std::optional<uint32_t> LatinKey(int key) {
  // Relies on both letter ranges being consecutive: Key_C is Key_A + 2, so it gives VkA + 2.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return uint32_t(VkA + (key - Qt::Key_A));
  switch (key) {
    case Qt::Key_Equal: return VkOemPlus;
    case Qt::Key_Underscore: return VkOemMinus;
    // Shift changes the key Qt reports, so both characters of one key share a virtual key.
    case Qt::Key_Comma:
    case Qt::Key_Less: return VkOemComma;
    case Qt::Key_Period:
    case Qt::Key_Greater: return VkOemPeriod;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<uint32_t> VirtualKeyOf(int key, Qt::KeyboardModifiers modifiers, uint32_t nativeScanCode) {
  // With Alt (AltGr is Ctrl+Alt on Windows) or the system key the key is the layout's or the desktop's.
  if (modifiers & (Qt::AltModifier | Qt::MetaModifier)) return std::nullopt;
  if (auto virtualKey = LayoutFreeKey(key, modifiers & Qt::KeypadModifier)) return virtualKey;
  if (auto virtualKey = LatinKey(key)) return virtualKey;
  // Must come last: a Latin layout may put another letter at these positions. Cyrillic Ф on
  // keycode 38 fails both lookups above and gives VkA here.
  for (const PhysicalKey& physical : PhysicalKeys) {
    if (physical.scanCode == nativeScanCode) return physical.virtualKey;
  }
  // Without a virtual key, CellArea leaves the event to QWidget.
  return std::nullopt;
}

std::optional<uint32_t> VirtualKeyOf(const QKeyEvent& event) {
  return VirtualKeyOf(event.key(), event.modifiers(), event.nativeScanCode());
}

// Alt and Meta get no flag, since VirtualKeyOf has already turned such keys away.
intptr_t KeyModifiersOf(Qt::KeyboardModifiers modifiers) {
  intptr_t result = 0;
  if (modifiers & Qt::ShiftModifier) result |= KeyModShift;
  if (modifiers & Qt::ControlModifier) result |= KeyModControl;
  return result;
}

}  // namespace zelk
