// The one way JSON text from outside the program is parsed into a value
// tree: agent output lines, app-server and ACP messages, HTTP bodies, small
// session files. Whatever the library throws (a parse error, a number out of
// range, an allocation failure) comes back as an error value, and a value
// nested deeper than the limit is refused before the library sees it, so a
// hostile line can neither abort the process nor exhaust the stack.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zur {

inline constexpr std::size_t kOutsideJsonDepthLimit = 128;

// The nesting depth of the deepest array or object in `text` (0 for a scalar),
// counted over the text alone; stops counting once `limit` is exceeded.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit);

// The library's message without its "[json.exception.parse_error.101] " tag,
// made valid UTF-8 (a syntax error quotes the bytes last read).
std::string json_library_message(const nlohmann::json::exception& error);

// Fails with "JSON nested deeper than 128 levels" (the limit filled in) or the
// library's own message.
Result<nlohmann::json> parse_outside_json(std::string_view text,
                                          std::size_t depth_limit = kOutsideJsonDepthLimit);

}  // namespace zur
