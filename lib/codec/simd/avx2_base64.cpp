// AVX2: Base64 characters to bytes, 32 at a time.
#include "codec/simd/kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include "codec/simd/avx2_pack.h"

namespace quell::simd {

// Up to `maxBlocks` blocks of 32 Base64 characters decoded to 24 bytes
// each, 32 bytes stored per block (so `out` needs 8 bytes of room past the
// last block); stops before the first block holding a character that is
// not in the alphabet ("=" and line ends included). Returns the blocks
// decoded. The lookup tables classify and translate by the two nibbles of
// each character, as the scalar tables do character by character.
__attribute__((target("avx2"))) int base64BlocksAvx2(const unsigned char *p, int maxBlocks, unsigned char *out)
{
    const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                           0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                             -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2F);
    int done = 0;
    for (; done < maxBlocks; ++done, p += 32, out += 24) {
        __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(in, 4), mask2F);
        const __m256i loNibbles = _mm256_and_si256(in, mask2F);
        const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
        const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
        if (!_mm256_testz_si256(lo, hi))
            break;
        const __m256i isSlash = _mm256_cmpeq_epi8(in, mask2F);
        const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(isSlash, hiNibbles));
        in = _mm256_add_epi8(in, roll);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), packSixBitValues(in));
    }
    return done;
}

} // namespace quell::simd

#endif
