// Reading Claude Code transcripts into session records, and the reply reads.
#include "sessions/claude_code_reader.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/filesystem.h"
#include "platform/known_folders.h"
#include "sessions/content_parts.h"
#include "sessions/folder_names.h"
#include "sessions/json_peek.h"
#include "sessions/session_files.h"
#include "sessions/session_messages.h"
#include "sessions/transcript_listing.h"
#include "sessions/vector_bytes.h"
#include "util/unicode.h"

namespace zur::sessions {
namespace {

namespace fs = std::filesystem;
using protocol::SessionRecord;

constexpr std::string_view kFallbackName = "Claude Code";
// Claude Code writes the transcript of each sub-agent it runs into a folder of
// this name beside the conversation's own; those cannot be resumed.
constexpr std::string_view kSubagentFolder = "subagents";

bool is_true(simdjson::dom::element line, std::string_view key) {
  bool value = false;
  return line[key].get_bool().get(value) == simdjson::SUCCESS && value;
}

// The role of a line that is a message of the conversation: not a meta line
// (context the CLI adds) and not a sub-agent's line.
std::optional<std::string_view> message_role(simdjson::dom::element line) {
  const auto role = claude_message_role(line);
  if (!role || is_true(line, "isMeta") || is_true(line, "isSidechain")) return std::nullopt;
  return role;
}

// claude_message_text as a view: into the parsed document, or into `scratch`
// when several parts had to be joined.
std::string_view message_text(simdjson::dom::element line, std::string& scratch) {
  simdjson::dom::element content;
  if (line["message"]["content"].get(content) == simdjson::SUCCESS) {
    simdjson::dom::array parts;
    std::string_view text;
    if (content.get_array().get(parts) == simdjson::SUCCESS) {
      const std::string_view joined = join_lines(nonblank_text_parts(parts), scratch);
      if (!joined.empty()) return joined;
    } else if (content.get_string().get(text) == simdjson::SUCCESS && !is_blank(text)) {
      return trim(text);
    }
  }
  std::string_view text;
  if (line["content"].get_string().get(text) == simdjson::SUCCESS && !is_blank(text)) return trim(text);
  return {};
}

// What the CLI logs of its own slash commands, and what it has blanked out.
bool is_command_text(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kMarkers = {"<local-command-", "<command-name>",
                                                               "<command-message>"};
  for (const auto marker : kMarkers) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  return text == "[REDACTED]";
}

bool is_subagent_transcript(const fs::path& root, const fs::path& file) {
  const fs::path folder = file.lexically_relative(root).parent_path();
  for (const auto& part : folder) {
    if (part.native() == fs::path(kSubagentFolder).native()) return true;
  }
  return false;
}

// The workspace that the project folder above `transcript` stands for.
std::string workspace_from_folder_name(const fs::path& transcript) {
  const auto folder = project_folder_of(transcript);
  if (!folder) return std::string(kFallbackName);
  return decode_claude_code_folder_name(
      platform::unicode_path_text(folder->filename()).value_or(std::string(kFallbackName)));
}

// Claude Code writes every transcript line as one compact JSON object: the
// envelope (uuids, cwd, session, version, branch), "type", "message" and a
// few members more, such as a tool result's copy of its output. The two
// walks here read such lines without the parser. The look only tells the
// lines that can give no message, stepping over strings by their quotes
// alone; the read takes a message from a line it checks in full against the
// JSON grammar. Either gives up on what is out of the
// ordinary (an escape in a key or in a value that decides, deep nesting, a
// long number), which is then the parser's.
namespace quick {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* skip_space(const char* p, const char* end) {
  while (p < end && is_space(*p)) ++p;
  return p;
}

// The quotes and backslashes among the 64 bytes at `p`, bit i for p[i].
struct Marks {
  std::uint64_t quotes = 0;
  std::uint64_t backslashes = 0;
};

#if defined(ZUR_VECTOR_SSE2)
Marks marks_of(const char* p) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  Marks marks;
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    marks.quotes |= static_cast<std::uint64_t>(
                        static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote))))
                    << (16 * i);
    marks.backslashes |= static_cast<std::uint64_t>(
                             static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, backslash))))
                         << (16 * i);
  }
  return marks;
}
#else
Marks marks_of(const char* p) {
  Marks marks;
  for (int i = 0; i < 64; ++i) {
    marks.quotes |= static_cast<std::uint64_t>(p[i] == '"') << i;
    marks.backslashes |= static_cast<std::uint64_t>(p[i] == '\\') << i;
  }
  return marks;
}
#endif

