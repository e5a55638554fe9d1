// The records' wire form (exact bytes) and the decoders of requests and of
// task parameters, with the messages the host sees.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/records.h"
#include "protocol/unexpected_value.h"

namespace zur::protocol {
namespace {

// to_wire writes JSON with no spaces and sorts object keys by their raw bytes. Each expected
// string is therefore the exact output, byte for byte.
TEST(RecordWriters, WriteCompactWithKeysInByteOrder) {
  struct Case {
    const char* name;
    Json value;
    std::string wire;
  };
  // In these cases error becomes null and metadata becomes {} when they are not given. Session
  // records use snake_case keys; empty fields are written as "" and messages as [].
  const std::vector<Case> cases = {
      {"result without error: error is null",
       task_result_to_json({.task_id = "t1",
                            .status = "completed",
                            .final_text = "你好 — done",
                            .external_session_id = "s1"}),
       R"({"error":null,"externalSessionId":"s1","finalText":"你好 — done","metadata":{},"status":"completed","taskId":"t1"})"},
      {"result with error and metadata",
       task_result_to_json({.task_id = "t2",
                            .status = "failed",
                            .final_text = "",
                            .external_session_id = "",
                            .error = "未找到",
                            .metadata = Json{{"source", "codex_exec"}, {"attachmentCount", 2}}}),
       R"({"error":"未找到","externalSessionId":"","finalText":"","metadata":{"attachmentCount":2,"source":"codex_exec"},"status":"failed","taskId":"t2"})"},
      {"event",
       task_event_to_json({.event_type = "task.started",
                           .task_id = "t1",
                           .sequence = 1,
                           .payload = Json{{"status", "running"}, {"error", nullptr}}}),
       R"({"eventType":"task.started","payload":{"error":null,"status":"running"},"sequence":1,"taskId":"t1"})"},
      {"hello",
       plugin_hello_to_json({.protocol_version = "1.0.0",
                             .plugin_version = "0.2.6",
                             .capabilities = {Capability::SessionImport, Capability::WorkspaceRequired}}),
       R"({"capabilities":["session_import","workspace_required"],"pluginVersion":"0.2.6","protocolVersion":"1.0.0"})"},
      {"session records in list order",
       session_records_to_json({
           {.external_session_id = "b",
            .tool = "codex",
            .project_name = "项目",
            .workspace_path = R"(C:\w)",
            .title = "t",
            .status = "active",
            .messages = {{.id = "b:0", .role = "user", .content = "q"},
                         {.id = "b:1", .role = "assistant", .content = "a\n\"x\""}}},
           {.external_session_id = "a", .tool = "codex", .status = "active"},
       }),
       R"([{"external_session_id":"b","messages":[{"content":"q","id":"b:0","role":"user"},{"content":"a\n\"x\"","id":"b:1","role":"assistant"}],"project_name":"项目","status":"active","title":"t","tool":"codex","workspace_path":"C:\\w"},{"external_session_id":"a","messages":[],"project_name":"","status":"active","title":"","tool":"codex","workspace_path":""}])"},
      {"success reply", success_envelope(7, Json{{"ok", true}}),
       R"({"id":7,"jsonrpc":"2.0","result":{"ok":true}})"},
      {"success reply with the largest id", success_envelope(18446744073709551615ULL, nullptr),
       R"({"id":18446744073709551615,"jsonrpc":"2.0","result":null})"},
      {"error reply", error_envelope(3, "unsupported method: 未知"),
       R"({"error":{"code":-32000,"message":"unsupported method: 未知"},"id":3,"jsonrpc":"2.0"})"},
      {"notification", notification_envelope("task.failed", Json{{"sequence", 2}}),
       R"({"jsonrpc":"2.0","method":"task.failed","params":{"sequence":2}})"},
      {"keys compared as bytes, not letters", Json{{"b", 1}, {"B", 2}, {"é", 3}, {"a", 4}, {"_", 5}},
       R"({"B":2,"_":5,"a":4,"b":1,"é":3})"},
      {"invalid UTF-8 replaced, not thrown",
       Json{{"k", std::string("a\xFF"
                              "b")}},
       "{\"k\":\"a\xEF\xBF\xBD"
       "b\"}"},
  };
  // Each record is compared to its full wire string, so a change to key order, spacing or escaping
  // fails the case named in the message.
  for (const Case& c : cases) EXPECT_EQ(to_wire(c.value), c.wire) << c.name;
}

