// Reading Codex session logs into session records.
#include "sessions/codex_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define ZUR_CODEX_SSE2 1
#endif

#include "platform/filesystem.h"
#include "platform/known_folders.h"
#include "protocol/json_escape_bits.h"
#include "sessions/content_parts.h"
#include "sessions/json_peek.h"
#include "sessions/read_in_order.h"
#include "sessions/session_files.h"
#include "sessions/session_listing.h"
#include "util/unicode.h"

namespace zur::sessions {
namespace {

namespace fs = std::filesystem;
using protocol::SessionMessage;
using protocol::SessionRecord;

// Codex writes every line as {"timestamp":"…","type":"…","payload":{"type":"…",…},
// current versions as {"timestamp":"…","ordinal":N,"type":"…",…}. On such a
// line both types stand at known places and are read off without stepping
// over keys; nothing when the line starts any other way.
std::optional<bool> may_hold_message_as_codex_writes(std::string_view line) {
  constexpr std::string_view kStart = R"({"timestamp":")";
  constexpr std::string_view kType = R"(,"type":")";
  constexpr std::string_view kPayloadType = R"(,"payload":{"type":")";
  const auto take = [&line](std::string_view literal) {
    if (!line.starts_with(literal)) return false;
    line.remove_prefix(literal.size());
    return true;
  };
  // Steps over a value, just after its opening quote; true when it ends
  // without an escape, so that its raw text is its value.
  const auto skip_value = [&line] {
    const char* const end = line.data() + line.size();
    const char* const stop = quote_or_backslash(line.data(), end);
    if (stop == end || *stop == '\\') return false;
    line.remove_prefix(static_cast<std::size_t>(stop - line.data()) + 1);
    return true;
  };
  // A count of digits only; anything else is left to the slower look.
  const auto skip_ordinal = [&line] {
    constexpr std::string_view kOrdinal = R"(,"ordinal":)";
    if (!line.starts_with(kOrdinal)) return true;
    line.remove_prefix(kOrdinal.size());
    const std::size_t digits = line.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos) return false;
    line.remove_prefix(digits);
    return true;
  };
  if (!take(kStart) || !skip_value() || !skip_ordinal() || !take(kType)) return std::nullopt;
  // The first "type" of the line decides, as in the parser's lookup. A value
  // other than the one wanted is read to its end, to be sure it is another.
  if (!take(R"(response_item")")) return skip_value() ? std::optional<bool>(false) : std::nullopt;
  if (!take(kPayloadType)) return std::nullopt;
  if (take(R"(message")")) return true;
  return skip_value() ? std::optional<bool>(false) : std::nullopt;
}

// Most lines of a log are tool calls, their output (often hundreds of
// kilobytes) and events; a glance at their start tells that they hold no
// message. The payload's type rules out nearly all of them at once.
bool may_hold_message(std::string_view line) {
  if (const auto quick = may_hold_message_as_codex_writes(line)) return *quick;
  return peek_string(line, {"payload", "type"}).may_equal("message") &&
         peek_string(line, {"type"}).may_equal("response_item");
}

struct Header {
  bool subagent = false;
  std::string session_id;
  std::string workspace_path;
};

Header read_header(simdjson::dom::element line) {
  simdjson::dom::object payload;
  if (line["payload"].get_object().get(payload) != simdjson::SUCCESS) return {};
  Header header;
  header.subagent = string_or_empty(payload["thread_source"]) == "subagent";
  // A "session_id" that is there but no string leaves the id empty rather
  // than falling back to "id".
  auto session_id = payload["session_id"];
  header.session_id = session_id.error() == simdjson::NO_SUCH_FIELD ? string_or_empty(payload["id"])
                                                                    : string_or_empty(session_id);
  header.workspace_path = string_or_empty(payload["cwd"]);
  return header;
}

struct Message {
  std::string_view role;
  std::string_view text;  // trimmed
};

// The message worth keeping, from a message's role and its joined text.
std::optional<Message> kept_message(std::string_view role, std::string_view joined) {
  if (role != "user" && role != "assistant") return std::nullopt;
  const std::string_view text = trim(joined);
  if (text.empty() || is_injected_user_message(role, text)) return std::nullopt;
  return Message{.role = role == "user" ? "user" : "assistant", .text = text};
}

// The message a "response_item" line holds, when it holds one worth keeping.
// Its text lives in the parser's document or in `scratch`.
std::optional<Message> read_message(simdjson::dom::element line, std::string& scratch) {
  if (string_or_empty(line["type"]) != "response_item") return std::nullopt;
  simdjson::dom::element payload;
  if (line["payload"].get(payload) != simdjson::SUCCESS || !payload.is_object()) return std::nullopt;
  if (string_or_empty(payload["type"]) != "message") return std::nullopt;
  const std::string_view role = string_or_empty(payload["role"]);
  if (role != "user" && role != "assistant") return std::nullopt;
  simdjson::dom::array content;
  const bool has_parts = payload["content"].get_array().get(content) == simdjson::SUCCESS;
  return kept_message(role, has_parts ? join_lines(text_parts(content), scratch) : std::string_view{});
}

// A message line read without the parser, where it is exactly in the shape
// Codex writes:
//   {"timestamp":"…"[,"ordinal":N],"type":"response_item","payload":{"type":"message",
//    "role":"…","content":[{"type":"…","text":"…"},…][,"key":"…"]…}}
// with no white space between the tokens. Such a line is JSON, its keys are
// met first where they stand, and what it holds is what the parser would
// find; any other line (other keys or values, white space, an escape outside
// the texts, a control character in a string) is left to the parser. A line
// that starts in that shape with another type, or another type or role of
// its payload, holds no message, whatever follows. The line is known to be
// UTF-8, and kLinePadding readable bytes follow it (a SessionLine), so the
// bytes are looked at a block at a time without a bound at every step.
class QuickMessageLine {
 public:
  enum class Outcome { LeftToParser, NoMessage, Read };

  explicit QuickMessageLine(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}

  // The role and joined text (in `text`, whose room is reused) of a line
  // that holds a message. `text` holds nothing of use for other outcomes.
  Outcome read(std::string_view& role, std::string& text) {
    std::string_view ignored;
    if (!take(R"({"timestamp":")") || !plain_string(ignored)) return Outcome::LeftToParser;
    if (take(R"(,"ordinal":)") && !integer()) return Outcome::LeftToParser;
    // The first "type" of the line and of its payload decide, as in the
    // parser's lookups: a line of another type holds no message.
    std::string_view type;
    if (!take(R"(,"type":")") || !plain_string(type)) return Outcome::LeftToParser;
    if (!is(type, "response_item")) return Outcome::NoMessage;
    if (!take(R"(,"payload":{"type":")") || !plain_string(type)) return Outcome::LeftToParser;
    if (!is(type, "message")) return Outcome::NoMessage;
    if (!take(R"(,"role":")") || !plain_string(role)) return Outcome::LeftToParser;
    // Whatever follows, a line with another role gives no message.
    if (!is(role, "user") && !is(role, "assistant")) return Outcome::NoMessage;
    if (!take(R"(,"content":[)")) return Outcome::LeftToParser;
    // The texts are written straight into `text`: a text is never longer
    // than the rest of the line it is read from, and a block copied whole
    // may run up to a block past the text's end.
    bool parts_read = false;
    text.clear();
    text.resize_and_overwrite(static_cast<std::size_t>(end_ - p_) + kBlock, [&](char* start, std::size_t) {
      char* out = start;
      parts_read = parts(out);
      return parts_read ? static_cast<std::size_t>(out - start) : 0;
    });
    if (!parts_read) return Outcome::LeftToParser;
    while (take(R"(,")")) {
      if (!plain_string(ignored) || !take(R"(:")") || !plain_string(ignored)) return Outcome::LeftToParser;
    }
    return take("}}") && p_ == end_ ? Outcome::Read : Outcome::LeftToParser;
  }

 private:
#if defined(ZUR_CODEX_SSE2)
  static constexpr std::size_t kBlock = 16;
#else
  static constexpr std::size_t kBlock = 8;
#endif
  static_assert(kLinePadding >= kBlock);

  // The content array after its "[": the parts' texts joined with "\n",
  // written at `out`, which is moved on past them; the "]" is taken too.
  bool parts(char*& out) {
    if (take("]")) return true;
    for (bool first = true;; first = false) {
      std::string_view ignored;
      if (!take(R"({"type":")") || !plain_string(ignored) || !take(R"(,"text":")")) return false;
      if (!first) *out++ = '\n';
      if (!unescaped_string(out) || !take("}")) return false;
      if (take("]")) return true;
      if (!take(",")) return false;
    }
  }

  // Takes `literal` when the line goes on with it, compared a word at a
  // time: the literals are constants, so the words are too.
  template <std::size_t N>
  bool take(const char (&literal)[N]) {
    constexpr std::size_t size = N - 1;
    if (static_cast<std::size_t>(end_ - p_) < size || !same_bytes<size>(p_, literal)) return false;
    p_ += size;
    return true;
  }

  // Whether `value`, a part of the line, reads `literal`.
  template <std::size_t N>
  static bool is(std::string_view value, const char (&literal)[N]) {
    return value.size() == N - 1 && same_bytes<N - 1>(value.data(), literal);
  }

  template <std::size_t Size>
  static bool same_bytes(const char* p, const char* literal) {
    if constexpr (Size < 8) {
      return std::memcmp(p, literal, Size) == 0;
    } else {
      std::uint64_t differ = 0;
      // Whole words, the last one overlapping the one before where the
      // size is no multiple of eight.
      for (std::size_t at = 0;; at += 8) {
        if (at + 8 > Size) at = Size - 8;
        differ |= word(p + at) ^ word(literal + at);
        if (at + 8 == Size) return differ == 0;
      }
    }
  }

  static std::uint64_t word(const char* p) {
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
  }

  // The first byte at or after `p` that a JSON string cannot hold as it is
  // (a quote, a backslash or a control character), or end_.
  const char* next_special(const char* p) const {
    for (;;) {
      if (const unsigned found = special_bytes(p)) return p + std::countr_zero(found);
      p += kBlock;
    }
  }

  // The bytes of the block at `p` (not past end_) from end_ on, one bit
  // each, the block's first byte lowest.
  unsigned past_end(const char* p) const {
    const std::ptrdiff_t left = end_ - p;
    return left < static_cast<std::ptrdiff_t>(kBlock) ? ~0u << left : 0u;
  }

  // The bytes of the block at `p` that a JSON string cannot hold as they
  // are, one bit each, the block's first byte lowest; end_ and the bytes
  // after it count as such.
  unsigned special_bytes(const char* p) const {
#if defined(ZUR_CODEX_SSE2)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return protocol::json_escape_bits(bytes) | past_end(p);
#else
    // Eight bytes as a word: a byte below 0x20 borrows into its high bit
    // when 0x20 is taken from it (the high bit of the byte itself rules out
    // bytes from 0x80 up), and so does a zero byte of the word's difference
    // from a quote or a backslash. Flags above the lowest may be spurious;
    // the lowest is exact, and only it is kept.
    static_assert(std::endian::native == std::endian::little, "the lowest byte of a word comes first");
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    const auto zero_bytes = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    const std::uint64_t bytes = word(p);
    const std::uint64_t found = ((bytes - kOnes * 0x20) & ~bytes & kHighs) |
                                zero_bytes(bytes ^ (kOnes * '"')) | zero_bytes(bytes ^ (kOnes * '\\'));
    return (found != 0 ? 1u << (std::countr_zero(found) / 8) : 0u) | past_end(p);
#endif
  }

  // A string without escapes, after its opening quote; the closing one is taken too.
  bool plain_string(std::string_view& value) {
    const char* const stop = next_special(p_);
    if (stop == end_ || *stop != '"') return false;
    value = std::string_view(p_, static_cast<std::size_t>(stop - p_));
    p_ = stop + 1;
    return true;
  }

  // A JSON integer of digits only: no sign, no leading zero.
  bool integer() {
    const char* const start = p_;
#if defined(ZUR_CODEX_SSE2)
    // The digits of a block at once: a count runs to a few digits, whose
    // end a byte at a time would be a branch mispredicted on every line.
    for (;;) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      // Compared as signed bytes: those from 0x80 up are below '0'.
      const __m128i digits = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)),
                                           _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
      const unsigned others = (~static_cast<unsigned>(_mm_movemask_epi8(digits)) & 0xFFFFu) | past_end(p_);
      if (others != 0) {
        p_ += std::countr_zero(others);
        break;
      }
      p_ += kBlock;
    }
#else
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
#endif
    return p_ > start && (*start != '0' || p_ - start == 1);
  }

  // Copies the string's bytes from p_ up to the first one it cannot hold as
  // it is (or end_) to `out`, both moved on past them. Each block is stored
  // whole before it is looked at, so a run of plain bytes costs one load,
  // one store and a compare per block, and the store may run up to a block
  // past what is kept.
  void copy_plain(char*& out) {
    for (;;) {
#if defined(ZUR_CODEX_SSE2)
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
      const unsigned found = protocol::json_escape_bits(bytes) | past_end(p_);
#else
      std::memcpy(out, p_, kBlock);
      const unsigned found = special_bytes(p_);
#endif
      if (found != 0) {
        const int plain = std::countr_zero(found);
        p_ += plain;
        out += plain;
        return;
      }
      p_ += kBlock;
      out += kBlock;
    }
  }

  // A string after its opening quote, its escapes resolved, written at
  // `out`; the closing quote is taken too. An escape of a surrogate is left
  // to the parser, which alone knows how it pairs them.
  bool unescaped_string(char*& out) {
    for (;;) {
      copy_plain(out);
      if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (end_ - p_ < 2) return false;
      const char escaped = p_[1];
      p_ += 2;
      // Looked up rather than switched on: the kinds of escape in a text
      // come in no order a branch could foresee.
      if (const char byte = kUnescaped[static_cast<unsigned char>(escaped)]; byte != 0) {
        *out++ = byte;
      } else if (escaped != 'u' || !code_point(out)) {
        return false;
      }
    }
  }

  // The byte each short escape stands for, by the letter after the
  // backslash; 0 where that is no short escape.
  static constexpr std::array<char, 256> kUnescaped = [] {
    std::array<char, 256> table{};
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    table['b'] = '\b';
    table['f'] = '\f';
    table['n'] = '\n';
    table['r'] = '\r';
    table['t'] = '\t';
    return table;
  }();

  // The four hex digits of a \u escape, written as UTF-8 (at most three
  // bytes, no more than the six of the escape).
  bool code_point(char*& out) {
    if (end_ - p_ < 4) return false;
    const int unit = escaped_code_unit(p_);
    if (unit < 0) return false;
    p_ += 4;
    out = put_utf8(unit, out);
    return true;
  }

  const char* p_;
  const char* end_;
};

// What one listing reuses from file to file.
struct Scratch {
  simdjson::dom::parser parser;
  std::string joined;
  // The last kMaxSessionMessages messages of the file being read, as a ring: once it
  // is full, a new message takes the oldest one's place and its strings'
  // capacity, so the messages the cut drops cost no allocations of their own.
  std::vector<SessionMessage> ring;
  // The message being read: a line in Codex's layout has its text written
  // straight into its content, and a message kept changes places with its
  // slot in the ring, so no text is copied once it is read.
  SessionMessage next;
};

// Fills the id and role of `message` in place, reusing the capacity its
// strings already have.
void set_id_and_role(SessionMessage& message, std::string_view session_id, std::size_t index,
                     std::string_view role) {
  const fmt::format_int digits(index);
  message.id.reserve(session_id.size() + 1 + digits.size());
  message.id.assign(session_id).append(1, ':').append(digits.data(), digits.size());
  message.role.assign(role);
}

// Cuts `content` to `trimmed`, a view of a part of it.
void trim_in_place(std::string& content, std::string_view trimmed) {
  const auto front = static_cast<std::size_t>(trimmed.data() - content.data());
  if (front != 0) std::memmove(content.data(), trimmed.data(), trimmed.size());
  content.resize(trimmed.size());
}

Result<std::optional<SessionRecord>> read_session(Scratch& scratch, const fs::path& path) {
  ZUR_ASSIGN_OR_RETURN(auto lines, SessionLineReader::open(path));
  // The header is the first line; a long line after it is judged by its
  // start, where one of white space alone would settle nothing.
  lines.pass_over_long_lines([](std::string_view start, std::size_t index) {
    return index > 0 && start.starts_with('{') && !may_hold_message(start);
  });
  Header header;
  std::vector<SessionMessage>& ring = scratch.ring;
  SessionMessage& next = scratch.next;
  ring.clear();
  ring.reserve(kMaxSessionMessages);
  std::size_t kept =
      0;  // messages kept in the file so far; the newest is at (kept - 1) % kMaxSessionMessages
  std::optional<std::string> title;
  for (;;) {
    // Looked at where it was returned: a copy would load it back whole, before
    // the stores that wrote it have settled.
    ZUR_ASSIGN_OR_RETURN(auto&& line, lines.next());
    if (!line) break;
    const std::size_t index = line->index;
    if (line->passed_over) continue;
    std::optional<Message> message;
    bool in_place = false;  // the message's text is a part of next.content
    std::string_view role;
    // The header is read by the parser; so is every line of another shape
    // that may hold a message.
    const auto quick = index == 0 ? QuickMessageLine::Outcome::LeftToParser
                                  : QuickMessageLine(line->text).read(role, next.content);
    switch (quick) {
      case QuickMessageLine::Outcome::NoMessage:
        continue;
      case QuickMessageLine::Outcome::Read:
        message = kept_message(role, next.content);
        in_place = true;
        break;
      case QuickMessageLine::Outcome::LeftToParser: {
        if (index > 0 && !may_hold_message(line->text)) continue;
        simdjson::dom::element value;
        ZUR_ASSIGN_OR_RETURN(const bool parses, parse_line(lines, scratch.parser, *line, value));
        if (!parses) continue;
        if (index == 0 && string_or_empty(value["type"]) == "session_meta") {
          header = read_header(value);
          if (header.subagent) return std::nullopt;
          continue;
        }
        message = read_message(value, scratch.joined);
        break;
      }
    }
    if (!message) continue;
    // The title comes from the first user message even when the cut to the
    // last messages drops it.
    if (!title && message->role == "user")
      title = std::string(take_scalar_values(message->text, kSessionTitleLength));
    set_id_and_role(next, header.session_id, index, message->role);
    if (in_place) {
      trim_in_place(next.content, message->text);
    } else {
      next.content.assign(message->text);
    }
    if (ring.size() < kMaxSessionMessages) {
      ring.push_back(std::move(next));
    } else {
      std::swap(ring[kept % kMaxSessionMessages], next);
    }
    ++kept;
  }
  if (header.session_id.empty() || header.workspace_path.empty()) return std::nullopt;

  SessionRecord record;
  record.project_name = project_name_of(header.workspace_path);
  record.title = title ? std::move(*title) : record.project_name;
  record.external_session_id = std::move(header.session_id);
  record.tool = "codex";
  record.workspace_path = std::move(header.workspace_path);
  record.status = "active";
  // Oldest first: when the ring went round, the oldest kept message stands
  // just after the newest.
  if (kept > kMaxSessionMessages)
    std::rotate(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(kept % kMaxSessionMessages),
                ring.end());
  record.messages = std::move(ring);
  ring = {};
  return record;
}

}  // namespace

Result<fs::path> codex_sessions_root() {
  const auto profile = platform::profile_folder();
  if (!profile) return fail("home directory is unavailable");
  return *profile / ".codex" / "sessions";
}

Result<std::optional<SessionRecord>> read_codex_session(const fs::path& path) {
  return failing_on_exhausted_memory<std::optional<SessionRecord>>([&] {
    Scratch scratch;
    return read_session(scratch, path);
  });
}

Result<SessionListing> codex_session_listing() {
  ZUR_ASSIGN_OR_RETURN(auto root, codex_sessions_root());
  if (!platform::exists(root)) return SessionListing{};
  ZUR_ASSIGN_OR_RETURN(auto files, newest_jsonl_files(root));
  // The newest file of a session id is met first and wins.
  SessionListing listing = listing_of<Scratch>(std::move(files), read_session, true);
  // The texts come from checked lines, as the parser or the quick read
  // resolved their escapes (neither lets a lone surrogate through).
  listing.texts_are_utf8 = true;
  return listing;
}

Result<std::optional<SessionRecord>> find_codex_session_in(
    const std::vector<fs::path>& files, const std::function<bool(const SessionRecord&)>& wanted) {
  return failing_on_exhausted_memory<std::optional<SessionRecord>>(
      [&]() -> Result<std::optional<SessionRecord>> {
        std::vector<Scratch> scratch(reader_count(files.size()));
        Result<std::optional<SessionRecord>> found = std::nullopt;
        read_in_order<std::optional<SessionRecord>>(
            files.size(), kEveryItemWanted,
            [&](std::size_t reader, std::size_t index) {
              return read_session(scratch[reader], files[index]);
            },
            [&](Result<std::optional<SessionRecord>>&& record) {
              if (!record || (*record && wanted(**record))) {
                found = std::move(record);
                return ItemsWanted{0};
              }
              return kEveryItemWanted;
            });
        return found;
      });
}

bool is_injected_user_message(std::string_view role, std::string_view text) {
  static constexpr std::array<std::string_view, 3> kInjectedPrefixes = {
      "<environment_context>", "<permissions instructions>", "<turn_aborted>"};
  if (role != "user") return false;
  for (const auto prefix : kInjectedPrefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace zur::sessions
