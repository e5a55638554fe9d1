// A JSON line read in the one layout its writer always gives it, without the
// parser: the keys in their order, no white space between the tokens. The
// desktop agents (Cursor, WorkBuddy) write every message line so, and a
// reader that follows that layout byte by byte knows exactly what the parser
// would find in such a line. Whatever strays from the layout (white space,
// another key, an escape in a key, a surrogate escape, a control character
// in a string, the end of the line too soon) makes a step answer false, and
// the reader then leaves the line to the parser.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "util/unicode.h"

namespace zur::sessions {

class StrictJsonLine {
 public:
  // Reads `line`, after which at least 16 readable bytes follow in memory
  // (a SessionLine's padding), writing the strings it takes into `room`,
  // which a caller keeps from line to line: it is grown to what the line may
  // need and never shrunk.
  StrictJsonLine(std::string_view line, std::string& room);

  // Takes `literal` when the line goes on with it.
  bool take(std::string_view literal) {
    if (static_cast<std::size_t>(end_ - p_) < literal.size() ||
        std::memcmp(p_, literal.data(), literal.size()) != 0)
      return false;
    p_ += literal.size();
    return true;
  }

  // Whether the whole line has been taken.
  bool at_end() const { return p_ == end_; }

  // A string free of escapes, after its opening quote; the closing quote is
  // taken too. `value` views the line.
  bool plain_string(std::string_view& value);

  // A string after its opening quote, its escapes resolved, appended to what
  // was written before; the closing quote is taken too.
  bool string() { return copy_string(); }

  // Steps over a string after its opening quote, as string() reads it.
  bool skip_string() {
    char* const mark = out_;
    const bool read = copy_string();
    out_ = mark;
    return read;
  }

  // Steps over a value that holds nothing nested: a string (from its
  // opening quote), an integer, true, false or null.
  bool skip_flat_value();

  // The parts of a content array laid out as [{"type":"…","text":"…"},…],
  // from just after its "[" to just after its "]": the text of each part
  // whose type `wanted(type)` holds for is appended, with "\n" before every
  // one but the first taken; a blank text (White_Space only) is left out
  // unless `blank_too`.
  template <class Wanted>
  bool text_parts(Wanted&& wanted, bool blank_too);

  // What was written since `from` (a length of written()).
  std::string_view written(std::size_t from = 0) const {
    return std::string_view(room_ + from, static_cast<std::size_t>(out_ - room_) - from);
  }
  // Forgets what was written after the first `length` bytes.
  void unwrite(std::size_t length) { out_ = room_ + length; }

 private:
  bool copy_string();
  // The four hex digits of a \u escape, written as UTF-8; false for a
  // surrogate, whose pairing is the parser's to judge.
  bool code_point();

  const char* p_;
  const char* end_;
  char* room_;
  char* out_;  // never further from room_ than p_ from the line's start
};

template <class Wanted>
bool StrictJsonLine::text_parts(Wanted&& wanted, bool blank_too) {
  if (take("]")) return true;
  bool first = true;
  do {
    std::string_view type;
    if (!take(R"({"type":")") || !plain_string(type) || !take(R"(,"text":")")) return false;
    if (!wanted(type)) {
      if (!skip_string()) return false;
    } else {
      const std::size_t mark = written().size();
      if (!first) *out_++ = '\n';
      const std::size_t start = written().size();
      if (!copy_string()) return false;
      if (blank_too || !is_blank(written(start))) {
        first = false;
      } else {
        unwrite(mark);
      }
    }
    if (!take("}")) return false;
  } while (take(","));
  return take("]");
}

}  // namespace zur::sessions
