// Reading the Trae family's snapshots and session-memory logs.
#include "sessions/trae_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>

// The rare ways out of the block loop below stay calls: inlined, they cost
// the loop registers it needs for every block.
#if defined(__GNUC__)
#define ZUR_TRAE_OUT_OF_LINE __attribute__((noinline))
#else
#define ZUR_TRAE_OUT_OF_LINE
#endif

#include "platform/file_streams.h"
#include "platform/filesystem.h"
#include "platform/known_folders.h"
#include "sessions/folder_names.h"
#include "sessions/json_line.h"
#include "sessions/json_peek.h"
#include "sessions/read_in_order.h"
#include "sessions/session_files.h"
#include "sessions/vector_bytes.h"
#include "util/unicode.h"

namespace zur::sessions {
namespace {

namespace fs = std::filesystem;
using protocol::SessionMessage;
using protocol::SessionRecord;

constexpr std::string_view kLogPrefix = "session_memory_";
constexpr std::string_view kLogSuffix = ".jsonl";

// A folder itself, or a link (or an entry of unknown kind) that leads to one.
bool is_folder(const platform::DirEntry& entry) {
  using Kind = platform::DirEntry::Kind;
  if (entry.kind == Kind::Directory) return true;
  return (entry.kind == Kind::Symlink || entry.kind == Kind::Other) && platform::is_directory(entry.path);
}

// A work-mode folder's workspace lies in the application's own data folder,
// built from the profile (not from the roaming known folder).
std::optional<TraeProjectInfo> work_mode_project_info(std::string_view name) {
  const std::string prefix = fmt::format("{}-", kWorkModeProjects);
  const auto at = name.find(prefix);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(at + prefix.size());
  rest = rest.substr(0, rest.find(prefix));
  const std::string_view part = rest.substr(0, rest.find('-'));
  const fs::path data = platform::profile_folder().value_or(fs::path(".")) / "AppData" / "Roaming" /
                        "TRAE SOLO CN" / "ModularData" / "ai-agent" / "work-mode-projects";
  // An empty part is still joined: the path then ends in a separator.
  return TraeProjectInfo{.workspace_path = platform::path_text(data / platform::path_from_text(part)),
                         .project_name = std::string(part)};
}

// The plain-line pass of read_trae_turn. Each step gives the position after
// what it took, or nullptr when the line is out of the plain shape (no
// JSON, or JSON the pass leaves to the parser): it never takes a line that
// the parser would refuse.
namespace plain {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* skip_space(const char* p, const char* end) {
  while (p < end && is_space(*p)) ++p;
  return p;
}

// `close` (a string's closing quote, or nullptr) when [from, close) is UTF-8
// or `from` is null, else nullptr: a string that is not UTF-8 leaves the
// line to the parser, which refuses it.
const char* checked_utf8(const char* from, const char* close) {
  if (close == nullptr || from == nullptr) return close;
  return simdjson::validate_utf8(from, static_cast<std::size_t>(close - from)) ? close : nullptr;
}

#if defined(ZUR_VECTOR_SSE2)
// Of the 64 bytes at `p`, bit i for p[i].
struct BlockMarks {
  std::uint64_t quotes = 0;
  std::uint64_t backslashes = 0;
  // 'n' and 't': with '"' and '\\', the codes of the common escapes. The
  // others are rare enough to be looked at one by one.
  std::uint64_t common_letters = 0;
  // Some byte is a control character: rare inside a string, but the line
  // feed after a line is one, so where they are is worked out when asked.
  bool controls = false;
  // Some byte is no ASCII: where is worked out when asked, too.
  bool non_ascii = false;
};

std::uint64_t mask_of(__m128i matches, int chunk) {
  return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(matches))) << (16 * chunk);
}

__m128i controls_of(__m128i bytes) { return _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1f)), bytes); }

BlockMarks block_marks(const char* p) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i line_feed = _mm_set1_epi8('n');
  const __m128i tab = _mm_set1_epi8('t');
  BlockMarks marks;
  __m128i controls = _mm_setzero_si128();
  __m128i any = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    any = _mm_or_si128(any, bytes);
    const __m128i quotes = _mm_cmpeq_epi8(bytes, quote);
    const __m128i backslashes = _mm_cmpeq_epi8(bytes, backslash);
    const __m128i letters = _mm_or_si128(_mm_cmpeq_epi8(bytes, line_feed), _mm_cmpeq_epi8(bytes, tab));
    marks.quotes |= mask_of(quotes, i);
    marks.backslashes |= mask_of(backslashes, i);
    marks.common_letters |= mask_of(letters, i);
    controls = _mm_or_si128(controls, controls_of(bytes));
  }
  marks.controls = _mm_movemask_epi8(controls) != 0;
  marks.non_ascii = _mm_movemask_epi8(any) != 0;
  return marks;
}

