// Mail and news messages: a whole file as one message (UUE_PrepSingle), a
// file as a series of message/partial messages or yEnc articles, one part
// a call (UUE_PrepPartial).
#include "encode/encode.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "codec/line_encoder.h"
#include "encode/mime_names.h"

static const char kModuleId[] = "uuencode.cpp 1.0";

using namespace quell::encode;
using quell::line_encoder::failedErrno;
using quell::line_encoder::isEncodable;
using quell::mimeNameParameter;

namespace quell::encode {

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

} // namespace

namespace {

int yencPrepPartial(YencPrepState &st, QStream *out, QStream *in, const char *inName, const char *remoteName,
                    int partNumber, long linesPerPart, const char *destination, const char *sender,
                    const char *subject, int isMail)
{
    const char *failName = inName != nullptr ? inName : remoteName;
    if (partNumber == 1) {
        st.release();
        int rc = openYencInput(in, inName, &st.y);
        if (rc != RC_OK) {
            reportEncodeFailure(rc, failName);
            st = YencPrepState{};
            return rc;
        }
        st.active = true;
        st.next = 1;
        st.count = yencPartCount(st.y.size, linesPerPart);
    } else if (!st.active || partNumber != st.next) {
        return paramFailed("UUE_PrepPartial()");
    }
    OwnedString shown = shownName(remoteName, inName);
    if (!shown) {
        st.release();
        return RC_NO_MEMORY;
    }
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
        st.release();
        return rc;
    }
    if (partNumber >= st.count) {
        st.release();
        return RC_OK;
    }
    ++st.next;
    return RC_CONTINUE;
}

// The first call of a series: opens the input, works out its size, mode
// and part count, and makes the series' message id. Sets *single when the
// file fits one message, which is then sent as a single one.
int startPrepSeries(PrepState &series, QStream *in, const char *inName, int encoding, int fileMode, long linesPerPart,
                    int64_t fileSize, const char *shown, bool *single)
{
    // A series given up half-way must not keep its file open.
    series.release();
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
    series.in = f.in;
    series.opened = f.opened;
    series.active = true;
    series.partCount = count;
    series.fileMode = mode;
    // The id goes into a quoted header value: a short name is kept there
    // escaped (at most 33 bytes).
    char idName[2 * 16 + 1];
    // Under today's conventions a name may hold 8-bit bytes, which a
    // header has no place for: such a name stays out too.
    bool fits = std::strlen(shown) <= 16 && (session().todaysMail == 0 || isPlainAsciiName(shown));
    quoteInto(idName, sizeof idName, fits ? shown : "oops");
    std::snprintf(series.messageId, sizeof series.messageId, "QUEL-%lld.%lld.%s",
                  static_cast<long long>(PlatNow()), static_cast<long long>(size), idName);
    return RC_OK;
}

// What one call of a series leaves behind. The caller's stream stays the
// caller's: once the series ends (or fails) it is forgotten, so that no
// later call can reach it after the caller has closed it. An input the
// series opened itself is read on by the next call (RC_CONTINUE) until it
// is used up.
int endPrepCall(PrepState &series, QStream *in, int rc, const char *inName, const char *remoteName)
{
    if (in != nullptr) {
        if (rc != RC_OK || usedUp(series.in) != 0)
            series.release();
        return rc;
    }
    if (rc != RC_OK) {
        series.release();
        return rc;
    }
    int left = usedUp(series.in);
    if (left == 0)
        return RC_CONTINUE;
    series.release();
    if (left < 0) {
        reportEncodeFailure(RC_IO_ERROR, inName != nullptr ? inName : remoteName);
        return RC_IO_ERROR;
    }
    return RC_OK;
}

} // namespace

} // namespace quell::encode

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

int UUE_PrepPartial(QStream *out, QStream *in, const char *inName, int encoding,
                    const char *remoteName, int fileMode, int partNumber, long linesPerPart,
                    int64_t fileSize, const char *destination, const char *sender,
                    const char *subject, int isMail)
{
    if (!session().started)
        return RC_BAD_VALUE;
    EncodeStage &stage = encoder();
    if (encoding == ENC_YENC && out != nullptr && (in != nullptr || inName != nullptr || partNumber > 1) &&
        (remoteName != nullptr || inName != nullptr) && partNumber >= 1)
        return yencPrepPartial(stage.yencPrep, out, in, inName, remoteName, partNumber, linesPerPart, destination,
                               sender, subject, isMail);
    PrepState &series = stage.prep;
    bool continuing = partNumber > 1 && (in != nullptr || series.active);
    if (!validPrepArgs(out, in, inName, encoding, remoteName) || partNumber < 1 ||
        (partNumber > 1 && !continuing))
        return paramFailed("UUE_PrepPartial()");
    OwnedString shown = shownName(remoteName, inName);
    if (!shown)
        return RC_NO_MEMORY;

    if (partNumber == 1) {
        bool single = false;
        int rc = startPrepSeries(series, in, inName, encoding, fileMode, linesPerPart, fileSize, shown.get(),
                                 &single);
        if (rc != RC_OK)
            return rc;
        if (single)
            return UUE_PrepSingle(out, in, inName, encoding, remoteName, fileMode, destination,
                                  sender, subject, isMail);
    } else if (in != nullptr && !series.opened) {
        series.in = in;
    }

    OwnedString line = subjectText(subject, shown.get(), partNumber, series.partCount);
    if (!line) {
        if (in == nullptr)
            series.release();
        return RC_NO_MEMORY;
    }
    int rc = RC_OK;
    if (!writeAddressing(out, line.get(), destination, sender, isMail) ||
        QPrintf(out, "Content-Type: Message/Partial; number=%d; total=%lld;%s", partNumber,
                static_cast<long long>(series.partCount), UULineEnd) < 0 ||
        QPrintf(out, "\tid=\"%s\"%s", series.messageId, UULineEnd) < 0 ||
        QPuts(UULineEnd, out) != 0) {
        rc = writeFailed(out);
        reportEncodeFailure(rc, inName != nullptr ? inName : remoteName);
    } else {
        rc = UUEncodePartial(out, series.in, inName, encoding,
                             remoteName != nullptr ? remoteName : inName, nullptr,
                             series.fileMode, partNumber, linesPerPart);
    }
    return endPrepCall(series, in, rc, inName, remoteName);
}
