// The escape table the programs carry (generated at build time) agrees with
// ICU on every code point. Linux only: there is no ICU in the Windows build.
#include <gtest/gtest.h>

#include "../../tools/unicode_tables/escape_rule.h"
#include "protocol/unexpected_value.h"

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