// The control characters among the 64 bytes at `p`.
ZUR_TRAE_OUT_OF_LINE std::uint64_t control_marks(const char* p) {
  std::uint64_t marks = 0;
  for (int i = 0; i < 4; ++i)
    marks |= mask_of(controls_of(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i))), i);
  return marks;
}

// The bytes that are no ASCII among the 64 bytes at `p`.
ZUR_TRAE_OUT_OF_LINE std::uint64_t non_ascii_marks(const char* p) {
  std::uint64_t marks = 0;
  for (int i = 0; i < 4; ++i)
    marks |= mask_of(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), i);
  return marks;
}

// Whether the escapes marked in `rare` (bit i for p[i]) are all short ones:
// "\\/", "\\b", "\\f" or "\\r"; "\\u" and anything else is not.
ZUR_TRAE_OUT_OF_LINE bool short_escapes(const char* p, std::uint64_t rare) {
  for (; rare != 0; rare &= rare - 1) {
    const char code = p[std::countr_zero(rare)];
    if (code != '/' && code != 'b' && code != 'f' && code != 'r') return false;
  }
  return true;
}
#endif

#if defined(ZUR_VECTOR_SSE2)
// What the block loop below takes of 64 bytes, on any processor with SSE2.
struct Sse2Blocks {
  static BlockMarks marks(const char* p) { return block_marks(p); }
  static std::uint64_t controls(const char* p) { return control_marks(p); }
  static std::uint64_t non_ascii(const char* p) { return non_ascii_marks(p); }
};
#endif

// plain_string_close, 64 bytes at a time: tool output has an escape in
// every few dozen bytes ("\\n", "\\""), and a stop at each costs more than
// the block. A block with a control character or a "\\u" escape inside the
// string goes back to the stepwise way. Reads up to 63 bytes past `end`.
//
// It also checks the string's UTF-8, the line's only bytes that may be no
// ASCII: a run of blocks with such bytes is checked once a block of ASCII
// alone or the string's end follows it, so most of tool output is looked at
// once, and prose in a script of its own twice.
#if defined(ZUR_VECTOR_SSE2)
template <class Blocks>
const char* string_close_blocks(const char* p, const char* end, bool& escaped) {
  const char* const start = p;
  const char* unchecked = nullptr;  // the start of a run of blocks not yet checked for UTF-8
  std::uint64_t carry = 0;
  std::uint64_t backslashes = 0;  // any bit: the string holds an escape
  for (;; p += 64) {
    const BlockMarks marks = Blocks::marks(p);
    // Most blocks of tool output hold a backslash: no branch on whether this one does.
    const std::uint64_t escapes = escaped_bytes_in_dense_block(marks.backslashes, carry);
    std::uint64_t closing = marks.quotes & ~escapes;
    std::uint64_t rare = escapes & ~(marks.common_letters | marks.quotes | marks.backslashes);
    const std::ptrdiff_t left = end - p;
    // A block inside a long string, with nothing to look at closely, costs one test.
    if ((closing | rare) != 0 || marks.controls || left <= 64) {
      const std::uint64_t in_line = left >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
      closing &= in_line;
      const std::uint64_t inside = closing != 0 ? (closing - 1) & ~closing : in_line;
      rare &= inside;
      if ((marks.controls && (Blocks::controls(p) & inside) != 0) || (rare != 0 && !short_escapes(p, rare)))
        return checked_utf8(start, plain_string_close(start, end, escaped));
      if (closing != 0) {
        if (unchecked == nullptr && marks.non_ascii && (Blocks::non_ascii(p) & inside) != 0) unchecked = p;
        escaped = escaped || (backslashes | (marks.backslashes & inside)) != 0;
        return checked_utf8(unchecked, p + std::countr_zero(closing));
      }
      if (left <= 64) return nullptr;
    }
    // The whole block lies inside the string.
    backslashes |= marks.backslashes;
    if (marks.non_ascii) {
      if (unchecked == nullptr) unchecked = p;
    } else if (unchecked != nullptr) {
      if (checked_utf8(unchecked, p) == nullptr) return nullptr;
      unchecked = nullptr;
    }
  }
}
#endif

#if defined(ZUR_VECTOR_AVX2)
__attribute__((target("avx2"))) __m256i load_avx2(const char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The top bits of 32 bytes, as bits 32 * half to 32 * half + 31.
__attribute__((target("avx2"))) std::uint64_t mask_of_avx2(__m256i bytes, int half) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes))) << (32 * half);
}

