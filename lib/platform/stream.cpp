// POSIX platform layer: buffered streams. Everything a
// QStream does: opening, reading, writing and flushing through its buffer,
// seeking, the line reader (QPeekLine, QSkipLines, QReadLine with its CR
// search), QCopy with the kernel's file-to-file copy, and QStat. Reading
// ahead and writing behind are handed to the worker in worker.cpp.
#include "platform_internal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace quell::plat;

namespace {

bool isRegular(QStream *s)
{
    if (s->regular < 0) {
        struct stat st;
        s->regular = fstat(s->fd, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
    }
    return s->regular == 1;
}

} // namespace

namespace quell::plat {

// ---------------------------------------------------------------------------
// Buffers

// `fresh`: the descriptor was just opened here, so its offset is 0 and
// need not be asked for.
void closeKeepingErrno(int fd)
{
    int e = errno;
    ::close(fd);
    errno = e;
}

QStream *makeStream(int fd, bool writable, bool ownsFd, bool fresh)
{
    auto *s = static_cast<QStream *>(std::calloc(1, sizeof(QStream)));
    if (s == nullptr)
        return nullptr;
    s->buf = newBuffer();
    if (s->buf == nullptr) {
        std::free(s);
        errno = ENOMEM;
        return nullptr;
    }
    s->fd = fd;
    s->crFrom = 1; // no CR knowledge yet
    s->writable = writable;
    s->ownsFd = ownsFd;
    s->pushback = -1;
    s->regular = -1;
    s->readLimit = -1;
    if (!fresh) {
        off_t here = lseek(fd, 0, SEEK_CUR);
        s->bufOffset = here < 0 ? 0 : static_cast<int64_t>(here);
    }
    return s;
}

} // namespace quell::plat

namespace {

// After a failed write: the buffer's data is lost past its first
// `written` bytes, and the stream goes on after all of it.
bool dropUnwritten(QStream *s, std::size_t written)
{
    s->bufOffset += static_cast<int64_t>(written);
    s->pos = 0;
    return false;
}

// Writes the whole buffer now, after the write under way; on failure sets
// the error indicator.
bool flushBuffer(QStream *s)
{
    if (!finishWrite(s))
        return dropUnwritten(s, s->pos);
    std::size_t done = 0;
    int err = writeAll(s->fd, s->buf, s->pos, &done);
    if (err != 0) {
        s->error = true;
        s->savedErrno = err;
        return dropUnwritten(s, done);
    }
    s->bufOffset += static_cast<int64_t>(s->pos);
    s->pos = 0;
    return true;
}

// A full buffer: the worker writes it when the file is one of ours and a
// regular one, while the caller fills the buffer again. A failure shows on
// the next flush or at the close.
bool flushFullBuffer(QStream *s)
{
    if (!s->ownsFd || !isRegular(s) || s->bufOffset < QSTREAM_WORKER_FROM)
        return flushBuffer(s);
    if (!finishWrite(s))
        return dropUnwritten(s, s->pos);
    if (!haveSpare(s))
        return flushBuffer(s);
    // The data moves to the spare buffer rather than the buffers trading
    // places: the caller goes on filling memory that is in its own cache,
    // not lines the worker's processor has just read.
    if (!startJob(s, kJobWrite, 0, s->pos, s->buf))
        return flushBuffer(s);
    s->bufOffset += static_cast<int64_t>(s->pos);
    s->pos = 0;
    return true;
}

// The read buffer is used up: the stream's offset moves past it and the
// buffer holds nothing, so that no seek finds old bytes in it.
void releaseBuffer(QStream *s)
{
    s->bufOffset += static_cast<int64_t>(s->end);
    s->pos = 0;
    s->end = 0;
    s->crFrom = 1;
    s->crNext = 0;
}

// Refills the read buffer. Returns false at end of input or on error, with
// the matching indicator set.
bool refill(QStream *s)
{
    releaseBuffer(s);
    ssize_t n = -2;
    int err = 0;
    if (s->jobKind == kJobRead) {
        finishJob(s);
        if (s->jobOffset == s->bufOffset) {
            std::swap(s->buf, s->spare);
            n = static_cast<ssize_t>(s->jobResult);
            err = s->jobErrno;
        }
    }
    if (n == -2) {
        n = readAt(s, s->buf, QSTREAM_BUFSIZE, s->bufOffset);
        err = errno;
    }
    if (n < 0) {
        s->error = true;
        s->savedErrno = err;
        return false;
    }
    if (n == 0) {
        s->eof = true;
        return false;
    }
    s->end = static_cast<std::size_t>(n);
    std::memset(s->buf + s->end, 0, QSTREAM_SLACK);
    // A full buffer of a regular file: the next one is read ahead.
    int64_t next = s->bufOffset + n;
    if (s->positional && s->end == QSTREAM_BUFSIZE && next >= QSTREAM_WORKER_FROM &&
        (s->readLimit < 0 || next < s->readLimit) && haveSpare(s))
        startJob(s, kJobRead, next, QSTREAM_BUFSIZE);
    return true;
}

// A stream over `fd`, a duplicate of a scratch file's kept descriptor:
// a reader starts at the beginning, a writer empties the file first.
QStream *openKept(int fd, bool writable)
{
    if (fd < 0)
        return nullptr;
    if ((writable && ::ftruncate(fd, 0) != 0) || ::lseek(fd, 0, SEEK_SET) < 0) {
        closeKeepingErrno(fd);
        return nullptr;
    }
    QStream *s = makeStream(fd, writable, true, true);
    if (s == nullptr) {
        closeKeepingErrno(fd);
        return nullptr;
    }
    if (!writable) {
        s->regular = 1;
        s->positional = true;
    }
    return s;
}

} // namespace

QStream *QOpen(const char *path, const char *mode)
{
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    bool writable = mode[0] == 'w';
    int kept;
    if (keptScratch(path, &kept))
        return openKept(kept, writable);
    int flags = writable ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY;
    // Opening a FIFO for reading waits for a writer, possibly forever: open
    // without waiting, then read as usual (a FIFO without a writer reads as
    // empty).
    int fd = ::open(path, flags | O_CLOEXEC | (writable ? 0 : O_NONBLOCK), 0666);
    if (fd < 0)
        return nullptr;
    bool regular = false;
    if (!writable) {
        struct stat st;
        bool known = fstat(fd, &st) == 0;
        regular = known && S_ISREG(st.st_mode);
        if (known && S_ISDIR(st.st_mode)) {
            ::close(fd);
            errno = EISDIR;
            return nullptr;
        }
        // Reads of a regular file never wait, whatever the flag says.
        int fl = regular ? 0 : fcntl(fd, F_GETFL);
        if (fl < 0 || ((fl & O_NONBLOCK) != 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0)) {
            closeKeepingErrno(fd);
            return nullptr;
        }
    }
    QStream *s = makeStream(fd, writable, true, true);
    if (s == nullptr) {
        closeKeepingErrno(fd);
        return nullptr;
    }
    if (!writable && regular) {
        s->regular = 1;
        s->positional = true;
    }
    return s;
}

QStream *QCreate(const char *path, int permissions)
{
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                    static_cast<mode_t>(permissions));
    if (fd < 0)
        return nullptr;
    QStream *s = makeStream(fd, true, true, true);
    if (s == nullptr)
        closeKeepingErrno(fd);
    return s;
}