TEST(RecordWriters, CapabilityNames) {
  struct Case {
    Capability capability;
    std::string_view wire;
    std::string_view name;
  };
  const std::vector<Case> cases = {
      {Capability::SessionImport, "session_import", "SessionImport"},
      {Capability::ConversationSend, "conversation_send", "ConversationSend"},
      {Capability::TaskStart, "task_start", "TaskStart"},
      {Capability::TaskResume, "task_resume", "TaskResume"},
      {Capability::TaskCancel, "task_cancel", "TaskCancel"},
      {Capability::StreamEvents, "stream_events", "StreamEvents"},
      {Capability::ClientConfigure, "client_configure", "ClientConfigure"},
      {Capability::Attachments, "attachments", "Attachments"},
      {Capability::WorkspaceRequired, "workspace_required", "WorkspaceRequired"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capability_to_json(c.capability), c.wire);
    EXPECT_EQ(capability_name(c.capability), c.name);
  }
  // This pins the integer value of WorkspaceRequired. Inserting or reordering enumerators before
  // it fails here, even if names and wire strings still match.
  EXPECT_EQ(static_cast<int>(Capability::WorkspaceRequired), 8);
}

// Both forms are accepted. In the object form fields can come in any order. In the array form the
// positions are jsonrpc, id, method, then an optional params, which is null when left out.
TEST(RequestDecoder, AcceptsObjectsAndArrays) {
  struct Case {
    std::string body;
    std::string jsonrpc;
    std::uint64_t id;
    std::string method;
    std::string params_wire;
  };
  // Whitespace around the body, unknown keys, an unknown key given twice and an "id" nested under
  // another key are all ignored. A params of -0 comes back as -0.0, and a surrogate pair decodes
  // to one character.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"b":1,"a":[]}})", "2.0", 1, "initialize",
       R"({"a":[],"b":1})"},
      {R"({"method":"detect","id":2,"jsonrpc":"1.0"})", "1.0", 2, "detect", "null"},
      {" \r\n\t{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"x\",\"params\":null} \n", "2.0", 0, "x", "null"},
      {R"({"jsonrpc":"2.0","extra":{"id":"nested"},"id":5,"unknown":[1,{"x":2}],"unknown":true,"method":"m"})",
       "2.0", 5, "m", "null"},
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"m"})", "2.0", 18446744073709551615ULL, "m",
       "null"},
      // Keys with escapes: only the one that spells "params" is a field.
      {R"({"jsonrpc":"2.0","id":1,"method":"m","\"id":2,"\\":3,"para\u006ds":{"a":-0}})", "2.0", 1, "m",
       R"({"a":-0.0})"},
      {R"(["2.0",3,"detect"])", "2.0", 3, "detect", "null"},
      {R"(["2.0",4,"sessions/get",{"externalSessionId":"s"}])", "2.0", 4, "sessions/get",
       R"({"externalSessionId":"s"})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"m","params":"\u4f60\ud83d\ude00"})", "2.0", 6, "m", "\"你😀\""},
  };
  for (const Case& c : cases) {
    const auto request = parse_json_rpc_request(c.body);
    ASSERT_TRUE(request.has_value()) << c.body << " -> " << request.error().message();
    EXPECT_EQ(request->jsonrpc, c.jsonrpc) << c.body;
    EXPECT_EQ(request->id, c.id) << c.body;
    EXPECT_EQ(request->method, c.method) << c.body;
    // params is printed in wire form again, so its keys appear sorted: {"b":1,"a":[]} becomes
    // {"a":[],"b":1}.
    EXPECT_EQ(to_wire(request->params.tree()), c.params_wire) << c.body;
  }
}

