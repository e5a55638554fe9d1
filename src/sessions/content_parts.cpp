// The content-part functions: text out of a message's parts.
#include "sessions/content_parts.h"

#include <initializer_list>

#include "util/unicode.h"

namespace zur::sessions {
namespace {

// Picks plain-text strings out of a message's content parts by part type. Each public reader
// passes chosen_texts a per-part test (string_field, text_of_type or nonblank_text) that gives a
// view or nothing, and the views that come back are kept in part order. The out-parameter
// overloads clear and refill a caller's vector so its capacity carries over from line to line.
// join_lines then joins them with "\n", writing into scratch only when there is not exactly one
// text.
std::optional<std::string_view> string_field(simdjson::dom::element part, std::string_view key) {
  std::string_view value;
  if (part[key].get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

// The part's "text" when its "type" is one of `types`.
std::optional<std::string_view> text_of_type(simdjson::dom::element part,
                                             std::initializer_list<std::string_view> types) {
  // Without a string "type" the part gives nothing, even when it holds a "text".
  const auto type = string_field(part, "type");
  if (!type) return std::nullopt;
  for (const auto wanted : types) {
    if (*type == wanted) return string_field(part, "text");
  }
  return std::nullopt;
}

template <class Choose>
void chosen_texts(simdjson::dom::array parts, Choose choose, std::vector<std::string_view>& texts) {
  // Cleared first, so `texts` holds only this array's picks while its capacity stays.
  texts.clear();
  for (const simdjson::dom::element part : parts) {
    if (auto text = choose(part)) texts.push_back(*text);
  }
}

template <class Choose>
std::vector<std::string_view> chosen_texts(simdjson::dom::array parts, Choose choose) {
  std::vector<std::string_view> texts;
  chosen_texts(parts, choose, texts);
  return texts;
}

std::optional<std::string_view> nonblank_text(simdjson::dom::element part) {
  auto text = text_of_type(part, {"text"});
  // A part of any other type already came back empty from text_of_type.
  if (text && is_blank(*text)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string_view> content_item_text(simdjson::dom::element part) {
  return text_of_type(part, {"text", "output_text", "input_text"});
}

std::optional<std::string_view> part_output_text(simdjson::dom::element part) {
  return text_of_type(part, {"output_text", "text"});
}

std::vector<std::string_view> text_parts(simdjson::dom::array parts) {
  return chosen_texts(parts, [](simdjson::dom::element part) { return string_field(part, "text"); });
}

std::vector<std::string_view> typed_text_parts(simdjson::dom::array parts) {
  return chosen_texts(parts, content_item_text);
}

std::vector<std::string_view> output_text_parts(simdjson::dom::array parts) {
  return chosen_texts(parts, part_output_text);
}

std::vector<std::string_view> nonblank_text_parts(simdjson::dom::array parts) {
  return chosen_texts(parts, nonblank_text);
}

void typed_text_parts(simdjson::dom::array parts, std::vector<std::string_view>& out) {
  chosen_texts(parts, content_item_text, out);
}

void nonblank_text_parts(simdjson::dom::array parts, std::vector<std::string_view>& out) {
  chosen_texts(parts, nonblank_text, out);
}

std::string_view join_lines(const std::vector<std::string_view>& texts, std::string& scratch) {
  // One text comes back as a view into the parsed document, not into scratch; no texts give an
  // empty scratch.
  if (texts.size() == 1) return texts.front();
  // Separators plus text sizes: "ab" and "c" give 1 + 2 + 1 = 4, reserved up front.
  std::size_t size = texts.empty() ? 0 : texts.size() - 1;
  for (const auto text : texts) size += text.size();
  scratch.clear();
  scratch.reserve(size);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) scratch += '\n';
    scratch += texts[i];
  }
  return scratch;
}

std::string join_lines(const std::vector<std::string_view>& texts) {
  std::string scratch;
  // Copies out before the local scratch goes away.
  return std::string(join_lines(texts, scratch));
}

}  // namespace zur::sessions
