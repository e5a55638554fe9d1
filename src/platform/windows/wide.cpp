// UTF-8 and UTF-16 conversions at the Windows system calls.
#include "platform/windows/wide.h"

#include "util/unicode.h"

namespace zur::platform::windows {
namespace {

// Bytes by range. For example, U+00E9 is below 0x800, so it gives 0xC0|(0xE9>>6)=0xC3 and
// 0x80|(0xE9&0x3F)=0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes UTF-16; returns false at the first unpaired surrogate unless `lossy`.
bool decode_utf16(std::wstring_view in, std::string& out, bool lossy) {
  // One byte per code unit is the least the output can take.
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Going through char16_t keeps every unit within 0 to 0xFFFF.
    const char32_t u = static_cast<char16_t>(in[i]);
    // A high unit followed by a low one is one scalar. D83D DE00 gives 0x10000+(0x3D<<10)+0x200 =
    // U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size()) {
      const char32_t low = static_cast<char16_t>(in[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A lone low unit, or a high one at the end or before a non-low unit, is unpaired. Lossy
    // replaces just that unit, and the next one is decoded on its own.
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (!lossy) return false;
      append_utf8(out, 0xFFFD);
      continue;
    }
    append_utf8(out, u);
  }
  return true;
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const DecodedScalar d = decode_scalar_at(utf8, pos);
    pos += d.length;
    // A sequence that does not decode still advances by its length and becomes U+FFFD.
    const char32_t c = d.value.value_or(0xFFFD);
    // Splits the scalar into two units. U+1F600 leaves 0xF600, giving D800+0x3D = D83D and
    // DC00+0x200 = DE00.
    if (c >= 0x10000) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}

std::optional<std::string> from_wide(std::wstring_view utf16) {
  std::string out;
  // The partly decoded text is dropped on failure.
  if (!decode_utf16(utf16, out, false)) return std::nullopt;
  return out;
}

std::string from_wide_lossy(std::wstring_view utf16) {
  std::string out;
  decode_utf16(utf16, out, true);
  return out;
}

}  // namespace zur::platform::windows
