// Build-time generator: writes the ranges of code points that the debug
// quoting escapes, as a C++ initializer list, from the ICU of the build
// machine. Run on Linux for every build, so the Windows programs (which have
// no ICU) carry the same table. Usage: generate_escape_ranges OUTPUT
#include <cstdio>

#include "escape_rule.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "// Generated from ICU %s (Unicode %s); do not edit.\n", U_ICU_VERSION,
               U_UNICODE_VERSION);
  UChar32 first = -1;
  for (UChar32 c = 0; c <= 0x110000; ++c) {
    const bool in = c <= 0x10FFFF && zur::unicode_tables::icu_needs_unicode_escape(c);
    if (in && first < 0) first = c;
    if (!in && first >= 0) {
      std::fprintf(out, "{0x%04X, 0x%04X},\n", static_cast<unsigned>(first), static_cast<unsigned>(c - 1));
      first = -1;
    }
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
