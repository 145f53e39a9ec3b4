// SSSE3: yEnc data to bytes, sixteen at a time.
#include "codec/simd/kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include "codec/yenc_bytes.h"

namespace quell::simd {

namespace {

// Shuffles that move the kept bytes of eight to the front, one per mask.
struct CompactTable {
    alignas(16) unsigned char s[256][16];
    constexpr CompactTable() : s{}
    {
        for (int m = 0; m < 256; ++m) {
            int k = 0;
            for (int b = 0; b < 8; ++b)
                if ((m >> b) & 1)
                    s[m][k++] = static_cast<unsigned char>(b);
            for (; k < 16; ++k)
                s[m][k] = 0x80;
        }
    }
};
constexpr CompactTable kCompact;

} // namespace

// Sixteen bytes at a time while no line end, no pending escape and no "=="
// or "=\r" is among them: shift by 42, by 64 more after each "=", and
// squeeze out the "=" and CR bytes. Anything else goes to the general
// decoder, sixteen bytes at a time.
__attribute__((target("ssse3,popcnt"))) std::size_t yencDecodeSsse3(const unsigned char *src, std::size_t n,
                                                          unsigned char *dst, YencDecodeState *st,
                                                          std::size_t *used, bool *stopped)
{
    const __m128i kEq = _mm_set1_epi8('=');
    const __m128i kCr = _mm_set1_epi8('\r');
    const __m128i kLf = _mm_set1_epi8('\n');
    const __m128i k42 = _mm_set1_epi8(42);
    const __m128i k64 = _mm_set1_epi8(64);
    std::size_t i = 0, o = 0;
    *stopped = false;
    while (i < n) {
        if (!st->lineStart && !st->escape && n - i >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
            __m128i eq = _mm_cmpeq_epi8(v, kEq);
            __m128i cr = _mm_cmpeq_epi8(v, kCr);
            unsigned mEq = static_cast<unsigned>(_mm_movemask_epi8(eq));
            unsigned mCr = static_cast<unsigned>(_mm_movemask_epi8(cr));
            unsigned mLf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, kLf)));
            unsigned escaped = (mEq << 1) & 0xFFFF;
            if (mLf == 0 && (escaped & (mEq | mCr)) == 0) {
                __m128i dec = _mm_sub_epi8(v, k42);
                if ((mEq | mCr) == 0) {
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + o), dec);
                    i += 16;
                    o += 16;
                    continue;
                }
                dec = _mm_sub_epi8(dec, _mm_and_si128(_mm_slli_si128(eq, 1), k64));
                unsigned keep = ~(mEq | mCr) & 0xFFFF;
                unsigned lo = keep & 0xFF, hi = keep >> 8;
                __m128i outLo =
                    _mm_shuffle_epi8(dec, _mm_load_si128(reinterpret_cast<const __m128i *>(kCompact.s[lo])));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + o), outLo);
                o += static_cast<std::size_t>(__builtin_popcount(lo));
                __m128i outHi = _mm_shuffle_epi8(_mm_srli_si128(dec, 8),
                                                 _mm_load_si128(reinterpret_cast<const __m128i *>(kCompact.s[hi])));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + o), outHi);
                o += static_cast<std::size_t>(__builtin_popcount(hi));
                st->escape = (mEq & 0x8000) != 0;
                i += 16;
                continue;
            }
        }
        std::size_t stop = n - i > 16 ? i + 16 : n;
        while (i < stop) {
            if (!quell::yenc::decodeByte(src, i, n, dst, o, st)) {
                *stopped = true;
                *used = i;
                return o;
            }
        }
    }
    *used = i;
    return o;
}

} // namespace quell::simd

#endif
