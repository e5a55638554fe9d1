// Reading JSON values from their text: the members and elements a reader
// finds, whatever the strings, escapes, white space and nesting around them.
#include "protocol/json_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zur::protocol {
namespace {

std::vector<std::string> elements_of(std::string_view text) {
  std::vector<std::string> out;
  ElementCursor cursor{JsonView(text)};
  while (const auto element = cursor.next()) out.emplace_back(element->text());
  // At the end it stays at the end.
  EXPECT_FALSE(cursor.next().has_value()) << text;
  return out;
}

std::vector<std::string> members_of(std::string_view text) {
  std::vector<std::string> out;
  MemberCursor cursor{JsonView(text)};
  while (cursor.next()) out.push_back(std::string(cursor.key()) + "=" + std::string(cursor.value().text()));
  return out;
}

TEST(JsonView, SplitsArraysIntoTheirElements) {
  struct Case {
    std::string text;
    std::vector<std::string> elements;
  };
  const std::vector<Case> cases = {
      {"[]", {}},
      {" [ ] ", {}},
      {"[1]", {"1"}},
      {"[ -0 , 1.5e3,true,null ]", {"-0", "1.5e3", "true", "null"}},
      {R"(["a\"],}", "\\", "x"])", {R"("a\"],}")", R"("\\")", R"("x")"}},
      {"[[1,[2]],{\"k\":[3,{}]},\n\t{}]", {"[1,[2]]", R"({"k":[3,{}]})", "{}"}},
      {R"(["[{", {"]":"}"}])", {R"("[{")", R"({"]":"}"})"}},
      // Not an array: no elements.
      {R"({"a":1})", {}},
      {R"("[1,2]")", {}},
      {"7", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(elements_of(c.text), c.elements) << c.text;
}

TEST(JsonView, VisitsMembersInWrittenOrderWithDecodedKeys) {
  struct Case {
    std::string text;
    std::vector<std::string> members;  // key=value text
  };
  const std::vector<Case> cases = {
      {"{}", {}},
      {" { } ", {}},
      {R"({"b":1,"a":[2,{"c":3}]})", {"b=1", R"(a=[2,{"c":3}])"}},
      {"{ \"a\" :\n \"x,y\" , \"a\":{} }", {R"(a="x,y")", "a={}"}},
      {R"({"ta\u0073kId":"t","\"":"q","\\":"}"})", {R"(taskId="t")", R"("="q")", R"(\="}")"}},
      {R"({"\u4f60":null})", {"你=null"}},
      // Not an object: no members.
      {R"(["a",1])", {}},
      {R"("{\"a\":1}")", {}},
      {"null", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(members_of(c.text), c.members) << c.text;
}

// A member, a string and an outline read as the tree of the whole value has them.
TEST(JsonView, ReadsWhatTheTreeHolds) {
  struct Case {
    std::string object;
    std::string key;
    std::string member;  // its text, or empty when there is none
  };
  const std::vector<Case> members = {
      {R"({"k":1,"k":2})", "k", "2"},  // the tree keeps the last one
      {R"({"k":[1],"x":{"k":3}})", "k", "[1]"},
      {R"({"x":{"k":3}})", "k", ""},
      {R"(["k"])", "k", ""},
      {R"("k")", "k", ""},
  };
  for (const Case& c : members) {
    const auto found = JsonView(c.object).member(c.key);
    EXPECT_EQ(found ? std::string(found->text()) : "", c.member) << c.object;
  }

  for (const std::string text : {R"("")", R"("plain")", R"("a\"b\\c\n\u00e9\ud83d\ude00")", "\"中文\""}) {
    EXPECT_EQ(JsonView(text).string(), Json::parse(text).get<std::string>()) << text;
  }

  struct Outline {
    std::string text;
    std::string wire;
  };
  const std::vector<Outline> outlines = {
      {R"({"a":[1,2]})", "{}"}, {"[[[]]]", "[]"},
      {"-0", "-0.0"},           {"0", "0"},
      {"-0e0", "-0.0"},         {"18446744073709551616", "1.8446744073709552e+19"},
      {R"("x")", R"("x")"},     {"true", "true"},
      {"null", "null"},
  };
  for (const Outline& c : outlines) EXPECT_EQ(JsonView(c.text).outline().dump(), c.wire) << c.text;
  EXPECT_EQ(JsonView(R"({"a":[-0,{"b":-0}],"c":0})").tree().dump(), R"({"a":[-0.0,{"b":-0.0}],"c":0})");
  EXPECT_EQ(JsonText().tree(), nullptr);
}

}  // namespace
}  // namespace zur::protocol
