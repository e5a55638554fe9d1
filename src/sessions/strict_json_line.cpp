// Reading a JSON line in its writer's own layout.
#include "sessions/strict_json_line.h"

#include <bit>

#include "protocol/reply_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zur::sessions {
namespace {

// A block of bytes is copied whole before it is looked at, so the room ends
// a block after the most a line can write.
constexpr std::size_t kBlock = 16;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

StrictJsonLine::StrictJsonLine(std::string_view line, std::string& room)
    : p_(line.data()), end_(line.data() + line.size()) {
  // What a line writes is no longer than the line: an escape becomes at
  // most as many bytes as it takes, and each "\n" between two texts stands
  // for the part's keys before the second.
  if (room.size() < line.size() + kBlock) room.resize(line.size() + kBlock);
  room_ = room.data();
  out_ = room_;
}

bool StrictJsonLine::plain_string(std::string_view& value) {
  const char* const stop = protocol::next_json_escape(p_, end_);
  if (stop == end_ || *stop != '"') return false;
  value = std::string_view(p_, static_cast<std::size_t>(stop - p_));
  p_ = stop + 1;
  return true;
}

// Resolves the escape at p_ (a backslash); false for one the parser would
// refuse or a surrogate.
bool StrictJsonLine::resolve_escape() {
  if (end_ - p_ < 2) return false;
  const char escaped = p_[1];
  p_ += 2;
  switch (escaped) {
    case '"':
    case '\\':
    case '/':
      *out_++ = escaped;
      return true;
    case 'b':
      *out_++ = '\b';
      return true;
    case 'f':
      *out_++ = '\f';
      return true;
    case 'n':
      *out_++ = '\n';
      return true;
    case 'r':
      *out_++ = '\r';
      return true;
    case 't':
      *out_++ = '\t';
      return true;
    case 'u':
      return code_point();
    default:
      return false;
  }
}

bool StrictJsonLine::copy_string() {
#if defined(__SSE2__)
  // A block is stored before it is searched: most blocks of a text hold
  // nothing to resolve, and the bytes after a stop are written over. The
  // blocks may reach past the line's end into the bytes that follow it.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (p_ < end_) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out_), bytes);
    // A byte at most 0x1F is its own unsigned minimum with 0x1F.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, last_control), bytes);
    const __m128i found =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
    const int mask = _mm_movemask_epi8(found);
    if (mask == 0) {
      p_ += kBlock;
      out_ += kBlock;
      continue;
    }
    const auto plain = static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    p_ += plain;
    out_ += plain;
    if (p_ >= end_) break;
    if (*p_ == '"') {
      ++p_;
      return true;
    }
    // A control character may not stand in a string.
    if (*p_ != '\\' || !resolve_escape()) return false;
  }
  return false;
#else
  for (;;) {
    const char* const stop = protocol::next_json_escape(p_, end_);
    std::memcpy(out_, p_, static_cast<std::size_t>(stop - p_));
    out_ += stop - p_;
    p_ = stop;
    if (p_ == end_) return false;
    if (*p_ == '"') {
      ++p_;
      return true;
    }
    if (*p_ != '\\' || !resolve_escape()) return false;
  }
#endif
}

bool StrictJsonLine::code_point() {
  if (end_ - p_ < 4) return false;
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p_[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  if (value >= 0xD800 && value <= 0xDFFF) return false;
  p_ += 4;
  if (value < 0x80) {
    *out_++ = static_cast<char>(value);
  } else if (value < 0x800) {
    *out_++ = static_cast<char>(0xC0 | (value >> 6));
    *out_++ = static_cast<char>(0x80 | (value & 0x3F));
  } else {
    *out_++ = static_cast<char>(0xE0 | (value >> 12));
    *out_++ = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    *out_++ = static_cast<char>(0x80 | (value & 0x3F));
  }
  return true;
}

bool StrictJsonLine::skip_flat_value() {
  if (take("\"")) return skip_string();
  if (take("true") || take("false") || take("null")) return true;
  // An integer: no fraction or exponent, no leading zero. What follows it
  // is the caller's to take.
  take("-");
  if (take("0")) return true;
  const char* const start = p_;
  while (p_ < end_ && is_digit(*p_)) ++p_;
  return p_ > start;
}

}  // namespace zur::sessions
