// Unicode helpers on UTF-8 text: White_Space trimming, validation, cutting to
// a number of scalar values, lossy conversion of arbitrary bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zur {

// The Unicode White_Space property (includes TAB, CR, LF, U+00A0, U+3000, ...).
bool is_white_space(char32_t c);

// Trims White_Space characters at either or both ends of valid UTF-8 text.
// Bytes that are not valid UTF-8 are never treated as white space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
inline bool is_blank(std::string_view text) { return trim(text).empty(); }

bool is_valid_utf8(std::string_view bytes);

// Where text stops being valid UTF-8: the length of the valid prefix, and the
// length of the invalid sequence after it (0 when the text ends inside an
// otherwise well-begun sequence). Nothing for valid text.
struct Utf8Fault {
  std::size_t valid_up_to = 0;
  std::size_t error_len = 0;
};
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

// The scalar value that starts at `pos` (< text.size()) and the bytes it takes;
// for bytes that are not UTF-8, no value and the length of the invalid
// sequence (its maximal subpart, at least 1), which one U+FFFD stands for.
struct DecodedScalar {
  std::optional<char32_t> value;
  std::size_t length = 0;
};
DecodedScalar decode_scalar_at(std::string_view text, std::size_t pos);

// Invalid sequences become U+FFFD, as a lossy decoder does.
std::string utf8_lossy(std::string_view bytes);

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string_view take_scalar_values(std::string_view text, std::size_t count);

// Lower-cases ASCII A-Z only; every other byte is left as it is.
std::string ascii_lower(std::string_view text);

}  // namespace zur
