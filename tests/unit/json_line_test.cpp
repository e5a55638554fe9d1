// The line parser of the session readers: every line that is JSON parses,
// numbers beyond what simdjson holds included; a line that is no JSON still fails.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "sessions/json_line.h"

namespace {

using zur::sessions::parse_json_line;

std::string minified(simdjson::dom::element value) { return simdjson::minify(value); }

TEST(JsonLine, NumbersBeyondTheLibraryStillParse) {
  struct Case {
    std::string line;
    std::string value;  // the line as parsed, minified
  };
  const std::vector<Case> cases = {
      {R"({"outcome":"a","usage":{"tokens":18446744073709551616}})",
       R"({"outcome":"a","usage":{"tokens":1.8446744073709552e+19}})"},
      {R"([-9223372036854775809,123456789012345678901234567890])",
       R"([-9.223372036854776e+18,1.2345678901234568e+29])"},
      // Beyond every double: the largest of its sign.
      {R"({"n":1e400,"m":[-1E+400]})", R"({"n":1.7976931348623157e+308,"m":[-1.7976931348623157e+308]})"},
      {"[1" + std::string(400, '0') + "]", "[1.7976931348623157e+308]"},
      // The other numbers of such a line keep their values and kinds.
      {R"([18446744073709551615,-9223372036854775808,-0,0.1,2.5e-3,1e-400,7,1e400])",
       R"([18446744073709551615,-9223372036854775808,0,0.1,0.0025,0.0,7,1.7976931348623157e+308])"},
      // Digits inside strings are text, also after an escaped quote.
      {R"({"k\"1e400":"18446744073709551616","n":18446744073709551616})",
       R"({"k\"1e400":"18446744073709551616","n":1.8446744073709552e+19})"},
  };
  simdjson::dom::parser parser;
  for (const Case& c : cases) {
    for (const bool padded : {false, true}) {
      simdjson::padded_string text(c.line);
      simdjson::dom::element value;
      ASSERT_EQ(parse_json_line(parser, std::string_view(text.data(), text.size()), padded).get(value),
                simdjson::SUCCESS)
          << c.line;
      EXPECT_EQ(minified(value), c.value) << c.line;
    }
  }
}

TEST(JsonLine, LinesThatAreNoJsonStillFail) {
  const std::vector<std::string> lines = {
      R"({"n":18446744073709551616,)",    // cut short
      R"({"n":18446744073709551616 x})",  // junk after a big number
      R"([018446744073709551616])",       // a leading zero
      R"([1.e400])",                      // no digit after the point
      R"([1e400.5])",                     // a point in the exponent
      R"([--18446744073709551616])",
      R"({"outcome":"new answer","usage":{"tokens":18446744073709551616})",  // unclosed
  };
  simdjson::dom::parser parser;
  for (const std::string& line : lines) {
    simdjson::dom::element value;
    EXPECT_NE(parse_json_line(parser, line, false).get(value), simdjson::SUCCESS) << line;
  }
}

}  // namespace
