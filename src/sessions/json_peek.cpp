// A look at one string field at the start of a JSON line, without parsing it.
#include "sessions/json_peek.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "protocol/reply_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The quotes among the 64 bytes at `p`, bit i for p[i]; 0 at once for the
// many blocks of a long string that hold none.
#if defined(__SSE2__)
std::uint64_t quotes_of(const char* p) {
  const __m128i quote = _mm_set1_epi8('"');
  __m128i found[4];
  for (int i = 0; i < 4; ++i)
    found[i] = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), quote);
  const __m128i any = _mm_or_si128(_mm_or_si128(found[0], found[1]), _mm_or_si128(found[2], found[3]));
  if (_mm_movemask_epi8(any) == 0) return 0;
  std::uint64_t quotes = 0;
  for (int i = 0; i < 4; ++i)
    quotes |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(found[i]))) << (16 * i);
  return quotes;
}
#else
std::uint64_t quotes_of(const char* p) {
  std::uint64_t quotes = 0;
  for (int i = 0; i < 64; ++i) quotes |= static_cast<std::uint64_t>(p[i] == '"') << i;
  return quotes;
}
#endif

// Whether a backslash escapes the quote at `quote`, in a string whose text
// starts at `start`: in a run of backslashes every other one escapes the
// byte after it, so the quote is escaped when an odd number of them stands
// right before it. Each run is counted at most once, for the one byte that
// follows it.
bool escaped_quote(const char* start, const char* quote) {
  const char* p = quote;
  while (p > start && p[-1] == '\\') --p;
  return (quote - p) % 2 == 1;
}

// `p` stands just after an opening quote: the position of the closing quote,
// or nullptr when the text ends first. Tool output runs to kilobytes with
// backslashes in every line of it ("\n", "\t") and quotes in only some of its
// blocks, so the string is searched 64 bytes at a time for quotes only, and
// only a quote found is looked at for the backslashes before it.
const char* closing_quote(const char* p, const char* end) {
  const char* const start = p;
  for (; end - p >= 64; p += 64) {
    for (std::uint64_t quotes = quotes_of(p); quotes != 0; quotes &= quotes - 1) {
      const char* const quote = p + std::countr_zero(quotes);
      if (!escaped_quote(start, quote)) return quote;
    }
  }
  for (; p < end; ++p) {
    if (*p == '"' && !escaped_quote(start, p)) return p;
  }
  return nullptr;
}

// `p` stands at a "{" or "[": the position after the bracket that closes it,
// or nullptr when the text ends first. In a JSON document the brackets
// outside strings pair up, so counting them is enough.
const char* nested_end(const char* p, const char* end) {
  std::size_t depth = 0;
  for (; p < end; ++p) {
    switch (*p) {
      case '"':
        p = closing_quote(p + 1, end);
        if (p == nullptr) return nullptr;
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (--depth == 0) return p + 1;
        break;
      default:
        break;
    }
  }
  return nullptr;
}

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

bool may_hold_key(std::string_view text, std::string_view key) {
  if (key.empty()) return true;
  // At i: the end of `key` and its closing quote, or a "\\u".
  const auto holds = [&](std::size_t i) {
    if (text[i] == '\\') return text[i + 1] == 'u';
    return text[i + 1] == '"' && i + 1 >= key.size() && text.substr(i + 1 - key.size(), key.size()) == key;
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen pairs of bytes at a time: a byte and the one after it.
  const __m128i last = _mm_set1_epi8(key.back());
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i u = _mm_set1_epi8('u');
  for (; i + 17 <= text.size(); i += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + 1));
    const __m128i pairs =
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(first, last), _mm_cmpeq_epi8(second, quote)),
                     _mm_and_si128(_mm_cmpeq_epi8(first, backslash), _mm_cmpeq_epi8(second, u)));
    for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(pairs)); bits != 0; bits &= bits - 1) {
      if (holds(i + static_cast<std::size_t>(std::countr_zero(bits)))) return true;
    }
  }
