// Encoding engine: alphabets, the line encoder, the framing of encoded
// files (single streams, MIME body parts, partial messages, part files) and
// the preparation of mail and news messages.
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "internal.h"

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
    if (!uu.started)
        return RC_BAD_VALUE;
    if (out == nullptr || in == nullptr || !isEncodable(encoding)) {
        UU_REPORT(MSG_ERROR, UUMessageString(16), "UUEncodeStream()");
        return RC_BAD_VALUE;
    }
    const std::size_t perLine = static_cast<std::size_t>(UUBytesPerLine[encoding]);
    auto *inBuf = reinterpret_cast<unsigned char *>(uu.buf.encodeIn);
    char *line = uu.buf.encodeLine;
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
            UU_REPORT(MSG_NOTE, "%s", UUMessageString(19));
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
};
PartialState g_partial;

// The file being split by UUE_PrepPartial, kept between its calls.
struct PrepState {
    QStream *in = nullptr;
    bool opened = false;
    bool active = false;
    int64_t partCount = 1;
    int fileMode = 0;
    char messageId[96] = {};
};
PrepState g_prep;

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
    UU_REPORT(MSG_ERROR, UUMessageString(16), operation);
    return RC_BAD_VALUE;
}

int noMemory(std::size_t size)
{
    UU_REPORT(MSG_ERROR, UUMessageString(11), static_cast<int>(size));
    return RC_NO_MEMORY;
}

// The filtered name, copied: the filter's result lives only until its next
// call, and the operations below call it again.
OwnedString shownName(const char *remoteName, const char *inName)
{
    const char *shown = UUFilterName(remoteName != nullptr ? remoteName : inName);
    return OwnedString(ToolStrDup(shown != nullptr ? shown : ""));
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
        UU_REPORT(MSG_ERROR, UUMessageString(4), inName, why);
        return RC_IO_ERROR;
    }
    f->fileMode &= 0777;
    f->in = QOpen(inName, "rb");
    if (f->in == nullptr) {
        const char *why = UUSaveErrno(errno != 0 ? errno : EIO);
        UU_REPORT(MSG_ERROR, UUMessageString(3), inName, why);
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
    ToolStrCopyN(uu.progress.name, remoteName != nullptr ? remoteName : inName,
                 static_cast<int>(sizeof uu.progress.name));
    uu.progress.partNumber = clampPart(partNumber);
    uu.progress.partCount = partCount < 0 ? -1 : clampPart(partCount);
    uu.progress.percent = 0;
    uu.progress.startOffset = startOffset;
    uu.progress.size = size > 0 ? size : -1;
    uu.progress.totalSize = totalSize > 0 ? totalSize : -1;
    uu.progress.action = PA_ENCODING;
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
    const char *why = rc == RC_IO_ERROR ? std::strerror(uu.lastErrno) : UUErrorText(rc);
    const char *shown = UUFilterName(name);
    UU_REPORT(MSG_ERROR, UUMessageString(14), shown != nullptr ? shown : "", why);
}