#if defined(ZUR_VECTOR_AVX2)
__attribute__((target("avx2"))) Marks marks_of_avx2(const char* p) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const auto quotes_low = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, quote)));
  const auto quotes_high = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, quote)));
  const auto backslashes_low =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, backslash)));
  const auto backslashes_high =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, backslash)));
  return {.quotes = quotes_low | static_cast<std::uint64_t>(quotes_high) << 32,
          .backslashes = backslashes_low | static_cast<std::uint64_t>(backslashes_high) << 32};
}
#endif

// `p` stands just after an opening quote: the position of the closing
// quote, or nullptr when the text ends first. A tool's output runs to
// kilobytes with a backslash and a quote in nearly every block of it
// ("\\n", "\\\""), so the escaped bytes of each 64-byte block are worked out
// at once (escaped_bytes) rather than by a look back from every quote. Reads
// nothing past `end`.
template <Marks (*kMarksOf)(const char*)>
const char* closing_quote_blocks(const char* p, const char* end) {
  std::uint64_t carry = 0;  // 1: the next byte is escaped
  for (; end - p >= 64; p += 64) {
    const Marks marks = kMarksOf(p);
    if (const std::uint64_t closing = marks.quotes & ~escaped_bytes(marks.backslashes, carry); closing != 0)
      return p + std::countr_zero(closing);
  }
  for (; p < end; ++p) {
    if (carry != 0) {
      carry = 0;
    } else if (*p == '\\') {
      carry = 1;
    } else if (*p == '"') {
      return p;
    }
  }
  return nullptr;
}

#if defined(ZUR_VECTOR_AVX2)
__attribute__((target("avx2"), flatten)) const char* closing_quote_avx2(const char* p, const char* end) {
  return closing_quote_blocks<marks_of_avx2>(p, end);
}

#endif

#if defined(ZUR_VECTOR_SSE2)
// The first '"' or '\\' among the 32 bytes at `p`, or nullptr when there is
// none. Most strings of a line (its keys, uuids, times, names) end within
// it, so that one step, taken in place, settles them.
inline const char* quote_or_backslash_in_32(const char* p) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const auto low_bits = static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(low, quote), _mm_cmpeq_epi8(low, backslash))));
  const auto high_bits = static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(high, quote), _mm_cmpeq_epi8(high, backslash))));
  const std::uint32_t bits = low_bits | high_bits << 16;
  return bits == 0 ? nullptr : p + std::countr_zero(bits);
}
#endif

const char* closing_quote_of_long(const char* p, const char* end) {
#if defined(ZUR_VECTOR_AVX2)
  if (processor_has_avx2()) return closing_quote_avx2(p, end);
#endif
  return closing_quote_blocks<marks_of>(p, end);
}

inline const char* closing_quote(const char* p, const char* end) {
#if defined(ZUR_VECTOR_SSE2)
  if (end - p >= 32) {
    const char* const stop = quote_or_backslash_in_32(p);
    if (stop != nullptr && *stop == '"') return stop;
  }
#endif
  return closing_quote_of_long(p, end);
}

// The first '"' or '\\' in [p, end), or end: for keys and the short values
// that decide.
inline const char* quote_or_backslash_at(const char* p, const char* end) {
#if defined(ZUR_VECTOR_SSE2)
  if (end - p >= 32) {
    if (const char* const stop = quote_or_backslash_in_32(p)) return stop;
    p += 32;
  }
#endif
  return quote_or_backslash(p, end);
}

// Values nested deeper than this are stepped over by their brackets.
constexpr int kMaxWalkedDepth = 16;

// Steps over the value at `p` (its first byte, before `end`), `depth`
// brackets deep, the way the look does: a string by its quotes, an object
// or array member by member (a step per member costs less than a look at
// every byte of the numbers and names of a model's usage), anything else to
// the next delimiter. The position after it; nullptr when the text ends
// first or is out of shape.
const char* skip_value(const char* p, const char* end, int depth = 0) {
  if (*p == '"') {
    const char* const quote = closing_quote(p + 1, end);
    return quote == nullptr ? nullptr : quote + 1;
  }
  if (*p == '{' || *p == '[') {
    if (depth >= kMaxWalkedDepth) return bracketed_value_end(p, end);
    const char close = *p == '{' ? '}' : ']';
    p = skip_space(p + 1, end);
    if (p == end) return nullptr;
    if (*p == close) return p + 1;
    for (;;) {
      if (close == '}') {
        if (*p != '"') return nullptr;
        p = closing_quote(p + 1, end);
        if (p == nullptr) return nullptr;
        p = skip_space(p + 1, end);
        if (p == end || *p != ':') return nullptr;
        p = skip_space(p + 1, end);
        if (p == end) return nullptr;
      }
      p = skip_value(p, end, depth + 1);
      if (p == nullptr) return nullptr;
      p = skip_space(p, end);
      if (p == end) return nullptr;
      if (*p == close) return p + 1;
      if (*p != ',') return nullptr;
      p = skip_space(p + 1, end);
      if (p == end) return nullptr;
    }
  }
  const char* const start = p;
  while (p < end && *p != ',' && *p != '}' && *p != ']' && !is_space(*p)) ++p;
  return p > start && p < end ? p : nullptr;
}

