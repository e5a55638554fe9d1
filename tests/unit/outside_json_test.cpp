// The one parse point for JSON from outside: whatever the library throws comes
// back as an error, and nesting beyond the limit is refused before a tree is
// built.
#include "util/outside_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zur {
namespace {

std::string nested(std::size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(OutsideJson, NestingDepthCountsBracketsOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t depth;
  };
  const std::vector<Case> cases = {
      {"1", 0},
      {R"("[[[")", 0},
      {R"(["\"[[", {"a":[]}])", 3},
      {R"(["\\", [[]]])", 3},  // an escaped backslash does not escape the closing quote
      {"[[]][[[]]]", 3},
      {"]]]][", 1},  // stray closers do not go below zero
  };
  for (const Case& c : cases) EXPECT_EQ(json_nesting_depth(c.text, 1000), c.depth) << c.text;
  // Counting stops just past the limit, however deep the text goes.
  EXPECT_EQ(json_nesting_depth(nested(100000), 128), 129u);
}

TEST(OutsideJson, DepthLimitIsInclusive) {
  EXPECT_TRUE(parse_outside_json(nested(128)).has_value());
  const auto deep = parse_outside_json(nested(129));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message(), "JSON nested deeper than 128 levels");
  // 131,072 levels: far beyond what recursive copying or printing survives.
  EXPECT_FALSE(parse_outside_json(R"({"params":)" + nested(131072) + "}").has_value());
  EXPECT_FALSE(parse_outside_json(nested(3), 2).has_value());
}

TEST(OutsideJson, LibraryExceptionsBecomeErrors) {
  const std::vector<std::string> texts = {
      "1e400",                     // out_of_range in the library
      R"({"ignored":[-1e400]})",   // wherever it stands
      "{\"a\":1",                  // parse_error
      "",                          // nothing at all
      "\"\xFF\"",                  // not UTF-8
      R"({"a":1} trailing)",       // more than one value
      std::string("{}\0junk", 7),  // the library alone would stop at the NUL
  };
  for (const std::string& text : texts) {
    const auto parsed = parse_outside_json(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_FALSE(parsed.error().message().empty()) << text;
  }
  EXPECT_NE(parse_outside_json("1e400").error().message().find("number overflow"), std::string::npos);
}

TEST(OutsideJson, ParsesOrdinaryValues) {
  const auto parsed = parse_outside_json(R"( {"type":"x","n":[1,2.5,-0,"[{"]} )");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->at("type"), "x");
  EXPECT_EQ(parsed->at("n").size(), 4u);
}

}  // namespace
}  // namespace zur