QStream *QFromFd(int fd, bool writable)
{
    return makeStream(fd, writable, false, false);
}

int QClose(QStream *s)
{
    if (s == nullptr)
        return -1;
    int rc = 0;
    int err = 0;
    // The worker must be done with the descriptor and the spare buffer.
    dropReadAhead(s);
    if (s->writable && !finishWrite(s)) {
        rc = -1;
        err = s->savedErrno;
    }
    if (s->writable && s->pos > 0 && !flushBuffer(s) && rc == 0) {
        rc = -1;
        err = s->savedErrno;
    }
    if (s->writable && s->error && rc == 0) {
        rc = -1;
        err = s->savedErrno;
    }
    if (s->ownsFd && ::close(s->fd) != 0 && rc == 0) {
        rc = -1;
        err = errno;
    }
    std::free(s->buf);
    std::free(s->spare);
    std::free(s);
    if (rc != 0)
        errno = err;
    return rc;
}

int QGetc(QStream *s)
{
    if (s->pushback >= 0) {
        int c = s->pushback;
        s->pushback = -1;
        return c;
    }
    if (s->pos >= s->end && !refill(s))
        return QEOF;
    return s->buf[s->pos++];
}

int QUngetc(int c, QStream *s)
{
    if (c == QEOF || s->writable)
        return QEOF;
    s->eof = false;
    s->crFrom = 1; // the byte put back may be a CR
    s->crNext = 0;
    if (s->pos > 0 && s->pushback < 0) {
        s->buf[--s->pos] = static_cast<unsigned char>(c);
        return c;
    }
    if (s->pushback >= 0)
        return QEOF;
    s->pushback = c & 0xFF;
    return c;
}

