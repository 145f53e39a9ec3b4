// The one-pass decoders of clean lines: once the body decoder has
// confirmed a run of UU, XX or Base64 data, each whole line of valid
// characters is checked and decoded at once, from the line buffer or
// straight from the input buffer.
#include "codec/codec.h"
#include "codec/simd/kernels.h"
#include "platform/platform.h"

namespace quell::codec {

// Whole-line fast path of the body decoder once a run is confirmed: a
// complete line of valid characters is classified and decoded in one pass,
// with the same result the classifier and line decoder give it. Anything
// else (short or overlong lines, padding, carried characters, stray bytes)
// returns -1 and goes the general way. `out` needs UU_CLEAN_LINE_OUT bytes
// (the vector decoder stores whole vectors). `line` is a line of the body
// decoder's zero-filled 512-byte buffer holding at most 254 characters, or
// one in the input buffer with its slack: a group that reaches over the end
// of the text reads past it and is invalid whatever it finds there; the
// UU and XX decoders read up to UU_CLEAN_LINE_READ bytes from the line's
// start, whatever its length. (The body decoder's buffers assert their
// sizes in decode/stage.h.)
static_assert(UU_CLEAN_LINE_READ <= 1 + static_cast<int>(QSTREAM_SLACK),
              "clean-line reads stay in the input buffer's slack");

namespace {

// Base64 groups from `p` up to the first that is not four valid characters
// or up to `limit`, stored at out + produced; returns where it stopped.
inline const unsigned char *base64Groups(const unsigned char *p, const unsigned char *limit, unsigned char *out,
                                         int &produced)
{
    for (; p < limit; p += 4, produced += 3) {
        const uint32_t word = groupWord(g_b64Groups, p);
        if ((word & kGroupInvalid) != 0)
            break;
        storeGroup(out + produced, word);
    }
    return p;
}

} // namespace

int decodeCleanLine(const char *line, const Codec &codec, const Carry &carry, unsigned char *out)
{
    const auto *p = reinterpret_cast<const unsigned char *>(line);
    if (codec.encoding == ENC_BASE64) {
        if (carry.count != 0)
            return -1;
        // Groups up to the first one that is not four valid characters; the
        // line is clean when that one begins at the line end. (A line holds
        // at most 254 characters.)
        int produced = 0;
        p = base64Groups(p, p + 256, out, produced);
        return produced > 0 && g_isLineEnd[p[0]] ? produced : -1;
    }
    if (!codec.lengthCoded)
        return -1;
    int groupsEnd;
    return decodeCleanLengthCoded(line, codec, out, true, &groupsEnd);
}

// A clean line straight from the input buffer (QBuffered): decoded as
// decodeCleanLine decodes it, and it must end right there in a line feed,
// no CR before it, within the `avail` bytes and the length the line reader
// reads at once (254 with the line feed). Sets *len to its length with the
// line feed. -1: anything else, for the line reader and the general way.
// Groups that run past the line feed read the buffer's slack and are
// invalid whatever they find there (see newBuffer, lib/platform/worker.cpp).
int decodeBufferedLine(const char *line, std::size_t avail, const Codec &codec, const Carry &carry,
                       unsigned char *out, std::size_t *len)
{
    const auto *p = reinterpret_cast<const unsigned char *>(line);
    std::size_t end;
    int produced;
    if (codec.encoding == ENC_BASE64) {
        if (carry.count != 0)
            return -1;
        // At most 63 groups: a line of more characters comes from the line
        // reader in pieces.
        const unsigned char *q = p;
        produced = 0;
        if (const auto blocks = quell::simd::kernels().base64Blocks; blocks != nullptr) {
            const int done = blocks(q, 7, out);
            q += 32 * done;
            produced = 24 * done;
        }
        q = base64Groups(q, p + 252, out, produced);
        if (produced == 0 || q[0] != '\n')
            return -1;
        end = static_cast<std::size_t>(q - p);
    } else {
        if (!codec.lengthCoded)
            return -1;
        int groupsEnd;
        produced = decodeCleanLengthCoded(line, codec, out, true, &groupsEnd);
        if (produced < 0)
            return -1;
        // The text ends after the groups, or one character later.
        end = static_cast<std::size_t>(groupsEnd);
        if (p[end] != '\n') {
            if (g_isLineEnd[p[end]] || p[end + 1] != '\n')
                return -1;
            ++end;
        }
    }
    if (end + 1 > avail || end + 1 > static_cast<std::size_t>(kMaxLineChars))
        return -1;
    *len = end + 1;
    return produced;
}

} // namespace quell::codec

bool UUVectorLineDecoder() { return quell::simd::kernels().base64Blocks != nullptr; }
