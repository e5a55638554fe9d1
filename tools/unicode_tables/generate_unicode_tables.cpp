// Build-time generator of the Unicode tables the programs carry, from the
// ICU of the build machine. Run on Linux for every build, so the Windows
// programs (which have no ICU) carry the same tables.
// Usage: generate_unicode_tables ESCAPE_RANGES_OUTPUT UPPER_CASE_OUTPUT
#include <unicode/utf8.h>

#include <cstdio>

#include "unicode_rules.h"

namespace {

std::FILE* open_output(const char* path) {
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) std::perror(path);
  if (out != nullptr) {
    std::fprintf(out, "// Generated from ICU %s (Unicode %s); do not edit.\n", U_ICU_VERSION,
                 U_UNICODE_VERSION);
  }
  return out;
}

// Sorted, disjoint {first, last} ranges of the code points to escape.
void write_escape_ranges(std::FILE* out) {
  UChar32 first = -1;
  for (UChar32 c = 0; c <= 0x110000; ++c) {
    const bool in = c <= 0x10FFFF && zur::unicode_tables::icu_needs_unicode_escape(c);
    if (in && first < 0) first = c;
    if (!in && first >= 0) {
      std::fprintf(out, "{0x%04X, 0x%04X},\n", static_cast<unsigned>(first), static_cast<unsigned>(c - 1));
      first = -1;
    }
  }
}

// {code point, "upper-case form as UTF-8"} for every code point whose form differs.
void write_upper_case(std::FILE* out) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string upper = zur::unicode_tables::icu_upper(c);
    char self[4];
    int32_t len = 0;
    U8_APPEND_UNSAFE(self, len, c);
    if (upper == std::string(self, static_cast<std::size_t>(len))) continue;
    std::fprintf(out, "{0x%04X, \"", static_cast<unsigned>(c));
    for (const char byte : upper) std::fprintf(out, "\\x%02X", static_cast<unsigned char>(byte));
    std::fprintf(out, "\"},\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ESCAPE_RANGES_OUTPUT UPPER_CASE_OUTPUT\n", argv[0]);
    return 2;
  }
  std::FILE* ranges = open_output(argv[1]);
  std::FILE* upper = open_output(argv[2]);
  if (ranges == nullptr || upper == nullptr) return 1;
  write_escape_ranges(ranges);
  write_upper_case(upper);
  return std::fclose(ranges) == 0 && std::fclose(upper) == 0 ? 0 : 1;
}
