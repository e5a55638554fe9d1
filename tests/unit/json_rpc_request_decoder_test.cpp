// Decoding frame bodies into requests: what each decodes to, and where a fault is named.
#include "protocol/json_rpc_request_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/records.h"

namespace zur::protocol {
namespace {

// A body the decoder refuses, and the message it names the fault with.
struct Refusal {
  // The decoder's input, passed as it stands, embedded NUL bytes included.
  std::string body;
  std::string message;  // exact, or a part of it when `exact` is false
  bool exact = true;
};

// Every body must fail to decode. ASSERT_FALSE returns from this helper, so the first body that
// decodes ends the check of the whole list. The body is streamed with each failure so that the
// case can be identified.
void expect_refused(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    const auto request = parse_json_rpc_request(c.body);
    ASSERT_FALSE(request.has_value()) << c.body;
    if (c.exact) {
      EXPECT_EQ(request.error().message(), c.message) << c.body;
    } else {
      // Messages from syntax errors are matched only in part: the reader's position must appear
      // somewhere in a longer text.
      EXPECT_NE(request.error().message().find(c.message), std::string::npos)
          << c.body << " -> " << request.error().message();
    }
  }
}

// Both shapes are accepted: an object with its keys in any order, and an array holding jsonrpc,
// id, method and optionally params by position. A missing params reads back as null. Unknown keys
// are skipped even when repeated or when they hold an "id" of their own. The largest u64 is
// accepted as an id.
TEST(RequestDecoder, AcceptsObjectsAndArrays) {
  struct Case {
    std::string body;
    std::string jsonrpc;
    std::uint64_t id;
    std::string method;
    std::string params_wire;
  };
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
    // gtest evaluates the streamed message only when the assertion fails, so error() is read only
    // on a refusal.
    ASSERT_TRUE(request.has_value()) << c.body << " -> " << request.error().message();
    EXPECT_EQ(request->jsonrpc, c.jsonrpc) << c.body;
    EXPECT_EQ(request->id, c.id) << c.body;
    EXPECT_EQ(request->method, c.method) << c.body;
    // Going through to_wire pins the key order and the spelling of numbers, not just equality of
    // values.
    EXPECT_EQ(to_wire(request->params.tree()), c.params_wire) << c.body;
  }
}

// A type fault is placed at the last character of the offending value. In {"id":"1",…} the value
// "1" spans columns 7 to 9, so it is reported at column 9. A missing field is placed at the
// closing brace: {"jsonrpc":"2.0","method":"shutdown"} is 37 characters long, so the fault is at
// column 37. A length fault in the array form is placed at the closing bracket.
TEST(RequestDecoder, RefusesAndSaysWhere) {
  // An id with a fraction, an exponent or a minus zero is a floating point number even when its
  // value is whole: 1e2 is named `100.0`. 2^64 does not fit in a u64, so it too becomes a floating
  // point number, 1.8446744073709552e19.
  const std::vector<Refusal> cases = {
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
  // Order matters only for failure output: the helper stops at the first body that decodes.
  expect_refused(cases);
}

// Depth counts the enclosing object as one level. nested(d) therefore puts d-1 arrays inside it,
// for d levels in all.
TEST(RequestDecoder, RefusesNestingDeeperThanTheLimit) {
  const auto nested = [](int depth) {
    return R"({"jsonrpc":"2.0","id":1,"method":"m","params":)" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
  };
  // 127 levels: one object and 126 arrays, the deepest accepted.
  EXPECT_TRUE(parse_json_rpc_request(nested(127)).has_value());
  const auto deep = parse_json_rpc_request(nested(128));
  ASSERT_FALSE(deep.has_value());
  // head is 46 characters long, so the 127 brackets fill columns 47 to 173. The one at 173 opens
  // the 128th level.
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded at line 1 column 173");
}

// Which fault is named when a body both nests too deep and has another: the
// one the text reaches first.
TEST(RequestDecoder, NestingLimitAndOtherFaultsInTextOrder) {
  const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"m","params":)";
  const std::string deep(200, '[');
  // In each of these cases the first fault reached in the text wins. In "[1 2" the stray 2 stands
  // at column 50, well before the brackets. The overflow and the raw control byte at column 49 are
  // also reached first. With deep+"1 2", the 128th level at column 173 comes before the bad
  // numbers. With 125 brackets, the two braces put the 128th level at column 177.
  const std::vector<Refusal> cases = {
      {head + "[1 2" + deep, "parse error at line 1, column 50", false},
      {head + "[1e400," + deep, "number overflow parsing '1e400'"},
      {head + "[\"\x01\"," + deep, "parse error at line 1, column 49", false},
      {head + deep + "1 2", "recursion limit exceeded at line 1 column 173"},
      {head + std::string(125, '[') + "{\"k\":{", "recursion limit exceeded at line 1 column 177"},
      // Brackets inside a string open nothing; past a NUL the parser reads nothing.
      {R"(["2.0",3,"detect"])" + std::string(1, '\0') + deep, "trailing characters at line 1 column 18"},
      {"[" + std::string(1, '\0') + deep, "parse error at line 1, column 2", false},
  };
  // After a NUL nothing is read, so the 200 brackets that follow it are never counted toward the
  // depth.
  expect_refused(cases);
  // The same 200 brackets, quoted, are a plain string value of params.
  const auto in_string = parse_json_rpc_request(head + "\"" + deep + "\"}");
  ASSERT_TRUE(in_string.has_value()) << in_string.error().message();
  EXPECT_EQ(in_string->params.tree(), deep);
}

