// The request decoder over arbitrary bodies. Properties: a body it accepts is
// one JSON value that holds the three required fields with their types (an
// object with "jsonrpc" and "method" texts and a non-negative integer "id",
// or an array of three or four with those in front), and the decoded request
// carries exactly those values; a body it refuses is refused with a message.
// The library's callback parser, which enforces the nesting limit and reads
// -0 in the same pass, is the reference for what the decoder's parse makes of
// a body: too slow for large bodies (it looks over the parent container after
// every value), but fine for the fuzzer's small ones.
#include <nlohmann/json.hpp>
#include <variant>

#include "fuzz_support.h"
#include "protocol/json_rpc_request_decoder.h"
#include "protocol/records.h"
#include "util/outside_json.h"

using namespace zur;
using Json = nlohmann::json;

namespace {

bool is_id(const Json& v) { return v.is_number_unsigned(); }

constexpr int kMaxNesting = 128;
struct TooDeep {};

// The tree, or the message of the parse failure ("recursion limit" for nesting).
std::variant<Json, std::string> reference_parse(std::string_view body) {
  const auto read_value = [](int depth, Json::parse_event_t event, Json& parsed) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth + 1 >= kMaxNesting) {
      throw TooDeep();
    }
    if (event == Json::parse_event_t::value && parsed.type() == Json::value_t::number_integer &&
        parsed.get<std::int64_t>() == 0)
      parsed = -0.0;
    return true;
  };
  try {
    return Json::parse(body.begin(), body.end(), read_value);
  } catch (const TooDeep&) {
    return std::string("recursion limit");
  } catch (const Json::exception& e) {
    return json_library_message(e);
  }
}

// The decoder's parse of the body agrees with the reference's.
void check_against_reference(std::string_view body, const Result<protocol::JsonRpcRequest>& request) {
  if (body.starts_with("\xEF\xBB\xBF")) return;  // refused before any parse
  const auto reference = reference_parse(body);
  if (const auto* message = std::get_if<std::string>(&reference)) {
    ZUR_FUZZ_CHECK(!request.has_value());
    if (*message == "recursion limit") {
      ZUR_FUZZ_CHECK(request.error().message().starts_with("recursion limit exceeded at line "));
    } else {
      ZUR_FUZZ_CHECK(request.error().message() == *message);
    }
    return;
  }
  if (!request) {
    ZUR_FUZZ_CHECK(!request.error().message().starts_with("recursion limit"));
    return;
  }
  const Json& tree = std::get<Json>(reference);
  const Json params = tree.is_object() ? tree.value("params", Json()) : tree.size() == 4 ? tree[3] : Json();
  // Dumped, so that -0.0 and 0 differ.
  ZUR_FUZZ_CHECK(request->params.tree().dump() == params.dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::as_text(data, size);
  const auto request = protocol::parse_json_rpc_request(body);
  check_against_reference(body, request);
  if (!request) {
    ZUR_FUZZ_CHECK(!request.error().message().empty());
    return 0;
  }
  // The decoder's own limit is 128 levels, so the independent parse may use the same.
  const auto value = parse_outside_json(body);
  ZUR_FUZZ_CHECK(value.has_value());
  Json jsonrpc, id, method, params;
  if (value->is_object()) {
    ZUR_FUZZ_CHECK(value->contains("jsonrpc") && value->contains("id") && value->contains("method"));
    jsonrpc = value->at("jsonrpc");
    id = value->at("id");
    method = value->at("method");
    params = value->value("params", Json());
  } else {
    ZUR_FUZZ_CHECK(value->is_array() && value->size() >= 3 && value->size() <= 4);
    jsonrpc = (*value)[0];
    id = (*value)[1];
    method = (*value)[2];
    if (value->size() == 4) params = (*value)[3];
  }
  ZUR_FUZZ_CHECK(jsonrpc.is_string() && method.is_string() && is_id(id));
  ZUR_FUZZ_CHECK(request->jsonrpc == jsonrpc.get<std::string>());
  ZUR_FUZZ_CHECK(request->method == method.get<std::string>());
  ZUR_FUZZ_CHECK(request->id == id.get<std::uint64_t>());
  // The decoder reads -0 as a float, the plain parser as an integer; they
  // compare equal as numbers, so the trees must too.
  ZUR_FUZZ_CHECK(request->params.tree() == params);
  return 0;
}
