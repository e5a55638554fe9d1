// Which vector instructions the readers' byte searches may use: SSE2 where
// the compiler targets x86-64 (ZUR_VECTOR_SSE2), and AVX2 in functions built
// for it alone where the compiler can (GCC and Clang off Windows:
// ZUR_VECTOR_AVX2), taken only on processors that have it.
#pragma once

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define ZUR_VECTOR_SSE2 1
#endif
#if defined(ZUR_VECTOR_SSE2) && defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32) && \
    !defined(__AVX2__)
#include <immintrin.h>
#define ZUR_VECTOR_AVX2 1
#endif

namespace zur::sessions {

#if defined(ZUR_VECTOR_AVX2)
// Asked of the processor once.
inline bool processor_has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

}  // namespace zur::sessions
