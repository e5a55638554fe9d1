// Parsing outside JSON into a value tree, every failure an error value.
#include "util/outside_json.h"

#include <exception>
#include <new>

#include "util/unicode.h"

namespace zur {

std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > limit) return deepest;
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

std::string json_library_message(const nlohmann::json::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with('[')) {
    const std::size_t close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return utf8_lossy(text);
}

Result<nlohmann::json> parse_outside_json(std::string_view text, std::size_t depth_limit) {
  // The library parses iteratively but copies, compares and prints
  // recursively, so depth is checked on the text before a tree exists.
  if (json_nesting_depth(text, depth_limit) > depth_limit) {
    return fail("JSON nested deeper than {} levels", depth_limit);
  }
  // The library takes a NUL byte for the end of the input and would accept
  // whatever follows it; JSON text never holds one (not even in a string).
  if (text.find('\0') != std::string_view::npos) return fail("JSON text holds a NUL byte");
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(json_library_message(e));
  } catch (const std::bad_alloc&) {
    return fail("out of memory while parsing JSON");
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

}  // namespace zur