// block_marks in two steps of 32 bytes.
__attribute__((target("avx2"))) BlockMarks block_marks_avx2(const char* p) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i line_feed = _mm256_set1_epi8('n');
  const __m256i tab = _mm256_set1_epi8('t');
  // Added with saturation, it sets the top bit of every byte but a control character.
  const __m256i lift = _mm256_set1_epi8(0x60);
  BlockMarks marks;
  const __m256i low = load_avx2(p);
  const __m256i high = load_avx2(p + 32);
  for (int i = 0; i < 2; ++i) {
    const __m256i bytes = i == 0 ? low : high;
    marks.quotes |= mask_of_avx2(_mm256_cmpeq_epi8(bytes, quote), i);
    marks.backslashes |= mask_of_avx2(_mm256_cmpeq_epi8(bytes, backslash), i);
    marks.common_letters |=
        mask_of_avx2(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, line_feed), _mm256_cmpeq_epi8(bytes, tab)), i);
  }
  // Of each two bytes 32 apart, the smaller tells of a control character,
  // the larger of a byte that is no ASCII.
  marks.controls = _mm256_movemask_epi8(_mm256_adds_epu8(_mm256_min_epu8(low, high), lift)) != -1;
  marks.non_ascii = _mm256_movemask_epi8(_mm256_max_epu8(low, high)) != 0;
  return marks;
}

// The same on processors with AVX2. The masks of the rare ways out are
// made without a constant from memory, which is seldom in the cache when
// they are called.
struct Avx2Blocks {
  __attribute__((target("avx2"))) static BlockMarks marks(const char* p) { return block_marks_avx2(p); }
  ZUR_TRAE_OUT_OF_LINE __attribute__((target("avx2"))) static std::uint64_t controls(const char* p) {
    const __m256i lift = _mm256_set1_epi8(0x60);
    return ~(mask_of_avx2(_mm256_adds_epu8(load_avx2(p), lift), 0) |
             mask_of_avx2(_mm256_adds_epu8(load_avx2(p + 32), lift), 1));
  }
  ZUR_TRAE_OUT_OF_LINE __attribute__((target("avx2"))) static std::uint64_t non_ascii(const char* p) {
    return mask_of_avx2(load_avx2(p), 0) | mask_of_avx2(load_avx2(p + 32), 1);
  }
};

__attribute__((target("avx2"), flatten)) const char* string_close_avx2(const char* p, const char* end,
                                                                       bool& escaped) {
  return string_close_blocks<Avx2Blocks>(p, end, escaped);
}

#endif

