// POSIX platform layer: the background worker. One thread
// reads the next buffer of a file ahead and writes a full buffer behind
// while the caller scans and decodes (QStream's job fields, platform.h).
// Here: the worker thread and its queue, taking a job back or sleeping
// while it runs, whether the worker pays, starting and stopping the worker (PlatStopWorker), and the
// low-level read and write calls that the stream code shares with it.
// The streams that queue the jobs are in stream.cpp.
#include "platform_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/types.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

using namespace quell::plat;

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
//
// Nobody spins. The worker sleeps on a condition variable while the queue
// is empty; a caller that needs a job's result and finds it still queued
// takes it back and does it itself, so it never waits for a worker that
// the scheduler has not let run; only a job the worker is doing right now
// is waited for, asleep. The worker is only used while it pays: for a
// stream past its first few buffers, and while a second processor is free
// (the run queue in /proc/loadavg, asked again every few megabytes, and
// every job the caller had to take back).

struct Worker {
    std::mutex lock;
    std::condition_variable queued;   // wakes the worker
    std::condition_variable finished; // wakes callers waiting for a job
    QStream *head = nullptr;          // queued jobs, oldest first
    QStream *tail = nullptr;
    bool workerAsleep = false;        // waits on `queued`
    int callersAsleep = 0;            // wait on `finished`
    bool started = false;
    bool unavailable = false;         // no second processor, or no thread
    bool stop = false;                // PlatStopWorker: finish the queue, end
    std::thread thread;
    // Whether handing jobs over pays: asked again after `untilProbe` more
    // jobs have been offered.
    bool pays = false;
    unsigned untilProbe = 0;
    PlatWorkerPolicy policy = PlatWorkerPolicy::Auto;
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

// Jobs offered between two looks at the run queue: 64 buffers, 8 MiB.
constexpr unsigned kJobsPerProbe = 64;

} // namespace

namespace quell::plat {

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

} // namespace quell::plat

namespace {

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
    std::unique_lock<std::mutex> hold(w->lock);
    for (;;) {
        while (w->head == nullptr) {
            if (w->stop)
                return;
            w->workerAsleep = true;
            w->queued.wait(hold);
            w->workerAsleep = false;
        }
        QStream *s = w->head;
        w->head = s->jobNext;
        if (w->head == nullptr)
            w->tail = nullptr;
        hold.unlock();
        runJob(s);
        hold.lock();
        // Marked under the lock: a caller that finds the job neither queued
        // nor done is asleep on `finished` before this notifies.
        jobDone(s).store(true, std::memory_order_release);
        if (w->callersAsleep != 0)
            w->finished.notify_all();
    }
}

// Takes the stream's job out of the queue if the worker has not begun it;
// the queue holds one job per open stream, a handful at most.
bool takeBack(Worker &w, QStream *s)
{
    QStream *before = nullptr;
    for (QStream *q = w.head; q != nullptr; before = q, q = q->jobNext) {
        if (q != s)
            continue;
        (before != nullptr ? before->jobNext : w.head) = q->jobNext;
        if (w.tail == q)
            w.tail = before;
        return true;
    }
    return false;
}

