// The request decoder over arbitrary bodies. Properties: a body it accepts is
// one JSON value that holds the three required fields with their types (an
// object with "jsonrpc" and "method" texts and a non-negative integer "id",
// or an array of three or four with those in front), and the decoded request
// carries exactly those values; a body it refuses is refused with a message.
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "protocol/records.h"
#include "util/outside_json.h"

using namespace zur;
using Json = nlohmann::json;

namespace {

bool is_id(const Json& v) { return v.is_number_unsigned(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::as_text(data, size);
  const auto request = protocol::parse_json_rpc_request(body);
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
  ZUR_FUZZ_CHECK(request->params == params);
  return 0;
}
