// Environment variables on POSIX: the value's bytes as the process got them;
// and how PATH is split.
#include "platform/environment.h"

#include <cstdlib>

#include "platform/path_search.h"
#include "util/unicode.h"

namespace zur::platform {

EnvValue read_env(std::string_view name) {
  // A name that getenv cannot take (empty, "=" or NUL inside) names no variable.
  if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return {};
  }
  const char* raw = std::getenv(std::string(name).c_str());
  if (raw == nullptr) return {};
  std::string value(raw);
  if (!is_valid_utf8(value)) return {.state = EnvValue::State::NotUnicode, .value = {}};
  return {.state = EnvValue::State::Set, .value = std::move(value)};
}

std::optional<std::string> env_text(std::string_view name) {
  EnvValue v = read_env(name);
  if (v.state != EnvValue::State::Set) return std::nullopt;
  return std::move(v.value);
}

std::optional<std::filesystem::path> env_path(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const char* raw = std::getenv(std::string(name).c_str());
  if (raw == nullptr) return std::nullopt;
  return std::filesystem::path(raw);
}

// PATH is split at ":", without quotes.
PathListRule native_path_rule() { return kPosixPathRule; }

}  // namespace zur::platform
