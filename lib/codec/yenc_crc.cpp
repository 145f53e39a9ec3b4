// yEnc: CRC-32 of the parts and files.
#include "codec/yenc.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "codec/simd/kernels.h"
#include "codec/yenc_crc.h"

// ---------------------------------------------------------------------------
// CRC-32, eight bytes a step (slicing by eight).

namespace {

struct CrcTables {
    uint32_t t[8][256];
    constexpr CrcTables() : t{}
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s)
                t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};
constexpr CrcTables kCrc;

// The register `c` (the complemented CRC) moved on over `n` bytes.
uint32_t crcRun(uint32_t c, const unsigned char *p, std::size_t n)
{
    while (n >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= c; // little-endian words: the platform layer runs on x86-64 and arm64
        c = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^
            kCrc.t[4][lo >> 24] ^ kCrc.t[3][hi & 0xFF] ^ kCrc.t[2][(hi >> 8) & 0xFF] ^
            kCrc.t[1][(hi >> 16) & 0xFF] ^ kCrc.t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- > 0)
        c = kCrc.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c;
}

// Below this the vector kernel's fixed costs (its final reduction above all)
// outweigh what it saves; it takes whole 16-byte blocks, the loop the rest.
constexpr std::size_t kVectorFrom = 64;

} // namespace

uint32_t UUCrc32Portable(uint32_t crc, const void *data, std::size_t n)
{
    return ~crcRun(~crc, static_cast<const unsigned char *>(data), n);
}

uint32_t UUCrc32(uint32_t crc, const void *data, std::size_t n)
{
    const auto *p = static_cast<const unsigned char *>(data);
    uint32_t c = ~crc;
    const auto vector = quell::simd::kernels().crc32;
    if (vector != nullptr && n >= kVectorFrom) {
        std::size_t blocks = n & ~std::size_t{15};
        c = vector(c, p, blocks);
        p += blocks;
        n -= blocks;
    }
    return ~crcRun(c, p, n);
}
