// yEnc: the portable CRC-32 loop on its own, for the tests and benchmarks
// that hold the vector kernel (codec/simd/kernels.h) against it.
#ifndef QUELL_CODEC_YENC_CRC_H
#define QUELL_CODEC_YENC_CRC_H

#include <cstddef>
#include <cstdint>

// As UUCrc32 (codec/yenc.h), eight bytes a step whatever the processor.
uint32_t UUCrc32Portable(uint32_t crc, const void *data, std::size_t n);

#endif
