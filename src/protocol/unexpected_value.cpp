// Naming an unexpected JSON value the way the decoders' messages do.
#include "protocol/unexpected_value.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "util/unicode.h"

namespace zur::protocol {
namespace {

// Both ends are inclusive.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Sorted, disjoint ranges generated at build time from ICU's general
// categories and Grapheme_Extend property (tools/unicode_tables).
constexpr CodePointRange kEscapedRanges[] = {
#include "unicode_tables/escape_ranges.inc"
};

}  // namespace

// upper_bound finds the first range starting after c, so only the range before it can hold c. With
// ranges [10,20] and [30,40], c=15 lands before [30,40], and 15<=20 gives true; c=25 gives false;
// c=5 has no range before it and gives false.
bool needs_unicode_escape(char32_t c) {
  const auto* after = std::upper_bound(std::begin(kEscapedRanges), std::end(kEscapedRanges), c,
                                       [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return after != std::begin(kEscapedRanges) && c <= std::prev(after)->last;
}

// NaN and the infinities get fixed names. The sign is taken off first, so zero prints as "0.0" or
// "-0.0".
std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  std::string out;
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  if (value == 0) return out + "0.0";

  // Shortest round-trip digits in scientific form: "d[.ddd]e±XX".
  char buf[64];
  // Scientific form with no precision yields the shortest digits that read back to the same
  // double.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_pos = sci.find('e');
  std::string digits(sci.substr(0, e_pos));
  if (digits.size() > 1) digits.erase(1, 1);  // the decimal point
  int exponent = 0;
  const std::string_view exp_text = sci.substr(e_pos + 1);
  // The '+' of a positive exponent is stepped over before the exponent is parsed.
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                  exponent);

  // value = 0.digits × 10^kk
  const int length = static_cast<int>(digits.size());
  // For example, 1.5 gives "1.5e+00": digits "15", exponent 0, kk 1. 100 gives "1e+02": digits
  // "1", kk 3.
  const int kk = exponent + 1;
  // A whole number with at most 16 integer digits: 100 becomes "1" then "00" then ".0", giving
  // "100.0".
  if (kk >= length && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

std::string quote_debug(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const DecodedScalar decoded = decode_scalar_at(text, pos);
    pos += decoded.length;
    // A sequence that is not UTF-8 becomes one U+FFFD covering the bytes the decoder reported for
    // it.
    if (!decoded.value) {
      out += "\xEF\xBF\xBD";  // not UTF-8: shown as the replacement character
      continue;
    }
    const char32_t c = *decoded.value;
    switch (c) {
      case '\0':
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (needs_unicode_escape(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

// Signed and unsigned integers are both called "integer". Strings are quoted by quote_debug and
// floats formatted by format_float. A discarded value falls through to "unit value".
std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", format_float(value.get<double>()));
    case Json::value_t::string:
      return "string " + quote_debug(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unit value";
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

}  // namespace zur::protocol