int QPeek(QStream *s)
{
    int c = QGetc(s);
    if (c != QEOF)
        QUngetc(c, s);
    return c;
}

std::size_t QRead(void *dst, std::size_t n, QStream *s)
{
    auto *out = static_cast<unsigned char *>(dst);
    std::size_t got = 0;
    if (n > 0 && s->pushback >= 0) {
        out[got++] = static_cast<unsigned char>(s->pushback);
        s->pushback = -1;
    }
    while (got < n) {
        if (s->pos >= s->end) {
            // Large reads bypass the buffer.
            if (n - got >= QSTREAM_BUFSIZE) {
                dropReadAhead(s);
                releaseBuffer(s);
                ssize_t r = readAt(s, out + got, n - got, s->bufOffset);
                if (r < 0) {
                    s->error = true;
                    s->savedErrno = errno;
                    break;
                }
                if (r == 0) {
                    s->eof = true;
                    break;
                }
                s->bufOffset += r;
                got += static_cast<std::size_t>(r);
                continue;
            }
            if (!refill(s))
                break;
        }
        std::size_t take = s->end - s->pos;
        if (take > n - got)
            take = n - got;
        std::memcpy(out + got, s->buf + s->pos, take);
        s->pos += take;
        got += take;
    }
    return got;
}

namespace {

// The kernel's file-to-file copy from the read offset of `from` to the
// write offset of `to`; `from` must have used up its buffer and `to` must
// have been flushed. Returns the bytes copied. Stops early when the kernel
// cannot do it (another file system, an old kernel, an appending
// descriptor): the caller moves the rest itself, and it also asks read()
// whether a copy of nothing really met the end of the file, as some file
// systems copy nothing without an error.
std::size_t kernelCopy(QStream *from, QStream *to, std::size_t n)
{
    std::size_t moved = 0;
    releaseBuffer(from);
#ifdef __linux__
    while (moved < n) {
        loff_t at = from->bufOffset;
        ssize_t r = ::copy_file_range(from->fd, from->positional ? &at : nullptr, to->fd, nullptr, n - moved, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            // Errors come back from the plain path with the stream they
            // belong to.
            if (r < 0)
                to->userCopy = true;
            break;
        }
        moved += static_cast<std::size_t>(r);
        from->bufOffset += r;
        to->bufOffset += r;
    }
#else
    (void)from;
    (void)to;
    (void)n;
    to->userCopy = true;
#endif
    return moved;
}

} // namespace

std::size_t QCopy(QStream *from, QStream *to, std::size_t n)
{
    if (from->writable || !to->writable || to->error)
        return 0;
    std::size_t moved = 0;
    if (n > 0 && from->pushback >= 0) {
        unsigned char c = static_cast<unsigned char>(from->pushback);
        if (QWrite(&c, 1, to) != 1)
            return 0;
        from->pushback = -1;
        moved = 1;
    }
    // What the read buffer holds goes first, then the kernel copies (the
    // data read ahead is read again by the kernel); whatever the kernel
    // does not copy goes through the buffers.
    bool kernelTried = false;
    while (moved < n) {
        if (from->pos >= from->end) {
            if (!kernelTried && !to->userCopy && isRegular(from) && isRegular(to) && QFlush(to) == 0) {
                kernelTried = true;
                dropReadAhead(from);
                moved += kernelCopy(from, to, n - moved);
                continue;
            }
            if (!refill(from))
                break;
        }
        std::size_t take = from->end - from->pos;
        if (take > n - moved)
            take = n - moved;
        std::size_t wrote = QWrite(from->buf + from->pos, take, to);
        from->pos += wrote;
        moved += wrote;
        if (wrote != take)
            break;
    }
    return moved;
}