#if defined(ZUR_VECTOR_SSE2)
// The closing quote of a string that ends within 16 bytes with nothing
// before its end to look at closely (keys, names, times), or nullptr: the
// way through the blocks costs more to set up than such a string.
const char* short_string_close(const char* p, const char* end) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
  const auto special = static_cast<unsigned>(_mm_movemask_epi8(
                           _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')), controls_of(bytes)))) |
                       static_cast<unsigned>(_mm_movemask_epi8(bytes));
  if (quotes == 0) return nullptr;
  const int at = std::countr_zero(quotes);
  if ((special & ((1u << at) - 1)) != 0 || at >= end - p) return nullptr;
  return p + at;
}
#endif

const char* string_close(const char* p, const char* end, bool& escaped) {
#if defined(ZUR_VECTOR_SSE2)
  if (const char* const close = short_string_close(p, end)) return close;
#endif
#if defined(ZUR_VECTOR_AVX2)
  if (processor_has_avx2()) return string_close_avx2(p, end, escaped);
#endif
#if defined(ZUR_VECTOR_SSE2)
  return string_close_blocks<Sse2Blocks>(p, end, escaped);
#else
  return checked_utf8(p, plain_string_close(p, end, escaped));
#endif
}

// A member of the top-level object that the reader takes.
struct Member {
  bool seen = false;
  bool is_string = false;
  bool escaped = false;
  std::string_view raw;  // between the quotes, escapes as written
};

struct Wanted {
  Member intent;
  Member outcome;
};

// `p` stands at an opening bracket, `depth` deep: the first byte of the
// first member or element, or (`closed` set) the position after the bracket
// that closes an empty one.
const char* take_opening(const char* p, const char* end, char close, int depth, bool& closed) {
  if (depth > kMaxPlainDepth) return nullptr;
  p = skip_space(p + 1, end);
  if (p == end) return nullptr;
  closed = *p == close;
  return closed ? p + 1 : p;
}

// After a member or an element: the first byte of the next one, after ","
// and white space, or (`closed` set) the position after the closing bracket.
const char* take_separator(const char* p, const char* end, char close, bool& closed) {
  p = skip_space(p, end);
  if (p == end) return nullptr;
  if (*p == close) {
    closed = true;
    return p + 1;
  }
  if (*p != ',') return nullptr;
  p = skip_space(p + 1, end);
  return p == end ? nullptr : p;
}

const char* value_end(const char* p, const char* end, int depth);

// `p` stands at "{". `wanted`: the object is the line's own, whose members
// the reader takes.
const char* object_end(const char* p, const char* end, int depth, Wanted* wanted) {
  bool closed = false;
  p = take_opening(p, end, '}', depth, closed);
  if (p == nullptr || closed) return p;
  for (;;) {
    if (*p != '"') return nullptr;
    bool key_escaped = false;
    const char* const key_close = string_close(p + 1, end, key_escaped);
    if (key_close == nullptr) return nullptr;
    const std::string_view key(p + 1, static_cast<std::size_t>(key_close - (p + 1)));
    p = skip_space(key_close + 1, end);
    if (p == end || *p != ':') return nullptr;
    p = skip_space(p + 1, end);
    if (p == end) return nullptr;
    Member* member = nullptr;
    if (wanted != nullptr) {
      // An escaped key may spell a wanted one.
      if (key_escaped) return nullptr;
      if (key == "intent") member = &wanted->intent;
      if (key == "outcome") member = &wanted->outcome;
      // The first of keys that repeat counts, as in the parser's lookups.
      if (member != nullptr && member->seen) member = nullptr;
    }
    if (member != nullptr && *p == '"') {
      bool escaped = false;
      const char* const close = string_close(p + 1, end, escaped);
      if (close == nullptr) return nullptr;
      *member = {.seen = true,
                 .is_string = true,
                 .escaped = escaped,
                 .raw = std::string_view(p + 1, static_cast<std::size_t>(close - (p + 1)))};
      p = close + 1;
    } else {
      if (member != nullptr) member->seen = true;
      p = value_end(p, end, depth);
      if (p == nullptr) return nullptr;
    }
    p = take_separator(p, end, '}', closed);
    if (p == nullptr || closed) return p;
  }
}

const char* array_end(const char* p, const char* end, int depth) {
  bool closed = false;
  p = take_opening(p, end, ']', depth, closed);
  if (p == nullptr || closed) return p;
  for (;;) {
    p = value_end(p, end, depth);
    if (p == nullptr) return nullptr;
    p = take_separator(p, end, ']', closed);
    if (p == nullptr || closed) return p;
  }
}

// `p` stands at the first byte of a value, before `end`.
const char* value_end(const char* p, const char* end, int depth) {
  switch (*p) {
    case '"': {
      bool escaped = false;
      const char* const close = string_close(p + 1, end, escaped);
      return close == nullptr ? nullptr : close + 1;
    }
    case '{':
      return object_end(p, end, depth + 1, nullptr);
    case '[':
      return array_end(p, end, depth + 1);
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

// Room that unescape_to may write past the text's end.
#if defined(ZUR_VECTOR_AVX2)
constexpr std::size_t kUnescapeSlack = 32;
#elif defined(ZUR_VECTOR_SSE2)
constexpr std::size_t kUnescapeSlack = 16;
#else
constexpr std::size_t kUnescapeSlack = 0;
#endif

// The first backslash in [from, end), copying what comes before it to `to`:
// its position, or end; `to` moves on by as many bytes. Reads up to 15 bytes
// past `end`, as the padding after a line allows, and writes up to
// kUnescapeSlack past what it copies. Prose has a "\\n" every few dozen
// bytes, too close for a library call per piece to pay off.
const char* copy_to_backslash(const char* from, const char* end, char*& to) {
#if defined(ZUR_VECTOR_SSE2)
  const __m128i backslash = _mm_set1_epi8('\\');
  for (;;) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
    const std::ptrdiff_t left = end - from;
    auto marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, backslash)));
    if (left < 16) marks &= (1u << left) - 1;
    const std::ptrdiff_t step = marks != 0 ? std::countr_zero(marks) : std::min<std::ptrdiff_t>(left, 16);
    from += step;
    to += step;
    if (marks != 0 || from == end) return from;
  }
#else
  const auto* backslash =
      static_cast<const char*>(std::memchr(from, '\\', static_cast<std::size_t>(end - from)));
  if (backslash == nullptr) backslash = end;
  std::memcpy(to, from, static_cast<std::size_t>(backslash - from));
  to += backslash - from;
  return backslash;
