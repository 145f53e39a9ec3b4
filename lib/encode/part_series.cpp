// A file split into parts between calls (UUEncodePartial): the first call
// opens the input and writes the MIME fields and the begin line, each call
// writes one part's lines, and the series ends when the input is used up.
#include "encode/encode.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/line_encoder.h"

static const char kModuleId[] = "uuencode.cpp 1.0";

using namespace quell::encode;
using quell::line_encoder::hasLengthChar;
using quell::line_encoder::isEncodable;

namespace quell::encode {

namespace {

// The first part of a series: opens the input, counts the parts and writes
// the MIME fields and the begin line that only part 1 carries.
int startPartialSeries(PartialState &series, QStream *out, QStream *in, const char *inName, int encoding,
                       const char *remoteName, const char *contentType, int fileMode, long linesPerPart,
                       const char *failName)
{
    // A series given up half-way must not keep its file open.
    series.release();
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
    series.in = f.in;
    series.opened = f.opened;
    series.totalSize = f.haveSize && f.size > 0 ? f.size : -1;
    int mode = chooseMode(Framing::Partial, f, fileMode);
    setProgress(remoteName, inName, 1, partCount, -1, 0, series.totalSize);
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
        series.release();
        session().progress.action = PA_IDLE;
        return rc;
    }
    return RC_OK;
}

} // namespace

} // namespace quell::encode

int UUEncodePartial(QStream *out, QStream *in, const char *inName, int encoding,
                    const char *remoteName, const char *contentType, int fileMode,
                    int partNumber, long linesPerPart)
{
    if (!session().started)
        return RC_BAD_VALUE;
    PartialState &series = encoder().partial;
    // A later part needs the input kept from part 1, or the caller's stream.
    bool continuing = partNumber > 1 && (in != nullptr || series.in != nullptr);
    if (out == nullptr || (in == nullptr && inName == nullptr) ||
        (remoteName == nullptr && inName == nullptr) || !isEncodable(encoding) ||
        partNumber < 1 || (partNumber > 1 && !continuing))
        return paramFailed("UUEncodePartial()");
    const char *failName = remoteName != nullptr ? remoteName : inName;

    if (partNumber == 1) {
        int rc = startPartialSeries(series, out, in, inName, encoding, remoteName, contentType, fileMode,
                                    linesPerPart, failName);
        if (rc != RC_OK)
            return rc;
    } else if (in != nullptr && !series.opened) {
        series.in = in;
    }

    QStream *src = series.in;
    int64_t start = QTell(src);
    ToolStrCopyN(session().progress.name, failName, static_cast<int>(sizeof session().progress.name));
    session().progress.partNumber = clampPart(partNumber);
    session().progress.percent = 0;
    session().progress.startOffset = start;
    int64_t size = partReadSize(series.totalSize, encoding, linesPerPart, start);
    session().progress.size = size > 0 ? size : -1;
    session().progress.action = PA_ENCODING;

    int rc = UUEncodeStream(out, src, encoding, linesPerPart);
    int done = 0;
    rc = endPartData(out, src, encoding, rc, &done);
    if (rc != RC_OK) {
        reportEncodeFailure(rc, failName);
        series.release();
        session().progress.action = PA_IDLE;
        return rc;
    }
    if (done == 1) {
        series.release();
        session().progress.action = PA_IDLE;
        return RC_OK;
    }
    // The caller knows from its own stream whether more parts follow.
    return in != nullptr ? RC_OK : RC_CONTINUE;
}
