#include "sessions/workspace_names.h"

#include <cstddef>

namespace zur::sessions {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The length of a root prefix that is no component: a drive ("C:") or a UNC
// share ("\\server\share", which also covers "\\?\C:").
std::size_t root_prefix_length(std::string_view path) {
  const auto ascii_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 2 && ascii_letter(path[0]) && path[1] == ':') return 2;
  if (!path.starts_with("\\\\")) return 0;
  std::size_t pos = 2;
  for (int piece = 0; piece < 2; ++piece) {
    while (pos < path.size() && is_separator(path[pos])) ++pos;
    while (pos < path.size() && !is_separator(path[pos])) ++pos;
  }
  return pos;
}

// Drive letters are ASCII; other characters are left as they are.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::string project_name_of(std::string_view workspace_path) {
  std::string_view rest = workspace_path.substr(root_prefix_length(workspace_path));
  std::string_view last;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view piece = rest.substr(0, end);
    // "." names the folder before it; empty pieces are doubled or trailing separators.
    if (!piece.empty() && piece != ".") last = piece;
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
  }
  if (last.empty() || last == "..") return std::string(workspace_path);
  return std::string(last);
}

std::string windows_path_from_dashed_name(std::string_view name) {
  const std::size_t first_dash = name.find('-');
  if (first_dash == std::string_view::npos) return std::string(name);
  std::string path = ascii_upper(name.substr(0, first_dash));
  path += ":\\";
  for (char c : name.substr(first_dash + 1)) path += c == '-' ? '\\' : c;
  return path;
}

}  // namespace zur::sessions
