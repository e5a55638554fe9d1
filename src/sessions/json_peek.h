// A quick look at the first bytes of a JSON line for one string field, so a
// reader can pass over the many lines it does not want (tool output that runs
// to hundreds of kilobytes) without parsing them.
#pragma once

#include <initializer_list>
#include <string_view>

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

// Follows `path` (keys of nested objects) from the top-level object. Where a
// key occurs twice its first occurrence counts, as in the parser's lookups.
// Gives Unknown as soon as anything is out of the ordinary (an escape in a key
// or in the wanted value, a nested value to step over, the end of the line).
Peek peek_string(std::string_view line, std::initializer_list<std::string_view> path);

}  // namespace zur::sessions
