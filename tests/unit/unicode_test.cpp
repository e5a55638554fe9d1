// The Unicode helpers of src/util: White_Space trimming, validation, cutting
// to scalar values, lossy conversion and ASCII lower-casing.
#include "util/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zur {
namespace {

struct TrimCase {
  std::string input;
  std::string both;
  std::string start;
  std::string end;
};

TEST(UnicodeTest, TrimTable) {
  const std::vector<TrimCase> cases = {
      {"", "", "", ""},
      {"abc", "abc", "abc", "abc"},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\t\r\n x \n", "x", "x \n", "\t\r\n x"},
      // U+3000 IDEOGRAPHIC SPACE and U+00A0 NO-BREAK SPACE are White_Space.
      {"\u3000hi\u3000", "hi", "hi\u3000", "\u3000hi"},
      {"\u00a0\u2003x\u205f", "x", "x\u205f", "\u00a0\u2003x"},
      {"\u3000\u3000", "", "", ""},
      // U+200B ZERO WIDTH SPACE is not White_Space.
      {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b"},
      // An invalid byte is never white space.
      {" \xff ", "\xff", "\xff ", " \xff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.input), c.both) << c.input;
    EXPECT_EQ(trim_start(c.input), c.start) << c.input;
    EXPECT_EQ(trim_end(c.input), c.end) << c.input;
  }
  EXPECT_TRUE(is_blank(" \u3000\t"));
  EXPECT_FALSE(is_blank(" . "));
}

TEST(UnicodeTest, ValidUtf8Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain ascii, long enough for the fast path", true},
      {"h\u00e9llo \u4e16\u754c \U0001f600", true},
      {"\xc3\x28", false},          // bad continuation
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"abcdefgh\xe2\x82", false},  // cut short after the fast path
      {"\xff", false},
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(is_valid_utf8(bytes), valid) << bytes;
}

TEST(UnicodeTest, Utf8LossyTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ok \u00e9", "ok \u00e9"},
      {"a\xffz", "a\ufffdz"},
      {"\xc3\x28", "\ufffd("},
      // A truncated sequence is one replacement (its maximal subpart).
      {"\xe2\x82z", "\ufffdz"},
      {"\xf0\x9f\x98", "\ufffd"},
      // Each byte of a surrogate's encoding is replaced on its own.
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(utf8_lossy(bytes), text) << bytes;
}

TEST(UnicodeTest, TakeScalarValuesCountsCharactersNotBytes) {
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
      {"hello", 3, "hel"},
      {"hello", 10, "hello"},
      {"hello", 0, ""},
      {"\u00e9\u4e16\U0001f600x", 3, "\u00e9\u4e16\U0001f600"},
      {"\u4e16\u754c", 1, "\u4e16"},
  };
  for (const auto& [text, count, expected] : cases) EXPECT_EQ(take_scalar_values(text, count), expected);
}

TEST(UnicodeTest, AsciiLowerChangesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("CoDeX.CMD"), "codex.cmd");
  EXPECT_EQ(ascii_lower("\u00c9A"), "\u00c9a");  // É stays
  EXPECT_EQ(ascii_lower("123-_@[`"), "123-_@[`");
}

TEST(UnicodeTest, WhiteSpaceProperty) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680', U'\u2000',
                     U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U'\u200b', U'\u180e', U'\ufeff', U'\0'}) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace zur
