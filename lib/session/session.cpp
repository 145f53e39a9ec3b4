// This thread's session (see session.h).
#include "session/session.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace quell {

namespace detail {

constinit __attribute__((tls_model("initial-exec"))) thread_local Session *t_session = nullptr;

namespace {
// Frees the thread's session when the thread ends.
struct SessionOwner {
    Session *session = nullptr;
    ~SessionOwner()
    {
        t_session = nullptr;
        delete session;
    }
};
thread_local SessionOwner t_owner;
} // namespace

Session &makeSession()
{
    auto *made = new (std::nothrow) Session;
    if (made == nullptr)
        Session::outOfMemory();
    t_owner.session = made;
    t_session = made;
    return *made;
}

} // namespace detail

Session::~Session()
{
    for (char *buffer : {buf.message, buf.path, buf.copy, buf.field, buf.decodeOut, buf.piece, buf.decodeLine,
                         buf.textLine, buf.carry, buf.subject, buf.scanLine, buf.value, buf.param, buf.binhexHead,
                         buf.binhexLine, buf.held[0], buf.held[1], buf.held[2], buf.expand, buf.encodeIn,
                         buf.encodeLine, buf.seqName, buf.textName})
        std::free(buffer);
    std::free(targetDir);
    std::free(outputExtension);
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
