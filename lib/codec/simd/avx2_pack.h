// AVX2: 32 six-bit values (four per group of the Base64, UU and XX
// alphabets) to the 24 bytes they stand for, in the low 24 bytes of the
// result. Shared by the kernels of those alphabets.
#ifndef QUELL_CODEC_SIMD_AVX2_PACK_H
#define QUELL_CODEC_SIMD_AVX2_PACK_H

#include <immintrin.h>

namespace quell::simd {

// Pairs of values to 12 bits, pairs of those to 24, then the three bytes of
// each word gathered to the front of its lane and the lanes joined.
__attribute__((target("avx2"))) inline __m256i packSixBitValues(__m256i values)
{
    const __m256i gather = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                                            4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, gather), lanes);
}

} // namespace quell::simd

#endif
