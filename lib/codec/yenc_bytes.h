// The general yEnc data decoder, one byte at a time: shared by the portable
// decoder and the vector one, which hands it what it cannot take.
#ifndef QUELL_CODEC_YENC_BYTES_H
#define QUELL_CODEC_YENC_BYTES_H

#include <cstddef>

#include "codec/yenc.h"

namespace quell::yenc {

inline bool isControlStart(const unsigned char *p, std::size_t i, std::size_t n)
{
    return p[i] == '=' && i + 1 < n && p[i + 1] == 'y';
}

// One byte of the general decoder. Returns false at a control line.
inline bool decodeByte(const unsigned char *src, std::size_t &i, std::size_t n, unsigned char *dst, std::size_t &o,
                       YencDecodeState *st)
{
    unsigned char c = src[i];
    if (c == '\n') {
        if (st->escape) {
            ++st->broken;
            st->escape = false;
        }
        st->lineStart = true;
        ++i;
        return true;
    }
    if (c == '\r') {
        ++i;
        return true;
    }
    if (st->lineStart) {
        st->lineStart = false;
        if (isControlStart(src, i, n)) {
            st->lineStart = true;
            return false;
        }
        if (c == '.' && i + 1 < n && src[i + 1] == '.') {
            ++i; // dot stuffing: the second dot is the data
            return true;
        }
    }
    if (st->escape) {
        dst[o++] = static_cast<unsigned char>(c - 106);
        st->escape = false;
    } else if (c == '=') {
        st->escape = true;
    } else {
        dst[o++] = static_cast<unsigned char>(c - 42);
    }
    ++i;
    return true;
}

} // namespace quell::yenc

#endif