// `p` stands just after an opening quote: the closing quote of a string
// without escapes, or nullptr for one with an escape or none at all.
const char* plain_close(const char* p, const char* end) {
  const char* const quote = quote_or_backslash_at(p, end);
  return quote != end && *quote == '"' ? quote : nullptr;
}

// At a member's key, after "{" or ",": the key's first byte, with `size`
// its length and `p` at its value; nullptr when the key has an escape or the
// text is out of shape. (Positions and sizes, not a view: the steps are
// taken billions of times, and a view handed back through memory costs a
// stall.)
const char* take_key(const char*& p, const char* end, std::size_t& size) {
  p = skip_space(p, end);
  if (p == end || *p != '"') return nullptr;
  const char* const start = p + 1;
  const char* const close = plain_close(start, end);
  if (close == nullptr) return nullptr;
  size = static_cast<std::size_t>(close - start);
  p = skip_space(close + 1, end);
  if (p == end || *p != ':') return nullptr;
  p = skip_space(p + 1, end);
  return p == end ? nullptr : start;
}

// After a member or element: true with `p` after "," when another follows,
// false with `p` after `close` when none does; `p` nullptr when neither
// stands there.
bool another(const char*& p, const char* end, char close) {
  p = skip_space(p, end);
  if (p < end && *p == ',') {
    ++p;
    return true;
  }
  p = p < end && *p == close ? p + 1 : nullptr;
  return false;
}

// After an opening bracket: whether the object or array is empty (`p` then
// after its closing bracket).
bool empty(const char*& p, const char* end, char close) {
  p = skip_space(p, end);
  if (p < end && *p == close) {
    ++p;
    return true;
  }
  return false;
}

// A string member that decides: none met yet, not a string, a string
// (`text`), or one with an escape (which only the parser reads).
struct Decider {
  enum class Kind : std::uint8_t { Missing, NotString, String, Escaped };
  Kind kind = Kind::Missing;
  std::string_view text;

  bool seen() const { return kind != Kind::Missing; }
  bool is(std::string_view wanted) const { return kind == Kind::String && text == wanted; }
};

// Reads the member's value at `p` into `decider`; `p` after it (nullptr
// when the text ends first).
void decider_at(const char*& p, const char* end, Decider& decider) {
  if (*p == '"') {
    if (const char* const close = plain_close(p + 1, end)) {
      decider.kind = Decider::Kind::String;
      decider.text = std::string_view(p + 1, static_cast<std::size_t>(close - (p + 1)));
      p = close + 1;
      return;
    }
    decider.kind = Decider::Kind::Escaped;
  } else {
    decider.kind = Decider::Kind::NotString;
  }
  p = skip_value(p, end);
}

// A "type" that names another kind of line than a message.
bool rules_out(const Decider& type) {
  return type.kind == Decider::Kind::String && type.text != "user" && type.text != "assistant";
}

// The literal true at `p`. What follows it does not matter: in a document
// it can only be a delimiter.
bool is_true_at(const char* p, const char* end) { return end - p >= 4 && std::memcmp(p, "true", 4) == 0; }

enum class Look : std::uint8_t {
  NoMessage,   // were the line a JSON document, it would give no message
  MayGiveOne,  // it may give one, or the look cannot tell
};

// A rest of a line up to this long is searched for the keys that could
// still give text rather than walked: the walk would step token by token
// through a model's usage, the search goes sixteen bytes at a time. A
// longer rest (a tool's output, the signature of the model's thinking) is
// walked, which steps over long strings faster still.
constexpr std::size_t kSearchedRest = 512;

// What the look is shown: a whole line, or only the start of one (a line
// longer than what one read brings in), where what is not shown may still
// hold anything.
enum class Shown : std::uint8_t { WholeLine, Start };