#endif
}

#if defined(ZUR_VECTOR_AVX2)
// copy_to_backslash 32 bytes at a time: up to 31 bytes read past `end`.
__attribute__((target("avx2"))) const char* copy_to_backslash_avx2(const char* from, const char* end,
                                                                   char*& to) {
  const __m256i backslash = _mm256_set1_epi8('\\');
  for (;;) {
    const __m256i bytes = load_avx2(from);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes);
    const std::ptrdiff_t left = end - from;
    auto marks = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, backslash)));
    if (left < 32) marks &= (std::uint32_t{1} << left) - 1;
    const std::ptrdiff_t step = marks != 0 ? std::countr_zero(marks) : std::min<std::ptrdiff_t>(left, 32);
    from += step;
    to += step;
    if (marks != 0 || from == end) return from;
  }
}
#endif

// Writes the text of a string that string_close took, escapes and all, at
// `to`; the position after it. It is never longer than the string as
// written, but for kUnescapeSlack bytes that may be written past it.
template <const char* (*copy)(const char*, const char*, char*&)>
char* unescape_with(std::string_view raw, char* to) {
  const char* from = raw.data();
  const char* const end = from + raw.size();
  for (;;) {
    const char* const backslash = copy(from, end, to);
    if (backslash == end) return to;
    const char code = backslash[1];
    from = backslash + 2;
    to = put_unescaped(code, from, to);
  }
}

#if defined(ZUR_VECTOR_AVX2)
__attribute__((target("avx2"), flatten)) char* unescape_to_avx2(std::string_view raw, char* to) {
  return unescape_with<copy_to_backslash_avx2>(raw, to);
}
#endif

char* unescape_to(std::string_view raw, char* to) {
#if defined(ZUR_VECTOR_AVX2)
  if (processor_has_avx2()) return unescape_to_avx2(raw, to);
#endif
  return unescape_with<copy_to_backslash>(raw, to);
}

// Makes `out` what `write(room)` writes into `size` bytes of room, which
// are not filled first, and gives the position after it.
template <class Write>
void overwrite(std::string& out, std::size_t size, Write write) {
#if defined(__cpp_lib_string_resize_and_overwrite)
  out.resize_and_overwrite(
      size, [&write](char* room, std::size_t) { return static_cast<std::size_t>(write(room) - room); });
#else
  out.resize(size);
  out.resize(static_cast<std::size_t>(write(out.data()) - out.data()));
#endif
}

// `out` holds the text of the string.
void unescape(std::string_view raw, std::string& out) {
  overwrite(out, raw.size() + kUnescapeSlack, [raw](char* to) { return unescape_to(raw, to); });
}

std::string_view text_of(const Member& member, std::string& buffer) {
  if (!member.is_string) return {};
  if (!member.escaped) return member.raw;
  unescape(member.raw, buffer);
  return buffer;
}

// The member's text trimmed, in a string of its own: an escaped one is
// unescaped straight into it.
std::string trimmed_text_of(const Member& member) {
  if (!member.is_string) return {};
  if (!member.escaped) return std::string(trim(member.raw));
  std::string text;
  unescape(member.raw, text);
  const std::string_view kept = trim(text);
  const auto skipped = static_cast<std::size_t>(kept.data() - text.data());
  text.resize(skipped + kept.size());
  text.erase(0, skipped);
  return text;
}

}  // namespace plain

// The "intent" and "outcome" of a line in the plain shape, as written; false
// for any other line. A line it takes is JSON and UTF-8: it may be one that
// no one has checked.
bool read_plain_turn(std::string_view line, plain::Wanted& wanted) {
  const char* const end = line.data() + line.size();
  const char* p = plain::skip_space(line.data(), end);
  if (p == end || *p != '{') return false;
  p = plain::object_end(p, end, 1, &wanted);
  return p != nullptr && plain::skip_space(p, end) == end;
}

// The "intent" and "outcome" of a parsed line, their escapes undone.
plain::Wanted parsed_turn(simdjson::dom::element value) {
  const auto member_of = [](simdjson::simdjson_result<simdjson::dom::element> member) {
    std::string_view text;
    const bool is_string = member.get_string().get(text) == simdjson::SUCCESS;
    return plain::Member{.seen = true, .is_string = is_string, .escaped = false, .raw = text};
  };
  return {.intent = member_of(value["intent"]), .outcome = member_of(value["outcome"])};
}

