// Decoding the params of a task request: the fields, and the host's exact fault messages.
#include "protocol/task_request_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/json_rpc_request_decoder.h"
#include "protocol/records.h"

namespace zur::protocol {
namespace {

// Params of many tiny values around the task fields: each field is found,
// and each fault named, as in a small value.
TEST(TaskRequestDecoder, HostileParamsAroundTheFields) {
  // Twenty thousand entries make each junk list long, so a field or a fault behind it is found
  // only if the decoder walks past all of it.
  constexpr std::size_t kCount = 20000;
  // Builds a JSON array of kCount copies of piece by writing each with a trailing comma and
  // turning the last comma into the closing bracket: two copies of "{}" give "[{},{}]".
  const auto many = [](std::string_view piece) {
    std::string list = "[";
    for (std::size_t i = 0; i < kCount; ++i) (list += piece) += ',';
    list.back() = ']';
    return list;
  };
  const std::string objects = many("{}");
  // The five required string fields in object form, each with the one-letter value the checks
  // below expect.
  const std::string fields =
      R"("taskId":"t","externalSessionId":"s","workspacePath":"w","prompt":"p","permissionMode":"m")";
  const std::vector<std::string> listed = {"a.txt", "图.png"};
  struct Case {
    std::string params;
    std::optional<std::string> error;
    std::vector<std::string> attachments;
  };
  // In order: junk keys before and after the fields are skipped; 20000 attachments are all kept;
  // an array whose first element is an object fails on the taskId string; a taskId that is an
  // array fails as a sequence; objects.substr(1) drops the leading bracket so the objects continue
  // the attachments array and the first of them is the fault; six good array elements followed by
  // the objects report a length of 6 + kCount.
  const std::vector<Case> cases = {
      {"{\"junk\":" + objects + "," + fields + R"(,"attachments":["a.txt","图.png"],"more":)" + objects + "}",
       std::nullopt, listed},
      {"{" + fields + ",\"attachments\":" + many(R"("a")") + "}", std::nullopt,
       std::vector<std::string>(kCount, "a")},
      {objects, "invalid type: map, expected a string"},
      {R"({"taskId":)" + objects + "}", "invalid type: sequence, expected a string"},
      {"{" + fields + R"(,"attachments":["a",)" + objects.substr(1) + "}",
       "invalid type: map, expected a string"},
      {R"(["t","s","w","p",[],"m",)" + objects.substr(1),
       "invalid length " + std::to_string(6 + kCount) + ", expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    // Each params is wrapped in a whole JSON-RPC request, so the task decoder reads the view that
    // parse_json_rpc_request hands out rather than fresh text.
    const auto request =
        parse_json_rpc_request(R"({"jsonrpc":"2.0","id":1,"method":"task/start","params":)" + c.params + "}");
    // The envelope must parse whatever params holds; only the task decoder may refuse it.
    ASSERT_TRUE(request.has_value()) << request.error().message();
    const auto decoded = parse_task_request(request->params);
    // A fault case must fail with exactly the host's message, word for word; nothing else is
    // checked for it.
    if (c.error) {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().message(), *c.error);
      continue;
    }
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    // A subset of the fields is checked here; ObjectAndArrayForms checks all six.
    EXPECT_EQ(decoded->task_id, "t");
    EXPECT_EQ(decoded->prompt, "p");
    EXPECT_EQ(decoded->permission_mode, "m");
    EXPECT_EQ(decoded->attachments, c.attachments);
  }
}

// "-0" is read as the floating-point number it is written as, by the same
// rule that refuses it as an id, so a TaskRequest field describes it so too.
TEST(TaskRequestDecoder, MinusZeroIsAFloatInParams) {
  const auto request =
      parse_json_rpc_request(R"({"jsonrpc":"2.0","id":1,"method":"task/start","params":{"taskId":-0}})");
  ASSERT_TRUE(request.has_value());
  const auto decoded = parse_task_request(request->params);
  ASSERT_FALSE(decoded.has_value());
  // The value is reported as -0.0, the form a signed floating-point zero takes in these messages.
  EXPECT_EQ(decoded.error().message(), "invalid type: floating point `-0.0`, expected a string");
}

struct TaskCase {
  const char* params;
  std::optional<std::string> error;  // nothing: decodes to kDecoded (or its attachments-less form)
  // Defaults to the two names most cases carry, so only a case with other attachments sets it.
  std::vector<std::string> attachments = {"a.txt", "图.png"};
};

TEST(TaskRequestDecoder, ObjectAndArrayForms) {
  const std::vector<TaskCase> cases = {
      {R"({"taskId":"t","externalSessionId":"s","workspacePath":"w","prompt":"p","attachments":["a.txt","图.png"],"permissionMode":"m","other":1})",
       std::nullopt},
      {R"({"taskId":"x","taskId":"t","externalSessionId":"s","workspacePath":"w","prompt":"p","permissionMode":"m"})",
       std::nullopt,
       {}},
      {R"(["t","s","w","p",["a.txt","图.png"],"m"])", std::nullopt},
      {R"({"taskId":"t","externalSessionId":"s","workspacePath":"w","prompt":"p","attachments":null,"permissionMode":"m"})",
       "invalid type: null, expected a sequence"},
      {R"({"taskId":"t","externalSessionId":"s","workspacePath":"w","permissionMode":"m"})",
       "missing field `prompt`"},
      {R"({"taskId":"t","externalSessionId":"s","workspacePath":"w"})", "missing field `prompt`"},
      {R"({"taskId":"t","externalSessionId":"s","workspacePath":"w","prompt":"p"})",
       "missing field `permissionMode`"},
      {R"({})", "missing field `taskId`"},
      {R"({"externalSessionId":"s"})", "missing field `taskId`"},
      // Values are checked in the object's key order before anything is reported missing.
      {R"({"taskId":1,"prompt":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"taskId":-3})", "invalid type: integer `-3`, expected a string"},
      {R"({"workspacePath":{}})", "invalid type: map, expected a string"},
      {R"({"prompt":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"prompt":2.0})", "invalid type: floating point `2.0`, expected a string"},
      {R"({"attachments":"a.txt"})", R"(invalid type: string "a.txt", expected a sequence)"},
      {R"({"attachments":["a",7]})", "invalid type: integer `7`, expected a string"},
      {R"(["t","s","w","p"])", "invalid length 5, expected struct TaskRequest with 6 elements"},
      {R"(["t","s","w","p",[]])", "invalid length 5, expected struct TaskRequest with 6 elements"},
      {R"(["t","s"])", "invalid length 2, expected struct TaskRequest with 6 elements"},
      {R"([])", "invalid length 0, expected struct TaskRequest with 6 elements"},
      {R"(["t","s","w","p",[],"m",null])", "invalid length 7, expected fewer elements in array"},
      {R"(["t",5,"w"])", "invalid type: integer `5`, expected a string"},
      {R"(["t","s","w","p",[],"m",null,1])", "invalid length 8, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct TaskRequest"},
      {R"(false)", "invalid type: boolean `false`, expected struct TaskRequest"},
      {R"(18446744073709551615)",
       "invalid type: integer `18446744073709551615`, expected struct TaskRequest"},
      {R"(1e300)", "invalid type: floating point `1e300`, expected struct TaskRequest"},
      {R"("say \"hi\"\\\n\t\r\u001b\u0000 你好")",
       R"(invalid type: string "say \"hi\"\\\n\t\r\u{1b}\0 你好", expected struct TaskRequest)"},
  };
  for (const TaskCase& c : cases) {
    // Decoded straight from the params text, with no JSON-RPC envelope around it.
    const auto decoded = parse_task_request(JsonView(c.params));
    if (c.error) {
      ASSERT_FALSE(decoded.has_value()) << c.params;
      EXPECT_EQ(decoded.error().message(), *c.error) << c.params;
      continue;
    }
    // A decoding that should pass prints its input and the refusal if it fails.
    ASSERT_TRUE(decoded.has_value()) << c.params << " -> " << decoded.error().message();
    EXPECT_EQ(decoded->task_id, "t");
    EXPECT_EQ(decoded->external_session_id, "s");
    EXPECT_EQ(decoded->workspace_path, "w");
    EXPECT_EQ(decoded->prompt, "p");
    EXPECT_EQ(decoded->attachments, c.attachments) << c.params;
    EXPECT_EQ(decoded->permission_mode, "m");
  }
}

}  // namespace
}  // namespace zur::protocol