std::size_t QWriteBuffered(const void *src, std::size_t n, QStream *s)
{
    if (!s->writable || s->error)
        return 0;
    const auto *in = static_cast<const unsigned char *>(src);
    std::size_t done = 0;
    while (done < n) {
        if (s->pos == QSTREAM_BUFSIZE && !flushFullBuffer(s))
            return done;
        std::size_t room = QSTREAM_BUFSIZE - s->pos;
        std::size_t take = n - done < room ? n - done : room;
        std::memcpy(s->buf + s->pos, in + done, take);
        s->pos += take;
        done += take;
    }
    return done;
}

int QPuts(const char *text, QStream *s)
{
    std::size_t len = std::strlen(text);
    return QWrite(text, len, s) == len ? 0 : QEOF;
}

int QPrintf(QStream *s, const char *fmt, ...)
{
    char local[1024];
    va_list ap;
    va_start(ap, fmt);
    int len = std::vsnprintf(local, sizeof local, fmt, ap);
    va_end(ap);
    if (len < 0)
        return -1;
    if (static_cast<std::size_t>(len) < sizeof local)
        return QWrite(local, static_cast<std::size_t>(len), s) == static_cast<std::size_t>(len) ? len : -1;
    char *big = static_cast<char *>(std::malloc(static_cast<std::size_t>(len) + 1));
    if (big == nullptr)
        return -1;
    va_start(ap, fmt);
    std::vsnprintf(big, static_cast<std::size_t>(len) + 1, fmt, ap);
    va_end(ap);
    std::size_t w = QWrite(big, static_cast<std::size_t>(len), s);
    std::free(big);
    return w == static_cast<std::size_t>(len) ? len : -1;
}

int QFlush(QStream *s)
{
    if (!s->writable)
        return 0;
    if (s->error)
        return QEOF;
    return flushBuffer(s) ? 0 : QEOF;
}

