#include "sessions/folder_names.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace zur::sessions {

std::string unicode_upper(std::string_view text) {
  icu::UnicodeString wide =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale: no Turkish dotted I or other language-specific rules.
  wide.toUpper(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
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

}  // namespace zur::sessions
