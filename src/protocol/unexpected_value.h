// How decoders name a JSON value they did not expect ("integer `5`",
// "string \"a\"", "map"). These words reach the host inside error replies,
// so they are fixed to the letter.
#pragma once

#include <string>
#include <string_view>

#include "protocol/records.h"

namespace zur::protocol {

// "null", "boolean `true`", "integer `-3`", "floating point `1.5`",
// "string \"...\"", "sequence", "map".
std::string describe_unexpected(const Json& value);

// A float in its shortest round-trip digits: "1.5", "1.0", "1e300", "1e-7".
std::string format_float(double value);

// Whether quote_debug writes the character as \u{..}: separators other than
// the space, controls, format characters, surrogates, private use, unassigned
// code points, and every character with Grapheme_Extend.
bool needs_unicode_escape(char32_t c);

// Text in double quotes with quotes, backslashes, control and other
// non-printable characters escaped ("\n", "\u{1b}").
std::string quote_debug(std::string_view text);

// "invalid type: {unexpected}, expected {expected}"
std::string invalid_type(const Json& value, std::string_view expected);

}  // namespace zur::protocol
