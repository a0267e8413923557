#pragma once
// Reductions over the 16 bytes of an SSE2 register, shared by the S3TC encoders.

#if defined(__SSE2__)
#include <emmintrin.h>

namespace kovalt {

// The smallest and the largest of 16 unsigned bytes.
inline int MinimumByte(__m128i V) {
    V = _mm_min_epu8(V, _mm_srli_si128(V, 8));
    V = _mm_min_epu8(V, _mm_srli_si128(V, 4));
    V = _mm_min_epu8(V, _mm_srli_si128(V, 2));
    V = _mm_min_epu8(V, _mm_srli_si128(V, 1));
    return _mm_cvtsi128_si32(V) & 0xFF;
}
inline int MaximumByte(__m128i V) {
    V = _mm_max_epu8(V, _mm_srli_si128(V, 8));
    V = _mm_max_epu8(V, _mm_srli_si128(V, 4));
    V = _mm_max_epu8(V, _mm_srli_si128(V, 2));
    V = _mm_max_epu8(V, _mm_srli_si128(V, 1));
    return _mm_cvtsi128_si32(V) & 0xFF;
}

} // namespace kovalt
#endif
