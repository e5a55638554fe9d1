// Taking the user's own question out of the context a desktop agent wraps around it.
#include "sessions/user_query.h"

#include <cstddef>

#include "util/unicode.h"

namespace zur::sessions {

std::string_view user_query_of(std::string_view text) {
  constexpr std::string_view kOpen = "<user_query>";
  constexpr std::string_view kClose = "</user_query>";
  const std::size_t open = text.find(kOpen);
  const std::size_t close = text.find(kClose);
  if (open == std::string_view::npos || close == std::string_view::npos) return text;
  const std::size_t begin = open + kOpen.size();
  if (close < begin) return text;
  return trim(text.substr(begin, close - begin));
}

}  // namespace zur::sessions