// A message's id: the session's, its role's letter and the line's index,
// as "{}:u:{}" and "{}:a:{}" write them.
std::string message_id(std::string_view session, char role, std::size_t index) {
  constexpr std::size_t kMostDigits = 20;
  std::string id;
  plain::overwrite(id, session.size() + 3 + kMostDigits, [&](char* out) {
    std::memcpy(out, session.data(), session.size());
    char* at = out + session.size();
    *at++ = ':';
    *at++ = role;
    *at++ = ':';
    return std::to_chars(at, at + kMostDigits, index).ptr;
  });
  return id;
}

// The session id of a log, between "session_memory_" and ".jsonl" in its
// name; nothing for any other file, and for a name that is not Unicode.
std::optional<std::string> log_session_id(const fs::path& file) {
  const auto name = unicode_file_name(file);
  if (!name || !name->starts_with(kLogPrefix) || !name->ends_with(kLogSuffix)) return std::nullopt;
  return name->substr(kLogPrefix.size(), name->size() - kLogPrefix.size() - kLogSuffix.size());
}

struct Candidate {
  std::string id;
  std::string workspace_path;
  std::string project_name;
  std::optional<fs::path> memory_file;
  platform::FileTime modified;
};

// The candidates met so far, and for each the path whose last-write time
// places it: the times are looked up all at once, on several threads.
struct Candidates {
  std::vector<Candidate> met;
  std::vector<fs::path> timed;
};

Result<void> add_snapshot_candidates(const TraeFamily& family, Candidates& out) {
  const fs::path root = trae_snapshot_root(family);
  if (!platform::exists(root)) return {};
  ZUR_ASSIGN_OR_RETURN(auto entries, platform::list_directory(root));
  for (const auto& entry : entries) {
    // Only real folders: a link named like a session is not one.
    if (entry.kind != platform::DirEntry::Kind::Directory) continue;
    std::string id = platform::path_text(entry.path.filename());
    if (id.empty()) continue;
    auto memory_file = find_trae_memory_file(family, id);
    Candidate candidate{.id = std::move(id),
                        .workspace_path = std::string(family.unlogged_project),
                        .project_name = std::string(family.unlogged_project),
                        .memory_file = std::move(memory_file),
                        .modified = {}};
    if (candidate.memory_file) {
      // The log lies in a folder of its own inside the project folder.
      const std::string project =
          unicode_file_name(candidate.memory_file->parent_path().parent_path()).value_or("");
      TraeProjectInfo info = trae_project_info(family, project);
      candidate.workspace_path = std::move(info.workspace_path);
      candidate.project_name = std::move(info.project_name);
    }
    out.met.push_back(std::move(candidate));
    out.timed.push_back(entry.path);
  }
  return {};
}

// The logs of one project folder (none for an entry that is no project).
Result<Candidates> project_candidates(const TraeFamily& family, const platform::DirEntry& entry) {
  Candidates found;
  if (!is_folder(entry)) return found;
  const std::string name = platform::path_text(entry.path.filename());
  if (!is_trae_project(family, name)) return found;
  const TraeProjectInfo info = trae_project_info(family, name);
  // The logs as trae_collect_session_memory_files collects them, each name looked at once.
  ZUR_TRY(walk_files(entry.path, [&](fs::path&& file) {
    std::optional<std::string> id = log_session_id(file);
    if (!id) return;
    found.timed.push_back(file);
    found.met.push_back({.id = std::move(*id),
                         .workspace_path = info.workspace_path,
                         .project_name = info.project_name,
                         .memory_file = std::move(file),
                         .modified = {}});
  }));
  return found;
}

Result<void> add_memory_candidates(const TraeFamily& family, Candidates& out) {
  const fs::path root = trae_memory_root(family);
  if (!platform::exists(root)) return {};
  ZUR_ASSIGN_OR_RETURN(auto entries, platform::list_directory(root));
  // The project folders are walked on several threads and taken in their
  // listing's order, with the outcome of walking them one after another.
  Result<void> outcome;
  read_in_order<Candidates>(
      entries.size(), kEveryItemWanted,
      [&](std::size_t, std::size_t index) { return project_candidates(family, entries[index]); },
      [&](Result<Candidates>&& found) {
        if (!found) {
          outcome = fail(std::move(found.error()));
          return ItemsWanted{0};
        }
        std::ranges::move(found->met, std::back_inserter(out.met));
        std::ranges::move(found->timed, std::back_inserter(out.timed));
        return kEveryItemWanted;
      });
  return outcome;
}

