// This thread's session (see session.h).
#include "session/session.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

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

namespace {

// The work buffers in allocation order with their sizes. They are made
// zero-filled: the body decoder reads its line buffers past the end of the
// line, by the rule explained at newBuffer (lib/platform/worker.cpp).
struct BufferSlot {
    char *WorkBuffers::*member;
    std::size_t size;
};

constexpr BufferSlot kBufferTable[] = {
    {&WorkBuffers::message, UU_BUF_LARGE},
    {&WorkBuffers::path, UU_BUF_LARGE},
    {&WorkBuffers::copy, UU_BUF_LARGE},
    {&WorkBuffers::field, UU_BUF_LARGE},
    {&WorkBuffers::decodeOut, UU_BUF_DECODE_OUT},
    {&WorkBuffers::piece, UU_BUF_LINE},
    {&WorkBuffers::decodeLine, UU_BUF_LINE},
    {&WorkBuffers::textLine, UU_BUF_LINE},
    {&WorkBuffers::carry, UU_BUF_LINE},
    {&WorkBuffers::subject, UU_BUF_LINE},
    {&WorkBuffers::scanLine, UU_BUF_SMALL},
    {&WorkBuffers::value, UU_BUF_SMALL},
    {&WorkBuffers::param, UU_BUF_SMALL},
    {&WorkBuffers::binhexHead, UU_BUF_SMALL},
    {&WorkBuffers::binhexLine, UU_BUF_SMALL},
    {nullptr, UU_BUF_SMALL}, // held[0]
    {nullptr, UU_BUF_SMALL}, // held[1]
    {nullptr, UU_BUF_SMALL}, // held[2]
    {&WorkBuffers::expand, UU_BUF_SMALL},
    {&WorkBuffers::encodeIn, UU_BUF_SMALL},
    {&WorkBuffers::encodeLine, UU_BUF_SMALL},
    {&WorkBuffers::seqName, UU_BUF_SMALL},
    {&WorkBuffers::textName, UU_BUF_TEXT_NAME},
};
static_assert(sizeof kBufferTable / sizeof kBufferTable[0] == 23, "the library has 23 work buffers");

// A table slot's pointer; the three held-line buffers form an array and
// have no member pointer of their own.
char *&bufferRef(WorkBuffers &buf, std::size_t index)
{
    static_assert(15 + 3 <= 23);
    if (index >= 15 && index < 18)
        return buf.held[index - 15];
    return buf.*(kBufferTable[index].member);
}

} // namespace

bool Session::allocateBuffers()
{
    freeBuffers();
    for (std::size_t i = 0; i < std::size(kBufferTable); ++i) {
        char *p = static_cast<char *>(std::calloc(kBufferTable[i].size, 1));
        if (p == nullptr) {
            freeBuffers();
            return false;
        }
        bufferRef(buf, i) = p;
    }
    return true;
}

void Session::freeBuffers()
{
    for (std::size_t i = 0; i < std::size(kBufferTable); ++i) {
        char *&p = bufferRef(buf, i);
        std::free(p);
        p = nullptr;
    }
}

void Session::freeStringOptions()
{
    std::free(targetDir);
    targetDir = nullptr;
    std::free(outputExtension);
    outputExtension = nullptr;
}

Session::~Session()
{
    freeBuffers();
    freeStringOptions();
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
