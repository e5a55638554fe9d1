// The one way a line of JSON from an agent's files or output is parsed with
// simdjson. Any line that is JSON parses: simdjson refuses a number it cannot
// hold (an integer beyond 64 bits, a number beyond the range of a double),
// which would make the whole line count as unreadable, though such numbers
// stand in keys no reader looks at.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <string_view>

namespace zur::sessions {

// Parses `text` with `parser` (reused across lines; the value lives until its
// next parse). `padded`: at least simdjson::SIMDJSON_PADDING readable bytes
// follow the text in memory, so it is parsed in place. A number simdjson
// refuses for its size is read as the double nearest to it (the largest
// double of its sign when it lies beyond them all).
simdjson::simdjson_result<simdjson::dom::element> parse_json_line(simdjson::dom::parser& parser,
                                                                  std::string_view text, bool padded);

}  // namespace zur::sessions
