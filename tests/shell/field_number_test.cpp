/*
 * Runs one table of field texts through FieldToInt32 and FieldToInt64: leading whitespace and one
 * sign are accepted, reading ends at the first non-digit, and a text without digits gives 0.
 */
#include "shell/field_number.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace zelk {
namespace {

struct Case {
  std::u16string text;
  int32_t as32;
  int64_t as64;
};

constexpr int32_t Min32 = std::numeric_limits<int32_t>::min();
constexpr int32_t Max32 = std::numeric_limits<int32_t>::max();
constexpr int64_t Min64 = std::numeric_limits<int64_t>::min();
constexpr int64_t Max64 = std::numeric_limits<int64_t>::max();

TEST(FieldNumber, ConvertsLikeTheFieldsAreRead) {
  // Values past a type's range clamp to its nearest limit: 2147483648 gives Max32 in 32 bits yet
  // stays exact in 64.
  const Case cases[] = {
      {u"0000", 0, 0},
      {u"1", 1, 1},
      {u"", 0, 0},
      {u"abc", 0, 0},
      {u"-", 0, 0},
      {u"+", 0, 0},
      {u"- 5", 0, 0},
      {u" \t\r\n\v\f42", 42, 42},
      {u"+17", 17, 17},
      {u"-25", -25, -25},
      {u"12ab34", 12, 12},
      {u"007", 7, 7},
      {u"2147483647", Max32, Max32},
      {u"2147483648", Max32, 2147483648LL},
      {u"-2147483648", Min32, -2147483648LL},
      {u"-2147483649", Min32, -2147483649LL},
      {u"9223372036854775807", Max32, Max64},
      {u"9223372036854775808", Max32, Max64},
      {u"99999999999999999999999999", Max32, Max64},
      {u"-9223372036854775808", Min32, Min64},
      {u"-99999999999999999999999999", Min32, Min64},
  };
  for (const Case& c : cases) {
    // Copying char16_t to char is enough for the trace because the texts are all ASCII.
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    EXPECT_EQ(FieldToInt32(c.text), c.as32);
    EXPECT_EQ(FieldToInt64(c.text), c.as64);
  }
}

}  // namespace
}  // namespace zelk
