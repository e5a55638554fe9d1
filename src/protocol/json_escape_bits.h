// Which of sixteen bytes a JSON string cannot hold as they are (a quote, a
// backslash or a control character): the one test of the byte searches that
// write such strings or read them a block at a time.
#pragma once

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>

namespace zur::protocol {

// One bit for each byte that needs an escape, the first byte's lowest.
inline unsigned json_escape_bits(__m128i bytes) {
  // A byte at most 0x1F is its own unsigned minimum with 0x1F.
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
  const __m128i found = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
      control);
  return static_cast<unsigned>(_mm_movemask_epi8(found));
}

}  // namespace zur::protocol
#endif
