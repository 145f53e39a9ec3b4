// Declarations shared by the platform layer's own source files (worker.cpp,
// stream.cpp, files.cpp) and nothing else: the jobs a stream hands to the
// background worker, the low-level reads and writes both sides use, and
// the making of a stream around a descriptor. Not part of the library
// interface and not installed; the library's modules include platform.h.
#ifndef QUELL_PLATFORM_INTERNAL_H
#define QUELL_PLATFORM_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

#include "platform.h"

// In the library's own namespace: nothing exported here can meet a
// program's names.
namespace quell::plat {

// Values of QStream::jobKind.
enum : int8_t { kJobNone = 0, kJobRead = 1, kJobWrite = 2 };

// worker.cpp

// Writes n bytes, going on after short writes and interrupts. Returns 0,
// or the errno of the write that failed; *done counts what was written.
int writeAll(int fd, const unsigned char *data, std::size_t n, std::size_t *done);
// One read at `offset`: positional streams read there with pread, others
// from the descriptor's offset (which is bufOffset + end).
ssize_t readAt(QStream *s, void *dst, std::size_t n, int64_t offset);
// A stream buffer with its slack (QSTREAM_BUFSIZE + QSTREAM_SLACK bytes).
unsigned char *newBuffer();
// Gives the stream its spare buffer if it has none; false when out of memory.
bool haveSpare(QStream *s);
// Queues a job on `spare`, first copying `size` bytes of `copyFrom` there
// when it is given; false (nothing queued or copied) when there is no
// worker or it does not pay now.
bool startJob(QStream *s, int8_t kind, int64_t offset, std::size_t size,
              const unsigned char *copyFrom = nullptr);
// Ends the stream's job, if it has one: done already, taken back from the
// queue and done here, or waited for while the worker does it. The caller
// reads its result from the job fields.
void finishJob(QStream *s);
// Ends a read-ahead whose data is not wanted any more.
void dropReadAhead(QStream *s);
// Waits for the write under way; false, with the error indicator set, when
// it failed.
bool finishWrite(QStream *s);

// stream.cpp

// A stream over `fd`; `fresh`: the descriptor was just opened here, so its
// offset is 0 and need not be asked for. Null when out of memory.
QStream *makeStream(int fd, bool writable, bool ownsFd, bool fresh);

// Closes `fd` on a failure path, keeping the errno of the failure.
void closeKeepingErrno(int fd);

// files.cpp

// True when `path` is a scratch file this process created and has not
// removed: *fd is then a duplicate of the descriptor it was created with
// (-1 with errno set when none could be made).
bool keptScratch(const char *path, int *fd);

} // namespace quell::plat

#endif
