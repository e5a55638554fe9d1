// The content-part functions, each with its own part types.
#include "sessions/content_parts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zur::sessions {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Texts = std::vector<std::string_view>;

// Each call to parts or part parses again with the same parser. Under simdjson, an element from an
// earlier call must not be used after the next call, so each check parses just before it uses the
// result.
class ContentParts : public ::testing::Test {
 protected:
  simdjson::dom::array parts(std::string_view json) { return parser_.parse(json).get_array().value(); }
  simdjson::dom::element part(std::string_view json) { return parser_.parse(json).value(); }

 private:
  simdjson::dom::parser parser_;
};

// One text part of each kind the readers meet, and the shapes they skip.
constexpr std::string_view kMixed = R"([
  {"type":"text","text":"a"},
  {"type":"image","url":"u"},
  {"type":"input_text","text":"b"},
  {"type":"output_text","text":"c"},
  {"type":"text","text":7},
  {"type":"reasoning","text":"r"},
  {"text":"untyped"},
  {"type":5,"text":"odd type"},
  {"type":"TEXT","text":"upper"},
  "text",
  ["text","x"],
  null
])";

// text_parts takes any object part with a string text, whatever its type (a numeric type, "TEXT",
// or none), and skips non-string texts and non-object parts. typed_text_parts keeps only text,
// input_text and output_text. output_text_parts keeps text and output_text. nonblank_text_parts
// keeps only non-blank text parts, which here leaves "a".
TEST_F(ContentParts, EachFunctionChoosesItsPartTypes) {
  EXPECT_EQ(text_parts(parts(kMixed)), (Texts{"a", "b", "c", "r", "untyped", "odd type", "upper"}));
  EXPECT_EQ(typed_text_parts(parts(kMixed)), (Texts{"a", "b", "c"}));
  EXPECT_EQ(output_text_parts(parts(kMixed)), (Texts{"a", "c"}));
  EXPECT_EQ(nonblank_text_parts(parts(kMixed)), (Texts{"a"}));
}

TEST_F(ContentParts, BlankTextsAreKeptExceptByTheNonblankChoice) {
  constexpr std::string_view kBlank =
      R"([{"type":"text","text":""},{"type":"text","text":"  "},{"type":"text","text":" \u3000\n"},)"
      R"({"type":"text","text":"  x"},{"type":"output_text","text":""}])";
  // The ideographic space U+3000 counts as blank for the nonblank choice, but the other choices
  // keep it as stored.
  EXPECT_EQ(text_parts(parts(kBlank)), (Texts{"", "  ", " \u3000\n", "  x", ""}));
  EXPECT_EQ(typed_text_parts(parts(kBlank)), (Texts{"", "  ", " \u3000\n", "  x", ""}));
  EXPECT_EQ(output_text_parts(parts(kBlank)), (Texts{"", "  ", " \u3000\n", "  x", ""}));
  // Untrimmed, as stored.
  EXPECT_EQ(nonblank_text_parts(parts(kBlank)), (Texts{"  x"}));
  EXPECT_THAT(text_parts(parts("[]")), IsEmpty());
}

// content_item_text accepts text, input_text and output_text. part_output_text accepts only text
// and output_text. Both give nothing for a missing or null text, an unknown or missing type, or a
// part that is not an object.
TEST_F(ContentParts, SinglePartTests) {
  struct Case {
    std::string_view part;
    std::optional<std::string_view> item_text;
    std::optional<std::string_view> output_text;
  };
  const std::vector<Case> cases = {
      {R"({"type":"text","text":"t"})", "t", "t"},
      {R"({"type":"input_text","text":"i"})", "i", std::nullopt},
      {R"({"type":"output_text","text":"o"})", "o", "o"},
      {R"({"type":"output_text"})", std::nullopt, std::nullopt},
      {R"({"type":"text","text":null})", std::nullopt, std::nullopt},
      {R"({"text":"no type"})", std::nullopt, std::nullopt},
      {R"({"type":"refusal","text":"no"})", std::nullopt, std::nullopt},
      {R"("text")", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_item_text(part(c.part)), c.item_text) << c.part;
    EXPECT_EQ(part_output_text(part(c.part)), c.output_text) << c.part;
  }
}

TEST(JoinLines, PutsOneLineFeedBetweenTexts) {
  EXPECT_EQ(join_lines({}), "");
  EXPECT_EQ(join_lines({"a"}), "a");
  EXPECT_EQ(join_lines({"a", "", "b"}), "a\n\nb");
  // Two empty texts still get their separator, so the result is one line feed.
  EXPECT_EQ(join_lines({"", ""}), "\n");

  std::string scratch = "left over";
  const std::string_view only = "only";
  // With a scratch string, a single text is returned as is, and the earlier contents of scratch
  // never leak into a result.
  EXPECT_EQ(join_lines({only}, scratch).data(), only.data());  // no copy of a single text
  EXPECT_EQ(join_lines({"x", "y"}, scratch), "x\ny");
  EXPECT_EQ(join_lines({}, scratch), "");
}

}  // namespace
}  // namespace zur::sessions