// Each message names the fault and the position where the reader stopped. For `{"id":"1",...`,
// `"1"` ends at column 9. A missing field is reported at the closing brace: the first body is 37
// characters long, so its brace is at column 37.
TEST(RequestDecoder, RefusesAndSaysWhere) {
  struct Case {
    std::string body;
    std::string message;  // exact, or a part of it when `exact` is false
    bool exact = true;
  };
  // The id must be a non-negative integer in u64. Floats are refused even when whole, as are 1e2
  // and -0. 18446744073709551616 is one above the largest u64; it is read as a float and reported
  // as 1.8446744073709552e19 at column 26.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","method":"shutdown"})", "missing field `id` at line 1 column 37"},
      {R"({"id":1,"method":"m"})", "missing field `jsonrpc` at line 1 column 21"},
      {R"({"jsonrpc":"2.0","id":1})", "missing field `method` at line 1 column 24"},
      {R"({"id":"1","jsonrpc":"2.0","method":"m"})",
       R"(invalid type: string "1", expected u64 at line 1 column 9)"},
      {"{\"jsonrpc\":\"2.0\",\n \"id\":-3,\"method\":\"m\"}",
       "invalid value: integer `-3`, expected u64 at line 2 column 8"},
      {R"({"id":1.5,"jsonrpc":"2.0","method":"m"})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 9"},
      {R"({"id":1.0,"jsonrpc":"2.0","method":"m"})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 9"},
      {R"({"id":1e2,"jsonrpc":"2.0","method":"m"})",
       "invalid type: floating point `100.0`, expected u64 at line 1 column 9"},
      {R"({"id":-0,"jsonrpc":"2.0","method":"m"})",
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 8"},
      {R"({"id":null,"jsonrpc":"2.0","method":"m"})", "invalid type: null, expected u64 at line 1 column 10"},
      {R"({"id":18446744073709551616,"jsonrpc":"2.0","method":"m"})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 26"},
      {R"({"jsonrpc":2,"id":1,"method":"m"})",
       "invalid type: integer `2`, expected a string at line 1 column 12"},
      {R"({"jsonrpc":"2.0","id":1,"method":["m"]})",
       "invalid type: sequence, expected a string at line 1 column 38"},
      {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"m"})", "duplicate field `id` at line 1 column 28"},
      // Each value is checked where it stands, before a later one with its key.
      {R"({"id":1,"id":"x","jsonrpc":"2.0","method":"m"})", "duplicate field `id` at line 1 column 12"},
      {R"({"id":"x","id":1,"jsonrpc":"2.0","method":"m"})",
       R"(invalid type: string "x", expected u64 at line 1 column 9)"},
      // A key written with escapes is the key it spells.
      {R"({"jsonrpc":"2.0","id":1,"\u0069d":2,"method":"m"})", "duplicate field `id` at line 1 column 33"},
      {R"({"jsonrpc":"2.0","id":1,"method":"m","params":1,"params":2})",
       "duplicate field `params` at line 1 column 56"},
      {R"(["2.0",1])", "invalid length 2, expected struct JsonRpcRequest with 4 elements at line 1 column 9"},
      {R"(["2.0",1,"m",null,5])", "invalid length 5, expected fewer elements in array at line 1 column 20"},
      {R"(["2.0","1","m"])", R"(invalid type: string "1", expected u64 at line 1 column 10)"},
      {R"([])", "invalid length 0, expected struct JsonRpcRequest with 4 elements at line 1 column 2"},
      {R"("text")", R"(invalid type: string "text", expected struct JsonRpcRequest at line 1 column 6)"},
      {R"(42)", "invalid type: integer `42`, expected struct JsonRpcRequest at line 1 column 2"},
      // A number beyond the range of a double is refused wherever it stands,
      // also under a key that is otherwise skipped.
      {R"({"jsonrpc":"2.0","id":1,"method":"detect","params":1e400})", "number overflow parsing '1e400'"},
      {R"({"jsonrpc":"2.0","ignored":[-1e400],"id":1,"method":"m"})", "number overflow parsing '-1e400'"},
      {R"(["2.0",1e400,"m"])", "number overflow parsing '1e400'"},
      // The JSON library stops at a NUL byte; what follows is still refused.
      {std::string(R"(["2.0",3,"detect"])") + '\0' + "junk", "trailing characters at line 1 column 18"},
      {std::string(R"(["2.0",3,"detect"] )") + '\0', "trailing characters at line 1 column 19"},
      // Syntax errors carry the JSON reader's own position.
      {"", "parse error at line 1, column 1", false},
      {R"({"jsonrpc":"2.0","id":1,"method":"m"} x)", "parse error at line 1, column 39", false},
      {R"({"jsonrpc":"2.0","id":1,"method":"m"}{})", "parse error at line 1, column 38", false},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xFF\"}", "parse error at line 1, column 35", false},
      {"\xEF\xBB\xBF{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"m\"}", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    const auto request = parse_json_rpc_request(c.body);
    ASSERT_FALSE(request.has_value()) << c.body;
    // With exact set to false, only a substring must match. These messages come from the JSON
    // library's own syntax errors, whose full wording is not pinned.
    if (c.exact) {
      EXPECT_EQ(request.error().message(), c.message) << c.body;
    } else {
      EXPECT_NE(request.error().message().find(c.message), std::string::npos)
          << c.body << " -> " << request.error().message();
    }
  }
}

