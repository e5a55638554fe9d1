// Environment variables, with the three outcomes the callers tell apart.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zur::platform {

struct EnvValue {
  enum class State { Unset, NotUnicode, Set };
  State state = State::Unset;
  std::string value;  // UTF-8; only meaningful when state == Set
};

EnvValue read_env(std::string_view name);

// The value when the variable is set and valid Unicode, else nothing.
std::optional<std::string> env_text(std::string_view name);

// The value as a native path, also when it is not valid Unicode (a folder
// name the system accepts need not be valid text); nothing when unset.
std::optional<std::filesystem::path> env_path(std::string_view name);

}  // namespace zur::platform
