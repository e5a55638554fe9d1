// Picking plain text out of a message's "content" array of parts. A part is
// an object with a "type" string and, for text parts, a "text" string; parts
// of any other shape are skipped, nothing here fails. Each reader chooses the
// part types it takes. Texts are returned as stored (not trimmed), as views
// into the parsed document, so they live as long as the parser's document.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zur::sessions {

// Every part's "text" string, whatever its "type"; empty texts included.
std::vector<std::string_view> text_parts(simdjson::dom::array parts);
// Parts of type "text", "output_text" or "input_text"; empty texts included.
std::vector<std::string_view> typed_text_parts(simdjson::dom::array parts);
// Parts of type "output_text" or "text"; empty texts included.
std::vector<std::string_view> output_text_parts(simdjson::dom::array parts);
// Parts of type "text" only, whose text is not blank (White_Space only).
std::vector<std::string_view> nonblank_text_parts(simdjson::dom::array parts);

// The room for a line's chosen texts and their join, which a reader keeps
// from line to line.
struct TextRoom {
  std::vector<std::string_view> parts;
  std::string joined;
};

// typed_text_parts and nonblank_text_parts into `out`, cleared first: a
// caller reading many lines keeps one vector's room for all of them.
void typed_text_parts(simdjson::dom::array parts, std::vector<std::string_view>& out);
void nonblank_text_parts(simdjson::dom::array parts, std::vector<std::string_view>& out);

// The test of typed_text_parts for one part.
std::optional<std::string_view> content_item_text(simdjson::dom::element part);
// The test of output_text_parts for one part.
std::optional<std::string_view> part_output_text(simdjson::dom::element part);

// The texts joined with a single "\n" between them, as every reader joins them.
std::string join_lines(const std::vector<std::string_view>& texts);
// The texts joined with "\n" as a view: of the only text itself when there is
// just one (the usual case, no copy), else of `scratch`, which then holds the join. A
// caller reading many lines keeps one scratch for all of them.
std::string_view join_lines(const std::vector<std::string_view>& texts, std::string& scratch);

}  // namespace zur::sessions
