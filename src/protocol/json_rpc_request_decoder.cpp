// Decoding of a frame body into a JsonRpcRequest. nlohmann's parser checks the
// syntax (and names the position of a syntax error itself); the shape of the
// request is then checked against the body's own text, so that a request
// field given twice, which the value tree cannot show, is refused, fields are checked in the
// order the host wrote them, and every failure names where decoding stopped.
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <exception>
#include <new>
#include <optional>
#include <vector>

#include "protocol/records.h"
#include "protocol/unexpected_value.h"
#include "util/outside_json.h"
#include "util/unicode.h"

namespace zur::protocol {
namespace {

constexpr std::string_view kExpectedStruct = "struct JsonRpcRequest";
constexpr std::string_view kExpectedElements = "struct JsonRpcRequest with 4 elements";
// Nesting beyond this is refused before the tree is built: a body of a few
// megabytes of "[" would otherwise become millions of nested values, and
// recursive code downstream (writing, comparing) could exhaust the stack.
constexpr int kMaxNesting = 128;

struct NestingTooDeep : std::exception {};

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

// Walks text that nlohmann has already accepted, so it need not check syntax.
class Scanner {
 public:
  explicit Scanner(std::string_view text, std::size_t pos = 0) : s_(text), pos_(pos) {}

  std::size_t pos() const { return pos_; }
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  void advance() { ++pos_; }

  void skip_white_space() {
    while (pos_ < s_.size() && is_json_space(s_[pos_])) ++pos_;
  }

  void skip_string() {
    ++pos_;  // opening quote
    while (s_[pos_] != '"') pos_ += s_[pos_] == '\\' ? 2 : 1;
    ++pos_;
  }

  void skip_value() {
    std::size_t depth = 0;
    do {
      const char c = s_[pos_];
      if (c == '"') {
        skip_string();
      } else if (c == '[' || c == '{') {
        ++depth, ++pos_;
      } else if (c == ']' || c == '}') {
        --depth, ++pos_;
      } else if (depth == 0) {
        while (pos_ < s_.size() && !is_json_space(s_[pos_]) && s_[pos_] != ',' && s_[pos_] != ']' &&
               s_[pos_] != '}') {
          ++pos_;
        }
      } else {
        ++pos_;
      }
    } while (depth > 0);
  }

  // Offset just past the first bracket that opens level `limit`. The text up
  // to that bracket must be valid JSON; what follows it need not be.
  std::size_t past_bracket_at_level(int limit) {
    int depth = 0;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == '"') {
        skip_string();
        continue;
      }
      ++pos_;
      if (c == '[' || c == '{') {
        if (++depth >= limit) return pos_;
      } else if (c == ']' || c == '}') {
        --depth;
      }
    }
    return pos_;
  }

 private:
  static bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  std::string_view s_;
  std::size_t pos_;
};

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct Member {
  std::string key;
  Span key_span;
  Span value;
};

// Members of the top-level object in the order they were written.
std::vector<Member> object_members(std::string_view body, std::size_t open) {
  std::vector<Member> members;
  Scanner sc(body, open + 1);
  sc.skip_white_space();
  while (sc.peek() == '"') {
    Member m;
    m.key_span.begin = sc.pos();
    sc.skip_string();
    m.key_span.end = sc.pos();
    m.key = Json::parse(body.substr(m.key_span.begin, m.key_span.end - m.key_span.begin)).get<std::string>();
    sc.skip_white_space();
    sc.advance();  // ':'
    sc.skip_white_space();
    m.value.begin = sc.pos();
    sc.skip_value();
    m.value.end = sc.pos();
    members.push_back(std::move(m));
    sc.skip_white_space();
    if (sc.peek() != ',') break;
    sc.advance();
    sc.skip_white_space();
  }
  return members;
}

