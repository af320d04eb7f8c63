#include "view/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace zelk {
namespace {

constexpr int SignificantDigits = 12;

std::u16string Widen(std::string_view text) { return std::u16string(text.begin(), text.end()); }

template <class T>
std::string Decimal(T value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

std::string_view WithoutTrailingZeros(std::string_view digits) {
  while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
  return digits;
}

}  // namespace

std::u16string ZoomText(int32_t scale) {
  // Widened first: -2147483648 has no positive counterpart in 32 bits.
  const int64_t code = scale;
  return Widen(code >= 1 ? "1:" + Decimal(code) : Decimal(-code) + ":1");
}

std::u16string IntegerText(int64_t value) { return Widen(Decimal(value)); }

std::u16string UnsignedText(uint64_t value) { return Widen(Decimal(value)); }

std::u16string OnOffText(bool on) { return on ? u"ВКЛ" : u"ВЫКЛ"; }

std::string GeneralNumberFormat(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  std::string text = value < 0 ? "-" : "";
  // The digits come from the standard library's correctly rounded conversion, not from printf,
  // so the rounding and the exponent do not depend on the C runtime.
  char digits[SignificantDigits];
  int exponent = 0;
  if (value == 0) {
    std::fill(digits, digits + SignificantDigits, '0');
  } else {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific,
                                   SignificantDigits - 1)
                         .ptr;
    digits[0] = buffer[0];
    std::copy(buffer + 2, buffer + 1 + SignificantDigits, digits + 1);
    // The digits are followed by "e", the sign and the exponent's digits.
    const char* sign = buffer + 2 + SignificantDigits;
    std::from_chars(sign + 1, end, exponent);
    if (*sign == '-') exponent = -exponent;
  }
  // value = 0.d1d2...d12 x 10^k, with k taken after the rounding to 12 digits.
  const int k = value == 0 ? 0 : exponent + 1;
  const std::string_view all(digits, SignificantDigits);

  if (k >= 0 && k <= SignificantDigits) {
    text += k == 0 ? std::string_view("0") : all.substr(0, k);
    if (k == SignificantDigits) return text;
    text += '.';
    text += WithoutTrailingZeros(all.substr(k));
    return text;
  }
  text += all[0];
  text += '.';
  text += WithoutTrailingZeros(all.substr(1));
  text += exponent < 0 ? "e-" : "e+";
  const std::string magnitude = Decimal(std::abs(exponent));
  text.append(magnitude.size() < 3 ? 3 - magnitude.size() : 0, '0');
  text += magnitude;
  return text;
}

std::u16string GeneralNumberText(double value) { return Widen(GeneralNumberFormat(value)); }

}  // namespace zelk
