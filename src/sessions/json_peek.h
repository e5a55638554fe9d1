// A quick look at a JSON line for the few fields that decide whether it is
// wanted, so a reader can pass over the many lines it does not want (tool
// output that runs to hundreds of kilobytes) without parsing them. Every
// answer holds "were the line a JSON document": a line that is not one is
// passed over by the parse anyway, so a reader may skip a line on the
// strength of an answer, and must parse it to take anything from it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zur::sessions {

struct Peek {
  enum class Kind {
    // The start of the line did not settle it: parse the line.
    Unknown,
    // Were the line a JSON document, the field would not be a string: some
    // value on the way is not an object, a key is missing, or the field holds
    // another kind of value.
    NotString,
    // Were the line a JSON document, the field would be this string.
    String,
  };
  Kind kind = Kind::Unknown;
  std::string_view value;  // for String: the text between the quotes, free of escapes

  // Whether the field can be `wanted` at all; false only when it certainly is not.
  bool may_equal(std::string_view wanted) const {
    return kind == Kind::Unknown || (kind == Kind::String && value == wanted);
  }
};

// The first '"' or '\\' in [p, end), or end. Eight bytes at a time: the
// strings passed over are many and mostly short, too short for a library call
// to pay off.
const char* quote_or_backslash(const char* p, const char* end);

// The bytes of a 64-byte block that a backslash escapes (bit i for byte i),
// given the block's backslashes and `carry`, 1 when the block's first byte is
// escaped by the block before (updated for the next block). An escaped
// backslash escapes nothing: in a run of backslashes every other one escapes
// the byte after it. Worked out without a branch per backslash, by
// subtracting the runs' starts from a pattern of odd bits, as simdjson's
// scanner does: tool output has a few backslashes in every block. It gets a
// block without backslashes right too, for blocks that mostly hold some,
// where a test for none would be a branch taken at random.
inline std::uint64_t escaped_bytes_in_dense_block(std::uint64_t backslashes, std::uint64_t& carry) {
  constexpr std::uint64_t kOddBits = 0xAAAAAAAAAAAAAAAA;
  const std::uint64_t escaping = backslashes & ~carry;
  const std::uint64_t codes = (((escaping << 1) | kOddBits) - escaping) ^ kOddBits;
  const std::uint64_t escaped = codes ^ (backslashes | carry);
  carry = (codes & backslashes) >> 63;
  return escaped;
}

// The same, with a quick way out for a block without backslashes.
inline std::uint64_t escaped_bytes(std::uint64_t backslashes, std::uint64_t& carry) {
  if (backslashes == 0) return std::exchange(carry, 0);
  return escaped_bytes_in_dense_block(backslashes, carry);
}

// When `text` starts with `opening` (up to and with a string's opening
// quote) and then a string free of escapes and its closing quote: the
// string's contents, with `text` moved on past the quote. Nothing, and
// `text` as it was, otherwise. A line written as its writer always writes
// it is read so at a glance; any other line is left to a walk.
// Inline, so that the opening, a constant, is compared in place.
inline std::optional<std::string_view> take_plain_string(std::string_view& text, std::string_view opening) {
  if (!text.starts_with(opening)) return std::nullopt;
  const char* const start = text.data() + opening.size();
  const char* const end = text.data() + text.size();
  const char* const quote = quote_or_backslash(start, end);
  if (quote == end || *quote != '"') return std::nullopt;
  text = std::string_view(quote + 1, static_cast<std::size_t>(end - quote - 1));
  return std::string_view(start, static_cast<std::size_t>(quote - start));
}

// Follows `path` (keys of nested objects) from the top-level object. Where a
// key occurs twice its first occurrence counts, as in the parser's lookups.
// Gives Unknown as soon as anything is out of the ordinary (an escape in a key
// or in the wanted value, a nested value to step over, the end of the line).
Peek peek_string(std::string_view line, std::initializer_list<std::string_view> path);

// Whether `text` could hold a member whose key reads `key` (a name of
// letters, digits and "_"): false only when `key` followed by a quote, the
// key written plainly, stands nowhere in it and neither does "\\u", the only
// escape that writes such a character otherwise. A reader that has seen all
// it needs of a line but for one key can so rule that key out of the rest
// without walking it.
bool may_hold_key(std::string_view text, std::string_view key);