int QSeek(QStream *s, int64_t offset)
{
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    if (s->writable) {
        if (!flushBuffer(s))
            return -1;
        if (lseek(s->fd, static_cast<off_t>(offset), SEEK_SET) < 0)
            return -1;
        s->bufOffset = offset;
        return 0;
    }
    s->pushback = -1;
    s->eof = false;
    // Setting the stream back to a line just read stays inside the buffer.
    if (offset >= s->bufOffset && offset <= s->bufOffset + static_cast<int64_t>(s->end)) {
        s->pos = static_cast<std::size_t>(offset - s->bufOffset);
        return 0;
    }
    if (!s->positional && lseek(s->fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        s->error = true;
        s->savedErrno = errno;
        return -1;
    }
    s->bufOffset = offset;
    s->pos = s->end = 0;
    return 0;
}

void QReadUpTo(QStream *s, int64_t end)
{
    s->readLimit = end;
}

void QClearErr(QStream *s)
{
    s->eof = false;
    s->error = false;
}

bool QStat(QStream *s, int64_t *size, int *mode)
{
    // A size must count what the worker is still writing.
    finishWrite(s);
    struct stat st;
    if (fstat(s->fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (size != nullptr)
        *size = static_cast<int64_t>(st.st_size);
    if (mode != nullptr)
        *mode = static_cast<int>(st.st_mode & 07777);
    return true;
}

namespace {

// Where the next CR in the buffer is, at or after pos (end when none). Most
// input has no CR at all: it is looked for once per buffer, not per line.
std::size_t nextCr(QStream *s)
{
    if (s->pos < s->crFrom && s->crFrom <= s->crNext) {
        // Set back inside the buffer: only the bytes between the new
        // position and the known stretch are new, so a scanner that sets
        // the stream back once per message does not search the rest of the
        // buffer again each time.
        const void *next = std::memchr(s->buf + s->pos, '\r', s->crFrom - s->pos);
        if (next != nullptr)
            s->crNext = static_cast<std::size_t>(static_cast<const unsigned char *>(next) - s->buf);
        s->crFrom = s->pos;
        return s->crNext;
    }
    if (s->crFrom > s->pos || s->pos > s->crNext) {
        const void *next = std::memchr(s->buf + s->pos, '\r', s->end - s->pos);
        s->crFrom = s->pos;
        s->crNext = next != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char *>(next) - s->buf)
                                    : s->end;
    }
    return s->crNext;
}

} // namespace

const char *QPeekLine(QStream *s, std::size_t max, std::size_t *len)
{
    if (s->pushback >= 0 || s->pos >= s->end)
        return nullptr;
    const unsigned char *start = s->buf + s->pos;
    std::size_t avail = s->end - s->pos;
    const void *lf = std::memchr(start, '\n', avail < max ? avail : max);
    if (lf == nullptr)
        return nullptr;
    std::size_t n = static_cast<std::size_t>(static_cast<const unsigned char *>(lf) - start) + 1;
    if (nextCr(s) < s->pos + n)
        return nullptr;
    *len = n;
    return reinterpret_cast<const char *>(start);
}

std::size_t QSkipLines(QStream *s, const bool *stop, std::size_t maxLen, std::size_t maxLines)
{
    std::size_t lines = 0;
    std::size_t len;
    const char *line;
    while (lines < maxLines && (line = QPeekLine(s, maxLen, &len)) != nullptr &&
           !stop[static_cast<unsigned char>(line[0])]) {
        QSkip(s, len);
        ++lines;
    }
    return lines;
}

char *QReadLineLength(char *buf, int n, QStream *s, std::size_t *len)
{
    *len = 0;
    if (s->eof)
        return nullptr;
    if (n < 1)
        return nullptr;
    std::size_t limit = static_cast<std::size_t>(n - 1);
    std::size_t stored = 0;
    if (limit > 0 && s->pushback >= 0) {
        // A pushed-back byte is read through the slow path.
        int c = QGetc(s);
        if (c == '\n') {
            buf[0] = '\n';
            buf[1] = '\0';
            *len = 1;
            return buf;
        }
        if (c == '\r') {
            int d = QGetc(s);
            if (d != '\n' && d != QEOF)
                QUngetc(d, s);
            buf[0] = '\n';
            buf[1] = '\0';
            *len = 1;
            return buf;
        }
        buf[stored++] = static_cast<char>(c);
    }
    while (stored < limit) {
        if (s->pos >= s->end && !refill(s)) {
            if (s->error || stored == 0)
                return nullptr;
            buf[stored] = '\0';
            *len = stored;
            return buf;
        }
        const unsigned char *start = s->buf + s->pos;
        std::size_t avail = s->end - s->pos;
        std::size_t room = limit - stored;
        std::size_t span = avail < room ? avail : room;
        const auto *lf = static_cast<const unsigned char *>(std::memchr(start, '\n', span));
        std::size_t scan = lf != nullptr ? static_cast<std::size_t>(lf - start) : span;
        const unsigned char *cr = nextCr(s) < s->pos + scan ? s->buf + s->crNext : nullptr;
        if (cr != nullptr) {
            std::size_t k = static_cast<std::size_t>(cr - start);
            std::memcpy(buf + stored, start, k);
            stored += k;
            s->pos += k + 1;
            int d = QGetc(s);
            if (d != '\n' && d != QEOF)
                QUngetc(d, s);
            buf[stored++] = '\n';
            buf[stored] = '\0';
            *len = stored;
            return buf;
        }
        if (lf != nullptr) {
            std::memcpy(buf + stored, start, scan + 1);
            stored += scan + 1;
            s->pos += scan + 1;
            buf[stored] = '\0';
            *len = stored;
            return buf;
        }
        std::memcpy(buf + stored, start, span);
        stored += span;
        s->pos += span;
    }
    buf[stored] = '\0';
    *len = stored;
    return buf;
}

char *QReadLine(char *buf, int n, QStream *s)
{
    std::size_t len;
    return QReadLineLength(buf, n, s, &len);
}
