// The Unicode rules the programs carry as generated tables, asked of ICU:
// which characters the debug quoting writes as \u{..}, and full upper-casing
// in the root locale. Shared by the build-time generator and the tests that
// check the tables, so both read the same rule; the programs themselves only
// see the generated tables.
#pragma once

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <string>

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

// The full upper-case form of one code point in the root locale (no Turkish
// or Lithuanian rules; "ß" gives "SS"), as UTF-8.
inline std::string icu_upper(UChar32 c) {
  UChar in[2];
  int32_t in_length = 0;
  UBool error = false;
  U16_APPEND(in, in_length, 2, c, error);
  if (error) return {};  // not a code point
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToUpper(out, 8, in, in_length, "", &status);
  std::string utf8;
  if (U_FAILURE(status)) return utf8;
  for (int32_t i = 0; i < n;) {
    UChar32 cp = 0;
    U16_NEXT(out, i, n, cp);
    char bytes[4];
    int32_t len = 0;
    U8_APPEND_UNSAFE(bytes, len, cp);
    utf8.append(bytes, static_cast<std::size_t>(len));
  }
  return utf8;
}

}  // namespace zur::unicode_tables
