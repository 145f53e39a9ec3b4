// Encoding engine: alphabets, the line encoder, the framing of encoded
// files (single streams, MIME body parts, partial messages, part files) and
// the preparation of mail and news messages.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "session/library.h"
#include "assemble/assembly.h"
#include "encode/encoder.h"
#include "encode/mime_names.h"
#include "codec/yenc.h"

static const char kModuleId[] = "uuencode.cpp 1.0";

using quell::fitNameLength;
using quell::isPlainAsciiName;
using quell::mimeFilenameParameter;
using quell::mimeNameParameter;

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

const UUTypeEntry UUTypeTable[] = {
    {"gif", "image/gif"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"cgm", "image/cgm"},
    {"au", "audio/basic"},
    {"mov", "video/quicktime"},
    {"qt", "video/quicktime"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mp2", "video/mpeg"},
    {"mp3", "video/mpeg"},
    {"ps", "application/postscript"},
    {"zip", "application/zip"},
    {"doc", "application/msword"},
    {nullptr, nullptr},
};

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

const char *UUTypeForName(const char *fileName)
{
    const char *dot = ToolCharFindLast(fileName, '.');
    if (dot == nullptr)
        return nullptr;
    for (const UUTypeEntry *e = UUTypeTable; e->extension != nullptr; ++e)
        if (ToolStrCaseCmp(dot + 1, e->extension) == 0)
            return e->contentType;
    return nullptr;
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

bool isEncodable(int encoding)
{
    return encoding == ENC_UU || encoding == ENC_BASE64 || encoding == ENC_XX;
}

bool hasLengthChar(int encoding) { return encoding == ENC_UU || encoding == ENC_XX; }

const PairTable &pairsFor(int encoding)
{
    return kPairs[encoding == ENC_UU ? 0 : encoding == ENC_BASE64 ? 1 : 2];
}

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

int failedErrno(const QStream *s) { return s->savedErrno != 0 ? s->savedErrno : (errno != 0 ? errno : EIO); }

} // namespace

int UUEncodeStream(QStream *out, QStream *in, int encoding, long maxLines)
{
    if (!session().started)
        return RC_BAD_VALUE;
    if (out == nullptr || in == nullptr || !isEncodable(encoding)) {
        UU_REPORT(MSG_ERROR, UUMSG_PARAMETER_CHECK_FAILED, "UUEncodeStream()");
        return RC_BAD_VALUE;
    }
    const std::size_t perLine = static_cast<std::size_t>(UUBytesPerLine[encoding]);
    auto *inBuf = reinterpret_cast<unsigned char *>(session().buf.encodeIn);
    char *line = session().buf.encodeLine;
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

// ---------------------------------------------------------------------------
// Framing

namespace {

// Which framing operation asks: the begin-line mode follows a different rule
// for each (see chooseMode).
enum class Framing { Stream, Multi, Partial, ToFile };

// The input of one operation: the caller's stream, or a file opened here.
struct Input {
    QStream *in = nullptr;
    bool opened = false;   // opened here: closed here on every path
    bool named = false;    // read from a named file
    bool haveSize = false; // the system reported a size
    int64_t size = 0;
    int fileMode = 0;      // permission bits the system reported
};

// The file being split by UUEncodePartial, kept between its calls.
struct PartialState {
    QStream *in = nullptr;
    bool opened = false;
    int64_t totalSize = -1;

    // Closes the input it opened and forgets the split.
    void release()
    {
        if (opened && in != nullptr)
            QClose(in);
        *this = PartialState{};
    }
};
PartialState &partial();

// The file being split by UUE_PrepPartial, kept between its calls.
struct PrepState {
    QStream *in = nullptr;
    bool opened = false;
    bool active = false;
    int64_t partCount = 1;
    int fileMode = 0;
    char messageId[96] = {};

    // Closes the input it opened and forgets the series.
    void release()
    {
        if (opened && in != nullptr)
            QClose(in);
        *this = PrepState{};
    }
};
PrepState &prep();

// Releases strings built here (ToolStrDup and malloc).
struct FreeDeleter {
    void operator()(char *p) const { ToolFree(p); }
};
using OwnedString = std::unique_ptr<char, FreeDeleter>;

const char *transferWord(int encoding)
{
    return encoding == ENC_UU ? "x-uuencode" : encoding == ENC_BASE64 ? "Base64" : "x-xxencode";
}

int paramFailed(const char *operation)
{
    UU_REPORT(MSG_ERROR, UUMSG_PARAMETER_CHECK_FAILED, operation);
    return RC_BAD_VALUE;
}

int noMemory(std::size_t size)
{
    UU_REPORT(MSG_ERROR, UUMSG_OUT_OF_MEMORY, static_cast<int>(size));
    return RC_NO_MEMORY;
}

// The filtered name, copied: the filter's result lives only until its next
// call, and the operations below call it again. Null after reporting when
// memory runs out.
// Control characters become "_": the name goes on begin lines, part headers
// and MIME headers, where a line end in it would start a line of its own.
OwnedString shownName(const char *remoteName, const char *inName)
{
    const char *given = remoteName != nullptr ? remoteName : inName;
    const char *shown = UUFilterName(given);
    OwnedString copy(ToolStrDup(shown != nullptr ? shown : ""));
    if (!copy) {
        noMemory(std::strlen(given) + 1);
        return copy;
    }
    for (char *p = copy.get(); *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f)
            *p = '_';
    return copy;
}

// Writes `name` as the inside of an RFC 2045 quoted-string, a quote or
// backslash escaped with a backslash, into `dst` of `size` bytes (at least
// twice the name's length and one). Returns dst.
char *quoteInto(char *dst, std::size_t size, const char *name)
{
    std::size_t n = 0;
    for (const char *p = name; *p != '\0' && n + 2 < size; ++p) {
        if (*p == '"' || *p == '\\')
            dst[n++] = '\\';
        dst[n++] = *p;
    }
    dst[n] = '\0';
    return dst;
}

// The quoted-string form of a name, allocated; null after reporting when
// memory runs out.
OwnedString quotedName(const char *name)
{
    std::size_t size = 2 * std::strlen(name) + 1;
    OwnedString value(static_cast<char *>(std::malloc(size)));
    if (!value) {
        noMemory(size);
        return value;
    }
    quoteInto(value.get(), size, name);
    return value;
}

int openInput(QStream *in, const char *inName, Input *f)
{
    if (in != nullptr) {
        f->in = in;
        f->haveSize = QStat(in, &f->size, &f->fileMode);
        f->fileMode &= 0777;
        return RC_OK;
    }
    errno = 0;
    if (!PlatStat(inName, &f->size, &f->fileMode)) {
        const char *why = UUSaveErrno(errno != 0 ? errno : ENOENT);
        UU_REPORT(MSG_ERROR, UUMSG_STAT_FAILED, inName, why);
        return RC_IO_ERROR;
    }
    f->fileMode &= 0777;
    f->in = QOpen(inName, "rb");
    if (f->in == nullptr) {
        const char *why = UUSaveErrno(errno != 0 ? errno : EIO);
        UU_REPORT(MSG_ERROR, UUMSG_OPEN_FILE_FAILED, inName, why);
        return RC_IO_ERROR;
    }
    f->opened = true;
    f->named = true;
    f->haveSize = true;
    return RC_OK;
}

void closeInput(Input *f)
{
    if (f->opened && f->in != nullptr)
        QClose(f->in);
    f->in = nullptr;
    f->opened = false;
}

// Opens the input and takes the name it is sent under; on failure the
// input is closed again and the failure reported.
int openNamedInput(QStream *in, const char *inName, const char *remoteName, Input *f, OwnedString *shown)
{
    int rc = openInput(in, inName, f);
    if (rc != RC_OK)
        return rc;
    *shown = shownName(remoteName, inName);
    if (!*shown) {
        closeInput(f);
        return RC_NO_MEMORY;
    }
    return RC_OK;
}

// Mode for the begin line. A named file and a stream whose status is known
// carry their own permission bits; the given mode wins where it may.
int chooseMode(Framing op, const Input &f, int given)
{
    int mode;
    if (f.named)
        mode = op == Framing::ToFile ? f.fileMode : (given != 0 ? given : f.fileMode);
    else if (f.haveSize)
        mode = op == Framing::Stream && given != 0 ? given : f.fileMode;
    else if (op == Framing::Stream || op == Framing::ToFile)
        mode = 0644;
    else
        mode = given != 0 ? given : 0644;
    return mode != 0 ? mode : 0644;
}

int64_t partCountFor(int64_t size, int encoding, long linesPerPart)
{
    if (linesPerPart <= 0)
        return 1;
    int64_t partSize = static_cast<int64_t>(UUBytesPerLine[encoding]) * linesPerPart;
    int64_t count = (size + partSize - 1) / partSize;
    return count < 1 ? 1 : count;
}

int16_t clampPart(int64_t n) { return static_cast<int16_t>(n > UU_MAX_PART ? UU_MAX_PART : n); }

void setProgress(const char *remoteName, const char *inName, int64_t partNumber,
                 int64_t partCount, int64_t size, int64_t startOffset, int64_t totalSize)
{
    ToolStrCopyN(session().progress.name, remoteName != nullptr ? remoteName : inName,
                 static_cast<int>(sizeof session().progress.name));
    session().progress.partNumber = clampPart(partNumber);
    session().progress.partCount = partCount < 0 ? -1 : clampPart(partCount);
    session().progress.percent = 0;
    session().progress.startOffset = startOffset;
    session().progress.size = size > 0 ? size : -1;
    session().progress.totalSize = totalSize > 0 ? totalSize : -1;
    session().progress.action = PA_ENCODING;
}

// Bytes the next part will read (see UUEncodePartial).
int64_t partReadSize(int64_t totalSize, int encoding, long linesPerPart, int64_t startOffset)
{
    if (totalSize <= 0)
        return -1;
    if (linesPerPart <= 0)
        return totalSize;
    int64_t partSize = static_cast<int64_t>(UUBytesPerLine[encoding]) * linesPerPart;
    int64_t rest = totalSize - startOffset;
    return partSize < rest ? partSize : rest;
}

// Whether any byte of the input remains: 1 used up, 0 more to come, -1 a
// read error (errno saved).
int usedUp(QStream *in)
{
    if (QPeek(in) != QEOF)
        return 0;
    if (QError(in)) {
        UUSaveErrno(failedErrno(in));
        return -1;
    }
    return 1;
}

// A write of framing text fell short: save the stream's error.
int writeFailed(QStream *out)
{
    UUSaveErrno(failedErrno(out));
    return RC_IO_ERROR;
}

// Reports an encoding failure; a cancellation has reported itself.
void reportEncodeFailure(int rc, const char *name)
{
    if (rc == RC_CANCELED)
        return;
    const char *why = rc == RC_IO_ERROR ? std::strerror(session().lastErrno) : UUErrorText(rc);
    const char *shown = UUFilterName(name);
    UU_REPORT(MSG_ERROR, UUMSG_ENCODE_ERROR, shown != nullptr ? shown : "", why);
}

// "Field: value; parameter", the parameter on a continuation line when the
// whole line would pass 78 characters (RFC 5322).
bool writeParameterField(QStream *out, const char *field, const char *value, const std::string &parameter)
{
    std::size_t length = std::strlen(field) + 2 + std::strlen(value) + 2 + parameter.size();
    const char *gap = length > 78 ? UULineEnd : "";
    return QPrintf(out, "%s: %s;%s %s%s", field, value, gap, parameter.c_str(), UULineEnd) >= 0;
}

// Content-Type, Content-Transfer-Encoding and Content-Disposition of a body
// part that carries a file. Under today's conventions the type names the
// file as well, and a name that is not plain ASCII goes in its RFC 2047 and
// RFC 2231 forms; otherwise the disposition alone names it.
int writeFileFields(QStream *out, const char *contentType, int encoding, const char *shown)
{
    if (session().todaysMail != 0) {
        bool ok;
        try {
            ok = writeParameterField(out, "Content-Type", contentType, mimeNameParameter(shown)) &&
                 QPrintf(out, "Content-Transfer-Encoding: %s%s", transferWord(encoding), UULineEnd) >= 0 &&
                 writeParameterField(out, "Content-Disposition", "attachment", mimeFilenameParameter(shown));
        } catch (const std::bad_alloc &) {
            return noMemory(4 * std::strlen(shown) + 64);
        }
        return ok ? RC_OK : writeFailed(out);
    }
    OwnedString quoted = quotedName(shown);
    if (!quoted)
        return RC_NO_MEMORY;
    if (QPrintf(out, "Content-Type: %s%s", contentType, UULineEnd) < 0 ||
        QPrintf(out, "Content-Transfer-Encoding: %s%s", transferWord(encoding), UULineEnd) < 0 ||
        QPrintf(out, "Content-Disposition: attachment; filename=\"%s\"%s", quoted.get(), UULineEnd) < 0)
        return writeFailed(out);
    return RC_OK;
}

// The zero-byte line and "end" of UU and XX.
bool writeClosing(QStream *out, int encoding)
{
    return QPrintf(out, "%c%s", UUAlphabet(encoding)[0], UULineEnd) >= 0 &&
           QPrintf(out, "end%s", UULineEnd) >= 0;
}

// Ends one part's data, whose lines were written with result `rc`: the
// closing lines when the input is used up, then an empty line. Sets *left
// as usedUp gives it (0 when the lines failed) and returns the part's
// result.
int endPartData(QStream *out, QStream *in, int encoding, int rc, int *left)
{
    *left = rc == RC_OK ? usedUp(in) : 0;
    if (*left < 0)
        rc = RC_IO_ERROR;
    if (rc == RC_OK && ((*left == 1 && hasLengthChar(encoding) && !writeClosing(out, encoding)) ||
                        QPuts(UULineEnd, out) != 0))
        rc = writeFailed(out);
    return rc;
}

// Begin line, data, closing lines and an empty line: a whole file as a plain
// encoding.
int writeWholeBody(QStream *out, QStream *in, int encoding, int mode, const char *shown)
{
    if (hasLengthChar(encoding) && QPrintf(out, "begin %o %s%s", mode, shown, UULineEnd) < 0)
        return writeFailed(out);
    int rc = UUEncodeStream(out, in, encoding, 0);
    if (rc != RC_OK)
        return rc;
    if (hasLengthChar(encoding) && !writeClosing(out, encoding))
        return writeFailed(out);
    if (QPuts(UULineEnd, out) != 0)
        return writeFailed(out);
    return RC_OK;
}

// The Content-Type a file is sent with: the caller's, else the one its
// name suggests, else application/octet-stream.
const char *fileContentType(const char *contentType, const char *remoteName, const char *inName)
{
    if (contentType == nullptr)
        contentType = UUTypeForName(remoteName != nullptr ? remoteName : inName);
    return contentType != nullptr ? contentType : "Application/Octet-Stream";
}

// Shared by UUEncodeToStream and UUEncodeMulti.
int encodeWhole(Framing op, const char *opName, QStream *out, QStream *in, const char *inName,
                int encoding, const char *remoteName, const char *contentType, int fileMode)
{
    if (out == nullptr || (in == nullptr && inName == nullptr) ||
        (remoteName == nullptr && inName == nullptr) || !isEncodable(encoding))
        return paramFailed(opName);
    Input f;
    OwnedString shown;
    int rc = openNamedInput(in, inName, remoteName, &f, &shown);
    if (rc != RC_OK)
        return rc;
    int mode = chooseMode(op, f, fileMode);
    int64_t start = f.named ? 0 : QTell(f.in);
    setProgress(remoteName, inName, 1, 1, f.haveSize ? f.size : -1, start, -1);

    rc = RC_OK;
    if (op == Framing::Multi) {
        rc = writeFileFields(out, fileContentType(contentType, remoteName, inName), encoding, shown.get());
        if (rc == RC_OK && QPuts(UULineEnd, out) != 0)
            rc = writeFailed(out);
    }
    if (rc == RC_OK)
        rc = writeWholeBody(out, f.in, encoding, mode, shown.get());
    if (rc != RC_OK)
        reportEncodeFailure(rc, inName != nullptr ? inName : remoteName);
    closeInput(&f);
    session().progress.action = PA_IDLE;
    return rc;
}

void dropPartialState() { partial().release(); }

void dropPrepState() { prep().release(); }

} // namespace

namespace {
int yencWhole(QStream *out, QStream *in, const char *inName, const char *remoteName,
              bool (*header)(QStream *, const char *, int64_t, const void *), const void *context);
} // namespace

int UUEncodeToStream(QStream *out, QStream *in, const char *inName, int encoding,
                     const char *remoteName, int fileMode)
{
    if (!session().started)
        return RC_BAD_VALUE;
    if (encoding == ENC_YENC && out != nullptr && (in != nullptr || inName != nullptr) &&
        (remoteName != nullptr || inName != nullptr))
        return yencWhole(out, in, inName, remoteName, nullptr, nullptr);
    return encodeWhole(Framing::Stream, "UUEncodeToStream()", out, in, inName, encoding,
                       remoteName, nullptr, fileMode);
}

int UUEncodeMulti(QStream *out, QStream *in, const char *inName, int encoding,
                  const char *remoteName, const char *contentType, int fileMode)
{
    if (!session().started)
        return RC_BAD_VALUE;
    return encodeWhole(Framing::Multi, "UUEncodeMulti()", out, in, inName, encoding, remoteName,
                       contentType, fileMode);
}

namespace {

// The first part of a series: opens the input, counts the parts and writes
// the MIME fields and the begin line that only part 1 carries.
int startPartialSeries(QStream *out, QStream *in, const char *inName, int encoding, const char *remoteName,
                       const char *contentType, int fileMode, long linesPerPart, const char *failName)
{
    // A series given up half-way must not keep its file open.
    dropPartialState();
    Input f;
    OwnedString shown;
    int rc = openNamedInput(in, inName, remoteName, &f, &shown);
    if (rc != RC_OK)
        return rc;
    int64_t partCount = 1;
    if (f.haveSize) {
        partCount = partCountFor(f.size, encoding, linesPerPart);
    } else {
        UU_REPORT(MSG_WARNING, UUMSG_INPUT_SIZE_UNKNOWN);
    }
    partial().in = f.in;
    partial().opened = f.opened;
    partial().totalSize = f.haveSize && f.size > 0 ? f.size : -1;
    int mode = chooseMode(Framing::Partial, f, fileMode);
    setProgress(remoteName, inName, 1, partCount, -1, 0, partial().totalSize);
    rc = QPrintf(out, "MIME-Version: 1.0%s", UULineEnd) < 0
             ? writeFailed(out)
             : writeFileFields(out, fileContentType(contentType, remoteName, inName), encoding, shown.get());
    if (rc == RC_OK && (QPuts(UULineEnd, out) != 0 ||
                        (hasLengthChar(encoding) &&
                         QPrintf(out, "begin %o %s%s", mode, shown.get(), UULineEnd) < 0)))
        rc = writeFailed(out);
    if (rc != RC_OK) {
        if (rc != RC_NO_MEMORY)
            reportEncodeFailure(rc, failName);
        dropPartialState();
        session().progress.action = PA_IDLE;
        return rc;
    }
    return RC_OK;
}

} // namespace

int UUEncodePartial(QStream *out, QStream *in, const char *inName, int encoding,
                    const char *remoteName, const char *contentType, int fileMode,
                    int partNumber, long linesPerPart)
{
    if (!session().started)
        return RC_BAD_VALUE;
    // A later part needs the input kept from part 1, or the caller's stream.
    bool continuing = partNumber > 1 && (in != nullptr || partial().in != nullptr);
    if (out == nullptr || (in == nullptr && inName == nullptr) ||
        (remoteName == nullptr && inName == nullptr) || !isEncodable(encoding) ||
        partNumber < 1 || (partNumber > 1 && !continuing))
        return paramFailed("UUEncodePartial()");
    const char *failName = remoteName != nullptr ? remoteName : inName;

    if (partNumber == 1) {
        int rc = startPartialSeries(out, in, inName, encoding, remoteName, contentType, fileMode, linesPerPart,
                                    failName);
        if (rc != RC_OK)
            return rc;
    } else if (in != nullptr && !partial().opened) {
        partial().in = in;
    }

    QStream *src = partial().in;
    int64_t start = QTell(src);
    ToolStrCopyN(session().progress.name, failName, static_cast<int>(sizeof session().progress.name));
    session().progress.partNumber = clampPart(partNumber);
    session().progress.percent = 0;
    session().progress.startOffset = start;
    int64_t size = partReadSize(partial().totalSize, encoding, linesPerPart, start);
    session().progress.size = size > 0 ? size : -1;
    session().progress.action = PA_ENCODING;

    int rc = UUEncodeStream(out, src, encoding, linesPerPart);
    int done = 0;
    rc = endPartData(out, src, encoding, rc, &done);
    if (rc != RC_OK) {
        reportEncodeFailure(rc, failName);
        dropPartialState();
        session().progress.action = PA_IDLE;
        return rc;
    }
    if (done == 1) {
        dropPartialState();
        session().progress.action = PA_IDLE;
        return RC_OK;
    }
    // The caller knows from its own stream whether more parts follow.
    return in != nullptr ? RC_OK : RC_CONTINUE;
}

namespace {

// Output name of UUEncodeToFile: the base in front, the extension written at
// `stem` for each part.
struct OutputName {
    OwnedString text;
    std::size_t size = 0;
    std::size_t stem = 0;
};

bool hasSeparator(const char *s) { return std::strpbrk(s, "/\\") != nullptr; }

// The part number goes after a dot appended to the base.
void appendPartDot(OutputName *name)
{
    char *base = name->text.get();
    std::size_t len = std::strlen(base);
    base[len] = '.';
    base[len + 1] = '\0';
    name->stem = len + 1;
}

// Longest part-file name a file system takes (NAME_MAX of POSIX systems).
constexpr std::size_t kFileNameMax = 255;

// Under today's conventions the part number follows the whole name
// ("Holiday Video.zip.001"), so that inputs that differ in their extension
// only keep part files of their own. A name too long for that is cut, its
// extension kept, so that the part number still fits: `*file` then points
// into `*storage`.
int fitLongPartBase(const char **file, std::string *storage)
{
    std::size_t extension = session().outputExtension != nullptr ? std::strlen(session().outputExtension) : 0;
    if (extension < 7) // part numbers up to 9999999
        extension = 7;
    const char *component = ToolFileNamePart(*file);
    std::size_t room = extension + 1 < kFileNameMax ? kFileNameMax - extension - 1 : 1;
    if (std::strlen(component) <= room)
        return RC_OK;
    try {
        std::string cut(component);
        fitNameLength(&cut, room);
        storage->assign(*file, static_cast<std::size_t>(component - *file)).append(cut);
    } catch (const std::bad_alloc &) {
        return noMemory(std::strlen(*file) + 1);
    }
    *file = storage->c_str();
    return RC_OK;
}

int buildOutputName(const char *inName, const char *diskName, OutputName *name)
{
    const char *dir = session().targetDir != nullptr ? session().targetDir : "";
    const char *file;
    if (diskName != nullptr) {
        file = diskName;
        if (hasSeparator(diskName))
            dir = "";
    } else {
        file = UUFilterName(inName);
        if (file == nullptr)
            file = "";
        if (file[0] == '.')
            ++file;
    }
    // Room for the dot and the longest extension: the configured one, or a
    // part number of any width.
    std::size_t extRoom = session().outputExtension != nullptr ? std::strlen(session().outputExtension) : 0;
    if (extRoom < 24)
        extRoom = 24;
    std::string longName;
    if (session().todaysMail != 0) {
        int rc = fitLongPartBase(&file, &longName);
        if (rc != RC_OK)
            return rc;
    }
    name->size = std::strlen(dir) + std::strlen(file) + 1 + extRoom + 1;
    name->text.reset(static_cast<char *>(std::malloc(name->size)));
    if (!name->text)
        return noMemory(name->size);
    char *base = name->text.get();
    std::snprintf(base, name->size, "%s%s", dir, file);
    if (session().todaysMail != 0) {
        appendPartDot(name);
        return RC_OK;
    }

    // An extension is a dot in the last path component that is neither its
    // first character nor the first of the whole base; otherwise a dot is
    // appended, so README becomes README.001 and a/.x becomes a/.x.001.
    char *dot = std::strrchr(base, '.');
    if (dot != nullptr && dot != base && !hasSeparator(dot) && dot[-1] != '/' && dot[-1] != '\\') {
        name->stem = static_cast<std::size_t>(dot - base) + 1;
    } else {
        appendPartDot(name);
    }
    return RC_OK;
}

// Files this run must not replace with part files: the inputs the program
// named, and the part files written so far.
std::set<PlatFileKey> &protectedFiles();

bool isProtected(const char *path)
{
    return UUHoldsFile(protectedFiles(), path);
}

// Without memory the check cannot see this file; nothing else depends on
// the set.
void protect(const char *path)
{
    UUKeepFile(protectedFiles(), path);
}

// Writes the extension of `part` into the output name.
void setExtension(OutputName *name, int64_t part, bool useOutputExtension)
{
    char *path = name->text.get();
    if (useOutputExtension)
        std::snprintf(path + name->stem, name->size - name->stem, "%s", session().outputExtension);
    else
        std::snprintf(path + name->stem, name->size - name->stem, "%03lld", static_cast<long long>(part));
}

// Part numbers whose names are looked at before a file of unknown length is
// split: beyond them each part is looked at when it is written.
constexpr int64_t kCheckedUnknownParts = 999;

// True when no name of the input's part files is taken: by a part file this
// run has written, an input of the run, or the file being encoded.
bool baseIsFree(OutputName *name, QStream *in, int64_t partCount, bool useOutputExtension)
{
    int64_t last = partCount > 0 ? partCount : kCheckedUnknownParts;
    for (int64_t part = 1; part <= last; ++part) {
        setExtension(name, part, useOutputExtension);
        if (isProtected(name->text.get()) || PlatSameFile(name->text.get(), in))
            return false;
        if (useOutputExtension)
            break;
    }
    return true;
}

// Replaces the base's last component by its n-th variant: "~n" appended, and
// for a component of at most eight characters (an 8.3 name) cut so that it
// stays within eight, as REPORT~1.001 or IMG_20~1.001.
int makeVariant(OutputName *name, const std::string &original, int n)
{
    std::string dirAndStem = original.substr(0, original.size() - 1); // less the dot
    std::size_t slash = dirAndStem.find_last_of("/\\");
    std::size_t from = slash == std::string::npos ? 0 : slash + 1;
    std::string stem = dirAndStem.substr(from);
    // Built with append, not operator+: GCC 12 warns falsely (-Wrestrict,
    // its bug 105651) on prepending to a string at -O3.
    char suffixText[16];
    std::snprintf(suffixText, sizeof suffixText, "~%d", n);
    const std::string_view suffix(suffixText);
    if (session().todaysMail == 0 && stem.size() <= 8 && stem.size() + suffix.size() > 8)
        stem.resize(8 - suffix.size() < stem.size() ? 8 - suffix.size() : stem.size());
    std::string base = dirAndStem.substr(0, from);
    base.append(stem).append(suffix).append(".");
    std::size_t extRoom = name->size - name->stem;
    std::size_t size = base.size() + extRoom;
    OwnedString text(static_cast<char *>(std::malloc(size)));
    if (!text)
        return noMemory(size);
    std::memcpy(text.get(), base.c_str(), base.size() + 1);
    name->text = std::move(text);
    name->size = size;
    name->stem = base.size();
    return RC_OK;
}

// Finds a base under which none of this input's part files is taken.
int chooseBaseOrThrow(OutputName *name, QStream *in, int64_t partCount, bool useOutputExtension)
{
    std::string original(name->text.get(), name->stem);
    int n = 0;
    while (!baseIsFree(name, in, partCount, useOutputExtension)) {
        if (++n > 9999) {
            UU_REPORT(MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, name->text.get(), "no free name for the part files");
            return RC_EXISTS;
        }
        int rc = makeVariant(name, original, n);
        if (rc != RC_OK)
            return rc;
    }
    if (n > 0)
        UU_REPORT(MSG_WARNING, UU_DIAG_PART_FILES_TAKEN, original.c_str(),
                  std::string(name->text.get(), name->stem).c_str());
    return RC_OK;
}

int chooseBase(OutputName *name, QStream *in, int64_t partCount, bool useOutputExtension)
{
    try {
        return chooseBaseOrThrow(name, in, partCount, useOutputExtension);
    } catch (const std::bad_alloc &) {
        return noMemory(name->size);
    }
}

// Creates the temporary file a part file is written into, next to `path`;
// null after reporting when that fails.
QStream *openPartTemp(const char *path, OwnedString *temp)
{
    char *tempPath = nullptr;
    QStream *out = PlatCreateTemp(path, &tempPath);
    if (out == nullptr) {
        const char *why = UUSaveErrno(errno != 0 ? errno : EIO);
        UU_REPORT(MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, path, why);
        return nullptr;
    }
    temp->reset(tempPath);
    return out;
}

// Closes a part file's temporary file and, when `rc` says the part was
// written whole, renames it into place at `path`; otherwise, or when that
// fails, the temporary file is removed. Reports the failure.
int finishPartFile(QStream *out, const char *temp, const char *path, int rc, const char *failName)
{
    // Data still buffered reaches the disk only now: a failure here (disk
    // full) leaves a short file that must not stand as a complete part.
    errno = 0;
    if (PlatFinishTemp(out, 0666) != 0 && rc == RC_OK) {
        UUSaveErrno(errno != 0 ? errno : EIO);
        rc = RC_IO_ERROR;
    }
    if (rc != RC_OK) {
        reportEncodeFailure(rc, failName);
        PlatDiscardTemp(temp);
        return rc;
    }
    if (PlatCommitTemp(temp, path, session().allowOverwrite != 0) != 0) {
        int err = errno;
        PlatDiscardTemp(temp);
        if (err == EEXIST && session().allowOverwrite == 0) {
            UU_REPORT(MSG_ERROR, UUMSG_TARGET_EXISTS, path);
            return RC_EXISTS;
        }
        UU_REPORT(MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, path, UUSaveErrno(err));
        return RC_IO_ERROR;
    }
    protect(path);
    UU_REPORT(MSG_NOTE, UU_DIAG_PART_FILE_WRITTEN, path);
    return RC_OK;
}

// Writes one part file into a temporary file next to it, renamed into place
// when whole; returns RC_OK and sets *done when the input is used up. On
// failure nothing of the part remains and the failure is reported.
int writePartFile(const char *path, QStream *in, int encoding, const char *shown, int mode,
                  int64_t part, int64_t partCount, long linesPerPart, const char *failName,
                  bool *done)
{
    OwnedString temp;
    QStream *out = openPartTemp(path, &temp);
    if (out == nullptr)
        return RC_IO_ERROR;
    int rc = RC_OK;
    bool ok = QPuts(UULineEnd, out) == 0 && QPrintf(out, "_=_ %s", UULineEnd) >= 0;
    if (ok && partCount > 0)
        ok = QPrintf(out, "_=_ Part %03lld of %03lld of file %s%s", static_cast<long long>(part),
                     static_cast<long long>(partCount), shown, UULineEnd) >= 0;
    else if (ok)
        ok = QPrintf(out, "_=_ Part %03lld of file %s%s", static_cast<long long>(part), shown,
                     UULineEnd) >= 0;
    ok = ok && QPrintf(out, "_=_ %s", UULineEnd) >= 0 && QPuts(UULineEnd, out) == 0;
    if (ok && part == 1 && hasLengthChar(encoding))
        ok = QPrintf(out, "begin %o %s%s", mode, shown, UULineEnd) >= 0;
    if (!ok)
        rc = writeFailed(out);
    if (rc == RC_OK)
        rc = UUEncodeStream(out, in, encoding, linesPerPart);
    int left = 0;
    rc = endPartData(out, in, encoding, rc, &left);
    rc = finishPartFile(out, temp.get(), path, rc, failName);
    *done = rc == RC_OK && left == 1;
    return rc;
}

// ---------------------------------------------------------------------------
// yEnc: the file's size comes before its data, so an input whose size the
// system does not know is first copied to a scratch file.

struct YencInput {
    Input f;
    char *spool = nullptr;
    QStream *spoolIn = nullptr;
    int64_t size = 0; // bytes to encode
    QStream *stream() const { return spoolIn != nullptr ? spoolIn : f.in; }
};

void closeYencInput(YencInput *y)
{
    closeInput(&y->f);
    if (y->spoolIn != nullptr)
        QClose(y->spoolIn);
    y->spoolIn = nullptr;
    if (y->spool != nullptr) {
        PlatRemove(y->spool);
        ToolFree(y->spool);
        y->spool = nullptr;
    }
}

int openYencInput(QStream *in, const char *inName, YencInput *y)
{
    int rc = openInput(in, inName, &y->f);
    if (rc != RC_OK)
        return rc;
    if (y->f.haveSize) {
        int64_t at = y->f.named ? 0 : QTell(y->f.in);
        y->size = y->f.size > at ? y->f.size - at : 0;
        return RC_OK;
    }
    y->spool = ToolScratchName();
    QStream *s = y->spool != nullptr ? QOpen(y->spool, "wb") : nullptr;
    if (s == nullptr) {
        const char *why = UUSaveErrno(errno != 0 ? errno : EIO);
        if (y->spool == nullptr)
            UU_REPORT_TEXT(MSG_ERROR, UU_DIAG_NO_TEMP_NAME, UU_TEXT(UUMSG_NO_TEMP_NAME) " in %s: %s",
                           PlatScratchDir(), PlatScratchFailure(session().lastErrno));
        else
            UU_REPORT(MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, y->spool, why);
        closeYencInput(y);
        return RC_IO_ERROR;
    }
    std::array<char, 65536> block{};
    std::size_t got;
    bool failed = false;
    while ((got = QRead(block.data(), block.size(), y->f.in)) > 0) {
        if (QWrite(block.data(), got, s) != got) {
            failed = true;
            break;
        }
        y->size += static_cast<int64_t>(got);
    }
    failed = failed || QError(y->f.in);
    if (QClose(s) != 0 || failed) {
        UUSaveErrno(errno != 0 ? errno : EIO);
        closeYencInput(y);
        return RC_IO_ERROR;
    }
    y->spoolIn = QOpen(y->spool, "rb");
    if (y->spoolIn == nullptr) {
        UUSaveErrno(errno != 0 ? errno : EIO);
        closeYencInput(y);
        return RC_IO_ERROR;
    }
    return RC_OK;
}

// Opens the input and takes the name shown in the "=ybegin" line; reports
// and cleans up on failure.
int openYencNamed(QStream *in, const char *inName, const char *remoteName, YencInput *y, OwnedString *shown)
{
    int rc = openYencInput(in, inName, y);
    if (rc != RC_OK) {
        reportEncodeFailure(rc, inName != nullptr ? inName : remoteName);
        return rc;
    }
    *shown = shownName(remoteName, inName);
    if (!*shown) {
        closeYencInput(y);
        return RC_NO_MEMORY;
    }
    return RC_OK;
}

int64_t yencPartBytes(long linesPerPart) { return static_cast<int64_t>(kYencLineBytes) * linesPerPart; }

int64_t yencPartCount(int64_t size, long linesPerPart)
{
    if (linesPerPart <= 0 || size <= 0)
        return 1;
    int64_t per = yencPartBytes(linesPerPart);
    return (size + per - 1) / per;
}

// Part `n` of `count` (0: the file in one piece) of the input.
YencPart yencPart(int64_t n, int64_t count, int64_t size, long linesPerPart, uint32_t *fileCrc)
{
    YencPart p{};
    p.part = count == 1 ? 0 : n;
    p.total = count;
    p.begin = count == 1 ? 0 : (n - 1) * yencPartBytes(linesPerPart);
    int64_t rest = size - p.begin;
    p.count = count == 1 ? size : std::min(rest, yencPartBytes(linesPerPart));
    p.fileSize = size;
    p.fileCrc = fileCrc;
    return p;
}

// Writes one yEnc part file through a temporary file next to it, renamed
// into place when whole. On failure nothing of the part remains and the
// failure is reported.
int writeYencPartFile(const char *path, QStream *in, const char *shown, const YencPart &part,
                      const char *failName)
{
    OwnedString temp;
    QStream *out = openPartTemp(path, &temp);
    if (out == nullptr)
        return RC_IO_ERROR;
    int rc = UUYencEncodePart(out, in, shown, part, kYencLineBytes);
    if (rc == RC_IO_ERROR)
        UUSaveErrno(failedErrno(QError(out) ? out : in));
    return finishPartFile(out, temp.get(), path, rc, failName);
}

// The checks every part file passes before it is written: nothing is
// replaced without leave, nothing but a regular file or link is replaced,
// and neither the file being read nor another input or part file of this
// run is replaced (quellout x.001 would otherwise write over x.001).
int checkPartPath(const char *path, QStream *in)
{
    int rc = UUCheckTargetKind(path);
    if (rc != RC_OK)
        return rc;
    if (PlatSameFile(path, in) || isProtected(path)) {
        UU_REPORT(MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, path, "it is an input file or a part file of this run");
        return RC_EXISTS;
    }
    return RC_OK;
}

int yencToFile(QStream *in, const char *inName, const char *remoteName, const char *diskName, long linesPerPart)
{
    OutputName name;
    int rc = buildOutputName(inName, diskName, &name);
    if (rc != RC_OK)
        return rc;
    YencInput y;
    OwnedString shown;
    const char *failName = inName != nullptr ? inName : remoteName;
    rc = openYencNamed(in, inName, remoteName, &y, &shown);
    if (rc != RC_OK)
        return rc;
    // A stream that has already ended gives no output file at all.
    if (!y.f.named && y.size == 0) {
        closeYencInput(&y);
        return RC_OK;
    }
    const int64_t count = yencPartCount(y.size, linesPerPart);
    const bool useOutputExtension = count == 1 && session().outputExtension != nullptr;
    rc = chooseBase(&name, y.stream(), count, useOutputExtension);
    if (rc != RC_OK) {
        closeYencInput(&y);
        return rc;
    }
    // The part files written for this input, removed again when a later
    // part fails: a set with a part missing must not look whole.
    std::vector<std::string> written;
    uint32_t fileCrc = 0;
    for (int64_t n = 1; n <= count && rc == RC_OK; ++n) {
        setExtension(&name, n, useOutputExtension);
        const char *path = name.text.get();
        rc = checkPartPath(path, y.stream());
        if (rc != RC_OK)
            break;
        YencPart part = yencPart(n, count, y.size, linesPerPart, &fileCrc);
        setProgress(remoteName, inName, n, count, part.count, part.begin, y.size);
        rc = writeYencPartFile(path, y.stream(), shown.get(), part, failName);
        if (rc != RC_OK)
            break;
        try {
            written.emplace_back(path);
        } catch (const std::bad_alloc &) {
            rc = noMemory(std::strlen(path) + 1);
        }
    }
    // A file that grew or shrank while it was read gives parts whose sizes
    // and CRCs disagree with their data: none of them may stand.
    if (rc == RC_OK && y.spoolIn == nullptr && y.f.named && y.f.in->regular == 1 &&
        QTell(y.f.in) != y.f.size) {
        UUSaveErrno(EAGAIN);
        const char *shownInput = UUFilterName(failName);
        UU_REPORT(MSG_ERROR, UUMSG_ENCODE_ERROR, shownInput != nullptr ? shownInput : "",
                  "the file changed size while it was read");
        rc = RC_IO_ERROR;
    }
    if (rc != RC_OK)
        for (const std::string &path : written)
            PlatRemove(path.c_str());
    closeYencInput(&y);
    session().progress.action = PA_IDLE;
    return rc;
}

// The whole input as one yEnc part on `out`, after `header` (may be null)
// has been written with the input's size.
int yencWhole(QStream *out, QStream *in, const char *inName, const char *remoteName,
              bool (*header)(QStream *, const char *, int64_t, const void *), const void *context)
{
    YencInput y;
    OwnedString shown;
    const char *failName = inName != nullptr ? inName : remoteName;
    int rc = openYencNamed(in, inName, remoteName, &y, &shown);
    if (rc != RC_OK)
        return rc;
    setProgress(remoteName, inName, 1, 1, y.size, 0, y.size);
    if (header != nullptr && !header(out, shown.get(), y.size, context))
        rc = writeFailed(out);
    uint32_t fileCrc = 0;
    if (rc == RC_OK) {
        rc = UUYencEncodePart(out, y.stream(), shown.get(), yencPart(1, 1, y.size, 0, &fileCrc), kYencLineBytes);
        if (rc == RC_IO_ERROR)
            UUSaveErrno(failedErrno(QError(out) ? out : y.stream()));
    }
    if (rc != RC_OK)
        reportEncodeFailure(rc, failName);
    closeYencInput(&y);
    session().progress.action = PA_IDLE;
    return rc;
}

} // namespace

int UUProtectFile(const char *path)
{
    if (path == nullptr || !session().started)
        return RC_BAD_VALUE;
    protect(path);
    return RC_OK;
}

int UUEncodeToFile(QStream *in, const char *inName, int encoding, const char *remoteName,
                   const char *diskName, long linesPerPart)
{
    if (!session().started)
        return RC_BAD_VALUE;
    if (encoding == ENC_YENC && (in != nullptr || inName != nullptr) && (remoteName != nullptr || inName != nullptr) &&
        (diskName != nullptr || inName != nullptr))
        return yencToFile(in, inName, remoteName, diskName, linesPerPart);
    if ((in == nullptr && inName == nullptr) || (remoteName == nullptr && inName == nullptr) ||
        !isEncodable(encoding) || (diskName == nullptr && inName == nullptr))
        return paramFailed("UUEncodeToFile()");
    OutputName name;
    int rc = buildOutputName(inName, diskName, &name);
    if (rc != RC_OK)
        return rc;
    Input f;
    OwnedString shown;
    rc = openNamedInput(in, inName, remoteName, &f, &shown);
    if (rc != RC_OK)
        return rc;
    const char *failName = inName != nullptr ? inName : remoteName;
    int mode = chooseMode(Framing::ToFile, f, 0);
    // The size of a stream's file says nothing sure about what is left to
    // read from it, so it only decides the part count.
    int64_t totalSize = f.named && f.size > 0 ? f.size : -1;
    int64_t partCount = f.haveSize ? partCountFor(f.size, encoding, linesPerPart) : -1;
    bool useOutputExtension = partCount == 1 && totalSize > 0 && session().outputExtension != nullptr;

    rc = chooseBase(&name, f.in, partCount, useOutputExtension);
    if (rc != RC_OK) {
        closeInput(&f);
        return rc;
    }
    // The part files written for this input, removed again when the input
    // turns out to have changed while it was read.
    std::vector<std::string> written;
    // A stream that has already ended gives no output file at all.
    bool done = !f.named && QEof(f.in);
    for (int64_t part = 1; !done; ++part) {
        setExtension(&name, part, useOutputExtension);
        const char *path = name.text.get();
        // Only parts past those looked at in advance can meet an input or
        // a part file of this run here.
        rc = checkPartPath(path, f.in);
        if (rc != RC_OK)
            break;
        int64_t start = QTell(f.in);
        setProgress(remoteName, inName, part, partCount,
                    partReadSize(totalSize, encoding, linesPerPart, start), start, totalSize);
        rc = writePartFile(path, f.in, encoding, shown.get(), mode, part, partCount, linesPerPart,
                           failName, &done);
        if (rc != RC_OK)
            break;
        try {
            written.emplace_back(path);
        } catch (const std::bad_alloc &) {
            rc = noMemory(std::strlen(path) + 1);
            break;
        }
    }
    // A file that grew or shrank while it was read (a log being written)
    // gives parts whose counts and data disagree: none of them may stand.
    if (rc == RC_OK && f.named && f.in->regular == 1 && QTell(f.in) != f.size) {
        UUSaveErrno(EAGAIN);
        const char *shownInput = UUFilterName(failName);
        UU_REPORT(MSG_ERROR, UUMSG_ENCODE_ERROR, shownInput != nullptr ? shownInput : "",
                  "the file changed size while it was read");
        for (const std::string &path : written)
            PlatRemove(path.c_str());
        rc = RC_IO_ERROR;
    }
    closeInput(&f);
    session().progress.action = PA_IDLE;
    return rc;
}

// ---------------------------------------------------------------------------
// Mail and news messages

namespace {

bool validPrepArgs(QStream *out, QStream *in, const char *inName, int encoding,
                   const char *remoteName)
{
    // The output is checked too: a missing one would be written through.
    return out != nullptr && (remoteName != nullptr || inName != nullptr) &&
           (in != nullptr || inName != nullptr) && isEncodable(encoding);
}

// The subject line's text, allocated; null after reporting when memory runs
// out. part 0 asks for the single-message form.
OwnedString subjectText(const char *subject, const char *shown, int64_t part, int64_t count)
{
    std::size_t size = (subject != nullptr ? std::strlen(subject) : 0) + std::strlen(shown) + 64;
    OwnedString text(static_cast<char *>(std::malloc(size)));
    if (!text) {
        noMemory(size);
        return text;
    }
    auto n = static_cast<long long>(part), total = static_cast<long long>(count);
    if (part == 0 && subject != nullptr)
        std::snprintf(text.get(), size, "%s (001/001) - [ %s ]", subject, shown);
    else if (part == 0)
        std::snprintf(text.get(), size, "[ %s ] (001/001)", shown);
    else if (subject != nullptr)
        std::snprintf(text.get(), size, "%s (%03lld/%03lld) - [ %s ]", subject, n, total, shown);
    else
        std::snprintf(text.get(), size, "[ %s ] (%03lld/%03lld)", shown, n, total);
    return text;
}

// Subject, From and To or Newsgroups.
bool writeAddressing(QStream *out, const char *subjectLine, const char *destination,
                     const char *sender, int isMail)
{
    if (QPrintf(out, "Subject: %s%s", subjectLine, UULineEnd) < 0)
        return false;
    if (sender != nullptr && QPrintf(out, "From: %s%s", sender, UULineEnd) < 0)
        return false;
    if (destination != nullptr &&
        QPrintf(out, "%s: %s%s", isMail ? "To" : "Newsgroups", destination, UULineEnd) < 0)
        return false;
    return QPrintf(out, "MIME-Version: 1.0%s", UULineEnd) >= 0;
}

} // namespace

namespace {

// A yEnc posting: the headers of one article, its subject in the usual
// convention: [comment - ]"name" yEnc (part/total) size.
struct YencPosting {
    const char *destination;
    const char *sender;
    const char *subject;
    int isMail;
    int64_t part;
    int64_t total;
};

bool yencHeader(QStream *out, const char *shown, int64_t size, const void *context)
{
    const auto *p = static_cast<const YencPosting *>(context);
    auto n = static_cast<long long>(p->part), total = static_cast<long long>(p->total);
    int ok = p->subject != nullptr
                 ? QPrintf(out, "Subject: %s - \"%s\" yEnc (%lld/%lld) %lld%s", p->subject, shown, n, total,
                           static_cast<long long>(size), UULineEnd)
                 : QPrintf(out, "Subject: \"%s\" yEnc (%lld/%lld) %lld%s", shown, n, total,
                           static_cast<long long>(size), UULineEnd);
    if (ok < 0)
        return false;
    if (p->sender != nullptr && QPrintf(out, "From: %s%s", p->sender, UULineEnd) < 0)
        return false;
    if (p->destination != nullptr &&
        QPrintf(out, "%s: %s%s", p->isMail ? "To" : "Newsgroups", p->destination, UULineEnd) < 0)
        return false;
    return QPuts(UULineEnd, out) == 0;
}

// The file being posted part by part, kept between calls.
struct YencPrepState {
    YencInput y;
    bool active = false;
    int64_t next = 0;
    int64_t count = 0;
    uint32_t fileCrc = 0;

    // Closes the file being posted and forgets the posting.
    void release()
    {
        if (active)
            closeYencInput(&y);
        *this = YencPrepState{};
    }
};

// The encoder's state in the session: a file being split or posted part
// by part between calls, and the files this run must not replace.
struct EncodeStage {
    PartialState partial;
    PrepState prep;
    YencPrepState yencPrep;
    std::set<PlatFileKey> protectedFiles;

    EncodeStage() = default;
    EncodeStage(const EncodeStage &) = delete;
    EncodeStage &operator=(const EncodeStage &) = delete;
    // A thread that ends inside a split closes what the split holds open.
    ~EncodeStage()
    {
        partial.release();
        prep.release();
        yencPrep.release();
    }
};

EncodeStage &encoder() { return session().stage<EncodeStage>(quell::Stage::Encode); }
PartialState &partial() { return encoder().partial; }
PrepState &prep() { return encoder().prep; }
std::set<PlatFileKey> &protectedFiles() { return encoder().protectedFiles; }
YencPrepState &yencPrep() { return encoder().yencPrep; }

void dropYencPrep() { yencPrep().release(); }

int yencPrepPartial(QStream *out, QStream *in, const char *inName, const char *remoteName, int partNumber,
                    long linesPerPart, const char *destination, const char *sender, const char *subject, int isMail)
{
    const char *failName = inName != nullptr ? inName : remoteName;
    if (partNumber == 1) {
        dropYencPrep();
        int rc = openYencInput(in, inName, &yencPrep().y);
        if (rc != RC_OK) {
            reportEncodeFailure(rc, failName);
            yencPrep() = YencPrepState{};
            return rc;
        }
        yencPrep().active = true;
        yencPrep().next = 1;
        yencPrep().count = yencPartCount(yencPrep().y.size, linesPerPart);
    } else if (!yencPrep().active || partNumber != yencPrep().next) {
        return paramFailed("UUE_PrepPartial()");
    }
    OwnedString shown = shownName(remoteName, inName);
    if (!shown) {
        dropYencPrep();
        return RC_NO_MEMORY;
    }
    YencPrepState &st = yencPrep();
    YencPosting posting{destination, sender, subject, isMail, partNumber, st.count};
    YencPart part = yencPart(partNumber, st.count, st.y.size, linesPerPart, &st.fileCrc);
    setProgress(remoteName, inName, partNumber, st.count, part.count, part.begin, st.y.size);
    int rc = yencHeader(out, shown.get(), st.y.size, &posting) ? RC_OK : writeFailed(out);
    if (rc == RC_OK) {
        rc = UUYencEncodePart(out, st.y.stream(), shown.get(), part, kYencLineBytes);
        if (rc == RC_IO_ERROR)
            UUSaveErrno(failedErrno(QError(out) ? out : st.y.stream()));
    }
    session().progress.action = PA_IDLE;
    if (rc != RC_OK) {
        reportEncodeFailure(rc, failName);
        dropYencPrep();
        return rc;
    }
    if (partNumber >= st.count) {
        dropYencPrep();
        return RC_OK;
    }
    ++st.next;
    return RC_CONTINUE;
}

} // namespace

int UUE_PrepSingle(QStream *out, QStream *in, const char *inName, int encoding,
                   const char *remoteName, int fileMode, const char *destination,
                   const char *sender, const char *subject, int isMail)
{
    if (!session().started)
        return RC_BAD_VALUE;
    if (encoding == ENC_YENC && out != nullptr && (in != nullptr || inName != nullptr) &&
        (remoteName != nullptr || inName != nullptr)) {
        YencPosting posting{destination, sender, subject, isMail, 1, 1};
        return yencWhole(out, in, inName, remoteName, yencHeader, &posting);
    }
    if (!validPrepArgs(out, in, inName, encoding, remoteName))
        return paramFailed("UUE_PrepSingle()");
    OwnedString shown = shownName(remoteName, inName);
    if (!shown)
        return RC_NO_MEMORY;
    const char *type = UUTypeForName(shown.get());
    if (type == nullptr)
        type = "Application/Octet-Stream";
    OwnedString line = subjectText(subject, shown.get(), 0, 1);
    if (!line)
        return RC_NO_MEMORY;
    // Under today's conventions the name takes the form headers need when
    // it is not plain ASCII.
    OwnedString quoted = quotedName(shown.get());
    if (!quoted)
        return RC_NO_MEMORY;
    std::string nameParameter;
    try {
        nameParameter = session().todaysMail != 0 ? mimeNameParameter(shown.get())
                                           : "name=\"" + std::string(quoted.get()) + "\"";
    } catch (const std::bad_alloc &) {
        return noMemory(4 * std::strlen(shown.get()) + 64);
    }
    if (!writeAddressing(out, line.get(), destination, sender, isMail) ||
        !(session().todaysMail != 0 ? writeParameterField(out, "Content-Type", type, nameParameter)
                             : QPrintf(out, "Content-Type: %s; %s%s", type, nameParameter.c_str(), UULineEnd) >= 0) ||
        QPrintf(out, "Content-Transfer-Encoding: %s%s", transferWord(encoding), UULineEnd) < 0 ||
        QPuts(UULineEnd, out) != 0) {
        int rc = writeFailed(out);
        reportEncodeFailure(rc, inName != nullptr ? inName : remoteName);
        return rc;
    }
    return UUEncodeToStream(out, in, inName, encoding, remoteName, fileMode);
}

namespace {

// The first call of a series: opens the input, works out its size, mode
// and part count, and makes the series' message id. Sets *single when the
// file fits one message, which is then sent as a single one.
int startPrepSeries(QStream *in, const char *inName, int encoding, int fileMode, long linesPerPart,
                    int64_t fileSize, const char *shown, bool *single)
{
    // A series given up half-way must not keep its file open.
    dropPrepState();
    Input f;
    int rc = openInput(in, inName, &f);
    if (rc != RC_OK)
        return rc;
    int64_t size = 0;
    int mode;
    if (f.named) {
        size = f.size;
        mode = fileMode != 0 ? fileMode : f.fileMode;
    } else if (f.haveSize) {
        size = f.size;
        mode = f.fileMode;
    } else if (fileSize > 0) {
        size = fileSize;
        mode = fileMode != 0 ? fileMode : 0644;
    } else {
        UU_REPORT(MSG_WARNING, UUMSG_INPUT_SIZE_UNKNOWN);
        mode = fileMode != 0 ? fileMode : 0644;
    }
    int64_t count = size > 0 ? partCountFor(size, encoding, linesPerPart) : 1;
    if (count == 1) {
        closeInput(&f);
        *single = true;
        return RC_OK;
    }
    prep().in = f.in;
    prep().opened = f.opened;
    prep().active = true;
    prep().partCount = count;
    prep().fileMode = mode;
    // The id goes into a quoted header value: a short name is kept there
    // escaped (at most 33 bytes).
    char idName[2 * 16 + 1];
    // Under today's conventions a name may hold 8-bit bytes, which a
    // header has no place for: such a name stays out too.
    bool fits = std::strlen(shown) <= 16 && (session().todaysMail == 0 || isPlainAsciiName(shown));
    quoteInto(idName, sizeof idName, fits ? shown : "oops");
    std::snprintf(prep().messageId, sizeof prep().messageId, "QUEL-%lld.%lld.%s",
                  static_cast<long long>(PlatNow()), static_cast<long long>(size), idName);
    return RC_OK;
}

// What one call of a series leaves behind. The caller's stream stays the
// caller's: once the series ends (or fails) it is forgotten, so that no
// later call can reach it after the caller has closed it. An input the
// series opened itself is read on by the next call (RC_CONTINUE) until it
// is used up.
int endPrepCall(QStream *in, int rc, const char *inName, const char *remoteName)
{
    if (in != nullptr) {
        if (rc != RC_OK || usedUp(prep().in) != 0)
            dropPrepState();
        return rc;
    }
    if (rc != RC_OK) {
        dropPrepState();
        return rc;
    }
    int left = usedUp(prep().in);
    if (left == 0)
        return RC_CONTINUE;
    dropPrepState();
    if (left < 0) {
        reportEncodeFailure(RC_IO_ERROR, inName != nullptr ? inName : remoteName);
        return RC_IO_ERROR;
    }
    return RC_OK;
}

} // namespace

int UUE_PrepPartial(QStream *out, QStream *in, const char *inName, int encoding,
                    const char *remoteName, int fileMode, int partNumber, long linesPerPart,
                    int64_t fileSize, const char *destination, const char *sender,
                    const char *subject, int isMail)
{
    if (!session().started)
        return RC_BAD_VALUE;
    if (encoding == ENC_YENC && out != nullptr && (in != nullptr || inName != nullptr || partNumber > 1) &&
        (remoteName != nullptr || inName != nullptr) && partNumber >= 1)
        return yencPrepPartial(out, in, inName, remoteName, partNumber, linesPerPart, destination, sender,
                               subject, isMail);
    bool continuing = partNumber > 1 && (in != nullptr || prep().active);
    if (!validPrepArgs(out, in, inName, encoding, remoteName) || partNumber < 1 ||
        (partNumber > 1 && !continuing))
        return paramFailed("UUE_PrepPartial()");
    OwnedString shown = shownName(remoteName, inName);
    if (!shown)
        return RC_NO_MEMORY;

    if (partNumber == 1) {
        bool single = false;
        int rc = startPrepSeries(in, inName, encoding, fileMode, linesPerPart, fileSize, shown.get(), &single);
        if (rc != RC_OK)
            return rc;
        if (single)
            return UUE_PrepSingle(out, in, inName, encoding, remoteName, fileMode, destination,
                                  sender, subject, isMail);
    } else if (in != nullptr && !prep().opened) {
        prep().in = in;
    }

    OwnedString line = subjectText(subject, shown.get(), partNumber, prep().partCount);
    if (!line) {
        if (in == nullptr)
            dropPrepState();
        return RC_NO_MEMORY;
    }
    int rc = RC_OK;
    if (!writeAddressing(out, line.get(), destination, sender, isMail) ||
        QPrintf(out, "Content-Type: Message/Partial; number=%d; total=%lld;%s", partNumber,
                static_cast<long long>(prep().partCount), UULineEnd) < 0 ||
        QPrintf(out, "\tid=\"%s\"%s", prep().messageId, UULineEnd) < 0 ||
        QPuts(UULineEnd, out) != 0) {
        rc = writeFailed(out);
        reportEncodeFailure(rc, inName != nullptr ? inName : remoteName);
    } else {
        rc = UUEncodePartial(out, prep().in, inName, encoding,
                             remoteName != nullptr ? remoteName : inName, nullptr,
                             prep().fileMode, partNumber, linesPerPart);
    }
    return endPrepCall(in, rc, inName, remoteName);
}

// Called at start-up: forget a split that an earlier run left unfinished.
void UUEncodeReset()
{
    dropPartialState();
    dropPrepState();
    dropYencPrep();
    protectedFiles().clear();
}
