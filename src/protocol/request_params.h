// How both sidecars read their few request parameters: a parameter is a member
// of an object `params`; anything of another shape counts as absent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/records.h"

namespace zur::protocol {

inline constexpr std::size_t kDefaultSessionLimit = 20;
inline constexpr std::size_t kMaxSessionLimit = 500;

// The member's text when it is a JSON string, else the empty text.
std::string text_param(JsonView params, std::string_view name);

// "limit": 0 reads as 1, 500 and above as 500; anything but a non-negative
// JSON integer (absent, negative, fractional, a string) as 20.
std::size_t session_limit(JsonView params);

}  // namespace zur::protocol
