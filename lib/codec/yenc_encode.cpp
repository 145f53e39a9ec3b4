// yEnc: the framing and data of a part, for the encoder.
#include "codec/yenc.h"

#include <cstring>

// ---------------------------------------------------------------------------
// Encoding

namespace {

// Output characters that are always escaped, and those escaped at a line's
// start (TAB, space, and "." that NNTP dot stuffing would double) or end
// (TAB, space, which transports strip).
struct EscapeTable {
    bool always[256];
    bool atStart[256];
    bool atEnd[256];
    constexpr EscapeTable() : always{}, atStart{}, atEnd{}
    {
        // NUL, LF, CR and "=" are escaped wherever they fall; TAB and space only at either end of
        // a line, and "." only at its start.
        for (unsigned char c : {0x00, 0x0A, 0x0D, 0x3D})
            always[c] = atStart[c] = atEnd[c] = true;
        for (unsigned char c : {0x09, 0x20})
            atStart[c] = atEnd[c] = true;
        atStart[0x2E] = true;
    }
};
constexpr EscapeTable kEscape;

} // namespace

int UUYencEncodePart(QStream *out, QStream *in, const char *name, const YencPart &part, int lineLength)
{
    // A zero or negative line length falls back to kYencLineBytes (128).
    if (lineLength <= 0)
        lineLength = kYencLineBytes;
    // Part 0 is a file in one piece, framed without part and total keywords and without a "=ypart"
    // line.
    const bool single = part.part == 0;
    int ok;
    // The "=ypart" range is 1-based and inclusive: begin 0 with count 100 gives begin=1 end=100.
    if (single)
        ok = QPrintf(out, "=ybegin line=%d size=%lld name=%s%s", lineLength, static_cast<long long>(part.fileSize),
                     name, UULineEnd);
    else
        ok = QPrintf(out, "=ybegin part=%lld total=%lld line=%d size=%lld name=%s%s=ypart begin=%lld end=%lld%s",
                     static_cast<long long>(part.part), static_cast<long long>(part.total), lineLength,
                     static_cast<long long>(part.fileSize), name, UULineEnd,
                     static_cast<long long>(part.begin + 1), static_cast<long long>(part.begin + part.count),
                     UULineEnd);
    if (ok < 0)
        return RC_IO_ERROR;

    const std::size_t endLen = std::strlen(UULineEnd);
    std::array<unsigned char, 4096> inBuf{};
    // Each input byte makes at most two characters; a line end may follow
    // every character.
    std::vector<char> lineBuf;
    // If the allocation throws, the encoder returns RC_NO_MEMORY instead of letting the exception
    // out.
    try {
        lineBuf.resize(2 * inBuf.size() * (1 + endLen) + 16);
    } catch (...) {
        return RC_NO_MEMORY;
    }
    // The part's own CRC starts at 0 on each call, while *fileCrc is carried by the caller from
    // part to part.
    uint32_t crc = 0;
    int64_t left = part.count;
    int col = 0;
    while (left > 0) {
        std::size_t want = left < static_cast<int64_t>(inBuf.size()) ? static_cast<std::size_t>(left) : inBuf.size();
        std::size_t got = QRead(inBuf.data(), want, in);
        // If a read returns nothing before count bytes have come, this is RC_IO_ERROR when the
        // stream reports an error, else an early end of input.
        if (got == 0)
            return QError(in) ? RC_IO_ERROR : RC_EARLY_EOF;
        crc = UUCrc32(crc, inBuf.data(), got);
        if (part.fileCrc != nullptr)
            *part.fileCrc = UUCrc32(*part.fileCrc, inBuf.data(), got);
        left -= static_cast<int64_t>(got);
        char *o = lineBuf.data();
        for (std::size_t i = 0; i < got; ++i) {
            auto c = static_cast<unsigned char>(inBuf[i] + 42);
            // This chunk is already subtracted from left, so 0 here marks the part's final byte,
            // which ends its line and takes the end-of-line escapes.
            bool lastOfPart = left == 0 && i + 1 == got;
            // With lineLength 128, byte 0xF6 becomes 0x20 (space): mid-line it is written plain,
            // at col 0 or 127 as "=" followed by 0x60.
            bool escape = col == 0 ? kEscape.atStart[c]
                          : (col == lineLength - 1 || lastOfPart) ? kEscape.atEnd[c]
                                                                  : kEscape.always[c];
            if (escape) {
                *o++ = '=';
                *o++ = static_cast<char>(c + 64);
                col += 2;
            } else {
                *o++ = static_cast<char>(c);
                ++col;
            }
            // An escape in the last column leaves col at lineLength + 1, so a line may hold one
            // character more than lineLength.
            if (col >= lineLength) {
                std::memcpy(o, UULineEnd, endLen);
                o += endLen;
                col = 0;
            }
        }
        auto n = static_cast<std::size_t>(o - lineBuf.data());
        if (QWrite(lineBuf.data(), n, out) != n)
            return RC_IO_ERROR;
    }
    // A short last line still needs its line end; when the data filled its last line exactly, col
    // is 0 and no empty line is added.
    if (col > 0 && QPuts(UULineEnd, out) != 0)
        return RC_IO_ERROR;
    // Only the part that reaches the file's end states the whole file's crc32, and only when the
    // caller passed fileCrc.
    const bool last = part.begin + part.count >= part.fileSize;
    if (single)
        ok = QPrintf(out, "=yend size=%lld crc32=%08x%s", static_cast<long long>(part.count),
                     static_cast<unsigned>(crc), UULineEnd);
    else if (last && part.fileCrc != nullptr)
        ok = QPrintf(out, "=yend size=%lld part=%lld pcrc32=%08x crc32=%08x%s", static_cast<long long>(part.count),
                     static_cast<long long>(part.part), static_cast<unsigned>(crc),
                     static_cast<unsigned>(*part.fileCrc), UULineEnd);
    else
        ok = QPrintf(out, "=yend size=%lld part=%lld pcrc32=%08x%s", static_cast<long long>(part.count),
                     static_cast<long long>(part.part), static_cast<unsigned>(crc), UULineEnd);
    // QError(out) also catches write failures that the formatted call did not report.
    return ok < 0 || QError(out) ? RC_IO_ERROR : RC_OK;
}
