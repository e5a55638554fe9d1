// Reading JSON values from their text; see json_view.h.
#include "protocol/json_view.h"

#include <algorithm>
#include <array>

namespace zur::protocol {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// nlohmann reads "-0" as the signed integer 0, while a plain 0 is unsigned,
// so a signed zero in the tree was written "-0". Read as the floating-point
// -0.0 it is refused as an id like any other float and described as one in
// every message. The tree is no deeper than the decoder's nesting limit.
void minus_zero_as_float(Json& value) {
  if (value.is_structured()) {
    for (Json& item : value) minus_zero_as_float(item);
  } else if (value.type() == Json::value_t::number_integer && value.get<std::int64_t>() == 0) {
    value = -0.0;
  }
}

Json read_tree(std::string_view text) {
  Json value = Json::parse(text);
  if (text.find("-0") != std::string_view::npos) minus_zero_as_float(value);
  return value;
}

}  // namespace

void JsonScanner::skip_white_space() {
  while (pos_ < s_.size() && is_json_space(s_[pos_])) ++pos_;
}

void JsonScanner::skip_string() {
  ++pos_;  // opening quote
  while (pos_ < s_.size() && s_[pos_] != '"') pos_ += s_[pos_] == '\\' ? 2 : 1;
  pos_ = std::min(pos_ + 1, s_.size());
}

// Inside an array or object only quotes and brackets change what follows;
// a table keeps the loop over everything else tight (values of megabytes of
// "{}" are skipped more than once).
constexpr std::array<bool, 256> kStructural = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : std::string_view("\"[]{}")) table[c] = true;
  return table;
}();

void JsonScanner::skip_value() {
  const char first = peek();
  if (first == ']' || first == '}') return;  // not at a value
  if (first != '[' && first != '{') {
    if (first == '"') return skip_string();
    while (pos_ < s_.size() && !is_json_space(s_[pos_]) && s_[pos_] != ',' && s_[pos_] != ']' &&
           s_[pos_] != '}') {
      ++pos_;
    }
    return;
  }
  std::size_t depth = 0;
  while (pos_ < s_.size()) {
    const char c = s_[pos_];
    if (!kStructural[static_cast<unsigned char>(c)]) {
      ++pos_;
    } else if (c == '"') {
      skip_string();
    } else {
      ++pos_;
      if (c == '[' || c == '{') {
        ++depth;
      } else if (--depth == 0) {
        return;
      }
    }
  }
}

std::size_t JsonScanner::past_bracket_at_level(std::size_t limit) {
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
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return pos_;
}

JsonView::JsonView(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_json_space(text[begin])) ++begin;
  while (end > begin && is_json_space(text[end - 1])) --end;
  text_ = text.substr(begin, end - begin);
}

Json JsonView::outline() const {
  if (is_object()) return Json::object();
  if (is_array()) return Json::array();
  return read_tree(text_);
}

Json JsonView::tree() const { return read_tree(text_); }

std::string JsonView::string() const {
  // Text without escapes is its own value: the decoder's check has already
  // refused control characters and invalid UTF-8 in it.
  if (text_.size() >= 2 && text_.find('\\') == std::string_view::npos)
    return std::string(text_.substr(1, text_.size() - 2));
  return Json::parse(text_).get<std::string>();
}

std::optional<JsonView> JsonView::member(std::string_view key) const {
  std::optional<JsonView> found;
  MemberCursor members(*this);
  while (members.next()) {
    if (members.key() == key) found = members.value();
  }
  return found;
}

MemberCursor::MemberCursor(JsonView object)
    : text_(object.text()), scanner_(text_, object.is_object() ? 1 : text_.size()) {}

bool MemberCursor::next() {
  scanner_.skip_white_space();
  if (scanner_.peek() == ',') {
    scanner_.advance();
    scanner_.skip_white_space();
  }
  if (scanner_.peek() != '"') return false;
  const std::size_t key_begin = scanner_.pos();
  scanner_.skip_string();
  key_text_ = text_.substr(key_begin, scanner_.pos() - key_begin);
  // Only a key written with an escape needs decoding: the others are their own text.
  if (key_text_.find('\\') == std::string_view::npos) {
    key_ = key_text_.substr(1, key_text_.size() - 2);
  } else {
    decoded_key_ = Json::parse(key_text_).get<std::string>();
    key_ = decoded_key_;
  }
  scanner_.skip_white_space();
  scanner_.advance();  // ':'
  scanner_.skip_white_space();
  const std::size_t value_begin = scanner_.pos();
  scanner_.skip_value();
  value_ = JsonView(text_.substr(value_begin, scanner_.pos() - value_begin));
  return true;
}

ElementCursor::ElementCursor(JsonView array)
    : text_(array.text()), scanner_(text_, array.is_array() ? 1 : text_.size()) {}

std::optional<JsonView> ElementCursor::next() {
  scanner_.skip_white_space();
  if (scanner_.peek() == ',') {
    scanner_.advance();
    scanner_.skip_white_space();
  }
  const std::size_t begin = scanner_.pos();
  if (begin >= text_.size() || scanner_.peek() == ']') return std::nullopt;
  scanner_.skip_value();
  return JsonView(text_.substr(begin, scanner_.pos() - begin));
}

}  // namespace zur::protocol
