/*
 * Reads a field's number by gathering its digits in an unsigned 64-bit value, with one template
 * serving both widths.
 */
#include "shell/field_number.h"

#include <limits>

namespace zelk {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

template <class T>
T FieldToNumber(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  const uint64_t maximum = uint64_t(std::numeric_limits<T>::max());
  const uint64_t limit = negative ? maximum + 1 : maximum;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const uint64_t digit = uint64_t(text[i] - u'0');
    // Tests before multiplying, so nothing wraps. For int32_t, "2147483648" reaches 214748364 with
    // digit 8; (2147483647 - 8) / 10 is 214748363, so value becomes the limit and stays there.
    value = value <= (limit - digit) / 10 ? value * 10 + digit : limit;
  }
  if (!negative) return T(value);
  return value > maximum ? std::numeric_limits<T>::min() : T(-T(value));
}

}  // namespace

int32_t FieldToInt32(std::u16string_view text) { return FieldToNumber<int32_t>(text); }
int64_t FieldToInt64(std::u16string_view text) { return FieldToNumber<int64_t>(text); }

}  // namespace zelk