std::vector<Span> array_elements(std::string_view body, std::size_t open) {
  std::vector<Span> elements;
  Scanner sc(body, open + 1);
  sc.skip_white_space();
  while (sc.peek() != ']') {
    Span e{.begin = sc.pos()};
    sc.skip_value();
    e.end = sc.pos();
    elements.push_back(e);
    sc.skip_white_space();
    if (sc.peek() != ',') break;
    sc.advance();
    sc.skip_white_space();
  }
  return elements;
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

std::optional<std::string> check_field(Field f, const Json& v) {
  switch (f) {
    case Field::Jsonrpc:
    case Field::Method:
      return check_text(v);
    case Field::Id:
      return check_id(v);
    case Field::Params:
      break;
  }
  return std::nullopt;
}

JsonRpcRequest assemble(Json& jsonrpc, Json& id, Json& method, Json params) {
  return JsonRpcRequest{
      .jsonrpc = std::move(jsonrpc.get_ref<std::string&>()),
      .id = id.get<std::uint64_t>(),
      .method = std::move(method.get_ref<std::string&>()),
      .params = std::move(params),
  };
}

Result<JsonRpcRequest> from_object(std::string_view body, std::size_t open, Span whole, Json& doc) {
  std::array<bool, 4> seen{};
  for (const Member& m : object_members(body, open)) {
    std::size_t index = 0;
    while (index < kFieldNames.size() && kFieldNames[index] != m.key) ++index;
    if (index == kFieldNames.size()) continue;  // unknown keys are skipped, whatever they hold
    if (seen[index]) return fail_at(body, m.key_span.end, fmt::format("duplicate field `{}`", m.key));
    seen[index] = true;
    if (auto bad = check_field(static_cast<Field>(index), doc[m.key]))
      return fail_at(body, m.value.end, *bad);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (!seen[i]) return fail_at(body, whole.end, fmt::format("missing field `{}`", kFieldNames[i]));
  }
  Json params = seen[3] ? std::move(doc["params"]) : Json(nullptr);
  return assemble(doc["jsonrpc"], doc["id"], doc["method"], std::move(params));
}

Result<JsonRpcRequest> from_array(std::string_view body, std::size_t open, Span whole, Json& doc) {
  const std::vector<Span> elements = array_elements(body, open);
  for (std::size_t i = 0; i < elements.size() && i < kFieldNames.size(); ++i) {
    if (auto bad = check_field(static_cast<Field>(i), doc[i])) return fail_at(body, elements[i].end, *bad);
  }
  if (doc.size() < 3) {
    return fail_at(body, whole.end,
                   fmt::format("invalid length {}, expected {}", doc.size(), kExpectedElements));
  }
  if (doc.size() > 4) {
    return fail_at(body, whole.end,
                   fmt::format("invalid length {}, expected fewer elements in array", doc.size()));
  }
  Json params = doc.size() == 4 ? std::move(doc[3]) : Json(nullptr);
  return assemble(doc[0], doc[1], doc[2], std::move(params));
}

}  // namespace

Result<JsonRpcRequest> parse_json_rpc_request(std::string_view body) {
  // nlohmann would skip a byte order mark; JSON text does not begin with one.
  if (body.starts_with("\xEF\xBB\xBF")) return fail_at(body, 1, "expected value");

  Json doc;
  try {
    const auto read_value = [](int depth, Json::parse_event_t event, Json& parsed) {
      if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
          depth + 1 >= kMaxNesting) {
        throw NestingTooDeep();
      }
      // nlohmann reads "-0" as the signed integer 0, while a plain 0 is
      // unsigned. Read as the floating-point -0.0 it is refused as an id
      // like any other float and described as one in every message.
      if (event == Json::parse_event_t::value && parsed.type() == Json::value_t::number_integer &&
          parsed.get<std::int64_t>() == 0)
        parsed = -0.0;
      return true;
    };
    doc = Json::parse(body.begin(), body.end(), read_value);
  } catch (const NestingTooDeep&) {
    return fail_at(body, Scanner(body).past_bracket_at_level(kMaxNesting), "recursion limit exceeded");
  } catch (const Json::exception& e) {
    // A syntax error, and also a number such as 1e400 that no double holds
    // (out_of_range), wherever it stands: both are bodies that do not decode.
    return fail(json_library_message(e));
  } catch (const std::bad_alloc&) {
    return fail("out of memory while decoding the request");
  }

  Scanner sc(body);
  sc.skip_white_space();
  const std::size_t open = sc.pos();
  sc.skip_value();
  const Span whole{.begin = open, .end = sc.pos()};
  // nlohmann takes a NUL byte for the end of the input, so it accepts
  // anything at all after the value once a NUL follows it.
  sc.skip_white_space();
  if (sc.pos() < body.size()) return fail_at(body, sc.pos(), "trailing characters");

  if (doc.is_object()) return from_object(body, open, whole, doc);
  if (doc.is_array()) return from_array(body, open, whole, doc);
  return fail_at(body, whole.end, invalid_type(doc, kExpectedStruct));
}

}  // namespace zur::protocol