TEST(RequestDecoder, RefusesNestingDeeperThanTheLimit) {
  // The body nests depth levels in all: the outer object plus depth-1 brackets. The head before
  // params is 46 characters long.
  const auto nested = [](int depth) {
    return R"({"jsonrpc":"2.0","id":1,"method":"m","params":)" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
  };
  // 127 levels pass. With 128, the 127th bracket is the 128th level; it sits at column 46+127=173,
  // which is where the error is reported.
  EXPECT_TRUE(parse_json_rpc_request(nested(127)).has_value());
  const auto deep = parse_json_rpc_request(nested(128));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded at line 1 column 173");
}

// Which fault is named when a body both nests too deep and has another: the
// one the text reaches first.
TEST(RequestDecoder, NestingLimitAndOtherFaultsInTextOrder) {
  const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"m","params":)";
  // Two hundred opening brackets go well past the limit, so each case below shows which fault is
  // reported first.
  const std::string deep(200, '[');
  struct Case {
    std::string body;
    std::string message;  // exact, or a part when `exact` is false
    bool exact = true;
  };
  // In "[1 2" the stray 2 is at column 50, before any deep nesting, so the syntax error wins. With
  // 125 brackets, `{"k":{` reaches level 128 at the second brace, column 177.
  const std::vector<Case> cases = {
      {head + "[1 2" + deep, "parse error at line 1, column 50", false},
      {head + "[1e400," + deep, "number overflow parsing '1e400'"},
      {head + "[\"\x01\"," + deep, "parse error at line 1, column 49", false},
      {head + deep + "1 2", "recursion limit exceeded at line 1 column 173"},
      {head + std::string(125, '[') + "{\"k\":{", "recursion limit exceeded at line 1 column 177"},
      // Brackets inside a string open nothing; past a NUL the parser reads nothing.
      {R"(["2.0",3,"detect"])" + std::string(1, '\0') + deep, "trailing characters at line 1 column 18"},
      {"[" + std::string(1, '\0') + deep, "parse error at line 1, column 2", false},
  };
  for (const Case& c : cases) {
    const auto request = parse_json_rpc_request(c.body);
    ASSERT_FALSE(request.has_value()) << c.body;
    if (c.exact) {
      EXPECT_EQ(request.error().message(), c.message) << c.body;
    } else {
      EXPECT_NE(request.error().message().find(c.message), std::string::npos)
          << c.body << " -> " << request.error().message();
    }
  }
  // Brackets inside a string do not count as nesting, so 200 of them in a string decode to that
  // exact text.
  const auto in_string = parse_json_rpc_request(head + "\"" + deep + "\"}");
  ASSERT_TRUE(in_string.has_value()) << in_string.error().message();
  EXPECT_EQ(in_string->params.tree(), deep);
}

