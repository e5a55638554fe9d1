// What the requests of both sidecars read from their params: texts and the session limit.
#include "protocol/request_params.h"

#include <algorithm>
#include <cstdint>

namespace zur::protocol {

std::string text_param(JsonView params, std::string_view name) {
  const auto value = params.member(name);
  if (!value || !value->is_string()) return {};
  return value->string();
}

std::size_t session_limit(JsonView params) {
  const auto member = params.member("limit");
  if (!member) return kDefaultSessionLimit;
  const Json value = member->outline();
  // A non-negative integer that fits 64 bits is stored unsigned; a negative
  // one signed; one with a fraction or beyond 64 bits as a float.
  std::uint64_t limit = 0;
  if (value.is_number_unsigned()) {
    limit = value.get<std::uint64_t>();
  } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    limit = static_cast<std::uint64_t>(value.get<std::int64_t>());
  } else {
    return kDefaultSessionLimit;
  }
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, 1, kMaxSessionLimit));
}

}  // namespace zur::protocol
