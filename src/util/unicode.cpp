// The Unicode helpers: White_Space trimming, validation, cutting, lossy conversion.
#include "util/unicode.h"

#include <cstdint>

namespace zur {
namespace {

// Decodes one scalar value at `pos`. Returns the number of bytes it takes, or
// 0 when the bytes there are not a valid UTF-8 sequence.
std::size_t decode_one(std::string_view s, std::size_t pos, char32_t& out) {
  // The caller must ensure pos < s.size().
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // The lead byte fixes the length, its payload bits and the smallest scalar value that length may
  // encode; continuation bytes (0x80–0xBF) and 0xF8 and above as a lead are rejected.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF and surrogates. For example, C0 80 decodes to 0,
  // which is below the minimum 0x80, so it is invalid.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

// Length of the valid prefix of an invalid sequence, as lossy decoders count
// it (the maximal subpart), so that one U+FFFD replaces it. At least 1.
std::size_t invalid_length(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0, C1, F5 and above, and stray continuation bytes give 1. For E0, ED, F0 and F4, the second
  // byte's range is narrowed, so an overlong or surrogate start ends the subpart early. For
  // example, E0 80 gives 1, while E2 82 'A' gives 2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t i = 1;
  for (; i <= need && pos + i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (i == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
  }
  // i starts at 1 and stops at the first bad byte or at the end of the text, so the result lies
  // between 1 and need + 1.
  return i;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    const std::size_t n = decode_one(text, pos, c);
    if (n == 0 || !is_white_space(c)) break;
    pos += n;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last sequence (at most 4 bytes).
    std::size_t start = end - 1;
    // Steps back over at most three continuation bytes. The decode must then consume exactly up to
    // `end`, so a broken or stray sequence stops the trim rather than being skipped.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    char32_t c = 0;
    const std::size_t n = decode_one(text, start, c);
    if (n != end - start || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // ASCII fast path: eight bytes at a time.
    while (pos + 8 <= bytes.size()) {
      std::uint64_t chunk = 0;
      for (int i = 0; i < 8; ++i) {
        // The byte order within the word does not matter, since only the high bit of each byte is
        // tested.
        chunk |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[pos + i])) << (8 * i);
      }
      if (chunk & 0x8080808080808080ULL) break;
      pos += 8;
    }
    if (pos >= bytes.size()) break;
    char32_t c = 0;
    const std::size_t n = decode_one(bytes, pos, c);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t c = 0;
    const std::size_t n = decode_one(bytes, pos, c);
    if (n == 0) {
      const auto lead = static_cast<unsigned char>(bytes[pos]);
      const std::size_t len = invalid_length(bytes, pos);
      // Counts as cut off only when a possible lead's valid subpart runs to the end of the input.
      // For "a\xE2\x82" this gives valid_up_to 1 and error_len 0; for "\xE0\x80" it gives
      // error_len 1.
      const bool truncated = lead >= 0xC2 && lead <= 0xF4 && pos + len == bytes.size();
      return Utf8Fault{.valid_up_to = pos, .error_len = truncated ? 0 : len};
    }
    pos += n;
  }
  return std::nullopt;
}

DecodedScalar decode_scalar_at(std::string_view text, std::size_t pos) {
  char32_t c = 0;
  const std::size_t n = decode_one(text, pos, c);
  if (n == 0) return {.value = std::nullopt, .length = invalid_length(text, pos)};
  return {.value = c, .length = n};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t c = 0;
    const std::size_t n = decode_one(bytes, pos, c);
    if (n == 0) {
      // The UTF-8 encoding of U+FFFD; each maximal invalid subpart becomes exactly one of these.
      out += "\xEF\xBF\xBD";
      pos += invalid_length(bytes, pos);
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

std::string_view take_scalar_values(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // Each step takes one lead byte plus the continuation bytes after it, so invalid input is cut at
  // byte guesses, not at decoded values. A count of 0 or an empty text gives an empty view.
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return text.substr(0, pos);
}

// Bytes of multi-byte UTF-8 sequences are all 0x80 or above, so they are never altered.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

}  // namespace zur
