// The Unicode tables the programs carry (generated at build time) agree with
// ICU on every code point. Linux only: there is no ICU in the Windows build.
#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include "../../tools/unicode_tables/unicode_rules.h"
#include "protocol/unexpected_value.h"
#include "sessions/folder_names.h"

TEST(EscapeRangesIcu, EveryCodePointAgreesWithIcu) {
  int mismatches = 0;
  for (UChar32 c = 0; c <= 0x10FFFF && mismatches < 10; ++c) {
    const bool expected = zur::unicode_tables::icu_needs_unicode_escape(c);
    if (zur::protocol::needs_unicode_escape(static_cast<char32_t>(c)) != expected) {
      ADD_FAILURE() << "U+" << std::hex << c << ": ICU says " << expected;
      ++mismatches;
    }
  }
}

TEST(UpperCaseIcu, EveryCodePointAgreesWithIcu) {
  int mismatches = 0;
  for (UChar32 c = 0; c <= 0x10FFFF && mismatches < 10; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char self[4];
    int32_t len = 0;
    U8_APPEND_UNSAFE(self, len, c);
    const std::string text(self, static_cast<std::size_t>(len));
    if (zur::sessions::unicode_upper(text) != zur::unicode_tables::icu_upper(c)) {
      ADD_FAILURE() << "U+" << std::hex << c;
      ++mismatches;
    }
  }
}
