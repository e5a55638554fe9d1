// How a decoder describes the value it did not expect.
#include "protocol/unexpected_value.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zur::protocol {
namespace {

// format_float must give the shortest text that reads back as the same double. Whole values keep a
// trailing ".0", and -0.0 keeps its sign. Values stay positional down to 0.00001 and up to 1e15.
// From 1e-6 downward and from 1e16 upward the exponent form is used, with no "+" and no leading
// zeros in the exponent.
TEST(UnexpectedValue, FloatsInShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  };
  const std::vector<Case> cases = {
      {1.5, "1.5"},
      {1.0, "1.0"},
      {-2.0, "-2.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e17, "1e17"},
      {1.5e17, "1.5e17"},
      {1e300, "1e300"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  // Streaming c.text names the failing case in its expected form, which is easier to read than the
  // double as gtest would print it.
  for (const Case& c : cases) EXPECT_EQ(format_float(c.value), c.text) << c.text;
}

TEST(UnexpectedValue, StringsQuotedWithEscapes) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"it's", R"("it's")"},
      {"\x7f\x01", R"("\u{7f}\u{1}")"},
      {"\xC2\x85", R"("\u{85}")"},  // a C1 control
      {"a\xC2\xA0"
       "b\xE3\x80\x80"
       "c",
       R"("a\u{a0}b\u{3000}c")"},                             // spaces other than U+0020
      {"\xE2\x80\x8B\xEF\xBB\xBF", R"("\u{200b}\u{feff}")"},  // format characters
      {"e\xCC\x81", R"("e\u{301}")"},                         // a combining mark
      {"中文 😀", R"("中文 😀")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_debug(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace zur::protocol