// The record of one candidate's log; nothing when the log holds no message.
Result<std::optional<SessionRecord>> read_candidate(const TraeFamily& family, const Candidate& candidate,
                                                    const fs::path& log, simdjson::dom::parser& parser) {
  std::vector<SessionMessage> messages;
  std::optional<std::string> title;
  ZUR_ASSIGN_OR_RETURN(auto lines, SessionLineReader::open(log));
  // The plain pass checks the UTF-8 of a line it takes as it goes (only
  // strings may hold bytes that are no ASCII), and the parser that of any
  // other line: each byte is checked once.
  lines.leave_utf8_to_parse();
  for (;;) {
    ZUR_ASSIGN_OR_RETURN(const auto line, lines.next());
    if (!line) break;
    plain::Wanted wanted;
    if (!read_plain_turn(line->text, wanted)) {
      simdjson::dom::element value;
      ZUR_ASSIGN_OR_RETURN(const bool parses, parse_line(lines, parser, *line, value));
      if (!parses) continue;
      wanted = parsed_turn(value);
    }
    const std::size_t index = line->index;
    if (std::string intent = plain::trimmed_text_of(wanted.intent); !intent.empty()) {
      // The title comes from the first user message even when the cut drops it.
      if (!title) title = std::string(take_scalar_values(intent, kSessionTitleLength));
      messages.push_back(
          {.id = message_id(candidate.id, 'u', index), .role = "user", .content = std::move(intent)});
    }
    if (std::string outcome = plain::trimmed_text_of(wanted.outcome); !outcome.empty()) {
      messages.push_back(
          {.id = message_id(candidate.id, 'a', index), .role = "assistant", .content = std::move(outcome)});
    }
  }
  if (messages.empty()) return std::nullopt;
  if (messages.size() > kMaxSessionMessages)
    messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(kMaxSessionMessages));
  return SessionRecord{.external_session_id = candidate.id,
                       .tool = std::string(family.tool),
                       .project_name = candidate.project_name,
                       .workspace_path = candidate.workspace_path,
                       .title = title.value_or(candidate.project_name),
                       .status = "active",
                       .messages = std::move(messages)};
}

}  // namespace

bool read_trae_turn(std::string_view line, simdjson::dom::parser& parser, TraeTurnTexts& texts) {
  plain::Wanted wanted;
  if (!read_plain_turn(line, wanted)) {
    simdjson::dom::element value;
    if (parse_json_line(parser, line, true).get(value) != simdjson::SUCCESS) return false;
    wanted = parsed_turn(value);
  }
  texts.intent = plain::text_of(wanted.intent, texts.intent_buffer);
  texts.outcome = plain::text_of(wanted.outcome, texts.outcome_buffer);
  return true;
}

fs::path trae_memory_root(const TraeFamily& family) {
  return platform::profile_folder().value_or(fs::path(".")) / platform::path_from_text(family.memory_home) /
         "memory" / "projects";
}

fs::path trae_snapshot_root(const TraeFamily& family) {
  return platform::roaming_app_data_folder().value_or(fs::path(".")) /
         platform::path_from_text(family.snapshot_app) / "ModularData" / "ai-agent" / "snapshot";
}

TraeProjectInfo trae_project_info(const TraeFamily& family, std::string_view name) {
  if (auto path = decode_trae_folder_name(name)) {
    std::string project = project_name_of(*path);
    // project_name_of gives the whole path back when it has no last component.
    if (project == *path) project = family.unnamed_project;
    return {.workspace_path = std::move(*path), .project_name = std::move(project)};
  }
  if (family.filter == TraeFamily::ProjectFilter::WorkMode) {
    if (auto info = work_mode_project_info(name)) return std::move(*info);
  }
  return {.workspace_path = std::string(name), .project_name = std::string(name)};
}

bool is_trae_project(const TraeFamily& family, std::string_view name) {
  switch (family.filter) {
    case TraeFamily::ProjectFilter::NotSolo: {
      const std::string lower = ascii_lower(name);
      if (lower.contains("trae-solo") || lower.contains("trae solo")) return false;
      return decode_trae_folder_name(name).has_value();
    }
    case TraeFamily::ProjectFilter::NotSoloCn:
      if (name.contains("TRAE-SOLO-CN") || name.contains("TRAE SOLO CN")) return false;
      return decode_trae_folder_name(name).has_value();
    case TraeFamily::ProjectFilter::WorkMode:
      return name.contains(kWorkModeProjects);
  }
  return false;
}

Result<void> trae_collect_session_memory_files(const fs::path& folder, std::vector<fs::path>& out) {
  return walk_files(folder, [&out](fs::path&& file) {
    if (log_session_id(file)) out.push_back(std::move(file));
  });
}

