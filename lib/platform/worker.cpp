// POSIX platform layer: the background worker. One thread
// reads the next buffer of a file ahead and writes a full buffer behind
// while the caller scans and decodes (QStream's job fields, platform.h).
// Here: the worker thread and its queue, spinning and sleeping while a job
// runs, starting and stopping the worker (PlatStopWorker), and the
// low-level read and write calls that the stream code shares with it.
// The streams that queue the jobs are in stream.cpp.
#include "platform_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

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

} // namespace

namespace quell::plat {

// A stream buffer with its slack: QSTREAM_SLACK bytes past the end of what
// the buffer holds, which refill zeroes after what it reads. This is the
// one place of the "bytes past the line end" rule: the hot decoders take a
// line straight from the buffer (QPeekLine, QBuffered) and decode whole
// groups of four characters without checking where the line ends inside a
// group; a group that runs over the line feed reads slack (or the next
// line) and is rejected as invalid whatever it holds, so the read is always
// inside the allocation and never changes a result. The body decoder's own
// line buffers (WorkBuffers, 512 bytes for lines of at most 254
// characters, zero-filled) keep the same rule.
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

} // namespace quell::plat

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
