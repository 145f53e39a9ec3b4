// yEnc: the data decoder (the vector kernel where the processor has it,
// else the portable byte-at-a-time one).
#include "codec/yenc.h"

#include "codec/simd/kernels.h"
#include "codec/yenc_bytes.h"

// ---------------------------------------------------------------------------
// Data decoder

namespace {

using quell::yenc::decodeByte;
using quell::yenc::isControlStart;


} // namespace

std::size_t UUYencDecodePortable(const unsigned char *src, std::size_t n, unsigned char *dst,
                                 YencDecodeState *state, std::size_t *used, bool *stopped)
{
    std::size_t i = 0, o = 0;
    *stopped = false;
    while (i < n) {
        // Runs of plain data bytes, the bulk of every line.
        if (!state->lineStart && !state->escape) {
            while (i < n) {
                unsigned char c = src[i];
                if (c == '=' || c == '\n' || c == '\r')
                    break;
                dst[o++] = static_cast<unsigned char>(c - 42);
                ++i;
            }
            if (i == n)
                break;
        }
        if (!decodeByte(src, i, n, dst, o, state)) {
            *stopped = true;
            break;
        }
    }
    *used = i;
    return o;
}

std::size_t UUYencDecode(const unsigned char *src, std::size_t n, unsigned char *dst, YencDecodeState *state,
                         std::size_t *used, bool *stopped)
{
    if (const auto vector = quell::simd::kernels().yencDecode; vector != nullptr)
        return vector(src, n, dst, state, used, stopped);
    return UUYencDecodePortable(src, n, dst, state, used, stopped);
}

bool UUYencVectorDecoder() { return quell::simd::kernels().yencDecode != nullptr; }
