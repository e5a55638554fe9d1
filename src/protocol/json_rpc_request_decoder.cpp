// Decoding of a frame body into a JsonRpcRequest. nlohmann's parser checks the
// syntax (and names the position of a syntax error itself); the shape of the
// request is then checked against the body's own text, so that a request
// field given twice, which the value tree cannot show, is refused, fields are checked in the
// order the host wrote them, and every failure names where decoding stopped.
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "protocol/records.h"
#include "protocol/unexpected_value.h"
#include "util/outside_json.h"
#include "util/unicode.h"

namespace zur::protocol {
namespace {

constexpr std::string_view kExpectedStruct = "struct JsonRpcRequest";
constexpr std::string_view kExpectedElements = "struct JsonRpcRequest with 4 elements";
// Nesting to this level is refused before the tree is built: a body of a few
// megabytes of "[" would otherwise become millions of nested values, and
// recursive code downstream (writing, comparing) could exhaust the stack.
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
  std::size_t past_bracket_at_level(std::size_t limit) {
    std::size_t depth = 0;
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
  std::string_view key;  // free of escapes, or the key's decoded text in `decoded`
  std::string decoded;
  Span key_span;
  Span value;
};

// Hands the members of the top-level object to `visit` in the order they
// were written, until `visit` gives a failure. Only a key written with an
// escape is decoded: the others are their own text.
template <class Visit>
Result<void> for_each_member(std::string_view body, std::size_t open, Visit&& visit) {
  Scanner sc(body, open + 1);
  sc.skip_white_space();
  Member m;
  while (sc.peek() == '"') {
    m.key_span.begin = sc.pos();
    sc.skip_string();
    m.key_span.end = sc.pos();
    const std::string_view raw = body.substr(m.key_span.begin, m.key_span.end - m.key_span.begin);
    if (raw.find('\\') == std::string_view::npos) {
      m.key = raw.substr(1, raw.size() - 2);
    } else {
      m.decoded = Json::parse(raw).get<std::string>();
      m.key = m.decoded;
    }
    sc.skip_white_space();
    sc.advance();  // ':'
    sc.skip_white_space();
    m.value.begin = sc.pos();
    sc.skip_value();
    m.value.end = sc.pos();
    if (auto visited = visit(std::as_const(m)); !visited) return visited;
    sc.skip_white_space();
    if (sc.peek() != ',') break;
    sc.advance();
    sc.skip_white_space();
  }
  return {};
}

// The first `count` elements of the top-level array (fewer when it is shorter).
std::vector<Span> first_elements(std::string_view body, std::size_t open, std::size_t count) {
  std::vector<Span> elements;
  Scanner sc(body, open + 1);
  sc.skip_white_space();
  while (elements.size() < count && sc.peek() != ']') {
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
  auto checked = for_each_member(body, open, [&](const Member& m) -> Result<void> {
    std::size_t index = 0;
    while (index < kFieldNames.size() && kFieldNames[index] != m.key) ++index;
    if (index == kFieldNames.size()) return {};  // unknown keys are skipped, whatever they hold
    if (seen[index]) return fail_at(body, m.key_span.end, fmt::format("duplicate field `{}`", m.key));
    seen[index] = true;
    if (auto bad = check_field(static_cast<Field>(index), doc[kFieldNames[index]]))
      return fail_at(body, m.value.end, *bad);
    return {};
  });
  if (!checked) return fail(std::move(checked.error()));
  for (std::size_t i = 0; i < 3; ++i) {
    if (!seen[i]) return fail_at(body, whole.end, fmt::format("missing field `{}`", kFieldNames[i]));
  }
  Json params = seen[3] ? std::move(doc["params"]) : Json(nullptr);
  return assemble(doc["jsonrpc"], doc["id"], doc["method"], std::move(params));
}

Result<JsonRpcRequest> from_array(std::string_view body, std::size_t open, Span whole, Json& doc) {
  const std::vector<Span> elements = first_elements(body, open, kFieldNames.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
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

// Walks the body once, building nothing, to learn what the library's parser
// meets first: a bracket that opens a level beyond the limit, or a fault of
// its own (a syntax error, a number that no double holds).
class NestingCheck {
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

// nlohmann reads "-0" as the signed integer 0, while a plain 0 is unsigned,
// so a signed zero in the tree was written "-0". Read as the floating-point
// -0.0 it is refused as an id like any other float and described as one in
// every message. The tree is no deeper than the nesting limit.
void minus_zero_as_float(Json& value) {
  if (value.is_structured()) {
    for (Json& item : value) minus_zero_as_float(item);
  } else if (value.type() == Json::value_t::number_integer && value.get<std::int64_t>() == 0) {
    value = -0.0;
  }
}

Result<Json> parse_body(std::string_view body) {
  try {
    // Brackets counted over the bytes alone say whether the limit can be
    // reached at all; only then does the parser's own walk decide whether a
    // fault of the text comes first. The library's callback parser would do
    // both in one pass, but it looks over the parent container after every
    // value, which makes a body of many small values take quadratic time.
    if (json_nesting_depth(body, kMaxNesting - 1) >= kMaxNesting) {
      NestingCheck check;
      (void)Json::sax_parse(body, &check);
      if (check.too_deep)
        return fail_at(body, Scanner(body).past_bracket_at_level(kMaxNesting), "recursion limit exceeded");
      if (check.fault) return fail(std::move(*check.fault));
    }
    Json doc = Json::parse(body);
    if (body.find("-0") != std::string_view::npos) minus_zero_as_float(doc);
    return doc;
  } catch (const Json::exception& e) {
    // A syntax error, and also a number such as 1e400 that no double holds
    // (out_of_range), wherever it stands: both are bodies that do not decode.
    return fail(json_library_message(e));
  } catch (const std::bad_alloc&) {
    return fail("out of memory while decoding the request");
  }
}

}  // namespace

Result<JsonRpcRequest> parse_json_rpc_request(std::string_view body) {
  // nlohmann would skip a byte order mark; JSON text does not begin with one.
  if (body.starts_with("\xEF\xBB\xBF")) return fail_at(body, 1, "expected value");

  ZUR_ASSIGN_OR_RETURN(auto parsed, parse_body(body));
  Json& doc = parsed;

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
