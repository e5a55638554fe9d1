// PATH splitting and lookup; the OS-specific part is only native_path_rule().
#include "platform/path_search.h"

#include "platform/environment.h"
#include "platform/filesystem.h"

namespace zur::platform {

std::vector<std::string> split_path_list(std::string_view value, PathListRule rule) {
  // Every separator ends a part, so n separators always give n + 1 parts,
  // empty ones included ("" is one empty folder, "a;" is "a" and "").
  std::vector<std::string> parts;
  std::string current;
  bool in_quotes = false;
  for (const char c : value) {
    if (rule.quotes && c == '"') {
      in_quotes = !in_quotes;
    } else if (c == rule.separator && !in_quotes) {
      parts.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  parts.push_back(std::move(current));
  return parts;
}

std::optional<std::vector<std::string>> path_folders() {
  auto value = env_text("PATH");
  if (!value) return std::nullopt;
  return split_path_list(*value, native_path_rule());
}

std::optional<std::string> search_path(std::initializer_list<std::string_view> names) {
  auto folders = path_folders();
  if (!folders) return std::nullopt;
  for (std::string_view name : names) {
    for (const std::string& folder : *folders) {
      // An empty folder joins to the bare name, which is then looked up
      // relative to the working folder.
      const fs::path candidate = path_from_text(folder) / path_from_text(name);
      if (platform::exists(candidate)) return path_text(candidate);
    }
  }
  return std::nullopt;
}

}  // namespace zur::platform