#endif
  for (; i + 1 < text.size(); ++i) {
    if ((text[i] == key.back() || text[i] == '\\') && holds(i)) return true;
  }
  return false;
}

char PeekWalk::kind() {
  if (!settled()) return 0;
  p_ = skip_space(p_, end_);
  return p_ == end_ ? 0 : *p_;
}

Peek PeekWalk::string() {
  if (kind() != '"') {
    skip();
    return settled() ? kNotString : kUnknown;
  }
  const char* const start = p_ + 1;
  const char* const quote = closing_quote(start, end_);
  if (quote == nullptr) {
    unsettle();
    return kUnknown;
  }
  p_ = quote + 1;
  const std::string_view text(start, static_cast<std::size_t>(quote - start));
  if (text.find('\\') != std::string_view::npos) return kUnknown;
  return {.kind = Peek::Kind::String, .value = text};
}

bool PeekWalk::is_true() {
  constexpr std::string_view kTrue = "true";
  if (kind() == 't' && std::string_view(p_, static_cast<std::size_t>(end_ - p_)).starts_with(kTrue)) {
    p_ += kTrue.size();
    return true;
  }
  skip();
  return false;
}

void PeekWalk::skip() {
  switch (kind()) {
    case 0:
      unsettle();
      return;
    case '"': {
      const char* const quote = closing_quote(p_ + 1, end_);
      p_ = quote == nullptr ? nullptr : quote + 1;
      return;
    }
    case '{':
    case '[':
      p_ = nested_end(p_, end_);
      return;
    case '}':
    case ']':
    case ',':
    case ':':
      unsettle();
      return;
    default:
      p_ = scalar_end(p_, end_);
      return;
  }
}

bool PeekWalk::open(char bracket) {
  if (kind() != bracket) {
    unsettle();
    return false;
  }
  ++p_;
  return true;
}

bool PeekWalk::take_close(char close) {
  if (kind() != close) return false;
  ++p_;
  return true;
}

bool PeekWalk::take_separator(char close) {
  const char c = kind();
  if (c == ',') {
    ++p_;
    return true;
  }
  if (c == close) {
    ++p_;
  } else {
    unsettle();
  }
  return false;
}

