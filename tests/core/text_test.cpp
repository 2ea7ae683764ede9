/*
 * Tests UTF-8 repair and validation, trimming of ASCII and Unicode whitespace, ASCII lowercasing,
 * and lenient versus strict percent decoding. Each test checks a table of inputs against the
 * outputs it wants.
 */
#include <gtest/gtest.h>

#include "core/text.h"

#include <optional>
#include <string>
#include <vector>

using namespace pw;

namespace {

// This is the UTF-8 encoding of the replacement character, used to spell out the expected repairs.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

TEST(Text, RepairPutsOneReplacementPerBrokenSequence) {
  struct Case { std::string in, want; bool valid; };
  const Case cases[] = {
      {"", "", true},
      {"caf\xC3\xA9 \xF0\x9F\x8D\xBA", "caf\xC3\xA9 \xF0\x9F\x8D\xBA", true},
      {"a\xFF", "a" + R, false},
      {"a\xE2\x82", "a" + R, false},              // cut short at the end
      {"\xE2\x82" "A", R + "A", false},           // cut short before ASCII
      {"\xE0\x80", R + R, false},                 // overlong lead, then a stray byte
      {"\xE0\x80\x80", R + R + R, false},
      {"\xC0\xAF", R + R, false},
      {"\xED\xA0\x80", R + R + R, false},         // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R, false},  // past U+10FFFF
      {"\xF0\x9F\x8D", R, false},
      {R, R, true},                               // a real U+FFFD is kept
  };
  // A valid prefix that is cut short becomes one R, as "\xF0\x9F\x8D" does. "\xE0\x80\x80" breaks
  // at its second byte, so each of its three bytes becomes an R.
  for (const auto& c : cases) {
    EXPECT_EQ(text::utf8_lossy(c.in), c.want) << testing::PrintToString(c.in);
    EXPECT_EQ(text::is_valid_utf8(c.in), c.valid) << testing::PrintToString(c.in);
  }
}

TEST(Text, Trimming) {
  EXPECT_EQ(text::trim("\v\f a b \r\n\t"), "a b");
  EXPECT_EQ(text::trim("\xC2\xA0x"), "\xC2\xA0x");  // ASCII only
  EXPECT_EQ(text::trim(" \t "), "");

  // trim_unicode strips the no-break space that trim keeps.
  EXPECT_EQ(text::trim_unicode("\xC2\xA0x\xC2\xA0"), "x");
  // The ideographic space in front and the paragraph separator at the end both count as
  // whitespace.
  EXPECT_EQ(text::trim_unicode("\xE3\x80\x80 a b\xE2\x80\xA9\n"), "a b");
  EXPECT_EQ(text::trim_unicode("caf\xC3\xA9"), "caf\xC3\xA9");
  // A broken lead that would decode to a space with its next byte is no space.
  EXPECT_EQ(text::trim_unicode("\xC2 x"), "\xC2 x");
  EXPECT_EQ(text::trim_unicode("x \xE2\x80"), "x \xE2\x80");
  // A string made only of an em space trims to empty.
  EXPECT_EQ(text::trim_unicode("\xE2\x80\x83"), "");

  // Only ASCII letters are lowered, so the accented capital stays as it is.
  EXPECT_EQ(text::ascii_lower("Error: PERMISSION \xC3\x89"), "error: permission \xC3\x89");
}

TEST(Text, PercentDecoding) {
  struct Case {
    std::string in, lenient;
    std::optional<std::string> strict;
  };
  // The lenient decoder keeps a bad or short escape as literal text, where the strict one gives
  // nullopt. "%00" decodes to a real NUL byte, so the expected value is built with an explicit
  // length of 3.
  const std::vector<Case> cases = {
      {"a%20b%2Fc", "a b/c", "a b/c"},
      {"%e2%82%AC", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"100%", "100%", std::nullopt},
      {"%4", "%4", std::nullopt},
      {"%zz!", "%zz!", std::nullopt},
      {"x%00y", std::string("x\0y", 3), std::string("x\0y", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::percent_decode(c.in), c.lenient) << c.in;
    EXPECT_EQ(text::percent_decode_strict(c.in), c.strict) << c.in;
  }
}
