// Parsing one JSON line with simdjson, every failure an error value.
#include "sessions/json_line.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace zur::sessions {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_number_char(char c) {
  return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Digits from `i`, at least one; the position after them, or nothing.
std::optional<std::size_t> digits(std::string_view token, std::size_t i) {
  const std::size_t start = i;
  while (i < token.size() && is_digit(token[i])) ++i;
  if (i == start) return std::nullopt;
  return i;
}

enum class NumberForm { Invalid, Integer, Float };

// The form of `token` by the JSON grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
NumberForm number_form(std::string_view token) {
  std::size_t i = token.starts_with('-') ? 1 : 0;
  if (i < token.size() && token[i] == '0' && i + 1 < token.size() && is_digit(token[i + 1]))
    return NumberForm::Invalid;
  auto at = digits(token, i);
  if (!at) return NumberForm::Invalid;
  bool fraction_or_exponent = false;
  if (*at < token.size() && token[*at] == '.') {
    at = digits(token, *at + 1);
    if (!at) return NumberForm::Invalid;
    fraction_or_exponent = true;
  }
  if (*at < token.size() && (token[*at] == 'e' || token[*at] == 'E')) {
    std::size_t j = *at + 1;
    if (j < token.size() && (token[j] == '+' || token[j] == '-')) ++j;
    at = digits(token, j);
    if (!at) return NumberForm::Invalid;
    fraction_or_exponent = true;
  }
  if (*at != token.size()) return NumberForm::Invalid;
  return fraction_or_exponent ? NumberForm::Float : NumberForm::Integer;
}

// Whether an integer's digits lie within what simdjson holds: int64 below
// zero, uint64 above.
bool integer_in_range(std::string_view token) {
  const bool negative = token.starts_with('-');
  const std::string_view magnitude = token.substr(negative ? 1 : 0);
  const std::string_view largest = negative ? "9223372036854775808" : "18446744073709551615";
  if (magnitude.size() != largest.size()) return magnitude.size() < largest.size();
  return magnitude <= largest;
}

// The number as a double in a form that reads back as exactly that double;
// one beyond every double becomes the largest of its sign.
std::string nearest_double_text(std::string_view token) {
  double value = std::strtod(std::string(token).c_str(), nullptr);
  if (std::isinf(value)) value = std::copysign(DBL_MAX, value);
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%.17e", value);
  return std::string(text, static_cast<std::size_t>(n));
}

// A copy of `text` in which every number is written so that simdjson holds
// it: integers beyond 64 bits and all floats as nearest_double_text (the
// floats read back unchanged; rewriting them all keeps simdjson's limits
// out of this code). Strings and anything that is no number stay as they are.
std::string numbers_within_range(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, text.size());
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    if (c != '-' && !is_digit(c)) {
      out += c;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && is_number_char(text[j])) ++j;
    const std::string_view token = text.substr(i, j - i);
    const NumberForm form = number_form(token);
    if (form == NumberForm::Float || (form == NumberForm::Integer && !integer_in_range(token))) {
      out += nearest_double_text(token);
    } else {
      out.append(token);
    }
    i = j;
  }
  return out;
}

}  // namespace

simdjson::simdjson_result<simdjson::dom::element> parse_json_line(simdjson::dom::parser& parser,
                                                                  std::string_view text, bool padded) {
  auto parsed = parser.parse(text.data(), text.size(), !padded);
  if (parsed.error() != simdjson::NUMBER_ERROR) return parsed;
  // The parsed value keeps no pointer into the text it was parsed from.
  const simdjson::padded_string rewritten(numbers_within_range(text));
  return parser.parse(rewritten);
}

}  // namespace zur::sessions
