#pragma once

#include <cstdint>
#include <string>

namespace zelk {

// "1:16" for 16 pixels per cell, "4:1" for four cells per pixel.
std::u16string ZoomText(int32_t scale);

// Decimal, "-" before negative values, no grouping.
std::u16string IntegerText(int64_t value);
// Decimal, for counts that use all 64 bits (the generation).
std::u16string UnsignedText(uint64_t value);

std::u16string OnOffText(bool on);

// 12 significant digits; fixed notation for zero and 0.1 <= |value| < 10^12, otherwise one digit,
// the point, the fraction and an exponent of at least three digits. Trailing fraction zeros are
// dropped, the point stays ("250.", "4.7e-002"). The same text on every C runtime.
std::string GeneralNumberFormat(double value);
std::u16string GeneralNumberText(double value);

}  // namespace zelk
