// A look at one string field at the start of a JSON line, without parsing it.
#include "sessions/json_peek.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace zur::sessions {
namespace {

static_assert(std::endian::native == std::endian::little, "the byte search reads words little-endian");

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* skip_space(const char* p, const char* end) {
  while (p < end && is_space(*p)) ++p;
  return p;
}

// `p` stands just after an opening quote. Steps over the string: gives the
// position after its closing quote (nullptr when the line ends first), its
// raw contents and whether they hold an escape.
const char* string_end(const char* p, const char* end, std::string_view& raw, bool& escaped) {
  const char* start = p;
  escaped = false;
  for (;;) {
    p = quote_or_backslash(p, end);
    if (p == end) return nullptr;
    if (*p == '"') break;
    if (end - p < 2) return nullptr;
    escaped = true;
    p += 2;  // an escaped character cannot end the string
  }
  raw = std::string_view(start, static_cast<std::size_t>(p - start));
  return p + 1;
}

// Steps over a number, true, false or null; nullptr when nothing follows it.
const char* scalar_end(const char* p, const char* end) {
  const char* start = p;
  while (p < end && *p != ',' && *p != '}' && *p != ']' && !is_space(*p)) ++p;
  return p > start && p < end ? p : nullptr;
}

constexpr Peek kUnknown{};
constexpr Peek kNotString{.kind = Peek::Kind::NotString, .value = {}};

}  // namespace

const char* quote_or_backslash(const char* p, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const auto zero_bytes = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    // The lowest flagged byte is exact; flags above it may be spurious.
    const std::uint64_t found = zero_bytes(word ^ (kOnes * '"')) | zero_bytes(word ^ (kOnes * '\\'));
    if (found != 0) return p + std::countr_zero(found) / 8;
    p += 8;
  }
  while (p < end && *p != '"' && *p != '\\') ++p;
  return p;
}

Peek peek_string(std::string_view line, std::initializer_list<std::string_view> path) {
  if (path.size() == 0) return kUnknown;
  const char* p = line.data();
  const char* const end = p + line.size();
  p = skip_space(p, end);
  if (p == end) return kNotString;  // blank: not a document at all
  if (*p != '{') {
    // Anything but an object has no fields; a byte-order mark or other stray
    // start is left to the parser.
    const char c = *p;
    const bool value_start =
        c == '"' || c == '[' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
    return value_start ? kNotString : kUnknown;
  }
  ++p;
  const std::string_view* key = path.begin();
  const std::string_view* const last = path.end() - 1;
  // Inside an object, before its first key or after a comma.
  bool first_member = true;
  for (;;) {
    p = skip_space(p, end);
    if (p == end) return kUnknown;
    if (first_member && *p == '}') return kNotString;  // an empty object: the key is missing
    if (*p != '"') return kUnknown;
    std::string_view name;
    bool escaped = false;
    p = string_end(p + 1, end, name, escaped);
    if (p == nullptr) return kUnknown;
    // A key written with escapes may still be the one wanted.
    const bool wanted = name == *key;
    if (!wanted && escaped) return kUnknown;
    p = skip_space(p, end);
    if (p == end || *p != ':') return kUnknown;
    p = skip_space(p + 1, end);
    if (p == end) return kUnknown;
    if (wanted) {
      if (key == last) {
        if (*p != '"') return kNotString;
        std::string_view value;
        if (string_end(p + 1, end, value, escaped) == nullptr || escaped) return kUnknown;
        return {.kind = Peek::Kind::String, .value = value};
      }
      if (*p != '{') return kNotString;
      ++p;
      ++key;
      first_member = true;
      continue;
    }
    if (*p == '"') {
      std::string_view skipped;
      p = string_end(p + 1, end, skipped, escaped);
    } else if (*p == '{' || *p == '[') {
      return kUnknown;  // nested values are not worth stepping over here
    } else {
      p = scalar_end(p, end);
    }
    if (p == nullptr) return kUnknown;
    p = skip_space(p, end);
    if (p == end) return kUnknown;
    if (*p == '}') return kNotString;  // the object ended without the key
    if (*p != ',') return kUnknown;
    ++p;
    first_member = false;
  }
}

}  // namespace zur::sessions