// Whether no key that could still give text ("content", and "text" where
// given) stands in the rest of the line after `p`: false for a rest too
// long to search, and for the rest of a line's start.
bool rest_holds_no(const char* p, const char* end, Shown shown, bool text_too) {
  const auto size = static_cast<std::size_t>(end - p);
  if (size > kSearchedRest || shown == Shown::Start) return false;
  const std::string_view rest(p, size);
  return !may_hold_key(rest, "content") && !(text_too && may_hold_key(rest, "text"));
}

enum class Parts : std::uint8_t {
  MayGiveText,   // a part may be a text part, or the look cannot tell
  NoText,        // no part is a text part
  NoTextInLine,  // and nothing after them can give text either
};

// Looks at the elements of "/message/content"; `p` after the array
// (nullptr when the text ends first) for NoText.
Parts look_at_parts(const char*& p, const char* end, Shown shown) {
  ++p;
  if (empty(p, end, ']')) return Parts::NoText;
  do {
    p = skip_space(p, end);
    if (p == end) return Parts::MayGiveText;
    if (*p != '{') {
      p = skip_value(p, end);
      if (p == nullptr) return Parts::MayGiveText;
      continue;
    }
    ++p;
    Decider type;
    bool text_string = false;
    bool seen_text = false;
    if (!empty(p, end, '}')) {
      do {
        std::size_t size = 0;
        const char* const start = take_key(p, end, size);
        if (start == nullptr) return Parts::MayGiveText;
        const std::string_view key(start, size);
        if (key == "type" && !type.seen()) {
          decider_at(p, end, type);
          if (type.kind == Decider::Kind::Escaped) return Parts::MayGiveText;
          // A tool call or the model's thinking: a later part could give
          // text only by its "text", the line only by a "content".
          if (type.kind == Decider::Kind::String && type.text != "text" && p != nullptr &&
              rest_holds_no(p, end, shown, true))
            return Parts::NoTextInLine;
        } else if (key == "text" && !seen_text) {
          seen_text = true;
          text_string = *p == '"';
          p = skip_value(p, end);
        } else {
          p = skip_value(p, end);
        }
        if (p == nullptr) return Parts::MayGiveText;
        if (type.is("text") && text_string) return Parts::MayGiveText;
      } while (another(p, end, '}'));
      if (p == nullptr) return Parts::MayGiveText;
    }
  } while (another(p, end, ']'));
  return p == nullptr ? Parts::MayGiveText : Parts::NoText;
}

// Takes `literal` at `p` when it stands there.
bool take(const char*& p, const char* end, std::string_view literal) {
  if (static_cast<std::size_t>(end - p) < literal.size() ||
      std::memcmp(p, literal.data(), literal.size()) != 0)
    return false;
  p += literal.size();
  return true;
}

// Steps over the string whose opening quote was just taken; false (`p` as
// it was) when the text ends first.
bool skip_string(const char*& p, const char* end) {
  const char* const quote = closing_quote(p, end);
  if (quote == nullptr) return false;
  p = quote + 1;
  return true;
}

// The members that Claude Code writes first on every line, in the order it
// writes them: {"parentUuid":…,"isSidechain":…,"userType":"…","cwd":"…",
// "sessionId":"…","version":"…","gitBranch":"…". As many of them as stand
// there, in that order and without white space, are taken by their keys'
// literal bytes rather than key by key; none of them is a member the look
// reads but "isSidechain", whose first occurrence this is. `p` stands after
// the "{"; it is left after the last value taken, and the members taken are
// counted in `taken`.
const char* take_envelope(const char* p, const char* end, bool& sidechain, int& taken) {
  taken = 0;
  if (!take(p, end, R"("parentUuid":)")) return p;
  if (take(p, end, "null")) {
  } else if (!take(p, end, "\"") || !skip_string(p, end)) {
    return nullptr;
  }
  taken = 1;
  if (!take(p, end, R"(,"isSidechain":)")) return p;
  sidechain = is_true_at(p, end);
  if (!take(p, end, sidechain ? "true" : "false")) return nullptr;
  taken = 2;
  for (const std::string_view key :
       {R"(,"userType":")", R"(,"cwd":")", R"(,"sessionId":")", R"(,"version":")", R"(,"gitBranch":")"}) {
    if (!take(p, end, key)) return p;
    if (!skip_string(p, end)) return nullptr;
    ++taken;
  }
  return p;
}

