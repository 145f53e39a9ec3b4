// POSIX platform layer: clean-up on an interrupt. The list
// of tracked paths (files that are removed when the program is stopped
// before it finishes them), the signal handlers for SIGINT, SIGTERM and
// SIGHUP, and holding those signals over a step that must not be cut in
// two. Kept apart because all of it must stay safe inside a signal handler.
#include "platform.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <pthread.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Tracked paths. Nodes are only ever added at the head with a single pointer
// store and are never unlinked while the program runs, so the interrupt
// handler can walk the list at any moment without locks. The threads that
// run the library each track their own paths; changes to the list are made
// under a lock, which the handler never takes.

namespace {

struct TrackedPath {
    std::atomic<TrackedPath *> next;
    std::atomic<sig_atomic_t> active;
    const void *owner; // the thread that tracks the path
    std::size_t capacity;
    char path[1];
};

std::atomic<TrackedPath *> g_tracked{nullptr};
std::mutex g_trackedLock;

// Stands for the calling thread.
const void *thisThread()
{
    static thread_local const char token = 0;
    return &token;
}

} // namespace

void PlatTrackPath(const char *path)
{
    if (path == nullptr)
        return;
    std::size_t len = std::strlen(path);
    std::lock_guard<std::mutex> hold(g_trackedLock);
    for (TrackedPath *t = g_tracked; t != nullptr; t = t->next) {
        if (!t->active && t->capacity > len) {
            std::memcpy(t->path, path, len + 1);
            t->owner = thisThread();
            t->active = 1;
            return;
        }
    }
    void *memory = std::malloc(sizeof(TrackedPath) + len);
    if (memory == nullptr)
        return;
    auto *t = new (memory) TrackedPath{};
    t->capacity = len + 1;
    std::memcpy(t->path, path, len + 1);
    t->owner = thisThread();
    t->active.store(1, std::memory_order_relaxed);
    t->next.store(g_tracked.load(), std::memory_order_relaxed);
    g_tracked = t;
}

void PlatUntrackPath(const char *path)
{
    if (path == nullptr)
        return;
    std::lock_guard<std::mutex> hold(g_trackedLock);
    for (TrackedPath *t = g_tracked; t != nullptr; t = t->next)
        if (t->active && std::strcmp(t->path, path) == 0)
            t->active = 0;
}

void PlatUntrackAll()
{
    std::lock_guard<std::mutex> hold(g_trackedLock);
    bool othersActive = false;
    for (TrackedPath *t = g_tracked; t != nullptr; t = t->next) {
        if (t->owner == thisThread())
            t->active = 0;
        else if (t->active)
            othersActive = true;
    }
    // The nodes are freed once no thread tracks a path in them.
    if (othersActive)
        return;
    TrackedPath *t = g_tracked.exchange(nullptr);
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

// Nesting depth of PlatHoldSignals and the mask it replaced, for each
// thread (a signal mask is the thread's own); the worker blocks them all
// anyway.
thread_local int g_holdDepth = 0;
thread_local sigset_t g_heldMask;

const int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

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