std::optional<fs::path> find_trae_memory_file(const TraeFamily& family, std::string_view session_id) {
  const fs::path root = trae_memory_root(family);
  if (!platform::exists(root)) return std::nullopt;
  const std::string wanted = fmt::format("{}{}{}", kLogPrefix, session_id, kLogSuffix);
  std::optional<NewestFile> best;
  if (family.filter == TraeFamily::ProjectFilter::WorkMode) {
    // One walk over everything: a folder that cannot be read ends it there,
    // and what was found before it stands.
    (void)find_newest_named_file(root, wanted, best);
  } else {
    auto entries = platform::list_directory(root);
    if (!entries) return std::nullopt;
    for (const auto& entry : *entries) {
      if (!is_folder(entry) || !is_trae_project(family, platform::path_text(entry.path.filename()))) continue;
      // A project that cannot be read only drops out of the search.
      (void)find_newest_named_file(entry.path, wanted, best);
    }
  }
  if (!best) return std::nullopt;
  return std::move(best->path);
}

Result<std::size_t> trae_count_memory_lines(const TraeFamily& family, std::string_view session_id) {
  const auto log = find_trae_memory_file(family, session_id);
  if (!log) return 0;
  ZUR_ASSIGN_OR_RETURN(auto file, platform::open_file_for_reading(*log));
  // Raw bytes: a line that is not UTF-8 counts like any other.
  constexpr std::size_t kChunk = 64 * 1024;
  const auto buffer = std::make_unique<char[]>(kChunk);
  std::size_t lines = 0;
  bool open_line = false;  // the bytes read so far end inside a line
  for (;;) {
    // A read error ends the count; the watch then skips this pass.
    ZUR_ASSIGN_OR_RETURN(auto got, file.read_some(std::span<char>(buffer.get(), kChunk)));
    if (got == 0) break;
    lines += static_cast<std::size_t>(std::count(buffer.get(), buffer.get() + got, '\n'));
    open_line = buffer[got - 1] != '\n';
  }
  return lines + (open_line ? 1 : 0);
}

Result<ReplyLook> latest_trae_outcome(const TraeFamily& family, std::string_view session_id) {
  const auto log = find_trae_memory_file(family, session_id);
  if (!log) return ReplyLook{};
  simdjson::dom::parser parser;
  ReplyLook look;
  auto read = read_growing_json_lines(*log, parser, [&look](simdjson::dom::element value, std::size_t) {
    const std::string_view outcome = trim(string_or_empty(value["outcome"]));
    // The latest turn decides: one whose reply is not written yet gives none.
    look.reply = outcome.empty() ? std::nullopt : std::optional<std::string>(outcome);
  });
  if (!read) return fail(std::move(read.error()));
  look.line_being_written = read->line_being_written;
  return look;
}

Result<SessionListing> trae_session_listing(const TraeFamily& family) {
  Candidates met;
  ZUR_TRY(add_snapshot_candidates(family, met));
  ZUR_TRY(add_memory_candidates(family, met));
  std::vector<Candidate> candidates = std::move(met.met);
  const std::vector<platform::FileTime> times = modified_times(met.timed);
  for (std::size_t i = 0; i < candidates.size(); ++i) candidates[i].modified = times[i];
  // Latest first; equal times keep the order in which they were met. The
  // times are sorted with the candidates' places, and each candidate is
  // moved once.
  std::vector<std::pair<platform::FileTime, std::size_t>> order;
  order.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) order.emplace_back(candidates[i].modified, i);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Candidate> sorted;
  sorted.reserve(candidates.size());
  for (const auto& [modified, i] : order) sorted.push_back(std::move(candidates[i]));
  candidates = std::move(sorted);
  // A session met as a snapshot and as a log collapses only when nothing lies between them.
  const auto repeats = std::ranges::unique(candidates, {}, &Candidate::id);
  candidates.erase(repeats.begin(), repeats.end());
  const auto read = [family](simdjson::dom::parser& parser,
                             const Candidate& candidate) -> Result<std::optional<SessionRecord>> {
    // A snapshot's log may have appeared since the candidates were made.
    const auto log =
        candidate.memory_file ? candidate.memory_file : find_trae_memory_file(family, candidate.id);
    if (!log) return std::nullopt;
    return read_candidate(family, candidate, *log, parser);
  };
  SessionListing listing = listing_of<simdjson::dom::parser>(std::move(candidates), read, false);
  // The messages come from checked lines, their escapes resolved by the
  // plain pass or the parser (neither lets a lone surrogate through); the
  // names from the file system, where what is not Unicode was replaced or
  // passed over.
  listing.texts_are_utf8 = true;
  return listing;
}

}  // namespace zur::sessions
