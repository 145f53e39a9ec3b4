// POSIX implementation of the platform layer.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

extern char **environ;

namespace {

// ---------------------------------------------------------------------------
// Background transfers
//
// On a large file the kernel's copying of the data into and out of the
// buffers costs as much as the scanning and decoding done here. One worker
// thread takes that part: while the caller works through one buffer of a
// file read from start to end, the worker reads the next; when the caller
// has filled a buffer for writing, the worker writes it while the caller
// fills the other. Everything else stays on the caller's thread. A stream
// has at most one job at a time, and whatever touches its descriptor or
// its spare buffer first waits for that job.

enum : int8_t { kJobNone = 0, kJobRead = 1, kJobWrite = 2 };

struct Worker {
    std::mutex lock;
    std::condition_variable queued;   // wakes the worker
    std::condition_variable finished; // wakes callers waiting for a job
    QStream *head = nullptr;          // queued jobs, oldest first
    QStream *tail = nullptr;
    std::atomic<unsigned> jobs{0};    // jobs in the queue, for spinning
    bool workerAsleep = false;        // waits on `queued`
    int callersAsleep = 0;            // wait on `finished`
    bool started = false;
    bool unavailable = false;         // no second processor, or no thread
    std::atomic<bool> stop{false};    // PlatStopWorker: finish the queue, end
    std::thread thread;
};

// Never destroyed: the worker may still wait on it while the program's
// static objects go away at exit.
Worker &worker()
{
    static Worker *w = new Worker;
    return *w;
}

std::atomic_ref<bool> jobDone(QStream *s)
{
    return std::atomic_ref<bool>(s->jobDone);
}

void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Jobs come and go every few tens of microseconds while a large file
// streams through; putting a thread to sleep and waking it costs more than
// that (far more on a virtual machine), so both sides first spin for a
// while on what they wait for.
constexpr auto kSpinTime = std::chrono::microseconds(200);

template <class Ready>
bool spinUntil(Ready ready)
{
    auto start = std::chrono::steady_clock::now();
    for (unsigned i = 1;; ++i) {
        if (ready())
            return true;
        cpuRelax();
        if ((i & 255) == 0 && std::chrono::steady_clock::now() - start > kSpinTime)
            return false;
    }
}

// Writes n bytes, going on after short writes and interrupts. Returns 0,
// or the errno of the write that failed; *done counts what was written.
int writeAll(int fd, const unsigned char *data, std::size_t n, std::size_t *done)
{
    *done = 0;
    while (*done < n) {
        ssize_t w = ::write(fd, data + *done, n - *done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        *done += static_cast<std::size_t>(w);
    }
    return 0;
}

// One read at `offset`: positional streams read there with pread, others
// from the descriptor's offset (which is bufOffset + end).
ssize_t readAt(QStream *s, void *dst, std::size_t n, int64_t offset)
{
    ssize_t r;
    do {
        r = s->positional ? ::pread(s->fd, dst, n, static_cast<off_t>(offset)) : ::read(s->fd, dst, n);
    } while (r < 0 && errno == EINTR);
    return r;
}

void runJob(QStream *s)
{
    if (s->jobKind == kJobRead) {
        ssize_t n = readAt(s, s->spare, s->jobSize, s->jobOffset);
        s->jobResult = n;
        s->jobErrno = n < 0 ? errno : 0;
        return;
    }
    std::size_t done = 0;
    s->jobErrno = writeAll(s->fd, s->spare, s->jobSize, &done);
    s->jobResult = static_cast<int64_t>(done);
}

void workerLoop(Worker *w)
{
#ifdef __linux__
    // Named, so that it can be told from the program's own threads.
    pthread_setname_np(pthread_self(), "quell-worker");
#endif
    for (;;) {
        spinUntil([w] {
            return w->jobs.load(std::memory_order_acquire) != 0 || w->stop.load(std::memory_order_relaxed);
        });
        QStream *s;
        {
            std::unique_lock<std::mutex> hold(w->lock);
            while (w->head == nullptr) {
                if (w->stop.load(std::memory_order_relaxed))
                    return;
                w->workerAsleep = true;
                w->queued.wait(hold);
                w->workerAsleep = false;
            }
            s = w->head;
            w->head = s->jobNext;
            if (w->head == nullptr)
                w->tail = nullptr;
            w->jobs.fetch_sub(1, std::memory_order_relaxed);
        }
        runJob(s);
        jobDone(s).store(true, std::memory_order_release);
        std::lock_guard<std::mutex> hold(w->lock);
        if (w->callersAsleep != 0)
            w->finished.notify_all();
    }
}

int processors()
{
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
#endif
    return static_cast<int>(std::thread::hardware_concurrency());
}

// Starts the worker with every signal blocked but SIGXFSZ, so that the
// interrupt handler runs on the caller's thread, and a write past the
// file-size limit does on the worker what it would do on the caller. With
// one processor the worker would only take turns with the caller: none.
bool startWorker(Worker &w)
{
    if (processors() < 2) {
        w.unavailable = true;
        return false;
    }
    sigset_t all, old;
    sigfillset(&all);
    sigdelset(&all, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
        w.thread = std::thread(workerLoop, &w);
        w.started = true;
    } catch (const std::system_error &) {
        w.unavailable = true;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return w.started;
}

// A stream buffer with its slack; refill zeroes the slack after what it
// reads, so that whatever a decoder reads past the data is defined.
unsigned char *newBuffer()
{
    return static_cast<unsigned char *>(std::malloc(QSTREAM_BUFSIZE + QSTREAM_SLACK));
}

bool haveSpare(QStream *s)
{
    if (s->spare == nullptr)
        s->spare = newBuffer();
    return s->spare != nullptr;
}

// Queues a job on `spare`; false (nothing queued) when there is no worker.
bool startJob(QStream *s, int8_t kind, int64_t offset, std::size_t size)
{
    Worker &w = worker();
    std::lock_guard<std::mutex> hold(w.lock);
    if (w.unavailable || (!w.started && !startWorker(w)))
        return false;
    s->jobKind = kind;
    s->jobOffset = offset;
    s->jobSize = size;
    jobDone(s).store(false, std::memory_order_relaxed);
    s->jobNext = nullptr;
    if (w.tail != nullptr)
        w.tail->jobNext = s;
    else
        w.head = s;
    w.tail = s;
    w.jobs.fetch_add(1, std::memory_order_release);
    if (w.workerAsleep)
        w.queued.notify_one();
    return true;
}

// Waits for the stream's job, if it has one, and ends it: the caller reads
// its result from the job fields.
void finishJob(QStream *s)
{
    if (s->jobKind == kJobNone)
        return;
    auto done = [s] { return jobDone(s).load(std::memory_order_acquire); };
    if (!spinUntil(done)) {
        Worker &w = worker();
        std::unique_lock<std::mutex> hold(w.lock);
        ++w.callersAsleep;
        while (!done())
            w.finished.wait(hold);
        --w.callersAsleep;
    }
    s->jobKind = kJobNone;
}

// Ends a read-ahead whose data is not wanted any more.
void dropReadAhead(QStream *s)
{
    if (s->jobKind == kJobRead)
        finishJob(s);
}

// Waits for the write under way; false, with the error indicator set, when
// it failed.
bool finishWrite(QStream *s)
{
    if (s->jobKind != kJobWrite)
        return true;
    finishJob(s);
    if (s->jobErrno != 0) {
        s->error = true;
        s->savedErrno = s->jobErrno;
        return false;
    }
    return true;
}

bool isRegular(QStream *s)
{
    if (s->regular < 0) {
        struct stat st;
        s->regular = fstat(s->fd, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
    }
    return s->regular == 1;
}

// ---------------------------------------------------------------------------
// Buffers

// `fresh`: the descriptor was just opened here, so its offset is 0 and
// need not be asked for.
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
    if (!s->ownsFd || !isRegular(s))
        return flushBuffer(s);
    if (!finishWrite(s))
        return dropUnwritten(s, s->pos);
    if (!haveSpare(s))
        return flushBuffer(s);
    // The data moves to the spare buffer rather than the buffers trading
    // places: the caller goes on filling memory that is in its own cache,
    // not lines the worker's processor has just read.
    std::memcpy(s->spare, s->buf, s->pos);
    if (!startJob(s, kJobWrite, 0, s->pos))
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
    if (s->positional && s->end == QSTREAM_BUFSIZE && (s->readLimit < 0 || next < s->readLimit) && haveSpare(s))
        startJob(s, kJobRead, next, QSTREAM_BUFSIZE);
    return true;
}

} // namespace

QStream *QOpen(const char *path, const char *mode)
{
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    bool writable = mode[0] == 'w';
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
            int e = errno;
            ::close(fd);
            errno = e;
            return nullptr;
        }
    }
    QStream *s = makeStream(fd, writable, true, true);
    if (s == nullptr) {
        int e = errno;
        ::close(fd);
        errno = e;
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
    if (s == nullptr) {
        int e = errno;
        ::close(fd);
        errno = e;
    }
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

bool PlatStat(const char *path, int64_t *size, int *mode)
{
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    struct stat st;
    if (stat(path, &st) != 0)
        return false;
    if (size != nullptr)
        *size = static_cast<int64_t>(st.st_size);
    if (mode != nullptr)
        *mode = static_cast<int>(st.st_mode & 07777);
    return true;
}

bool PlatIsDirectory(const char *path)
{
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool PlatIsLink(const char *path)
{
    struct stat st;
    return path != nullptr && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

bool QFileKey(const QStream *s, PlatFileKey *key)
{
    struct stat st;
    if (s == nullptr || fstat(s->fd, &st) != 0)
        return false;
    key->device = static_cast<uint64_t>(st.st_dev);
    key->inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool PlatFileKeyOf(const char *path, PlatFileKey *key)
{
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0)
        return false;
    key->device = static_cast<uint64_t>(st.st_dev);
    key->inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool PlatSameFile(const char *path, const QStream *s)
{
    struct stat a, b;
    return path != nullptr && s != nullptr && stat(path, &a) == 0 && fstat(s->fd, &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int PlatRemove(const char *path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int rc = ::unlink(path);
    int e = errno;
    PlatUntrackPath(path);
    errno = e;
    return rc;
}

// ---------------------------------------------------------------------------
// Tracked paths. Nodes are only ever added at the head with a single pointer
// store and are never unlinked while the program runs, so the interrupt
// handler can walk the list at any moment without locks.

namespace {

struct TrackedPath {
    TrackedPath *next;
    volatile sig_atomic_t active;
    std::size_t capacity;
    char path[1];
};

TrackedPath *volatile g_tracked = nullptr;

} // namespace

void PlatTrackPath(const char *path)
{
    if (path == nullptr)
        return;
    std::size_t len = std::strlen(path);
    for (TrackedPath *t = g_tracked; t != nullptr; t = t->next) {
        if (!t->active && t->capacity > len) {
            std::memcpy(t->path, path, len + 1);
            t->active = 1;
            return;
        }
    }
    auto *t = static_cast<TrackedPath *>(std::malloc(sizeof(TrackedPath) + len));
    if (t == nullptr)
        return;
    t->capacity = len + 1;
    std::memcpy(t->path, path, len + 1);
    t->active = 1;
    t->next = g_tracked;
    g_tracked = t;
}

void PlatUntrackPath(const char *path)
{
    if (path == nullptr)
        return;
    for (TrackedPath *t = g_tracked; t != nullptr; t = t->next)
        if (t->active && std::strcmp(t->path, path) == 0)
            t->active = 0;
}

void PlatUntrackAll()
{
    TrackedPath *t = g_tracked;
    g_tracked = nullptr;
    while (t != nullptr) {
        TrackedPath *next = t->next;
        std::free(t);
        t = next;
    }
}

void PlatRemoveTrackedPaths()
{
    for (TrackedPath *t = g_tracked; t != nullptr; t = t->next)
        if (t->active)
            ::unlink(t->path);
}

namespace {

// Nesting depth of PlatHoldSignals and the mask it replaced. Only the
// program's own thread holds signals; the worker blocks them all anyway.
int g_holdDepth = 0;
sigset_t g_heldMask;

const int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Creates a fresh file from the mkstemp pattern in `name` (changed in place)
// and tracks it, with the termination signals held in between: an interrupt
// finds the file either not yet created or already tracked.
int createTracked(char *name)
{
    PlatHoldSignals();
    int fd = mkostemp(name, O_CLOEXEC);
    int err = errno;
    if (fd >= 0)
        PlatTrackPath(name);
    PlatReleaseSignals();
    errno = err;
    return fd;
}

// The process umask, read once: it cannot be read without setting it.
mode_t processUmask()
{
    static const mode_t mask = [] {
        mode_t m = ::umask(077);
        ::umask(m);
        return m;
    }();
    return mask;
}

} // namespace

void PlatHoldSignals()
{
    if (g_holdDepth++ > 0)
        return;
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kTerminationSignals)
        sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &g_heldMask);
}

void PlatReleaseSignals()
{
    if (g_holdDepth <= 0 || --g_holdDepth > 0)
        return;
    pthread_sigmask(SIG_SETMASK, &g_heldMask, nullptr);
}

void PlatCatchSignals(void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    // While the handler cleans up, a second signal of another kind must not
    // start a second clean-up.
    for (int sig : kTerminationSignals)
        sigaddset(&action.sa_mask, sig);
    action.sa_handler = handler != nullptr ? handler : SIG_DFL;
    for (int sig : kTerminationSignals)
        sigaction(sig, &action, nullptr);
    if (handler != nullptr)
        std::signal(SIGPIPE, SIG_IGN);
}

const char *PlatScratchDir()
{
    const char *dir = std::getenv("TMP");
    if (dir == nullptr || *dir == '\0')
        dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0')
        dir = "/tmp";
    return dir;
}

char *PlatScratchName()
{
    const char *dir = PlatScratchDir();
    std::size_t len = std::strlen(dir);
    bool sep = len > 0 && dir[len - 1] == '/';
    char *name = static_cast<char *>(std::malloc(len + 10));
    if (name == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    std::snprintf(name, len + 10, "%s%suuXXXXXX", dir, sep ? "" : "/");
    int fd = createTracked(name);
    if (fd < 0) {
        int err = errno;
        std::free(name);
        errno = err;
        return nullptr;
    }
    ::close(fd);
    return name;
}

PlatTargetKind PlatTargetKindOf(const char *path)
{
    struct stat st;
    if (path == nullptr || ::lstat(path, &st) != 0)
        return PLAT_TARGET_NONE;
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? PLAT_TARGET_ENTRY : PLAT_TARGET_OTHER;
}

QStream *PlatCreateTemp(const char *target, char **tempPath)
{
    *tempPath = nullptr;
    if (target == nullptr || *target == '\0') {
        errno = EINVAL;
        return nullptr;
    }
    // Same directory as the target, so that the rename stays on one file
    // system and the finished file never crosses a window where it is not
    // whole. A leading dot keeps the unfinished file out of listings.
    const char *slash = std::strrchr(target, '/');
    std::size_t dirLen = slash != nullptr ? static_cast<std::size_t>(slash - target) + 1 : 0;
    static const char kPattern[] = ".uuXXXXXX";
    char *name = static_cast<char *>(std::malloc(dirLen + sizeof kPattern));
    if (name == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    std::memcpy(name, target, dirLen);
    std::memcpy(name + dirLen, kPattern, sizeof kPattern);
    int fd = createTracked(name);
    if (fd < 0) {
        int err = errno;
        std::free(name);
        errno = err;
        return nullptr;
    }
    QStream *s = makeStream(fd, true, true, true);
    if (s == nullptr) {
        int err = errno;
        ::close(fd);
        PlatDiscardTemp(name);
        std::free(name);
        errno = err;
        return nullptr;
    }
    *tempPath = name;
    return s;
}

int PlatFinishTemp(QStream *s, int permissions)
{
    if (s == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Data first: the file keeps mode 0600 while anything may still fail.
    int rc = 0;
    int err = 0;
    if (QFlush(s) != 0 || QError(s)) {
        rc = -1;
        err = s->savedErrno != 0 ? s->savedErrno : EIO;
    }
    mode_t mode = static_cast<mode_t>(permissions) & 07777 & ~processUmask();
    if (rc == 0 && ::fchmod(s->fd, mode) != 0) {
        rc = -1;
        err = errno;
    }
    if (QClose(s) != 0 && rc == 0) {
        rc = -1;
        err = errno;
    }
    if (rc != 0)
        errno = err;
    return rc;
}

int PlatCommitTemp(const char *tempPath, const char *target, bool replace)
{
    if (tempPath == nullptr || target == nullptr) {
        errno = EINVAL;
        return -1;
    }
    PlatTargetKind kind = PlatTargetKindOf(target);
    if (kind == PLAT_TARGET_OTHER) {
        errno = PlatIsDirectory(target) ? EISDIR : EEXIST;
        return -1;
    }
    if (kind != PLAT_TARGET_NONE && !replace) {
        errno = EEXIST;
        return -1;
    }
    PlatHoldSignals();
    int rc;
    if (replace) {
        // rename replaces a file or a link as a directory entry; whatever
        // the old entry pointed to stays as it was.
        rc = ::rename(tempPath, target);
    } else {
        // link fails when the name was taken in the meantime, by anything.
        rc = ::link(tempPath, target);
        if (rc == 0) {
            ::unlink(tempPath);
        } else if (errno != EEXIST && PlatTargetKindOf(target) == PLAT_TARGET_NONE) {
            // A file system without hard links: the check above has to do.
            rc = ::rename(tempPath, target);
        }
    }
    int err = errno;
    if (rc == 0)
        PlatUntrackPath(tempPath);
    PlatReleaseSignals();
    errno = err;
    return rc;
}

void PlatDiscardTemp(const char *tempPath)
{
    if (tempPath == nullptr)
        return;
    int err = errno;
    PlatRemove(tempPath);
    errno = err;
}

int PlatRunCommand(const char *command)
{
    if (command == nullptr)
        return -1;
    const char *comspec = std::getenv("COMSPEC");
    char *argv[4];
    char shell[] = "/bin/sh";
    char dashc[] = "-c";
    char slashc[] = "/c";
    if (comspec != nullptr && *comspec != '\0') {
        argv[0] = const_cast<char *>(comspec);
        argv[1] = slashc;
    } else {
        argv[0] = shell;
        argv[1] = dashc;
    }
    argv[2] = const_cast<char *>(command);
    argv[3] = nullptr;
    std::fflush(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return 0;
}

bool PlatGetCwd(char *buf, std::size_t size)
{
    return buf != nullptr && size > 0 && getcwd(buf, size) != nullptr;
}

int64_t PlatNow()
{
    return static_cast<int64_t>(std::time(nullptr));
}

void PlatStopWorker()
{
    Worker &w = worker();
    {
        std::lock_guard<std::mutex> hold(w.lock);
        if (!w.started)
            return;
        w.stop.store(true, std::memory_order_relaxed);
        if (w.workerAsleep)
            w.queued.notify_one();
    }
    // The worker runs what is queued, then ends; no job can be queued
    // meanwhile, as the library runs on the caller's thread.
    w.thread.join();
    std::lock_guard<std::mutex> hold(w.lock);
    w.started = false;
    w.stop.store(false, std::memory_order_relaxed);
}
