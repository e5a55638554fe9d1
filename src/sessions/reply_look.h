// What a reply watch gets from one look at a file that its agent appends to.
// The agent may be in the middle of a line when the file is read: that line
// then has no "\n" yet and is no JSON yet, and a reader that passes it over
// as it passes over any line that does not parse lets the lines before it
// decide, which belong to an earlier turn (or to an unfinished one). A watch
// therefore takes no reply from such a look and looks again after its pause.
#pragma once

#include <optional>
#include <string>

namespace zur::sessions {

// The rule: a last line that no "\n" ended and that does not parse is a
// line still being written.
constexpr bool is_line_being_written(bool ended_by_line_feed, bool parses) {
  return !ended_by_line_feed && !parses;
}

struct ReplyLook {
  // What the reader makes of the lines by its own rules: the reply, or none.
  std::optional<std::string> reply;
  // The file ended in a line still being written: `reply` comes from the
  // lines before it, and a watch takes nothing from this look.
  bool line_being_written = false;
};

}  // namespace zur::sessions
