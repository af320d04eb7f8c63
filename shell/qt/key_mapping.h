#pragma once

#include <Qt>

#include <cstdint>
#include <optional>

class QKeyEvent;

namespace zelk {

// The Windows virtual key of a key event on the cell area, for the keys the core acts on.
// Keys that mean the same on every layout are taken from Qt's key; letters and punctuation
// from Qt's key when the layout gives a Latin one, else from the physical key (the X keycode
// that Qt reports as the native scan code), so that they work on a Russian layout too.
std::optional<uint32_t> VirtualKeyOf(int key, Qt::KeyboardModifiers modifiers, uint32_t nativeScanCode);
std::optional<uint32_t> VirtualKeyOf(const QKeyEvent& event);

// KeyModShift | KeyModControl of the event's modifiers.
intptr_t KeyModifiersOf(Qt::KeyboardModifiers modifiers);

}  // namespace zelk
