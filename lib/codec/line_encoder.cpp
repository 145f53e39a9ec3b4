// The line encoder: the alphabets, the tables that turn twelve bits into two
// characters, one line of encoded text, and a stream encoded line by line.
#include "codec/line_encoder.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "codec/codec.h"
#include "session/library.h"
#include "encode/encode.h"

static const char kModuleId[] = "uuencode.cpp 1.0";

// ---------------------------------------------------------------------------
// Tables

// Indexed by the encoding code; the character at position v encodes the
// six-bit value v. Row 0 (no encoding) holds no alphabet. No terminators:
// every reader indexes 0..63.
constexpr char UUAlphabetTable[5][64] = {
    {},
    // UU: value 0 is the grave accent, never a space, so that mailers that
    // strip trailing blanks cannot damage a line.
    {
        '`', '!', '"', '#', '$', '%', '&', '\'', '(', ')', '*', '+', ',', '-', '.', '/',
        '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', ':', ';', '<', '=', '>', '?',
        '@', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O',
        'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', '[', '\\', ']', '^', '_',
    },
    // Base64 (RFC 2045)
    {
        'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
        'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
        'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
        'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/',
    },
    // XX
    {
        '+', '-', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D',
        'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T',
        'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',
        'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z',
    },
    // BinHex 4.0: no 7, O, W, g, n, o (characters easily confused on paper).
    {
        '!', '"', '#', '$', '%', '&', '\'', '(', ')', '*', '+', ',', '-', '0', '1', '2',
        '3', '4', '5', '6', '8', '9', '@', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I',
        'J', 'K', 'L', 'M', 'N', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'X', 'Y', 'Z', '[',
        '`', 'a', 'b', 'c', 'd', 'e', 'f', 'h', 'i', 'j', 'k', 'l', 'm', 'p', 'q', 'r',
    },
};

// Input bytes per encoded line, by encoding code.
constexpr int UUBytesPerLine[5] = {0, 45, 57, 45, 45};

const char *const UULineEnd = "\n";

const char *UUAlphabet(int encoding)
{
    switch (encoding) {
    case ENC_UU:
        return UUAlphabetTable[ENC_UU];
    case ENC_BASE64:
        return UUAlphabetTable[ENC_BASE64];
    case ENC_XX:
        return UUAlphabetTable[ENC_XX];
    case ENC_BINHEX:
        return UUAlphabetTable[ENC_BINHEX];
    default:
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Line encoder

namespace {

// Two output characters for every 12-bit value, so that three input bytes
// become four characters with two lookups. Built at compile time from the
// alphabets: index 0 UU, 1 Base64, 2 XX.
using PairTable = std::array<char, 2 * 4096>;

constexpr PairTable makePairs(const char (&alphabet)[64])
{
    PairTable t{};
    for (int v = 0; v < 4096; ++v) {
        t[static_cast<std::size_t>(2 * v)] = alphabet[v >> 6];
        t[static_cast<std::size_t>(2 * v + 1)] = alphabet[v & 63];
    }
    return t;
}

constexpr std::array<PairTable, 3> kPairs = {
    makePairs(UUAlphabetTable[ENC_UU]),
    makePairs(UUAlphabetTable[ENC_BASE64]),
    makePairs(UUAlphabetTable[ENC_XX]),
};

const PairTable &pairsFor(int encoding)
{
    return kPairs[encoding == ENC_UU ? 0 : encoding == ENC_BASE64 ? 1 : 2];
}

} // namespace

namespace quell::line_encoder {

bool isEncodable(int encoding) { return codec::codecFor(encoding).encodeLine != nullptr; }

bool hasLengthChar(int encoding) { return codec::codecFor(encoding).lengthCoded; }

int failedErrno(const QStream *s) { return s->savedErrno != 0 ? s->savedErrno : (errno != 0 ? errno : EIO); }

// Encodes `n` bytes (1..57) of `in` into one line at `line`, line end
// included; returns the line's length.
std::size_t buildLine(const unsigned char *in, std::size_t n, int encoding, char *line)
{
    const char *a = UUAlphabet(encoding);
    const char *pairs = pairsFor(encoding).data();
    char *o = line;
    if (hasLengthChar(encoding))
        *o++ = a[n];
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        unsigned v = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
        std::memcpy(o, pairs + 2 * (v >> 12), 2);
        std::memcpy(o + 2, pairs + 2 * (v & 0xFFF), 2);
        o += 4;
    }
    std::size_t left = n - i;
    if (left > 0) {
        unsigned b0 = in[i];
        unsigned b1 = left == 2 ? in[i + 1] : 0;
        char pad = encoding == ENC_BASE64 ? '=' : a[0];
        o[0] = a[b0 >> 2];
        o[1] = a[((b0 & 3) << 4) | (b1 >> 4)];
        o[2] = left == 2 ? a[(b1 & 15) << 2] : pad;
        o[3] = pad;
        o += 4;
    }
    *o++ = '\n'; // UULineEnd
    return static_cast<std::size_t>(o - line);
}

} // namespace quell::line_encoder

using quell::line_encoder::buildLine;
using quell::line_encoder::failedErrno;
using quell::line_encoder::isEncodable;

int UUEncodeStream(QStream *out, QStream *in, int encoding, long maxLines)
{
    if (!session().started)
        return RC_BAD_VALUE;
    if (out == nullptr || in == nullptr || !isEncodable(encoding)) {
        UU_REPORT(MSG_ERROR, UUMSG_PARAMETER_CHECK_FAILED, "UUEncodeStream()");
        return RC_BAD_VALUE;
    }
    const std::size_t perLine = static_cast<std::size_t>(UUBytesPerLine[encoding]);
    quell::encode::EncodeStage &stage = quell::encode::encoder();
    auto *inBuf = reinterpret_cast<unsigned char *>(stage.encodeIn.data());
    char *line = stage.encodeLine.data();
    int64_t written = 0;

    for (;;) {
        if (QEof(in))
            return RC_OK;
        if (maxLines > 0 && written >= maxLines)
            return RC_OK;
        std::size_t n = QRead(inBuf, perLine, in);
        if (n < perLine) {
            // A failed read is an error even when it delivered nothing: the
            // output would otherwise look complete.
            if (QError(in)) {
                UUSaveErrno(failedErrno(in));
                return RC_IO_ERROR;
            }
            if (n == 0)
                return RC_OK;
        }
        if (UUCountAndPoll(QTell(in)) != 0) {
            UU_REPORT(MSG_NOTE, UUMSG_ENCODE_CANCELED);
            return RC_CANCELED;
        }
        std::size_t len = buildLine(inBuf, n, encoding, line);
        if (QWrite(line, len, out) != len) {
            UUSaveErrno(failedErrno(out));
            return RC_IO_ERROR;
        }
        ++written;
    }
}
