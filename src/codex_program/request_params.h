// How the handler reads its few request parameters: a parameter is a member
// of an object `params`; anything of another shape counts as absent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/records.h"

namespace zur::codex_program {

inline constexpr std::size_t kDefaultDiscoverLimit = 20;
inline constexpr std::size_t kMaxDiscoverLimit = 500;

// The member's text when it is a JSON string, else the empty text.
std::string text_param(const protocol::Json& params, std::string_view name);

// "limit": 0 reads as 1, 500 and above as 500; anything but a non-negative
// JSON integer (absent, negative, fractional, a string) as 20.
std::size_t discover_limit(const protocol::Json& params);

}  // namespace zur::codex_program
