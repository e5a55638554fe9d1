// Decoding the workspace paths encoded in agents' project folder names.
#include "sessions/folder_names.h"

#include <algorithm>
#include <iterator>

#include "util/unicode.h"

namespace zur::sessions {
namespace {

struct UpperCase {
  char32_t code_point;
  const char* upper;  // UTF-8
};

// Every code point whose full upper-case form (root locale: no Turkish or
// Lithuanian rules; "ß" gives "SS") differs from itself, sorted; generated at
// build time from ICU (tools/unicode_tables).
constexpr UpperCase kUpperCase[] = {
#include "unicode_tables/upper_case.inc"
};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A drive letter: A-Z and a-z only.
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The length of a root prefix that is no component: a drive ("C:") or a UNC
// share ("\\server\share", which also covers "\\?\C:").
std::size_t root_prefix_length(std::string_view path) {
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return 2;
  if (!path.starts_with("\\\\")) return 0;
  std::size_t pos = 2;
  for (int piece = 0; piece < 2; ++piece) {
    while (pos < path.size() && is_separator(path[pos])) ++pos;
    while (pos < path.size() && !is_separator(path[pos])) ++pos;
  }
  return pos;
}

// The drive `letter` upper-cased, ":\", then `rest` with every "-" read as a
// separator.
std::string drive_path(char letter, std::string_view rest) {
  std::string path;
  path.reserve(rest.size() + 3);
  path += static_cast<char>(letter & ~0x20);  // ASCII upper case
  path += ":\\";
  for (const char c : rest) path += c == '-' ? '\\' : c;
  return path;
}

}  // namespace

std::string unicode_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedScalar d = decode_scalar_at(text, pos);
    const auto* found =
        d.value ? std::lower_bound(std::begin(kUpperCase), std::end(kUpperCase), *d.value,
                                   [](const UpperCase& e, char32_t c) { return e.code_point < c; })
                : std::end(kUpperCase);
    if (found != std::end(kUpperCase) && found->code_point == *d.value) {
      out += found->upper;
    } else if (d.value) {
      out.append(text.substr(pos, d.length));
    } else {
      out += "\xEF\xBF\xBD";  // not UTF-8: the replacement character, as a UTF-16 round trip gives
    }
    pos += d.length;
  }
  return out;
}

std::string decode_dashed_folder_name(std::string_view name) {
  const std::size_t first_dash = name.find('-');
  if (first_dash == std::string_view::npos) return std::string(name);
  std::string path = unicode_upper(name.substr(0, first_dash));
  path += ":\\";
  std::string_view rest = name.substr(first_dash + 1);
  for (std::size_t dash; (dash = rest.find('-')) != std::string_view::npos;) {
    path.append(rest.substr(0, dash)).append(1, '\\');
    rest.remove_prefix(dash + 1);
  }
  path.append(rest);
  return path;
}

std::string decode_claude_code_folder_name(std::string_view name) {
  if (name.size() <= 2 || !is_ascii_letter(name[0]) || name[1] != '-' || name[2] != '-')
    return std::string(name);
  return drive_path(name[0], name.substr(3));
}

std::optional<std::string> decode_trae_folder_name(std::string_view name) {
  const auto start = name.find_first_not_of('-');
  if (start == std::string_view::npos) return std::nullopt;
  name.remove_prefix(start);
  if (name.size() < 3 || !is_ascii_letter(name[0]) || name[1] != '-') return std::nullopt;
  return drive_path(name[0], name.substr(2));
}

std::optional<std::string_view> last_path_component(std::string_view workspace_path) {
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
  if (last.empty() || last == "..") return std::nullopt;
  return last;
}

std::string project_name_of(std::string_view workspace_path) {
  return std::string(last_path_component(workspace_path).value_or(workspace_path));
}

std::optional<std::filesystem::path> project_folder_of(const std::filesystem::path& transcript) {
  for (std::filesystem::path entry = transcript; entry.has_relative_path(); entry = entry.parent_path()) {
    if (entry.parent_path().filename() == "projects") return entry;
  }
  return std::nullopt;
}

}  // namespace zur::sessions
