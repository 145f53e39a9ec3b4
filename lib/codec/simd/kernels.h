// The vector kernels of the codecs and the one place that chooses among
// them at run time, from what the processor offers (as the portable code
// gives the same results, a kernel the processor cannot run is simply left
// out). Each kernel lives in a file named for its instruction set and its
// work; kernels() is asked by the decoders, which fall back to their
// portable loops where a kernel is null.
#ifndef QUELL_CODEC_SIMD_KERNELS_H
#define QUELL_CODEC_SIMD_KERNELS_H

#include <cstddef>
#include <cstdint>

struct YencDecodeState;

namespace quell::simd {

struct Kernels {
    // Up to `maxBlocks` blocks of 32 Base64 characters to 24 bytes each, 32
    // bytes stored per block (`out` needs 8 bytes of room past the last
    // block); stops before the first block holding a character outside the
    // alphabet ("=" and line ends included). Returns the blocks decoded.
    int (*base64Blocks)(const unsigned char *p, int maxBlocks, unsigned char *out) = nullptr;
    // `groups` groups of four uuencoded or xxencoded characters to three
    // bytes each. Reads up to 28 bytes past the last group and stores up to
    // 8 past its bytes. False when a character is outside the alphabet.
    bool (*uuGroups)(const unsigned char *p, int groups, unsigned char *out) = nullptr;
    bool (*xxGroups)(const unsigned char *p, int groups, unsigned char *out) = nullptr;
    // yEnc data lines, as UUYencDecode (codec/yenc.h).
    std::size_t (*yencDecode)(const unsigned char *src, std::size_t n, unsigned char *dst, YencDecodeState *state,
                              std::size_t *used, bool *stopped) = nullptr;
    // The CRC-32 register (the complemented CRC, as UUCrc32 keeps it) moved
    // on over `n` bytes, `n` a multiple of 16 and at least 64.
    uint32_t (*crc32)(uint32_t state, const unsigned char *p, std::size_t n) = nullptr;
};

// The kernels this processor runs, chosen on the first call.
const Kernels &kernels();

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
int base64BlocksAvx2(const unsigned char *p, int maxBlocks, unsigned char *out);
bool uuGroupsAvx2(const unsigned char *p, int groups, unsigned char *out);
bool xxGroupsAvx2(const unsigned char *p, int groups, unsigned char *out);
std::size_t yencDecodeSsse3(const unsigned char *src, std::size_t n, unsigned char *dst, YencDecodeState *st,
                            std::size_t *used, bool *stopped);
uint32_t crc32Pclmul(uint32_t state, const unsigned char *p, std::size_t n);
#endif

} // namespace quell::simd

#endif