// Bodies made of many tiny values (each once took time growing
// with the square of its size): what each decodes to.
TEST(RequestDecoder, HostileBodiesDecodeToWhatTheySay) {
  // 64 KiB, so that work growing with the square of the size would show as a slow test.
  constexpr std::size_t kSize = 64 << 10;
  // Appends piece and a comma until the body reaches kSize, then drops the last comma and closes
  // with tail.
  const auto repeated = [](std::string head, std::string_view piece, std::string_view tail) {
    std::string body = std::move(head);
    while (body.size() < kSize) (body += piece) += ',';
    body.pop_back();
    return body += tail;
  };
  const std::string head = R"({"jsonrpc":"2.0","id":7,"method":"m","params":[)";
  const auto params_of = [&](std::string_view piece) { return repeated(head, piece, "]}"); };
  // Counts occurrences that do not overlap, searching on from the end of each match.
  const auto count = [](const std::string& body, std::string_view piece) {
    std::size_t n = 0;
    for (std::size_t at = body.find(piece); at != std::string::npos; at = body.find(piece, at + piece.size()))
      ++n;
    return n;
  };
  // Each element adds 125 array levels to the object and the params array, for 127 levels: one
  // short of the limit.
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
    // Minus zero is written -0 in the body but read back as -0.0, so the count looks for the
    // written form.
    const std::string piece = c.piece == "-0.0" ? "-0" : c.piece;
    // Only the text after head is searched, so nothing in head is counted as an element.
    EXPECT_EQ(params.size(), count(c.body.substr(head.size()), piece));
    // ASSERT stops at the first wrong element instead of reporting thousands of them.
    for (const Json& item : params) ASSERT_EQ(to_wire(item), c.piece);
  }

  const auto text =
      parse_json_rpc_request(R"({"jsonrpc":"2.0","id":7,"method":"m","params":")" + long_text + "\"}");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->params.tree(), long_text);

  // Thousands of unknown keys, all with the same name, are skipped. params stays absent, so it
  // reads back as null.
  const std::string members = repeated(R"({"jsonrpc":"2.0","id":7,"method":"m",)", R"("k":{})", "}");
  const auto skipped = parse_json_rpc_request(members);
  ASSERT_TRUE(skipped.has_value()) << skipped.error().message();
  EXPECT_EQ(skipped->params.tree(), nullptr);

  const std::string elements = repeated(R"(["2.0",7,"m",)", "{}", "]");
  const auto too_long = parse_json_rpc_request(elements);
  ASSERT_FALSE(too_long.has_value());
  // The three fixed elements plus every {} are counted: the whole array is read before its length
  // is refused, and the fault is placed at its closing bracket, the last column.
  EXPECT_EQ(too_long.error().message(), "invalid length " + std::to_string(3 + count(elements, "{}")) +
                                            ", expected fewer elements in array at line 1 column " +
                                            std::to_string(elements.size()));

  // Refused at the 128th bracket, column 128, without reading the other 64 KiB.
  const auto deep = parse_json_rpc_request(std::string(kSize, '['));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded at line 1 column 128");
}

}  // namespace
}  // namespace zur::protocol