// Bodies made of many tiny values (each once took time growing
// with the square of its size): what each decodes to.
TEST(RequestDecoder, HostileBodiesDecodeToWhatTheySay) {
  // kSize is 65536 bytes. Each body is grown to at least that size, so a decoder whose work grows
  // with the square of the size would be slow here.
  constexpr std::size_t kSize = 64 << 10;
  // repeated adds piece and a comma until the body reaches kSize, drops the last comma and adds
  // tail. The body can end a little past kSize.
  const auto repeated = [](std::string head, std::string_view piece, std::string_view tail) {
    std::string body = std::move(head);
    while (body.size() < kSize) (body += piece) += ',';
    body.pop_back();
    return body += tail;
  };
  const std::string head = R"({"jsonrpc":"2.0","id":7,"method":"m","params":[)";
  const auto params_of = [&](std::string_view piece) { return repeated(head, piece, "]}"); };
  // count finds pieces that do not overlap, moving past each match. That way it gives the number
  // of elements repeated wrote.
  const auto count = [](const std::string& body, std::string_view piece) {
    std::size_t n = 0;
    for (std::size_t at = body.find(piece); at != std::string::npos; at = body.find(piece, at + piece.size()))
      ++n;
    return n;
  };
  // Each piece nests 125 brackets inside the object and the params array. That is 127 levels, one
  // short of the refused 128th.
  const std::string nested = std::string(125, '[') + std::string(125, ']');
  const std::string long_text(kSize, 'x');

  struct Case {
    std::string name;
    std::string body;
    std::string piece;  // each element of params
  };
  const std::vector<Case> lists = {
      {"empty objects", params_of("{}"), "{}"},
      {"empty arrays", params_of("[]"), "[]"},
      {"numbers", params_of("12"), "12"},
      {"minus zeros", params_of("-0"), "-0.0"},
      {"nesting to one short of the limit", params_of(nested), nested},
  };
  for (const Case& c : lists) {
    SCOPED_TRACE(c.name);
    const auto request = parse_json_rpc_request(c.body);
    ASSERT_TRUE(request.has_value()) << request.error().message();
    EXPECT_EQ(request->id, 7u);
    const Json params = request->params.tree();
    ASSERT_TRUE(params.is_array());
    // The body holds "-0", but each element is printed as "-0.0". The body is counted by its
    // written form and the output is checked against the printed form.
    const std::string piece = c.piece == "-0.0" ? "-0" : c.piece;
    // head is cut off before counting, so no character of the head itself adds to the count.
    EXPECT_EQ(params.size(), count(c.body.substr(head.size()), piece));
    for (const Json& item : params) ASSERT_EQ(to_wire(item), c.piece);
  }

  const auto text =
      parse_json_rpc_request(R"({"jsonrpc":"2.0","id":7,"method":"m","params":")" + long_text + "\"}");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->params.tree(), long_text);

  // Every member is the same unknown key "k", and the key is repeated thousands of times. Unknown
  // keys are skipped even when repeated, so the request decodes with params null.
  const std::string members = repeated(R"({"jsonrpc":"2.0","id":7,"method":"m",)", R"("k":{})", "}");
  const auto skipped = parse_json_rpc_request(members);
  ASSERT_TRUE(skipped.has_value()) << skipped.error().message();
  EXPECT_EQ(skipped->params.tree(), nullptr);

  // The array form allows at most four elements. The length counts the three fields plus every {},
  // and the error points at the closing bracket, which is the last column of the body.
  const std::string elements = repeated(R"(["2.0",7,"m",)", "{}", "]");
  const auto too_long = parse_json_rpc_request(elements);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().message(), "invalid length " + std::to_string(3 + count(elements, "{}")) +
                                            ", expected fewer elements in array at line 1 column " +
                                            std::to_string(elements.size()));

  // A bare run of brackets reaches level 128 at its 128th character, so the rest of the 64 KiB is
  // never read.
  const auto deep = parse_json_rpc_request(std::string(kSize, '['));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded at line 1 column 128");
}

