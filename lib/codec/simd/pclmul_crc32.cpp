// PCLMULQDQ: CRC-32 (reflected polynomial 0xEDB88320) by folding.
//
// A 16-byte block loaded little-endian holds its polynomial reflected: bit i
// of the 128-bit value is the coefficient of x^(127-i). A carry-less product
// of two reflected 64-bit halves comes out reflected in bits 0..126, that is,
// one factor x short of the 128-bit reading, and a constant held reflected in
// the low 32 bits of a half stands for itself times x^32; the exponents below
// take both into account. Four accumulators run 64 bytes apart: each is
// moved forward 512 bits (H*x^(64+512) + L*x^512, H and L its two halves,
// each factor taken mod P) and the next block added; then the four fold into
// one 128 bits apart, and the register is that block times x^32 mod P,
// reduced to 64 bits by two more products and to 32 by Barrett's method.
// pclmul_crc32_constants.py derives the constants and models the steps.
#include "codec/simd/kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include <cstdint>

namespace quell::simd {

namespace {

// x^e mod P, reflected into 32 bits.
constexpr long long kX543 = 0x8f352d95; // 512-bit fold, high half
constexpr long long kX479 = 0x1d9513d7; // 512-bit fold, low half
constexpr long long kX159 = 0xae689191; // 128-bit fold, high half
constexpr long long kX95 = 0xccaa009e;  // 128-bit fold, low half; 128 to 96 bits
constexpr long long kX63 = 0xb8bc6765;  // 96 to 64 bits
// floor(x^64 / P) and P itself, reflected into 33 bits.
constexpr long long kMu = 0x1f7011641;
constexpr long long kPoly = 0x1db710641;

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i acc, __m128i next, __m128i k)
{
    // k holds the constant for the high half (low lane) and for the low half.
    __m128i h = _mm_clmulepi64_si128(acc, k, 0x00);
    __m128i l = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(h, l), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const unsigned char *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

} // namespace

__attribute__((target("pclmul,sse4.1"))) uint32_t crc32Pclmul(uint32_t state, const unsigned char *p,
                                                                std::size_t n)
{
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x1 = load(p + 16);
    __m128i x2 = load(p + 32);
    __m128i x3 = load(p + 48);
    p += 64;
    n -= 64;
    const __m128i k512 = _mm_set_epi64x(kX479, kX543);
    while (n >= 64) {
        x0 = fold(x0, load(p), k512);
        x1 = fold(x1, load(p + 16), k512);
        x2 = fold(x2, load(p + 32), k512);
        x3 = fold(x3, load(p + 48), k512);
        p += 64;
        n -= 64;
    }
    const __m128i k128 = _mm_set_epi64x(kX95, kX159);
    __m128i x = fold(fold(fold(x0, x1, k128), x2, k128), x3, k128);
    for (; n >= 16; n -= 16, p += 16)
        x = fold(x, load(p), k128);

    // x*x^32 = H*x^96 + L*x^32: H by x^95 mod P (the product's missing x
    // supplies the rest), L*x^32 is the high half read as 96 bits.
    const __m128i kReduce = _mm_set_epi64x(kX63, kX95);
    __m128i r = _mm_xor_si128(_mm_clmulepi64_si128(x, kReduce, 0x00), _mm_srli_si128(x, 8));
    // The top 32 of those 96 bits, put where they read as a 32-bit
    // polynomial, times x^63 mod P lands in the low 64.
    r = _mm_xor_si128(_mm_clmulepi64_si128(_mm_slli_epi64(r, 32), kReduce, 0x10), r);
    __m128i u = _mm_srli_si128(r, 4); // the 64-bit remainder, reflected
    // Barrett: q = floor(floor(u / x^32) * mu / x^32), remainder u + q*P.
    const __m128i kBarrett = _mm_set_epi64x(kPoly, kMu);
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(u, _mm_set_epi32(0, 0, 0, -1)), kBarrett, 0x00);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, _mm_set_epi32(0, 0, 0, -1)), kBarrett, 0x10);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(u, q), 1));
}

} // namespace quell::simd

#endif
