// The input of one encoding operation: the caller's stream or a named file,
// the name it is sent under, the mode of its begin line, how it divides
// into parts, and the progress shown while it is encoded.
#include "encode/encode.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assemble/assembly.h"
#include "codec/line_encoder.h"

static const char kModuleId[] = "uuencode.cpp 1.0";

using quell::line_encoder::failedErrno;

namespace quell::encode {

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

} // namespace quell::encode
