// Which characters the debug quoting writes as \u{..}, asked of ICU. Shared by
// the build-time table generator and the test that checks the table, so both
// read the same rule; the programs themselves only see the generated table.
#pragma once

#include <unicode/uchar.h>

namespace zur::unicode_tables {

// Those that would not show (separators other than the space, controls,
// format characters, surrogates, private use, unassigned) and the characters
// with Grapheme_Extend, which would otherwise fuse with the quote before them.
inline bool icu_needs_unicode_escape(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_SPACE_SEPARATOR:
      return c != ' ';
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
      return true;
    default:
      return false;
  }
}

}  // namespace zur::unicode_tables
