// The request parameters both sidecars read: the session limit and texts.
#include "protocol/request_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zur::protocol {
namespace {

TEST(RequestParams, SessionLimit) {
  struct Case {
    const char* params;
    std::size_t limit;
  };
  // Whole numbers below 1 rise to 1 and those above 500 fall to 500, even the largest 64-bit
  // value; a negative, fractional, exponent or string value, null, a missing member or a params
  // value that is no object gives 20.
  const std::vector<Case> cases = {
      {R"({"limit":0})", 1},
      {R"({"limit":1})", 1},
      {R"({"limit":499})", 499},
      {R"({"limit":500})", 500},
      {R"({"limit":1000})", 500},
      {R"({"limit":18446744073709551615})", 500},
      {R"({"limit":-3})", 20},
      {R"({"limit":2.5})", 20},
      {R"({"limit":10.0})", 20},
      {R"({"limit":"10"})", 20},
      {R"({"limit":null})", 20},
      {R"({"limit":1e3})", 20},
      {R"({})", 20},
      {R"([5])", 20},
      {R"(null)", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(session_limit(JsonView(c.params)), c.limit);
  }
}

TEST(RequestParams, TextParamIsEmptyUnlessAString) {
  struct Case {
    const char* params;
    std::string text;
  };
  // Only a string value comes back, with its spaces kept; any other value, member or params shape
  // gives an empty string.
  const std::vector<Case> cases = {
      {R"({"taskId":" t-1 "})", " t-1 "}, {R"({"taskId":7})", ""}, {R"({"taskId":null})", ""},
      {R"({"other":"x"})", ""},           {R"(["t-1"])", ""},      {R"(null)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(text_param(JsonView(c.params), "taskId"), c.text);
  }
}

// Many tiny values around the member read: it is found as in a small value.
TEST(RequestParams, MembersAmongManyValues) {
  std::string objects = "[";
  for (int i = 0; i < 20000; ++i) objects += "{},";
  // The last comma becomes the closing bracket: with two objects, "[{},{}," turns into "[{},{}]".
  objects.back() = ']';
  const std::string params = R"({"junk":)" + objects + R"(,"taskId":"t-1","limit":7,"more":)" + objects + "}";
  EXPECT_EQ(text_param(JsonView(params), "taskId"), "t-1");
  EXPECT_EQ(session_limit(JsonView(params)), 7u);
  // The bare array has no members to read, so both lookups fall back to their defaults.
  EXPECT_EQ(text_param(JsonView(objects), "taskId"), "");
  EXPECT_EQ(session_limit(JsonView(objects)), kDefaultSessionLimit);
}

}  // namespace
}  // namespace zur::protocol
