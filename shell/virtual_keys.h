#pragma once

#include <cstdint>

namespace zelk {

// Physical keys as Windows numbers them; the Qt front end maps its key events onto these,
// so a key means the same on any keyboard layout.
constexpr uint32_t VkTab = 0x09;
constexpr uint32_t VkEscape = 0x1B;
constexpr uint32_t VkSpace = 0x20;
constexpr uint32_t VkLeft = 0x25;
constexpr uint32_t VkUp = 0x26;
constexpr uint32_t VkRight = 0x27;
constexpr uint32_t VkDown = 0x28;
constexpr uint32_t VkDelete = 0x2E;
constexpr uint32_t VkA = 0x41;
constexpr uint32_t VkC = 0x43;
constexpr uint32_t VkR = 0x52;
constexpr uint32_t VkV = 0x56;
constexpr uint32_t VkX = 0x58;
constexpr uint32_t VkY = 0x59;
constexpr uint32_t VkZ = 0x5A;
constexpr uint32_t VkAdd = 0x6B;       // + on the keypad
constexpr uint32_t VkSubtract = 0x6D;  // - on the keypad
constexpr uint32_t VkOemPlus = 0xBB;   // the = and + key
constexpr uint32_t VkOemComma = 0xBC;  // < with Shift
constexpr uint32_t VkOemMinus = 0xBD;
constexpr uint32_t VkOemPeriod = 0xBE;  // > with Shift

}  // namespace zelk
