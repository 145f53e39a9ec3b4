// Text bodies: plain and quoted-printable text copied line by line into
// the scratch file, with the line ends the part's length allows.
#include <cstring>

#include "decode/decode.h"
#include "decode/decoder.h"
#include "session/library.h"

static const char kModuleId[] = "uunconc.cpp 1.0";

namespace quell::decode {

namespace {

// A line feed ends a text line unless it was the part's last line of an
// exactly known length.
bool textLineFeed(QStream *in, int64_t endPos, int flags, bool hadLineEnd, bool mimePiece)
{
    if (!hadLineEnd || QEof(in))
        return false;
    return partContinues(in, endPos, flags, false) || (mimePiece && (flags & SF_MIME) != 0);
}

// Copies text lines, `quoted` selecting the quoted-printable rules.
int copyTextBody(QStream *in, QStream *out, int64_t endPos, int flags, bool quoted)
{
    DecodeStage &stage = decoder();
    // Before start-up no line is read, as the body decoder reads none.
    char *line = session().started ? stage.textLine.data() : nullptr;
    unsigned char *outBuf = stage.decodeOut.data();

    while (!QEof(in) && partContinues(in, endPos, flags, false)) {
        if (ToolReadLine(line, kReadSize, in) == nullptr) {
            if (QError(in))
                return readError(in);
            break;
        }
        if (UUCountAndPoll(QTell(in)) != 0) {
            UU_REPORT(MSG_NOTE, UUMSG_DECODE_CANCELED);
            return RC_CANCELED;
        }

        int o = 0;
        const char *p = line;
        bool softBreak = false;
        if (quoted)
            o = codec::decodeQuotedEscapes(line, outBuf, &p, &softBreak);

        // The rest of the line loses its trailing blanks (quoted-printable)
        // or its line end (plain text).
        std::size_t n = std::strlen(p);
        bool hadLineEnd = false;
        while (n > 0 && (p[n - 1] == '\n' || p[n - 1] == '\r' ||
                         (quoted && (p[n - 1] == ' ' || p[n - 1] == '\t')))) {
            if (p[n - 1] == '\n' || p[n - 1] == '\r')
                hadLineEnd = true;
            --n;
        }
        std::memcpy(outBuf + o, p, n);
        o += static_cast<int>(n);
        if (!softBreak && textLineFeed(in, endPos, flags, hadLineEnd, !quoted))
            outBuf[o++] = '\n';

        if (o > 0 && (QWrite(outBuf, static_cast<std::size_t>(o), out) != static_cast<std::size_t>(o) ||
                      QError(out)))
            return tempWriteError(out);
    }
    return RC_OK;
}

} // namespace

} // namespace quell::decode

using namespace quell::decode;

int UUCopyQuotedBody(QStream *in, QStream *out, int * /*state*/, int64_t endPos, int /*encoding*/,
                     int flags)
{
    if (in == nullptr || out == nullptr)
        return RC_OK;
    return copyTextBody(in, out, endPos, flags, true);
}

int UUCopyPlainBody(QStream *in, QStream *out, int * /*state*/, int64_t endPos, int /*encoding*/,
                    int flags)
{
    if (in == nullptr || out == nullptr)
        return RC_OK;
    return copyTextBody(in, out, endPos, flags, false);
}
