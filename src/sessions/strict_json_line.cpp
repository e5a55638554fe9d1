// Reading a JSON line in its writer's own layout.
#include "sessions/strict_json_line.h"

#include <bit>

#include "protocol/json_escape_bits.h"
#include "protocol/reply_text.h"
#include "sessions/json_peek.h"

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

bool StrictJsonLine::copy_string() {
  // The positions are kept in locals: a store through a char pointer may
  // alias the members, which would then be read again for every block.
  const char* p = p_;
  char* out = out_;
  const char* const end = end_;
  bool closed = false;
  for (;;) {
#if defined(__SSE2__)
    // A block is stored before it is searched: most blocks of a text hold
    // nothing to resolve, and the bytes after a stop are written over. The
    // blocks may reach past the line's end into the bytes that follow it.
    unsigned mask = 0;
    while (p < end) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
      mask = protocol::json_escape_bits(bytes);
      if (mask != 0) break;
      p += kBlock;
      out += kBlock;
    }
    if (mask == 0) break;
    const auto plain = static_cast<std::size_t>(std::countr_zero(mask));
    p += plain;
    out += plain;
    if (p >= end) break;
#else
    const char* const stop = protocol::next_json_escape(p, end);
    std::memcpy(out, p, static_cast<std::size_t>(stop - p));
    out += stop - p;
    p = stop;
    if (p == end) break;
#endif
    if (*p == '"') {
      ++p;
      closed = true;
      break;
    }
    // A control character may not stand in a string; of the escapes, a
    // \u is left to code_point.
    if (*p != '\\' || end - p < 2) break;
    const char escaped = p[1];
    p += 2;
    char resolved = 0;
    switch (escaped) {
      case '"':
      case '\\':
      case '/':
        resolved = escaped;
        break;
      case 'b':
        resolved = '\b';
        break;
      case 'f':
        resolved = '\f';
        break;
      case 'n':
        resolved = '\n';
        break;
      case 'r':
        resolved = '\r';
        break;
      case 't':
        resolved = '\t';
        break;
      case 'u':
        break;
      default:
        p_ = p;
        out_ = out;
        return false;
    }
    if (escaped != 'u') {
      *out++ = resolved;
      continue;
    }
    p_ = p;
    out_ = out;
    if (!code_point()) return false;
    p = p_;
    out = out_;
  }
  p_ = p;
  out_ = out;
  return closed;
}

bool StrictJsonLine::code_point() {
  if (end_ - p_ < 4) return false;
  const int unit = escaped_code_unit(p_);
  if (unit < 0) return false;
  p_ += 4;
  out_ = put_utf8(unit, out_);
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
