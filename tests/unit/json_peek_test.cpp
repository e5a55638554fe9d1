// The string peek agrees with a full parse wherever it answers.
#include "sessions/json_peek.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>
#include <utility>
#include <vector>

namespace zur::sessions {
namespace {

// What a full parse finds at payload/type: the string, or nothing.
std::optional<std::string> parsed_payload_type(simdjson::dom::parser& parser, const std::string& line) {
  std::string_view value;
  if (parser.parse(line)["payload"]["type"].get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
  return std::string(value);
}

// Lines whose payload/type a full parse either finds or not; the peek may
// give up on any of them, but when it answers it must agree with the parse.
const std::vector<std::string> kLines = {
    R"({"type":"response_item","payload":{"type":"message","role":"user"}})",
    R"({"timestamp":"2025-01-01T00:00:00Z","type":"response_item","payload":{"type":"function_call_output","output":"x"}})",
    R"(  { "payload" : { "type" : "reasoning" } , "type":"response_item" })",
    R"({"n":-1.5e3,"ok":true,"none":null,"payload":{"call":"c\"}","type":"message"}})",
    R"({"payload":{"type":"mess\u0061ge"}})",
    R"({"payl\u006fad":{"type":"message"}})",
    R"({"payload":{"typ\u0065":"message"}})",
    R"({"payload":{"type":"message","type":"other"}})",
    R"({"payload":{"type":"other","type":"message"}})",
    R"({"payload":{"type":"a"},"payload":{"type":"message"}})",
    R"({"payload":"message"})",
    R"({"payload":{"type":7}})",
    R"({"payload":{"type":["message"]}})",
    R"({"payload":{}})",
    R"({"payload":{"role":"user"}})",
    R"({"other":1})",
    R"({})",
    R"({"meta":{"type":"message"},"payload":{"type":"message"}})",
    R"({"payload":{"content":[{"type":"text"}],"type":"message"}})",
    R"({"path":"C:\\work\\","payload":{"type":"x"}})",
    R"({"s":"\\\"","payload":{"type":"x"}})",
    R"(["payload"])",
    R"("payload")",
    R"(42)",
    R"(null)",
    "",
    "   ",
    R"({"payload":{"type":"message")",
    R"({"payload":{"type":"mess)",
    R"(not json)",
    "\xEF\xBB\xBF{\"payload\":{\"type\":\"message\"}}",
};

TEST(PeekString, AgreesWithAFullParseWheneverItAnswers) {
  simdjson::dom::parser parser;
  for (const auto& line : kLines) {
    const auto peek = peek_string(line, {"payload", "type"});
    const auto parsed = parsed_payload_type(parser, line);
    switch (peek.kind) {
      case Peek::Kind::Unknown:
        break;
      case Peek::Kind::NotString:
        EXPECT_FALSE(parsed.has_value()) << line;
        break;
      case Peek::Kind::String:
        if (parsed) {
          EXPECT_EQ(peek.value, *parsed) << line;
        }
        break;
    }
  }
}

TEST(PeekString, AnswersForTheLinesThatMatter) {
  // The peek is only worth having if it settles the usual lines.
  struct Case {
    std::string line;
    Peek::Kind kind;
    std::string_view value;
  };
  const std::vector<Case> cases = {
      {kLines[0], Peek::Kind::String, "message"},   {kLines[1], Peek::Kind::String, "function_call_output"},
      {kLines[2], Peek::Kind::String, "reasoning"}, {kLines[3], Peek::Kind::String, "message"},
      {kLines[10], Peek::Kind::NotString, ""},      {kLines[15], Peek::Kind::NotString, ""},
  };
  for (const auto& c : cases) {
    const auto peek = peek_string(c.line, {"payload", "type"});
    EXPECT_EQ(peek.kind, c.kind) << c.line;
    EXPECT_EQ(peek.value, c.value) << c.line;
  }
  EXPECT_TRUE(peek_string(kLines[4], {"payload", "type"}).may_equal("anything"));
  EXPECT_FALSE(peek_string(kLines[1], {"type"}).may_equal("event_msg"));
}

TEST(PeekString, StepsOverEscapesWhereverTheyFall) {
  // Escaped quotes and backslashes at every offset of a word, in values the
  // peek passes over before the one it wants.
  simdjson::dom::parser parser;
  for (std::size_t before = 0; before < 20; ++before) {
    for (const std::string escape : {R"(\")", R"(\\)", R"(\\\")", R"(\n)", R"(\u0022)"}) {
      const std::string skipped = std::string(before, 'x') + escape + std::string(before % 7, 'y');
      const std::string line =
          R"({"s":")" + skipped + R"(","payload":{"k":")" + skipped + R"(","type":"t"}})";
      ASSERT_TRUE(parsed_payload_type(parser, line)) << line;
      const auto peek = peek_string(line, {"payload", "type"});
      EXPECT_EQ(peek.kind, Peek::Kind::String) << line;
      EXPECT_EQ(peek.value, "t") << line;
    }
  }
}

