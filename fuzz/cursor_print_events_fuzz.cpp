// The Cursor print mode's stream lines. Properties: a blank line gives
// nothing; a line that is not JSON (once trimmed) counts whole, blanks
// included, as reply text; the piece taken from a JSON line is never empty
// and is a string that the line holds (compared as parsed JSON, so escapes
// count the same).
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "adapters/cursor/cursor_print.h"
#include "fuzz_support.h"
#include "util/outside_json.h"
#include "util/unicode.h"

using namespace zur;
using Json = nlohmann::json;

namespace {

bool holds_string(const Json& value, const std::string& text, int depth = 0) {
  if (value.is_string()) return value.get_ref<const std::string&>() == text;
  if (depth > 8 || !value.is_structured()) return false;
  for (const Json& item : value) {
    if (holds_string(item, text, depth + 1)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::as_text(data, size);
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    const auto piece = adapters::cursor_stream_text(line);
    const std::string_view trimmed = trim(line);
    if (trimmed.empty()) {
      ZUR_FUZZ_CHECK(!piece.has_value());
      continue;
    }
    const auto parsed = parse_outside_json(trimmed);
    if (!parsed) {
      // Not JSON: the whole line, blanks included, is a piece of the reply.
      ZUR_FUZZ_CHECK(piece.has_value() && *piece == line);
      continue;
    }
    if (!piece) continue;
    ZUR_FUZZ_CHECK(!piece->empty());
    ZUR_FUZZ_CHECK(holds_string(*parsed, *piece));
  }
  return 0;
}
