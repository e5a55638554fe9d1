// Decoding of a frame body into a JsonRpcRequest. nlohmann's parser checks the
// syntax (and names the position of a syntax error itself) in a pass that
// builds nothing; the shape of the request is then read from the body's own
// text, so that a request field given twice, which a value tree cannot show,
// is refused, fields are checked in the order the host wrote them, every
// failure names where decoding stopped, and the params stay text until a
// reader asks for a part of them.
#include "protocol/json_rpc_request_decoder.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <utility>

#include "protocol/json_view.h"
#include "protocol/records.h"
#include "protocol/unexpected_value.h"
#include "util/outside_json.h"

namespace zur::protocol {
namespace {

constexpr std::string_view kExpectedStruct = "struct JsonRpcRequest";
constexpr std::string_view kExpectedElements = "struct JsonRpcRequest with 4 elements";
// Nesting to this level is refused: recursive code downstream (writing,
// comparing, reading a value's tree) could otherwise exhaust the stack.
constexpr std::size_t kMaxNesting = 128;

// "at line L column C", C counting the bytes of that line up to `offset`.
std::string position(std::string_view body, std::size_t offset) {
  offset = std::min(offset, body.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (body[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("at line {} column {}", line, offset - line_start);
}

std::unexpected<Error> fail_at(std::string_view body, std::size_t offset, std::string_view what) {
  return fail("{} {}", what, position(body, offset));
}

// The offset in `body` just past `part`, a piece of it.
std::size_t end_in(std::string_view body, std::string_view part) {
  return static_cast<std::size_t>(part.data() + part.size() - body.data());
}

// Field decoders: each checks one value and returns a message when it does not fit.
std::optional<std::string> check_text(const Json& v) {
  if (v.is_string()) return std::nullopt;
  return invalid_type(v, "a string");
}

std::optional<std::string> check_id(const Json& v) {
  if (v.is_number_unsigned()) return std::nullopt;
  if (v.is_number_integer()) return fmt::format("invalid value: {}, expected u64", describe_unexpected(v));
  return invalid_type(v, "u64");
}

enum class Field { Jsonrpc, Id, Method, Params };
constexpr std::array<std::string_view, 4> kFieldNames{"jsonrpc", "id", "method", "params"};

// The three fields read so far, each as the value it holds (or outlines), and
// the params as written.
struct Fields {
  std::array<Json, 3> values;
  std::optional<JsonView> params;
};

// Checks one field's value and keeps it.
std::optional<std::string> take_field(Fields& fields, Field f, JsonView value) {
  if (f == Field::Params) {
    fields.params = value;
    return std::nullopt;
  }
  Json outline = value.outline();
  auto bad = f == Field::Id ? check_id(outline) : check_text(outline);
  if (!bad) fields.values[static_cast<std::size_t>(f)] = std::move(outline);
  return bad;
}

JsonRpcRequest assemble(Fields& fields) {
  auto& [jsonrpc, id, method] = fields.values;
  return JsonRpcRequest{
      .jsonrpc = std::move(jsonrpc.get_ref<std::string&>()),
      .id = id.get<std::uint64_t>(),
      .method = std::move(method.get_ref<std::string&>()),
      .params = fields.params ? JsonText(std::string(fields.params->text())) : JsonText(),
  };
}

Result<JsonRpcRequest> from_object(std::string_view body, JsonView doc) {
  Fields fields;
  std::array<bool, 4> seen{};
  MemberCursor members(doc);
  while (members.next()) {
    std::size_t index = 0;
    while (index < kFieldNames.size() && kFieldNames[index] != members.key()) ++index;
    if (index == kFieldNames.size()) continue;  // unknown keys are skipped, whatever they hold
    if (seen[index]) {
      return fail_at(body, end_in(body, members.key_text()),
                     fmt::format("duplicate field `{}`", members.key()));
    }
    seen[index] = true;
    if (auto bad = take_field(fields, static_cast<Field>(index), members.value()))
      return fail_at(body, end_in(body, members.value().text()), *bad);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (!seen[i])
      return fail_at(body, end_in(body, doc.text()), fmt::format("missing field `{}`", kFieldNames[i]));
  }
  return assemble(fields);
}

Result<JsonRpcRequest> from_array(std::string_view body, JsonView doc) {
  Fields fields;
  ElementCursor elements(doc);
  std::size_t count = 0;
  for (; count < kFieldNames.size(); ++count) {
    const auto element = elements.next();
    if (!element) break;
    if (auto bad = take_field(fields, static_cast<Field>(count), *element))
      return fail_at(body, end_in(body, element->text()), *bad);
  }
  while (elements.next()) ++count;
  if (count < 3) {
    return fail_at(body, end_in(body, doc.text()),
                   fmt::format("invalid length {}, expected {}", count, kExpectedElements));
  }
  if (count > 4) {
    return fail_at(body, end_in(body, doc.text()),
                   fmt::format("invalid length {}, expected fewer elements in array", count));
  }
  return assemble(fields);
}

// Walks the body once, building nothing, to learn what the library's parser
// meets first: a bracket that opens a level beyond the limit, or a fault of
// its own (a syntax error, a number that no double holds).
class BodyCheck {
 public:
  std::optional<std::string> fault;
  bool too_deep = false;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool key(Json::string_t&) { return true; }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception& e) {
    fault = json_library_message(e);
    return false;
  }

 private:
  bool open() {
    too_deep = ++depth_ >= kMaxNesting;
    return !too_deep;
  }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
};

// The body holds one JSON value that the library accepts (up to a NUL byte,
// where the library stops reading), nested less deep than the limit. The
// library's callback parser would build a tree while checking; its builder
// looks over the parent container after every value, which makes a body of
// many small values take quadratic time, and any tree of a body of millions
// of "{}" costs far more than the request.
Result<void> check_body(std::string_view body) {
  BodyCheck check;
  (void)Json::sax_parse(body, &check);
  if (check.too_deep)
    return fail_at(body, JsonScanner(body).past_bracket_at_level(kMaxNesting), "recursion limit exceeded");
  if (check.fault) return fail(std::move(*check.fault));
  return {};
}

Result<JsonRpcRequest> decode_checked(std::string_view body) {
  ZUR_TRY(check_body(body));

  JsonScanner sc(body);
  sc.skip_white_space();
  const std::size_t open = sc.pos();
  sc.skip_value();
  const JsonView doc(body.substr(open, sc.pos() - open));
  // nlohmann takes a NUL byte for the end of the input, so it accepts
  // anything at all after the value once a NUL follows it.
  sc.skip_white_space();
  if (sc.pos() < body.size()) return fail_at(body, sc.pos(), "trailing characters");

  if (doc.is_object()) return from_object(body, doc);
  if (doc.is_array()) return from_array(body, doc);
  return fail_at(body, end_in(body, doc.text()), invalid_type(doc.outline(), kExpectedStruct));
}

}  // namespace

Result<JsonRpcRequest> parse_json_rpc_request(std::string_view body) {
  // nlohmann would skip a byte order mark; JSON text does not begin with one.
  if (body.starts_with("\xEF\xBB\xBF")) return fail_at(body, 1, "expected value");
  try {
    return decode_checked(body);
  } catch (const Json::exception& e) {
    return fail(json_library_message(e));
  } catch (const std::bad_alloc&) {
    return fail("out of memory while decoding the request");
  }
}

}  // namespace zur::protocol
