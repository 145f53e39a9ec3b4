// AVX2: the groups of a uuencoded or xxencoded line to bytes, eight groups
// at a time.
#include "codec/simd/kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include "codec/simd/avx2_pack.h"

namespace quell::simd {

namespace {

// Six-bit values of 32 UU characters: (c - 32) & 63, the grave accent 0,
// with the decoding table's two extras (the lower-case range maps as the
// upper, "~" to the value of "^"). *invalid gets a nonzero byte for each
// character outside 0x20-0x7F, as the table has no value for them.
__attribute__((target("avx2"))) inline __m256i uuValues(__m256i in, __m256i *invalid)
{
    *invalid = _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), in); // signed: bytes >= 0x80 too
    const __m256i value = _mm256_and_si256(_mm256_sub_epi8(in, _mm256_set1_epi8(0x20)), _mm256_set1_epi8(0x3F));
    const __m256i tilde = _mm256_and_si256(_mm256_cmpeq_epi8(in, _mm256_set1_epi8('~')), _mm256_set1_epi8(0x20));
    return _mm256_or_si256(value, tilde);
}

// Six-bit values of 32 XX characters ("+", "-", digits, upper, lower
// case). The character's two nibbles classify it as in the Base64 kernel:
// the high nibble picks one bit, and the low nibble's entry has that bit set
// where the pair is not in the alphabet. The high nibble also picks the
// offset to the value; "-" shares its high nibble with "+" and is one less.
__attribute__((target("avx2"))) inline __m256i xxValues(__m256i in, __m256i *invalid)
{
    const __m256i lutHi = _mm256_setr_epi8(0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x08, 0x10, 0x01, 0x01, 0x01, 0x01,
                                           0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x08, 0x10,
                                           0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01);
    const __m256i lutLo = _mm256_setr_epi8(0x0B, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x07, 0x15,
                                           0x17, 0x15, 0x17, 0x17, 0x0B, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03,
                                           0x03, 0x03, 0x07, 0x15, 0x17, 0x15, 0x17, 0x17);
    const __m256i lutOffset = _mm256_setr_epi8(0, 0, -43, -46, -53, -53, -59, -59, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               -43, -46, -53, -53, -59, -59, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble);
    const __m256i loNibbles = _mm256_and_si256(in, nibble);
    *invalid = _mm256_and_si256(_mm256_shuffle_epi8(lutHi, hiNibbles), _mm256_shuffle_epi8(lutLo, loNibbles));
    const __m256i value = _mm256_add_epi8(in, _mm256_shuffle_epi8(lutOffset, hiNibbles));
    return _mm256_add_epi8(value, _mm256_cmpeq_epi8(in, _mm256_set1_epi8('-')));
}

// `groups` groups of four UU or XX characters from `p` decoded to three
// bytes each, eight groups per step. Every step loads and stores whole
// vectors: it reads up to 28 bytes past the last group (the caller's line
// guarantees them readable; what they hold is masked out) and stores up
// to 8 bytes past the last group's bytes. False when a character of the
// groups is not in the alphabet; what was stored then means nothing.
template <bool xx>
__attribute__((target("avx2"))) bool decodeLengthCodedGroups(const unsigned char *p, int groups, unsigned char *out)
{
    const __m256i index = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                           21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    __m256i bad = _mm256_setzero_si256();
    for (int left = groups; left > 0; left -= 8, p += 32, out += 24) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        __m256i invalid;
        const __m256i values = xx ? xxValues(in, &invalid) : uuValues(in, &invalid);
        if (left < 8) // only the characters of the last groups count
            invalid = _mm256_and_si256(invalid, _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(4 * left)), index));
        bad = _mm256_or_si256(bad, invalid);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), packSixBitValues(values));
    }
    return _mm256_testz_si256(bad, bad) != 0;
}

} // namespace

bool uuGroupsAvx2(const unsigned char *p, int groups, unsigned char *out)
{
    return decodeLengthCodedGroups<false>(p, groups, out);
}

bool xxGroupsAvx2(const unsigned char *p, int groups, unsigned char *out)
{
    return decodeLengthCodedGroups<true>(p, groups, out);
}

} // namespace quell::simd

#endif