// The zero-byte line and "end" of UU and XX.
bool writeClosing(QStream *out, int encoding)
{
    return QPrintf(out, "%c%s", UUAlphabet(encoding)[0], UULineEnd) >= 0 &&
           QPrintf(out, "end%s", UULineEnd) >= 0;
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

// Shared by UUEncodeToStream and UUEncodeMulti.
int encodeWhole(Framing op, const char *opName, QStream *out, QStream *in, const char *inName,
                int encoding, const char *remoteName, const char *contentType, int fileMode)
{
    if (out == nullptr || (in == nullptr && inName == nullptr) ||
        (remoteName == nullptr && inName == nullptr) || !isEncodable(encoding))
        return paramFailed(opName);
    Input f;
    int rc = openInput(in, inName, &f);
    if (rc != RC_OK)
        return rc;
    OwnedString shown = shownName(remoteName, inName);
    if (!shown) {
        closeInput(&f);
        return noMemory(std::strlen(remoteName != nullptr ? remoteName : inName) + 1);
    }
    int mode = chooseMode(op, f, fileMode);
    int64_t start = f.named ? 0 : QTell(f.in);
    setProgress(remoteName, inName, 1, 1, f.haveSize ? f.size : -1, start, -1);

    rc = RC_OK;
    if (op == Framing::Multi) {
        if (contentType == nullptr)
            contentType = UUTypeForName(remoteName != nullptr ? remoteName : inName);
        if (contentType == nullptr)
            contentType = "Application/Octet-Stream";
        if (QPrintf(out, "Content-Type: %s%s", contentType, UULineEnd) < 0 ||
            QPrintf(out, "Content-Transfer-Encoding: %s%s", transferWord(encoding), UULineEnd) < 0 ||
            QPrintf(out, "Content-Disposition: attachment; filename=\"%s\"%s", shown.get(),
                    UULineEnd) < 0 ||
            QPuts(UULineEnd, out) != 0)
            rc = writeFailed(out);
    }
    if (rc == RC_OK)
        rc = writeWholeBody(out, f.in, encoding, mode, shown.get());
    if (rc != RC_OK)
        reportEncodeFailure(rc, inName != nullptr ? inName : remoteName);
    closeInput(&f);
    uu.progress.action = PA_IDLE;
    return rc;
}

void dropPartialState()
{
    if (g_partial.opened && g_partial.in != nullptr)
        QClose(g_partial.in);
    g_partial = PartialState{};
}

void dropPrepState()
{
    if (g_prep.opened && g_prep.in != nullptr)
        QClose(g_prep.in);
    g_prep = PrepState{};
}

} // namespace

int UUEncodeToStream(QStream *out, QStream *in, const char *inName, int encoding,
                     const char *remoteName, int fileMode)
{
    if (!uu.started)
        return RC_BAD_VALUE;
    return encodeWhole(Framing::Stream, "UUEncodeToStream()", out, in, inName, encoding,
                       remoteName, nullptr, fileMode);
}

int UUEncodeMulti(QStream *out, QStream *in, const char *inName, int encoding,
                  const char *remoteName, const char *contentType, int fileMode)
{
    if (!uu.started)
        return RC_BAD_VALUE;
    return encodeWhole(Framing::Multi, "UUEncodeMulti()", out, in, inName, encoding, remoteName,
                       contentType, fileMode);
}

