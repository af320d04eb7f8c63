/*
 * Compares formatted numbers with literal texts: zoom ratios, signed and unsigned integers, an
 * on/off word and doubles. The tests share no state, and the doubles run through a table of values
 * and texts. The integer inputs include the ends of their types, where negating in the same width
 * would overflow.
 */
#include "view/number_format.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(NumberFormat, ZoomIntegersAndSwitches) {
  EXPECT_EQ(ZoomText(16), u"1:16");
  EXPECT_EQ(ZoomText(1), u"1:1");
  EXPECT_EQ(ZoomText(32), u"1:32");
  // A negative scale puts its magnitude first: -2 reads 2:1, while 16 reads 1:16.
  EXPECT_EQ(ZoomText(-2), u"2:1");
  EXPECT_EQ(ZoomText(-4), u"4:1");
  EXPECT_EQ(ZoomText(-1073741824), u"1073741824:1");
  EXPECT_EQ(ZoomText(std::numeric_limits<int32_t>::min()), u"2147483648:1");

  EXPECT_EQ(IntegerText(0), u"0");
  EXPECT_EQ(IntegerText(2147483647), u"2147483647");
  EXPECT_EQ(IntegerText(-2147483648LL), u"-2147483648");
  EXPECT_EQ(IntegerText(std::numeric_limits<int64_t>::min()), u"-9223372036854775808");
  EXPECT_EQ(IntegerText(1234567890123LL), u"1234567890123");
  EXPECT_EQ(UnsignedText(0), u"0");
  // 2^63 is one more than the largest int64_t, so a signed conversion would give a minus sign
  // here.
  EXPECT_EQ(UnsignedText(uint64_t{1} << 63), u"9223372036854775808");
  EXPECT_EQ(UnsignedText(std::numeric_limits<uint64_t>::max()), u"18446744073709551615");

  EXPECT_EQ(OnOffText(true), u"ВКЛ");
  EXPECT_EQ(OnOffText(false), u"ВЫКЛ");
}

struct GeneralCase {
  double value;
  const char* text;
};

TEST(NumberFormat, GeneralNumberFormat) {
  const double inf = std::numeric_limits<double>::infinity();
  // Finite values keep a decimal point and at most 12 significant digits. After rounding, a
  // nonzero magnitude below 0.1 or from 1e12 up takes an exponent of at least three digits: 0.047
  // gives 4.7e-002. Negative zero loses its sign.
  const GeneralCase cases[] = {
      {0.0, "0."},
      {-0.0, "0."},
      {3.0, "3."},
      {250.0, "250."},
      {2.5, "2.5"},
      {17.0 / 3.0, "5.66666666667"},
      {0.123, "0.123"},
      {0.047, "4.7e-002"},
      {0.05, "5.e-002"},
      {1e12, "1.e+012"},
      {1e12 - 1, "999999999999"},
      {125.0, "125."},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.333333333333"},
      {2.0 / 3.0, "0.666666666667"},
      {12345.678, "12345.678"},
      {4294967.295, "4294967.295"},
      // Rounding to 12 digits carries across a power of ten: k follows the rounded value.
      {9.999999999995e11, "1.e+012"},
      {9.99999999999e11, "999999999999"},
      {99999999999.99, "100000000000"},
      {0.09999999999995, "0.1"},
      {0.0999999999999, "9.99999999999e-002"},
      {123456789012345.0, "1.23456789012e+014"},
      {1e100, "1.e+100"},
      {1e-300, "1.e-300"},
      {std::numeric_limits<double>::max(), "1.79769313486e+308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841e-324"},
      {-2.5, "-2.5"},
      {-0.047, "-4.7e-002"},
      {-1e12, "-1.e+012"},
      {-250.0, "-250."},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::nan(""), "nan"},
  };
  for (const GeneralCase& c : cases) {
    EXPECT_EQ(GeneralNumberFormat(c.value), c.text) << "value " << c.value;
  }
  EXPECT_EQ(GeneralNumberText(0.047), u"4.7e-002");
  EXPECT_EQ(GeneralNumberText(250.0), u"250.");
}

}  // namespace
}  // namespace zelk