// The look itself: the members that rule a line out (its type, the meta
// and sub-agent marks) and where text could come from; a line without text
// gives no message whatever its role. It stops at the first member that
// rules the line out and at the first text, and otherwise steps over every
// value to the end of the line: past a message that gave no text, a
// top-level "content" string could still give one.
Look look(std::string_view line, Shown shown) {
  const char* p = line.data();
  const char* const end = p + line.size();
  p = skip_space(p, end);
  if (p == end || *p != '{') return Look::MayGiveOne;
  ++p;
  Decider type;
  bool seen_meta = false;
  bool seen_sidechain = false;
  bool seen_content = false;
  bool seen_message = false;
  if (empty(p, end, '}')) return Look::NoMessage;
  int envelope = 0;
  bool sidechain = false;
  p = take_envelope(p, end, sidechain, envelope);
  if (p == nullptr) return Look::MayGiveOne;
  if (sidechain) return Look::NoMessage;
  seen_sidechain = envelope >= 2;
  // After the envelope, the members that follow it; without one, all of them.
  for (bool more = envelope == 0 || another(p, end, '}'); more; more = another(p, end, '}')) {
    std::size_t size = 0;
    const char* const start = take_key(p, end, size);
    if (start == nullptr) return Look::MayGiveOne;
    const std::string_view key(start, size);
    if (key == "type" && !type.seen()) {
      decider_at(p, end, type);
      if (rules_out(type)) return Look::NoMessage;
    } else if (key == "isMeta" && !std::exchange(seen_meta, true)) {
      if (is_true_at(p, end)) return Look::NoMessage;
      p = skip_value(p, end);
    } else if (key == "isSidechain" && !std::exchange(seen_sidechain, true)) {
      if (is_true_at(p, end)) return Look::NoMessage;
      p = skip_value(p, end);
    } else if (key == "content" && !std::exchange(seen_content, true)) {
      if (*p == '"') return Look::MayGiveOne;
      p = skip_value(p, end);
    } else if (key == "message" && !std::exchange(seen_message, true) && *p == '{') {
      ++p;
      bool seen_parts = false;
      if (!empty(p, end, '}')) {
        do {
          const char* const inner_start = take_key(p, end, size);
          if (inner_start == nullptr) return Look::MayGiveOne;
          const std::string_view inner(inner_start, size);
          if (inner == "content" && !std::exchange(seen_parts, true)) {
            if (*p == '"') return Look::MayGiveOne;
            if (*p == '[') {
              const Parts parts = look_at_parts(p, end, shown);
              if (parts == Parts::MayGiveText) return Look::MayGiveOne;
              if (parts == Parts::NoTextInLine) return Look::NoMessage;
            } else {
              p = skip_value(p, end);
            }
            // The message gave no text: only a top-level "content" string
            // could, which a rest without the key rules out.
            if (p != nullptr && (seen_content || rest_holds_no(p, end, shown, false))) return Look::NoMessage;
          } else {
            p = skip_value(p, end);
          }
          if (p == nullptr) return Look::MayGiveOne;
        } while (another(p, end, '}'));
      }
    } else {
      p = skip_value(p, end);
    }
    if (p == nullptr) return Look::MayGiveOne;
  }
  if (p == nullptr) return Look::MayGiveOne;
  // No text can come from the line, whatever its role.
  return Look::NoMessage;
}

// A string member read in full: where it stands in the line, escapes and
// all, once plain_string_close has checked it.
struct Taken {
  bool seen = false;
  bool is_string = false;
  bool escaped = false;
  std::string_view raw;
};

// The read: the line checked against the grammar from its first byte to its
// last, the members that decide taken as the parser's lookups take them (the
// first of a repeated key).
class Read {
 public:
  enum class Outcome : std::uint8_t { LeftToParser, NoMessage, Message };

  Read(std::string_view line, ClaudeLineRoom& room)
      : p_(line.data()), end_(line.data() + line.size()), room_(room) {}

  Outcome run(ClaudeLineMessage& message);

 private:
  // At a key, after "{" or ",": the key, with p_ at its value. Nothing for a
  // key with an escape, which may spell any of those wanted.
  // (A position and a size, not a view: see take_key.)
  const char* key(std::size_t& size) {
    p_ = skip_space(p_, end_);
    if (p_ == end_ || *p_ != '"') return nullptr;
    bool escaped = false;
    const char* const start = p_ + 1;
    const char* const close = plain_string_close(start, end_, escaped);
    if (close == nullptr || escaped) return nullptr;
    size = static_cast<std::size_t>(close - start);
    p_ = skip_space(close + 1, end_);
    if (p_ == end_ || *p_ != ':') return nullptr;
    p_ = skip_space(p_ + 1, end_);
    return p_ == end_ ? nullptr : start;
  }

