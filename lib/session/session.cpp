// This thread's session (see session.h).
#include "session/session.h"

#include <cstdio>
#include <cstdlib>

namespace quell {

namespace detail {

// Only a plain pointer, for fast reads; the session itself belongs to t_owner below. It is null
// until this thread's first call.
constinit __attribute__((tls_model("initial-exec"))) thread_local Session *t_session = nullptr;

namespace {
// Frees the thread's session when the thread ends.
struct SessionOwner {
    Session *session = nullptr;
    ~SessionOwner()
    {
        // Cleared before the delete, so the pointer never refers to a freed session.
        t_session = nullptr;
        delete session;
    }
};
thread_local SessionOwner t_owner;
} // namespace

Session &makeSession()
{
    // The nothrow form lets a failure reach outOfMemory, which prints and ends the process instead
    // of throwing.
    auto *made = new (std::nothrow) Session;
    if (made == nullptr)
        Session::outOfMemory();
    t_owner.session = made;
    t_session = made;
    return *made;
}

} // namespace detail

void Session::freeStringOptions()
{
    std::free(targetDir);
    targetDir = nullptr;
    std::free(outputExtension);
    outputExtension = nullptr;
}

Session::~Session()
{
    freeStringOptions();
    // Nodes and their paths are released with std::free, so both must come from malloc.
    while (removalList != nullptr) {
        RemovalNode *next = removalList->next;
        std::free(removalList->path);
        std::free(removalList);
        removalList = next;
    }
}

void Session::outOfMemory()
{
    std::fputs("quell: out of memory for the library's session\n", stderr);
    std::abort();
}

} // namespace quell
