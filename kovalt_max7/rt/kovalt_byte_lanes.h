#pragma once
// Bit and byte helpers shared by the S3TC encoders: index packing, and reductions over the 16
// bytes of an SSE2 register.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kovalt {

// Spreads 16 bits to the even bits of a 32-bit word (2-bit codes are packed from two such
// bit planes).
inline uint32_t SpreadBits(uint32_t X) {
    X = (X | X << 8) & 0x00FF00FFu;
    X = (X | X << 4) & 0x0F0F0F0Fu;
    X = (X | X << 2) & 0x33333333u;
    X = (X | X << 1) & 0x55555555u;
    return X;
}

#if defined(__SSE2__)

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

#endif

} // namespace kovalt