  // After a member or element: true (p_ after ",") when another follows,
  // false (p_ after `close`) when none does; p_ nullptr when neither stands
  // there.
  bool another(char close) {
    p_ = skip_space(p_, end_);
    if (p_ < end_ && *p_ == ',') {
      ++p_;
      return true;
    }
    p_ = p_ < end_ && *p_ == close ? p_ + 1 : nullptr;
    return false;
  }

  // After an opening bracket at p_: whether the object or array is empty
  // (p_ then after it).
  bool opens_empty(char close) {
    p_ = skip_space(p_ + 1, end_);
    if (p_ < end_ && *p_ == close) {
      ++p_;
      return true;
    }
    return p_ == end_ ? (p_ = nullptr, true) : false;
  }

  void value(int depth) { p_ = plain_value_end(p_, end_, depth); }

  void string(Taken& taken, int depth) {
    taken.seen = true;
    if (*p_ != '"') return value(depth);
    taken.is_string = true;
    const char* const close = plain_string_close(p_ + 1, end_, taken.escaped);
    if (close == nullptr) {
      p_ = nullptr;
      return;
    }
    taken.raw = std::string_view(p_ + 1, static_cast<std::size_t>(close - (p_ + 1)));
    p_ = close + 1;
  }

  // The text of a string taken; the unescaped ones stay in the room.
  std::string_view text(const Taken& taken) {
    if (!taken.escaped) return taken.raw;
    if (room_.used == room_.unescaped.size()) room_.unescaped.emplace_back();
    std::string& out = room_.unescaped[room_.used++];
    unescape_plain_string(taken.raw, out);
    return out;
  }

  // A decider's value: false when it has an escape (left to the parser).
  static bool plain(const Taken& taken) { return !taken.is_string || !taken.escaped; }

  // Walks the members of the object at p_ (its "{"), calling
  // `member(key)` with p_ at each value, which it takes; p_ after the
  // object, or nullptr when the text is out of shape or `member` set it so.
  template <class Member>
  void members(Member&& member) {
    if (opens_empty('}')) return;
    do {
      std::size_t size = 0;
      const char* const start = key(size);
      if (start == nullptr) {
        p_ = nullptr;
        return;
      }
      member(std::string_view(start, size));
    } while (p_ != nullptr && another('}'));
  }

  void parts();
  void message();

  const char* p_;
  const char* end_;
  ClaudeLineRoom& room_;
  Taken type_;
  Taken role_;
  Taken content_;
  Taken message_role_;
  Taken message_content_;  // a string; an array's texts go into room_.parts
  bool parts_ = false;     // "/message/content" is an array
};

// The elements of "/message/content", at its "[" (depth 3): the non-blank
// texts of its text parts, as nonblank_text_parts takes them.
void Read::parts() {
  parts_ = true;
  if (opens_empty(']')) return;
  do {
    p_ = skip_space(p_, end_);
    if (p_ == end_) {
      p_ = nullptr;
      return;
    }
    if (*p_ != '{') {
      value(3);
    } else {
      Taken type;
      Taken text;
      members([&](std::string_view key) {
        if (key == "type" && !type.seen) {
          string(type, 4);
        } else if (key == "text" && !text.seen) {
          string(text, 4);
        } else {
          value(4);
        }
      });
      if (p_ == nullptr) return;
      if (!plain(type)) {
        p_ = nullptr;
        return;
      }
      if (type.is_string && type.raw == "text" && text.is_string) {
        const std::string_view part = this->text(text);
        if (!is_blank(part)) room_.parts.push_back(part);
      }
    }
  } while (p_ != nullptr && another(']'));
}

// The first "message" member, at its "{" (depth 2).
void Read::message() {
  members([this](std::string_view key) {
    if (key == "role" && !message_role_.seen) {
      string(message_role_, 2);
    } else if (key == "content" && !message_content_.seen) {
      message_content_.seen = true;
      if (*p_ == '[') {
        parts();
      } else {
        string(message_content_, 2);
      }
    } else {
      value(2);
    }
  });
}

