// Reading members out of JSON values that an outside program sent, where any
// member may be missing or of another type.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string_view>

namespace zur::adapters {

// The value under the object keys `path`, in order (the JSON pointer
// "/a/b" is {"a", "b"}); null when a step is not an object or lacks the key.
inline const nlohmann::json* json_at(const nlohmann::json& value,
                                     std::initializer_list<std::string_view> path) {
  const nlohmann::json* at = &value;
  for (std::string_view key : path) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

// The text under `path`, or null when there is none or it is not a text.
inline const std::string* json_text_at(const nlohmann::json& value,
                                       std::initializer_list<std::string_view> path) {
  const nlohmann::json* at = json_at(value, path);
  return at != nullptr && at->is_string() ? at->get_ptr<const std::string*>() : nullptr;
}

}  // namespace zur::adapters
