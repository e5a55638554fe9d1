// The question a user typed, out of the context that the desktop agents
// (Cursor, WorkBuddy) wrap around it in their transcripts.
#pragma once

#include <string_view>

namespace zur::sessions {

// The trimmed text between the first "<user_query>" and the first
// "</user_query>" of `text`; the whole `text` when either is missing or the
// closing tag starts before the opening one ends (a text that mentions the
// tags rather than being wrapped in them). `text` is trimmed already.
std::string_view user_query_of(std::string_view text);

}  // namespace zur::sessions