// Params of many tiny values around the task fields: each field is found,
// and each fault named, as in a small value.
TEST(TaskRequestDecoder, HostileParamsAroundTheFields) {
  // Each list has 20000 elements. many closes the list by turning its last comma into ']'.
  constexpr std::size_t kCount = 20000;
  const auto many = [](std::string_view piece) {
    std::string list = "[";
    for (std::size_t i = 0; i < kCount; ++i) (list += piece) += ',';
    list.back() = ']';
    return list;
  };
  const std::string objects = many("{}");
  const std::string fields =
      R"("taskId":"t","externalSessionId":"s","workspacePath":"w","prompt":"p","permissionMode":"m")";
  const std::vector<std::string> listed = {"a.txt", "图.png"};
  struct Case {
    std::string params;
    std::optional<std::string> error;
    std::vector<std::string> attachments;
  };
  // The first two cases put 20000 values around the fields or inside attachments and still decode.
  // The other four check that each fault is named as it would be in a small value.
  // objects.substr(1) drops the leading '[' so the objects extend a list that is already open, and
  // in the last case the array length is 6 + 20000.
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
    const auto request =
        parse_json_rpc_request(R"({"jsonrpc":"2.0","id":1,"method":"task/start","params":)" + c.params + "}");
    // These params all pass the request decoder. Their faults show up only in parse_task_request.
    ASSERT_TRUE(request.has_value()) << request.error().message();
    const auto decoded = parse_task_request(request->params);
    if (c.error) {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().message(), *c.error);
      continue;
    }
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(decoded->task_id, "t");
    EXPECT_EQ(decoded->prompt, "p");
    EXPECT_EQ(decoded->permission_mode, "m");
    EXPECT_EQ(decoded->attachments, c.attachments);
  }
}

// "-0" is read as the floating-point number it is written as, by the same
// rule that refuses it as an id, so a TaskRequest field describes it so too.
TEST(RequestDecoder, MinusZeroIsAFloatInParams) {
  // As an id, -0 is refused as a float, and in params it is read the same way. A string field
  // holding -0 is therefore described as floating point `-0.0`.
  const auto request =
      parse_json_rpc_request(R"({"jsonrpc":"2.0","id":1,"method":"task/start","params":{"taskId":-0}})");
  ASSERT_TRUE(request.has_value());
  const auto decoded = parse_task_request(request->params);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message(), "invalid type: floating point `-0.0`, expected a string");
}

struct TaskCase {
  const char* params;
  // attachments defaults to the two decoded names. The second case overrides it with {} because
  // that input has no attachments key.
  std::optional<std::string> error;  // nothing: decodes to kDecoded (or its attachments-less form)
  std::vector<std::string> attachments = {"a.txt", "图.png"};
};

TEST(TaskRequestDecoder, ObjectAndArrayForms) {
  // A repeated taskId is allowed here and the later value wins, unlike the duplicate id the
  // request decoder refuses. Unknown keys are ignored, while an attachments of null is refused.
  // When several fields are missing, the first in field order is named: taskId, externalSessionId,
  // workspacePath, prompt, attachments, permissionMode.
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
    // Here JsonView is built straight from the text of params, so the task decoder is tested
    // without a request envelope.
    const auto decoded = parse_task_request(JsonView(c.params));
    if (c.error) {
      ASSERT_FALSE(decoded.has_value()) << c.params;
      EXPECT_EQ(decoded.error().message(), *c.error) << c.params;
      continue;
    }
    ASSERT_TRUE(decoded.has_value()) << c.params << " -> " << decoded.error().message();
    EXPECT_EQ(decoded->task_id, "t");
    EXPECT_EQ(decoded->external_session_id, "s");
    EXPECT_EQ(decoded->workspace_path, "w");
    EXPECT_EQ(decoded->prompt, "p");
    EXPECT_EQ(decoded->attachments, c.attachments) << c.params;
    EXPECT_EQ(decoded->permission_mode, "m");
  }
}

TEST(UnexpectedValue, FloatsInShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  };
  // The shortest text that reads back as the same double is used. Whole values get ".0". Below
  // 1e-5 and from 1e16 up, exponent form is used: 0.00001 stays plain but 1e-6 does not, and 1e15
  // prints in full. 2^64 prints as 1.8446744073709552e19, the form seen in the u64 overflow
  // message.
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