bool PeekWalk::take_key(std::string_view& key) {
  bool escaped = false;
  if (kind() == '"')
    p_ = string_end(p_ + 1, end_, key, escaped);
  else
    unsettle();
  if (!settled() || escaped || kind() != ':') {
    unsettle();
    return false;
  }
  ++p_;
  return true;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int escaped_code_unit(const char* p) {
  int unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(p[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit >= 0xD800 && unit <= 0xDFFF ? -1 : unit;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Integers of more digits may lie beyond 64 bits, and exponents of more
// digits beyond a double: the parser takes such numbers its own way.
constexpr std::ptrdiff_t kMaxPlainIntegerDigits = 18;
constexpr std::ptrdiff_t kMaxPlainNumberLength = 32;

}  // namespace

const char* plain_number_end(const char* p, const char* end) {
  const char* const start = p;
  if (*p == '-') ++p;
  if (p == end || !is_digit(*p)) return nullptr;
  if (*p == '0') {
    ++p;
  } else {
    while (p < end && is_digit(*p)) ++p;
  }
  bool integer = true;
  if (p < end && *p == '.') {
    const char* const digits = ++p;
    while (p < end && is_digit(*p)) ++p;
    if (p == digits) return nullptr;
    integer = false;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* const digits = p;
    while (p < end && is_digit(*p)) ++p;
    if (p == digits || p - digits > 2) return nullptr;
    integer = false;
  }
  const std::ptrdiff_t length = p - start;
  if (length > kMaxPlainNumberLength || (integer && length - (*start == '-') > kMaxPlainIntegerDigits))
    return nullptr;
  return p;
}

const char* plain_literal_end(const char* p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0)
    return nullptr;
  return p + word.size();
}

namespace {

// After an opening bracket (at `p`) or a member or element: the first byte
// of what follows, after white space; nullptr at the end of the text.
const char* plain_next(const char* p, const char* end) {
  p = skip_space(p, end);
  return p == end ? nullptr : p;
}

}  // namespace

char* put_utf8(int unit, char* to) {
  const auto byte = [](int b) { return static_cast<char>(b); };
  if (unit < 0x80) {
    *to++ = byte(unit);
  } else if (unit < 0x800) {
    *to++ = byte(0xC0 | (unit >> 6));
    *to++ = byte(0x80 | (unit & 0x3F));
  } else {
    *to++ = byte(0xE0 | (unit >> 12));
    *to++ = byte(0x80 | ((unit >> 6) & 0x3F));
    *to++ = byte(0x80 | (unit & 0x3F));
  }
  return to;
}

const char* bracketed_value_end(const char* p, const char* end) { return nested_end(p, end); }

const char* plain_string_close(const char* p, const char* end, bool& escaped) {
  for (;;) {
    p = protocol::next_json_escape(p, end);
    if (p == end) return nullptr;
    if (*p == '"') return p;
    if (*p != '\\') return nullptr;  // a control character, which must be escaped
    escaped = true;
    if (end - p < 2) return nullptr;
    switch (p[1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        p += 2;
        break;
      case 'u':
        if (end - p < 6 || escaped_code_unit(p + 2) < 0) return nullptr;
        p += 6;
        break;
      default:
        return nullptr;
    }
  }
}

const char* plain_value_end(const char* p, const char* end, int depth) {
  switch (*p) {
    case '"': {
      bool escaped = false;
      const char* const close = plain_string_close(p + 1, end, escaped);
      return close == nullptr ? nullptr : close + 1;
    }
    case '{':
    case '[': {
      const char close = *p == '{' ? '}' : ']';
      if (depth + 1 > kMaxPlainDepth) return nullptr;
      p = plain_next(p + 1, end);
      if (p == nullptr) return nullptr;
      if (*p == close) return p + 1;
      for (;;) {
        if (close == '}') {
          if (*p != '"') return nullptr;
          bool escaped = false;
          p = plain_string_close(p + 1, end, escaped);
          if (p == nullptr) return nullptr;
          p = plain_next(p + 1, end);
          if (p == nullptr || *p != ':') return nullptr;
          p = plain_next(p + 1, end);
          if (p == nullptr) return nullptr;
        }
        p = plain_value_end(p, end, depth + 1);
        if (p == nullptr) return nullptr;
        p = plain_next(p, end);
        if (p == nullptr) return nullptr;
        if (*p == close) return p + 1;
        if (*p != ',') return nullptr;
        p = plain_next(p + 1, end);
        if (p == nullptr) return nullptr;
      }
    }
    case 't':
      return plain_literal_end(p, end, "true");
    case 'f':
      return plain_literal_end(p, end, "false");
    case 'n':
      return plain_literal_end(p, end, "null");
    default:
      return plain_number_end(p, end);
  }
}

void unescape_plain_string(std::string_view raw, std::string& out) {
  // A text's escapes stand a few dozen bytes apart ("\\n" in prose): the
  // bytes between them are copied sixteen at a time as they are searched,
  // into room left past the end for the last copy to run over.
  constexpr std::size_t kRunOver = 16;
  out.resize(raw.size() + kRunOver);
  char* to = out.data();
  const char* from = raw.data();
  const char* const end = from + raw.size();
  for (;;) {
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - from >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
      const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, backslash)));
      if (bits != 0) {
        from += std::countr_zero(bits);
        to += std::countr_zero(bits);
        break;
      }
      from += 16;
      to += 16;
    }
#endif
    while (from < end && *from != '\\') *to++ = *from++;
    if (from == end) break;
    const char code = from[1];
    from += 2;
    to = put_unescaped(code, from, to);
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
}

}  // namespace zur::sessions
