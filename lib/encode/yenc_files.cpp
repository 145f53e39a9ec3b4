// yEnc to streams and part files: the file's size comes before its data,
// so an input whose size the system does not know is first copied to a
// scratch file; the parts' facts (number, offset, size, the file's CRC);
// part files written as UUEncodeToFile writes them.
#include "encode/encode.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codec/line_encoder.h"

static const char kModuleId[] = "uuencode.cpp 1.0";

using quell::line_encoder::failedErrno;

namespace quell::encode {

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

namespace {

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

} // namespace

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

namespace {

// Writes one yEnc part file through a temporary file next to it, renamed
// into place when whole. On failure nothing of the part remains and the
// failure is reported.
int writeYencPartFile(const char *path, QStream *in, const char *shown, const YencPart &part,
                      const char *failName, ProtectedFiles &kept)
{
    return writeThroughTemp(path, failName, kept, [&](QStream *out) {
        int rc = UUYencEncodePart(out, in, shown, part, kYencLineBytes);
        if (rc == RC_IO_ERROR)
            UUSaveErrno(failedErrno(QError(out) ? out : in));
        return rc;
    });
}

} // namespace

int yencToFile(QStream *in, const char *inName, const char *remoteName, const char *diskName, long linesPerPart,
               ProtectedFiles &kept)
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
    rc = chooseBase(&name, y.stream(), count, useOutputExtension, kept);
    if (rc != RC_OK) {
        closeYencInput(&y);
        return rc;
    }
    // The part files written for this input, removed again when a later
    // part fails: a set with a part missing must not look whole.
    std::vector<std::string> written;
    uint32_t fileCrc = 0;
    for (int64_t n = 1; n <= count && rc == RC_OK; ++n) {
        rc = namePartFile(&name, n, useOutputExtension, y.stream(), kept);
        if (rc != RC_OK)
            break;
        const char *path = name.text.get();
        YencPart part = yencPart(n, count, y.size, linesPerPart, &fileCrc);
        setProgress(remoteName, inName, n, count, part.count, part.begin, y.size);
        rc = writeYencPartFile(path, y.stream(), shown.get(), part, failName, kept);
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

} // namespace quell::encode
