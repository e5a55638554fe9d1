// Reading the few request parameters: texts and the session limit.
#include "protocol/request_params.h"

#include <algorithm>
#include <cstdint>

namespace zur::protocol {

namespace {

const Json* member(const Json& params, std::string_view name) {
  if (!params.is_object()) return nullptr;
  const auto it = params.find(name);
  return it == params.end() ? nullptr : &*it;
}

}  // namespace

std::string text_param(const Json& params, std::string_view name) {
  const Json* value = member(params, name);
  if (value == nullptr || !value->is_string()) return {};
  return value->get<std::string>();
}

std::size_t session_limit(const Json& params) {
  const Json* value = member(params, "limit");
  if (value == nullptr) return kDefaultSessionLimit;
  // A non-negative integer that fits 64 bits is stored unsigned; a negative
  // one signed; one with a fraction or beyond 64 bits as a float.
  std::uint64_t limit = 0;
  if (value->is_number_unsigned()) {
    limit = value->get<std::uint64_t>();
  } else if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    limit = static_cast<std::uint64_t>(value->get<std::int64_t>());
  } else {
    return kDefaultSessionLimit;
  }
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, 1, kMaxSessionLimit));
}

}  // namespace zur::protocol