int UUEncodePartial(QStream *out, QStream *in, const char *inName, int encoding,
                    const char *remoteName, const char *contentType, int fileMode,
                    int partNumber, long linesPerPart)
{
    if (!uu.started)
        return RC_BAD_VALUE;
    // A later part needs the input kept from part 1, or the caller's stream.
    bool continuing = partNumber > 1 && (in != nullptr || g_partial.in != nullptr);
    if (out == nullptr || (in == nullptr && inName == nullptr) ||
        (remoteName == nullptr && inName == nullptr) || !isEncodable(encoding) ||
        partNumber < 1 || (partNumber > 1 && !continuing))
        return paramFailed("UUEncodePartial()");
    const char *failName = remoteName != nullptr ? remoteName : inName;

    if (partNumber == 1) {
        // A series given up half-way must not keep its file open.
        dropPartialState();
        Input f;
        int rc = openInput(in, inName, &f);
        if (rc != RC_OK)
            return rc;
        OwnedString shown = shownName(remoteName, inName);
        if (!shown) {
            closeInput(&f);
            return noMemory(std::strlen(failName) + 1);
        }
        int64_t partCount = 1;
        if (f.haveSize) {
            partCount = partCountFor(f.size, encoding, linesPerPart);
        } else {
            UU_REPORT(MSG_WARNING, "%s", UUMessageString(15));
        }
        g_partial.in = f.in;
        g_partial.opened = f.opened;
        g_partial.totalSize = f.haveSize && f.size > 0 ? f.size : -1;
        int mode = chooseMode(Framing::Partial, f, fileMode);
        if (contentType == nullptr)
            contentType = UUTypeForName(remoteName != nullptr ? remoteName : inName);
        if (contentType == nullptr)
            contentType = "Application/Octet-Stream";
        setProgress(remoteName, inName, 1, partCount, -1, 0, g_partial.totalSize);
        if (QPrintf(out, "MIME-Version: 1.0%s", UULineEnd) < 0 ||
            QPrintf(out, "Content-Type: %s%s", contentType, UULineEnd) < 0 ||
            QPrintf(out, "Content-Transfer-Encoding: %s%s", transferWord(encoding), UULineEnd) < 0 ||
            QPrintf(out, "Content-Disposition: attachment; filename=\"%s\"%s", shown.get(),
                    UULineEnd) < 0 ||
            QPuts(UULineEnd, out) != 0 ||
            (hasLengthChar(encoding) &&
             QPrintf(out, "begin %o %s%s", mode, shown.get(), UULineEnd) < 0)) {
            rc = writeFailed(out);
            reportEncodeFailure(rc, failName);
            dropPartialState();
            uu.progress.action = PA_IDLE;
            return rc;
        }
    } else if (in != nullptr && !g_partial.opened) {
        g_partial.in = in;
    }

    QStream *src = g_partial.in;
    int64_t start = QTell(src);
    ToolStrCopyN(uu.progress.name, failName, static_cast<int>(sizeof uu.progress.name));
    uu.progress.partNumber = clampPart(partNumber);
    uu.progress.percent = 0;
    uu.progress.startOffset = start;
    int64_t size = partReadSize(g_partial.totalSize, encoding, linesPerPart, start);
    uu.progress.size = size > 0 ? size : -1;
    uu.progress.action = PA_ENCODING;

    int rc = UUEncodeStream(out, src, encoding, linesPerPart);
    int done = rc == RC_OK ? usedUp(src) : 0;
    if (done < 0)
        rc = RC_IO_ERROR;
    if (rc == RC_OK && ((done == 1 && hasLengthChar(encoding) && !writeClosing(out, encoding)) ||
                        QPuts(UULineEnd, out) != 0))
        rc = writeFailed(out);
    if (rc != RC_OK) {
        reportEncodeFailure(rc, failName);
        dropPartialState();
        uu.progress.action = PA_IDLE;
        return rc;
    }
    if (done == 1) {
        dropPartialState();
        uu.progress.action = PA_IDLE;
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

int buildOutputName(const char *inName, const char *diskName, OutputName *name)
{
    const char *dir = uu.targetDir != nullptr ? uu.targetDir : "";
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
    std::size_t extRoom = uu.outputExtension != nullptr ? std::strlen(uu.outputExtension) : 0;
    if (extRoom < 24)
        extRoom = 24;
    name->size = std::strlen(dir) + std::strlen(file) + 1 + extRoom + 1;
    name->text.reset(static_cast<char *>(std::malloc(name->size)));
    if (!name->text)
        return noMemory(name->size);
    char *base = name->text.get();
    std::snprintf(base, name->size, "%s%s", dir, file);

    // An extension is a dot in the last path component that is neither its
    // first character nor the first of the whole base; otherwise a dot is
    // appended, so README becomes README.001 and a/.x becomes a/.x.001.
    char *dot = std::strrchr(base, '.');
    if (dot != nullptr && dot != base && !hasSeparator(dot) && dot[-1] != '/' && dot[-1] != '\\') {
        name->stem = static_cast<std::size_t>(dot - base) + 1;
    } else {
        std::size_t len = std::strlen(base);
        base[len] = '.';
        base[len + 1] = '\0';
        name->stem = len + 1;
    }
    return RC_OK;
}

// Writes one part file; returns RC_OK and sets *done when the input is used
// up. On failure the part file is removed and the failure reported.
int writePartFile(const char *path, QStream *in, int encoding, const char *shown, int mode,
                  int64_t part, int64_t partCount, long linesPerPart, const char *failName,
                  bool *done)
{
    QStream *out = QOpen(path, "w");
    if (out == nullptr) {
        const char *why = UUSaveErrno(errno != 0 ? errno : EIO);
        UU_REPORT(MSG_ERROR, UUMessageString(2), path, why);
        return RC_IO_ERROR;
    }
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
    int left = rc == RC_OK ? usedUp(in) : 0;
    if (left < 0)
        rc = RC_IO_ERROR;
    if (rc == RC_OK && ((left == 1 && hasLengthChar(encoding) && !writeClosing(out, encoding)) ||
                        QPuts(UULineEnd, out) != 0))
        rc = writeFailed(out);
    // Data still buffered reaches the disk only now: a failure here (disk
    // full) leaves a short file that must not stand as a complete part.
    errno = 0;
    if (QClose(out) != 0 && rc == RC_OK) {
        UUSaveErrno(errno != 0 ? errno : EIO);
        rc = RC_IO_ERROR;
    }
    if (rc != RC_OK) {
        reportEncodeFailure(rc, failName);
        PlatRemove(path);
        return rc;
    }
    *done = left == 1;
    return RC_OK;
}

} // namespace

int UUEncodeToFile(QStream *in, const char *inName, int encoding, const char *remoteName,
                   const char *diskName, long linesPerPart)
{
    if (!uu.started)
        return RC_BAD_VALUE;
    if ((in == nullptr && inName == nullptr) || (remoteName == nullptr && inName == nullptr) ||
        !isEncodable(encoding) || (diskName == nullptr && inName == nullptr))
        return paramFailed("UUEncodeToFile()");
    OutputName name;
    int rc = buildOutputName(inName, diskName, &name);
    if (rc != RC_OK)
        return rc;
    Input f;
    rc = openInput(in, inName, &f);
    if (rc != RC_OK)
        return rc;
    OwnedString shown = shownName(remoteName, inName);
    if (!shown) {
        closeInput(&f);
        return noMemory(std::strlen(remoteName != nullptr ? remoteName : inName) + 1);
    }
    const char *failName = inName != nullptr ? inName : remoteName;
    int mode = chooseMode(Framing::ToFile, f, 0);
    // The size of a stream's file says nothing sure about what is left to
    // read from it, so it only decides the part count.
    int64_t totalSize = f.named && f.size > 0 ? f.size : -1;
    int64_t partCount = f.haveSize ? partCountFor(f.size, encoding, linesPerPart) : -1;
    bool useOutputExtension = partCount == 1 && totalSize > 0 && uu.outputExtension != nullptr;

    // A stream that has already ended gives no output file at all.
    bool done = !f.named && QEof(f.in);
    for (int64_t part = 1; !done; ++part) {
        char *path = name.text.get();
        if (useOutputExtension)
            std::snprintf(path + name.stem, name.size - name.stem, "%s", uu.outputExtension);
        else
            std::snprintf(path + name.stem, name.size - name.stem, "%03lld",
                          static_cast<long long>(part));
        int64_t existingSize = 0;
        int existingMode = 0;
        if (uu.allowOverwrite == 0 && PlatStat(path, &existingSize, &existingMode)) {
            UU_REPORT(MSG_ERROR, UUMessageString(12), path);
            rc = RC_EXISTS;
            break;
        }
        // Opening the file being read for writing would truncate it: the
        // input would be lost (quellout x.001 writes to x.001).
        if (PlatSameFile(path, f.in)) {
            UU_REPORT(MSG_ERROR, UUMessageString(2), path, "it is the file being encoded");
            rc = RC_EXISTS;
            break;
        }
        int64_t start = QTell(f.in);
        setProgress(remoteName, inName, part, partCount,
                    partReadSize(totalSize, encoding, linesPerPart, start), start, totalSize);
        rc = writePartFile(path, f.in, encoding, shown.get(), mode, part, partCount, linesPerPart,
                           failName, &done);
        if (rc != RC_OK)
            break;
    }
    closeInput(&f);
    uu.progress.action = PA_IDLE;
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

int UUE_PrepSingle(QStream *out, QStream *in, const char *inName, int encoding,
                   const char *remoteName, int fileMode, const char *destination,
                   const char *sender, const char *subject, int isMail)
{
    if (!uu.started)
        return RC_BAD_VALUE;
    if (!validPrepArgs(out, in, inName, encoding, remoteName))
        return paramFailed("UUE_PrepSingle()");
    OwnedString shown = shownName(remoteName, inName);
    if (!shown)
        return noMemory(std::strlen(remoteName != nullptr ? remoteName : inName) + 1);
    const char *type = UUTypeForName(shown.get());
    if (type == nullptr)
        type = "Application/Octet-Stream";
    OwnedString line = subjectText(subject, shown.get(), 0, 1);
    if (!line)
        return RC_NO_MEMORY;
    if (!writeAddressing(out, line.get(), destination, sender, isMail) ||
        QPrintf(out, "Content-Type: %s; name=\"%s\"%s", type, shown.get(), UULineEnd) < 0 ||
        QPrintf(out, "Content-Transfer-Encoding: %s%s", transferWord(encoding), UULineEnd) < 0 ||
        QPuts(UULineEnd, out) != 0) {
        int rc = writeFailed(out);
        reportEncodeFailure(rc, inName != nullptr ? inName : remoteName);
        return rc;
    }
    return UUEncodeToStream(out, in, inName, encoding, remoteName, fileMode);
}

int UUE_PrepPartial(QStream *out, QStream *in, const char *inName, int encoding,
                    const char *remoteName, int fileMode, int partNumber, long linesPerPart,
                    int64_t fileSize, const char *destination, const char *sender,
                    const char *subject, int isMail)
{
    if (!uu.started)
        return RC_BAD_VALUE;
    bool continuing = partNumber > 1 && (in != nullptr || g_prep.active);
    if (!validPrepArgs(out, in, inName, encoding, remoteName) || partNumber < 1 ||
        (partNumber > 1 && !continuing))
        return paramFailed("UUE_PrepPartial()");
    OwnedString shown = shownName(remoteName, inName);
    if (!shown)
        return noMemory(std::strlen(remoteName != nullptr ? remoteName : inName) + 1);

    if (partNumber == 1) {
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
            UU_REPORT(MSG_WARNING, "%s", UUMessageString(15));
            mode = fileMode != 0 ? fileMode : 0644;
        }
        int64_t count = size > 0 ? partCountFor(size, encoding, linesPerPart) : 1;
        if (count == 1) {
            closeInput(&f);
            return UUE_PrepSingle(out, in, inName, encoding, remoteName, fileMode, destination,
                                  sender, subject, isMail);
        }
        g_prep.in = f.in;
        g_prep.opened = f.opened;
        g_prep.active = true;
        g_prep.partCount = count;
        g_prep.fileMode = mode;
        std::snprintf(g_prep.messageId, sizeof g_prep.messageId, "QUEL-%lld.%lld.%s",
                      static_cast<long long>(PlatNow()), static_cast<long long>(size),
                      std::strlen(shown.get()) > 16 ? "oops" : shown.get());
    } else if (in != nullptr && !g_prep.opened) {
        g_prep.in = in;
    }

    OwnedString line = subjectText(subject, shown.get(), partNumber, g_prep.partCount);
    if (!line) {
        if (in == nullptr)
            dropPrepState();
        return RC_NO_MEMORY;
    }
    int rc = RC_OK;
    if (!writeAddressing(out, line.get(), destination, sender, isMail) ||
        QPrintf(out, "Content-Type: Message/Partial; number=%d; total=%lld;%s", partNumber,
                static_cast<long long>(g_prep.partCount), UULineEnd) < 0 ||
        QPrintf(out, "\tid=\"%s\"%s", g_prep.messageId, UULineEnd) < 0 ||
        QPuts(UULineEnd, out) != 0) {
        rc = writeFailed(out);
        reportEncodeFailure(rc, inName != nullptr ? inName : remoteName);
    } else {
        rc = UUEncodePartial(out, g_prep.in, inName, encoding,
                             remoteName != nullptr ? remoteName : inName, nullptr,
                             g_prep.fileMode, partNumber, linesPerPart);
    }
    if (in != nullptr) {
        // The caller's stream stays the caller's: once the series ends (or
        // fails) it is forgotten, so that no later call can reach it after
        // the caller has closed it.
        if (rc != RC_OK || usedUp(g_prep.in) != 0)
            dropPrepState();
        return rc;
    }
    if (rc != RC_OK) {
        dropPrepState();
        return rc;
    }
    int left = usedUp(g_prep.in);
    if (left == 0)
        return RC_CONTINUE;
    dropPrepState();
    if (left < 0) {
        reportEncodeFailure(RC_IO_ERROR, inName != nullptr ? inName : remoteName);
        return RC_IO_ERROR;
    }
    return RC_OK;
}

// Called at start-up: forget a split that an earlier run left unfinished.
void UUEncodeReset()
{
    dropPartialState();
    dropPrepState();
}