// Threads that want a processor now, the caller among them, from the
// fourth field of /proc/loadavg ("running/total"); -1 when unknown.
int runnableThreads()
{
    int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[128];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    const char *p = text;
    for (int field = 0; field < 3; ++field) {
        p = std::strchr(p, ' ');
        if (p == nullptr)
            return -1;
        ++p;
    }
    if (*p < '0' || *p > '9')
        return -1;
    return std::atoi(p);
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
    if (processors() < 2 && w.policy != PlatWorkerPolicy::Always) {
        w.unavailable = true;
        return false;
    }
    sigset_t all, old;
    sigfillset(&all);
    sigdelset(&all, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    w.stop = false;
    try {
        w.thread = std::thread(workerLoop, &w);
        w.started = true;
#ifdef __linux__
        // Named here rather than by the worker itself, so that the name is
        // there from the start even when the worker has not run yet; it
        // tells the worker from the program's own threads.
        pthread_setname_np(w.thread.native_handle(), "quell-worker");
#endif
    } catch (const std::system_error &) {
        w.unavailable = true;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return w.started;
}

// Whether a job handed over now would run beside the caller: a second
// processor must be free. Asked every kJobsPerProbe jobs; a job the caller
// had to take back counts as an answer "no" until the next question.
bool workerPays(Worker &w)
{
    if (w.policy != PlatWorkerPolicy::Auto)
        return w.policy == PlatWorkerPolicy::Always;
    if (w.untilProbe == 0) {
        int running = runnableThreads();
        w.pays = running < 0 || running < processors();
        w.untilProbe = kJobsPerProbe;
    }
    --w.untilProbe;
    return w.pays;
}

} // namespace

namespace quell::plat {

// A stream buffer with its slack: QSTREAM_SLACK bytes past the end of what
// the buffer holds, which refill zeroes after what it reads. This is the
// one place of the "bytes past the line end" rule: the hot decoders take a
// line straight from the buffer (QPeekLine, QBuffered) and decode whole
// groups of four characters without checking where the line ends inside a
// group; a group that runs over the line feed reads slack (or the next
// line) and is rejected as invalid whatever it holds, so the read is always
// inside the allocation and never changes a result. The vector decoder of
// clean UU and XX lines reads a fixed UU_CLEAN_LINE_READ bytes from a
// line's start whatever its length, and what it finds past the line never
// changes a result either; static_asserts at decodeCleanLine keep that
// read within the slack. The body decoder's own line buffers (WorkBuffers,
// 512 bytes for lines of at most 254 characters, zero-filled) keep the
// same rule.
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

// Queues a job on `spare`, first copying `size` bytes of `copyFrom` there
// when it is given; false (nothing queued or copied) when there is no
// worker or it does not pay now.
bool startJob(QStream *s, int8_t kind, int64_t offset, std::size_t size, const unsigned char *copyFrom)
{
    Worker &w = worker();
    std::lock_guard<std::mutex> hold(w.lock);
    if (w.policy == PlatWorkerPolicy::Never || w.unavailable || !workerPays(w) ||
        (!w.started && !startWorker(w)))
        return false;
    if (copyFrom != nullptr)
        std::memcpy(s->spare, copyFrom, size);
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
    if (w.workerAsleep)
        w.queued.notify_one();
    return true;
}

// Ends the stream's job, if it has one: done already, taken back from the
// queue and done here, or waited for while the worker does it. The caller
// reads its result from the job fields.
void finishJob(QStream *s)
{
    if (s->jobKind == kJobNone)
        return;
    auto done = [s] { return jobDone(s).load(std::memory_order_acquire); };
    if (!done()) {
        Worker &w = worker();
        std::unique_lock<std::mutex> hold(w.lock);
        if (!done() && takeBack(w, s)) {
            // The worker did not get to it: it has no processor now.
            if (w.policy == PlatWorkerPolicy::Auto) {
                w.pays = false;
                w.untilProbe = kJobsPerProbe;
            }
            hold.unlock();
            runJob(s);
        } else {
            ++w.callersAsleep;
            while (!done())
                w.finished.wait(hold);
            --w.callersAsleep;
        }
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

} // namespace quell::plat

void PlatStopWorker()
{
    Worker &w = worker();
    {
        std::lock_guard<std::mutex> hold(w.lock);
        if (!w.started)
            return;
        w.stop = true;
        if (w.workerAsleep)
            w.queued.notify_one();
    }
    // The worker runs what is queued, then ends; no job can be queued
    // meanwhile, as the library runs on the caller's thread.
    w.thread.join();
    std::lock_guard<std::mutex> hold(w.lock);
    w.started = false;
    w.stop = false;
}

void PlatSetWorkerPolicy(PlatWorkerPolicy policy)
{
    Worker &w = worker();
    std::lock_guard<std::mutex> hold(w.lock);
    w.policy = policy;
    w.untilProbe = 0;
    if (policy == PlatWorkerPolicy::Always)
        w.unavailable = false;
}