Read::Outcome Read::run(ClaudeLineMessage& message) {
  room_.parts.clear();
  room_.used = 0;
  p_ = skip_space(p_, end_);
  if (p_ == end_ || *p_ != '{') return Outcome::LeftToParser;
  bool seen_meta = false;
  bool seen_sidechain = false;
  bool seen_message = false;
  bool ruled_out = false;
  members([&](std::string_view key) {
    if (key == "type" && !type_.seen) {
      string(type_, 1);
      // Another kind of line gives no message, whatever follows.
      ruled_out = type_.is_string && !type_.escaped && type_.raw != "user" && type_.raw != "assistant";
    } else if ((key == "isMeta" && !std::exchange(seen_meta, true)) ||
               (key == "isSidechain" && !std::exchange(seen_sidechain, true))) {
      ruled_out = is_true_at(p_, end_);
      if (!ruled_out) value(1);
    } else if (key == "role" && !role_.seen) {
      string(role_, 1);
    } else if (key == "content" && !content_.seen) {
      string(content_, 1);
    } else if (key == "message" && !std::exchange(seen_message, true) && *p_ == '{') {
      this->message();
    } else {
      value(1);
    }
    if (ruled_out) p_ = nullptr;  // what follows cannot make it a message
  });
  if (ruled_out) return Outcome::NoMessage;
  if (p_ == nullptr || skip_space(p_, end_) != end_) return Outcome::LeftToParser;
  if (!plain(type_) || !plain(role_) || !plain(message_role_)) return Outcome::LeftToParser;

  // claude_message_role: the first of "/message/role", "role", "type" that is a string.
  const Taken& decides = message_role_.is_string ? message_role_ : role_.is_string ? role_ : type_;
  if (!decides.is_string || (decides.raw != "user" && decides.raw != "assistant")) return Outcome::NoMessage;
  message.role = decides.raw == "user" ? "user" : "assistant";

  // claude_message_text: the parts' texts, else a "/message/content"
  // string, else a top-level "content" string.
  message.text = {};
  if (parts_) message.text = join_lines(room_.parts, room_.joined);
  if (message.text.empty() && message_content_.is_string) {
    const std::string_view text = this->text(message_content_);
    if (!is_blank(text)) message.text = trim(text);
  }
  if (message.text.empty() && content_.is_string) {
    const std::string_view text = this->text(content_);
    if (!is_blank(text)) message.text = trim(text);
  }
  return Outcome::Message;
}

}  // namespace quick

}  // namespace

bool claude_line_gives_no_message(std::string_view line) {
  return quick::look(line, quick::Shown::WholeLine) == quick::Look::NoMessage;
}

ClaudeLineRead read_claude_line(std::string_view line, ClaudeLineRoom& room, ClaudeLineMessage& message) {
  if (quick::look(line, quick::Shown::WholeLine) == quick::Look::NoMessage) return ClaudeLineRead::NoMessage;
  switch (quick::Read(line, room).run(message)) {
    case quick::Read::Outcome::NoMessage:
      return ClaudeLineRead::NoMessage;
    case quick::Read::Outcome::Message:
      return ClaudeLineRead::Message;
    case quick::Read::Outcome::LeftToParser:
      break;
  }
  return ClaudeLineRead::LeftToParser;
}

namespace {

struct Scratch {
  simdjson::dom::parser parser;
  std::string joined;
  ClaudeLineRoom room;
};

// Keeps the message of line `index`, unless its text, trimmed, is empty or
// the CLI's own.
void keep(SessionMessages& messages, const std::string& session_id, std::size_t index, std::string_view role,
          std::string_view text) {
  text = trim(text);
  if (!text.empty() && !is_command_text(text)) messages.add(session_id, index, role, text);
}

Result<std::optional<SessionRecord>> read_transcript(Scratch& scratch, const fs::path& path,
                                                     const std::string& session_id) {
  std::optional<std::string> cwd;
  SessionMessages messages;
  // Every line is checked for UTF-8 as it is read, a buffer at a time:
  // nearly all of them are read without the parser.
  ZUR_ASSIGN_OR_RETURN(auto lines, SessionLineReader::open(path));
  // Until the workspace is found every line is parsed for it.
  lines.pass_over_long_lines([&cwd](std::string_view start, std::size_t) {
    return cwd && quick::look(start, quick::Shown::Start) == quick::Look::NoMessage;
  });
  for (;;) {
    ZUR_ASSIGN_OR_RETURN(const auto line, lines.next());
    if (!line) break;
    if (line->passed_over) continue;
    if (cwd) {
      ClaudeLineMessage message;
      const ClaudeLineRead read = read_claude_line(line->text, scratch.room, message);
      if (read == ClaudeLineRead::NoMessage) continue;
      if (read == ClaudeLineRead::Message) {
        keep(messages, session_id, line->index, message.role, message.text);
        continue;
      }
    }
    simdjson::dom::element value;
    if (parse_line(scratch.parser, *line).get(value) != simdjson::SUCCESS) continue;
    if (!cwd) {
      std::string_view text;
      if (value["cwd"].get_string().get(text) == simdjson::SUCCESS && !is_blank(text))
        cwd = std::string(text);
    }
    if (const auto role = message_role(value))
      keep(messages, session_id, line->index, *role, message_text(value, scratch.joined));
  }
  if (messages.empty()) return std::nullopt;

  SessionRecord record;
  record.workspace_path = cwd ? std::move(*cwd) : workspace_from_folder_name(path);
  record.project_name = std::string(last_path_component(record.workspace_path).value_or(kFallbackName));
  record.external_session_id = session_id;
  record.tool = "claude_code";
  record.status = "active";
  messages.move_into(record);
  return record;
}

// Calls `visit` with every assistant line of the session's transcript, in
// file order. Claude Code may be writing to it as it is read.
template <class Visit>
Result<LinesRead> visit_replies(std::string_view session_id, Visit&& visit) {
  const auto transcript = find_claude_transcript(session_id);
  if (!transcript) return LinesRead{};
  simdjson::dom::parser parser;
  return read_growing_json_lines(*transcript, parser, [&visit](simdjson::dom::element value, std::size_t) {
    if (message_role(value) == "assistant") visit(value);
  });
}

}  // namespace