// The first string at `key` among the line's top-level members, as a walk
// finds it, stepping over every other member whole.
Peek walked_member(const std::string& line, std::string_view key) {
  PeekWalk walk(line);
  Peek found{.kind = Peek::Kind::NotString, .value = {}};
  bool seen = false;
  walk.members([&](std::string_view k) {
    if (k == key && !std::exchange(seen, true)) found = walk.string();
  });
  return walk.settled() ? found : Peek{};
}

TEST(PeekWalk, StepsOverStringsWhateverTheirEscapesAndLength) {
  // Runs of backslashes, escaped quotes and plain text on both sides of the
  // 64-byte blocks the search goes by, in a member and in a nested value
  // before the one wanted.
  simdjson::dom::parser parser;
  for (std::size_t before = 0; before < 140; before += 3) {
    for (const std::string escape :
         {R"(\")", R"(\\)", R"(\\\")", R"(\\\\)", R"(\n)", R"(\u0022)", R"(\\\\\")"}) {
      for (const std::size_t after : {0, 1, 63, 64, 65}) {
        const std::string skipped = std::string(before, 'x') + escape + std::string(after, 'y');
        const std::string line = R"({"s":")" + skipped + R"(","n":{"a":[")" + skipped + R"(",{"b":")" +
                                 skipped + R"("}],"c":"]}"},"k":"v","z":")" + skipped + R"("})";
        ASSERT_EQ(parser.parse(line)["k"].get_string().value(), "v") << line;
        const Peek peek = walked_member(line, "k");
        EXPECT_EQ(peek.kind, Peek::Kind::String) << line;
        EXPECT_EQ(peek.value, "v") << line;
      }
    }
  }
}

TEST(PeekWalk, AgreesWithAFullParseWheneverItSettles) {
  // Key "k" as a parse finds it: its first occurrence, as a string or not.
  const std::vector<std::string> lines = {
      R"({"k":"a","k":"b"})",
      R"({"j":1,"k":"x"})",
      R"({ "k" : "spaced" })",
      R"({"k":1.5e3})",
      R"({"k":[1,"2",{"k":"no"}]})",
      R"({"n":{"k":"inner"}})",
      R"({})",
      R"({"k":"esc\u0061ped"})",
      R"({"\u006b":"escaped key"})",
      R"({"k":true,"k":"y"})",
      R"({"a":"\\","k":"after"})",
      R"({"k":"cut)",
      R"({"a":[}],"k":"x"})",
      R"({"k" "x"})",
  };
  simdjson::dom::parser parser;
  for (const auto& line : lines) {
    const Peek peek = walked_member(line, "k");
    std::string_view parsed;
    const auto error = parser.parse(line)["k"].get_string().get(parsed);
    if (peek.kind == Peek::Kind::String) {
      EXPECT_EQ(error, simdjson::SUCCESS) << line;
      if (error == simdjson::SUCCESS) {
        EXPECT_EQ(peek.value, parsed) << line;
      }
    }
    if (peek.kind == Peek::Kind::NotString) {
      EXPECT_NE(error, simdjson::SUCCESS) << line;
    }
  }
  EXPECT_EQ(walked_member(R"({"k":"a","k":"b"})", "k").value, "a");
  EXPECT_EQ(walked_member(R"({"k":[1,"2",{"k":"no"}]})", "k").kind, Peek::Kind::NotString);
}

TEST(PeekWalk, FinishEndsTheWalkSettled) {
  PeekWalk walk(R"({"role":"tool","rest":"cut)");
  Peek role;
  walk.members([&](std::string_view key) {
    if (key != "role") return;
    role = walk.string();
    walk.finish();
  });
  EXPECT_TRUE(walk.settled());
  EXPECT_EQ(role.value, "tool");
}

TEST(PeekWalk, RestIsWhatFollowsTheWalk) {
  PeekWalk walk(R"({"a":1,"b":"x"})");
  walk.members([&](std::string_view key) {
    if (key == "a") walk.finish();
  });
  EXPECT_EQ(walk.rest(), R"(1,"b":"x"})");
}

TEST(MayHoldKey, RulesAKeyOutOnlyWhenNoWayOfWritingItStands) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {R"(,"contents":1,"con":2,"tent":3})", false},
      {R"(,"x":"a \"content\" b"})", false},
      {R"(,"content":1})", true},
      {R"(content")", true},
      {R"(ntent")", false},
      {R"(,"discontent":1})", true},  // a longer key ending in it: still searched as a maybe
      {R"(,"c\u006fntent":1})", true},
      {R"(,"x":"\\u"})", true},  // an escaped backslash before "u": no escape, but not told apart
  };
  for (const auto& [text, holds] : cases) EXPECT_EQ(may_hold_key(text, "content"), holds) << text;
  // Wherever the key or an escape falls against the blocks searched.
  for (std::size_t before = 0; before < 40; ++before) {
    for (const std::string& tail : {std::string(R"(content":1})"), std::string(R"(\u0063":1})")}) {
      const std::string text = std::string(before, 'x') + tail + std::string(before % 17, 'y');
      EXPECT_TRUE(may_hold_key(text, "content")) << text;
    }
    EXPECT_FALSE(may_hold_key(std::string(before, 't') + "\\n" + std::string(before % 17, 'c'), "content"));
  }
}

}  // namespace
}  // namespace zur::sessions