// A walk through a line taken to be a JSON document, value after value, that
// steps over whatever the reader does not look at: every byte is looked at
// once, strings 64 bytes at a time. The walk becomes unsettled as soon as
// anything is out of the ordinary (a key written with escapes, a line that
// ends early, a byte where no value can stand); what it found is then no
// answer.
class PeekWalk {
 public:
  explicit PeekWalk(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool settled() const { return p_ != nullptr; }

  // The first byte of the value at hand: '{', '[', '"' or that of a number
  // or literal; 0 when unsettled or at the end.
  char kind();

  // Reads the value at hand as a string: String (without escapes, the text
  // between the quotes), NotString for another kind of value, Unknown for a
  // string with escapes.
  Peek string();
  // Reads the value at hand: whether it is the literal true.
  bool is_true();
  // Steps over the value at hand.
  void skip();

  // Walks the members of the object at hand, calling `member(key)` with the
  // walk at the member's value, which it may read, walk into or leave (it is
  // then stepped over). Unsettles the walk when the value is no object.
  template <class Member>
  void members(Member&& member);
  // Walks the elements of the array at hand, calling `element()` with the
  // walk at each, which it may read, walk into or leave (it is then stepped
  // over). Unsettles the walk when the value is no array.
  template <class Element>
  void elements(Element&& element);

  // The text from where the walk stands to its end; empty when unsettled.
  std::string_view rest() const {
    return settled() ? std::string_view(p_, static_cast<std::size_t>(end_ - p_)) : std::string_view();
  }

  // Ends the walk where it stands, settled: what is found so far is the
  // answer, whatever follows.
  void finish() { finished_ = true; }

 private:
  // Takes the opening bracket of the value at hand, then white space; false
  // (unsettling the walk) when the value is no such bracket.
  bool open(char bracket);
  // Takes `close` when it comes next (after white space).
  bool take_close(char close);
  // Takes "," or the closing bracket after a member or element: true for
  // "," (another one follows).
  bool take_separator(char close);
  // Takes a key with the ":" after it; false (unsettling the walk) when the
  // key has escapes.
  bool take_key(std::string_view& key);
  void unsettle() { p_ = nullptr; }

  const char* p_;
  const char* end_;
  bool finished_ = false;
};

template <class Member>
void PeekWalk::members(Member&& member) {
  if (!open('{') || take_close('}')) return;
  do {
    std::string_view key;
    if (!take_key(key)) return;
    const char* const at = p_;
    member(key);
    if (!settled() || finished_) return;
    if (p_ == at) skip();
  } while (settled() && take_separator('}'));
}

template <class Element>
void PeekWalk::elements(Element&& element) {
  if (!open('[') || take_close(']')) return;
  do {
    const char* const at = p_;
    element();
    if (!settled() || finished_) return;
    if (p_ == at) skip();
  } while (settled() && take_separator(']'));
}

// `p` stands at a "{" or "[": the position after the bracket that closes
// it, or nullptr when the text ends first. The brackets outside strings are
// counted, which pair up in a JSON document.
const char* bracketed_value_end(const char* p, const char* end);

// A strict reading of plain JSON, for a reader that takes a line without the
// parser: each step checks what it takes against the JSON grammar and gives
// the position after it, or nullptr when the text is out of the plain shape:
// not JSON, or JSON it leaves to the parser (a "\\u" escape of a surrogate,
// whose pairing the parser judges; nesting deeper than kMaxPlainDepth; a
// number that may lie beyond what the parser holds). So a line these steps
// take whole is one the parser takes too, with the same values. The text is
// taken to be UTF-8; nothing is read past `end`.
inline constexpr int kMaxPlainDepth = 64;

// `p` stands just after an opening quote: the position of the closing
// quote. `escaped` is set when the string holds an escape.
const char* plain_string_close(const char* p, const char* end, bool& escaped);

// `p` stands at the first byte of a value (before `end`), `depth` brackets
// deep: the position after the value.
const char* plain_value_end(const char* p, const char* end, int depth);

// The text of a string that plain_string_close took (between its quotes),
// its escapes resolved, into `out`.
void unescape_plain_string(std::string_view raw, std::string& out);

// The code unit of the four hex digits of a "\\u" escape at `p` (four
// readable bytes); -1 when they are no hex digits or it is a surrogate,
// whose pairing every reader leaves to the parser.
int escaped_code_unit(const char* p);
// Writes the UTF-8 of a code unit that is no surrogate (one to three
// bytes, never more than its escape's six) at `to`; answers the end.
char* put_utf8(int unit, char* to);

// Writes what the escape with letter `code` (the byte after its backslash)
// stands for at `to`, for an escape plain_string_close took; `from` stands
// after the letter and is moved past the four hex digits of a "\\u" escape.
// Answers the position after what it wrote.
inline char* put_unescaped(char code, const char*& from, char* to) {
  switch (code) {
    case 'b':
      *to++ = '\b';
      break;
    case 'f':
      *to++ = '\f';
      break;
    case 'n':
      *to++ = '\n';
      break;
    case 'r':
      *to++ = '\r';
      break;
    case 't':
      *to++ = '\t';
      break;
    case 'u':
      to = put_utf8(escaped_code_unit(from), to);
      from += 4;
      break;
    default:  // '"', '\\', '/'
      *to++ = code;
      break;
  }
  return to;
}

// The position after a JSON number at `p` (before `end`), or nullptr when
// there is none or it is one the parser may hold otherwise than as written
// (more digits than 64 bits take, an exponent beyond a double's).
const char* plain_number_end(const char* p, const char* end);
// The position after `word` (true, false, null) at `p`, or nullptr.
const char* plain_literal_end(const char* p, const char* end, std::string_view word);

}  // namespace zur::sessions