Result<fs::path> claude_projects_root() {
  const auto profile = platform::profile_folder();
  if (!profile) return fail("home directory is unavailable");
  return *profile / ".claude" / "projects";
}

std::optional<std::string_view> claude_message_role(simdjson::dom::element line) {
  std::string_view type;
  const bool typed = line["type"].get_string().get(type) == simdjson::SUCCESS;
  if (typed && type != "user" && type != "assistant") return std::nullopt;
  std::string_view role;
  if (line["message"]["role"].get_string().get(role) != simdjson::SUCCESS &&
      line["role"].get_string().get(role) != simdjson::SUCCESS) {
    if (!typed) return std::nullopt;
    role = type;
  }
  if (role == "user") return "user";
  if (role == "assistant") return "assistant";
  return std::nullopt;
}

std::string claude_message_text(simdjson::dom::element line) {
  std::string scratch;
  return std::string(message_text(line, scratch));
}

Result<SessionListing> claude_session_listing() {
  ZUR_ASSIGN_OR_RETURN(auto root, claude_projects_root());
  ZUR_ASSIGN_OR_RETURN(auto files, newest_jsonl_files(root));
  auto transcripts = named_transcripts(
      std::move(files), [&root](const fs::path& path) { return is_subagent_transcript(root, path); });
  SessionListing listing = listing_of<Scratch>(
      std::move(transcripts),
      [](Scratch& scratch, const Transcript& t) { return read_transcript(scratch, t.path, t.session_id); },
      false);
  // The texts come from checked lines, as the parser or the read resolved
  // their escapes (neither lets a lone surrogate through); the names, from
  // paths that are valid Unicode.
  listing.texts_are_utf8 = true;
  return listing;
}

std::optional<fs::path> find_claude_transcript(std::string_view session_id) {
  const auto root = claude_projects_root();
  if (!root || !platform::exists(*root)) return std::nullopt;
  // A walk that stops early still names the best match before it. A
  // sub-agent's transcript that matched would hold only sub-agent lines, none
  // of which is a reply.
  std::optional<NewestFile> best;
  (void)find_newest_named_file(*root, fmt::format("{}.jsonl", session_id), best);
  if (!best) return std::nullopt;
  return std::move(best->path);
}

Result<std::size_t> count_claude_replies(std::string_view session_id) {
  std::size_t count = 0;
  ZUR_TRY(visit_replies(session_id, [&count](simdjson::dom::element) { ++count; }));
  return count;
}

Result<ReplyLook> latest_claude_reply(std::string_view session_id, std::size_t after_replies) {
  ReplyLook look;
  std::string scratch;
  std::size_t seen = 0;
  ZUR_ASSIGN_OR_RETURN(const auto read, visit_replies(session_id, [&](simdjson::dom::element line) {
                         if (seen++ < after_replies) return;
                         const std::string_view text = message_text(line, scratch);
                         if (!text.empty()) look.reply = std::string(text);
                       }));
  look.line_being_written = read.line_being_written;
  return look;
}

}  // namespace zur::sessions
