/*
 * Holds NumberText to exact strings for 16-bit integers and floats, in tables of a value and its
 * text. Each expected text keeps a place in front for the sign, a space or a minus, and a space
 * behind, so the comparisons cover the padding as well as the digits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "gfx/NumberText.h"

namespace marbloon::gfx {
namespace {

TEST(NumberText, Integers) {
  struct Case {
    // -32768 has no positive counterpart in 16 bits, so a conversion that negates within the type
    // would overflow on it.
    std::int16_t value;
    const char* text;
  } cases[] = {{0, " 0 "}, {1100, " 1100 "}, {-5, "-5 "}, {32767, " 32767 "}, {-32768, "-32768 "}};
  for (const Case& c : cases) EXPECT_EQ(NumberText(c.value), c.text) << c.value;
}

// Seven significant digits decide the form: 9999999 stays plain while 1e7 takes an exponent. Below
// one, 1e-7 just fits in seven decimal places, but 1.5e-7 would need eight and so takes an
// exponent.
TEST(NumberText, Singles) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, " 0 "},
      {-0.0f, " 0 "},
      {0.5f, " .5 "},
      {-0.5f, "-.5 "},
      {12.5f, " 12.5 "},
      {40.0f, " 40 "},
      {-150.0f, "-150 "},
      {1234567.0f, " 1234567 "},
      {9999999.0f, " 9999999 "},
      {-9999999.0f, "-9999999 "},
      {1.0f, " 1 "},
      {12345678.0f, " 1.234568E+07 "},
      {1e7f, " 1E+07 "},
      {-1e7f, "-1E+07 "},
      {1.0f / 3.0f, " .3333333 "},
      {2.0f / 3.0f, " .6666667 "},
      {0.1f, " .1 "},  // 0.100000001490116...
      {1e-7f, " .0000001 "},
      {1.5e-7f, " 1.5E-07 "},  // one digit too far from the units
      {1e-8f, " 1E-08 "},
      {1e-9f, " 1E-09 "},  // 9.99999972E-10 carries into the exponent
      // Nines that round up past the first digit.
      {0.01f, " .01 "},  // 0.00999999977648...
      {1e-6f, " .000001 "},
      // Exact halves go away from zero, not to even.
      {1234566.5f, " 1234567 "},
      {-1234566.5f, "-1234567 "},
      {12345665.0f, " 1.234567E+07 "},
      {16777215.0f, " 1.677722E+07 "},
      {123.4567f, " 123.4567 "},  // 123.456703186...: the eighth digit is 0
      {3e38f, " 3E+38 "},
      {std::numeric_limits<float>::max(), " 3.402823E+38 "},
      {std::numeric_limits<float>::denorm_min(), " 1.401298E-45 "},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberText(c.value), c.text) << c.text;
}

TEST(NumberText, NotANumberOrInfinityStillHasItsPlaces) {
  for (float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity()}) {
    const std::string text = NumberText(v);
    // Sign, at least one character, trailing space; front() and back() need a text that is not
    // empty.
    ASSERT_GE(text.size(), 3u);
    // NaN compares false with 0, so it is expected to start with a space.
    EXPECT_EQ(text.front(), v < 0 ? '-' : ' ');
    EXPECT_EQ(text.back(), ' ');
  }
}

}  // namespace
}  // namespace marbloon::gfx
