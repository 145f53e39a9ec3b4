// POSIX platform layer: clean-up on an interrupt. The list
// of tracked paths (files that are removed when the program is stopped
// before it finishes them), the signal handlers for SIGINT, SIGTERM and
// SIGHUP, and holding those signals over a step that must not be cut in
// two. Kept apart because all of it must stay safe inside a signal handler.
#include "platform.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <pthread.h>
#include <unistd.h>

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
