// What every folder of the library uses of the session: reports
// (UU_REPORT), progress polls, errno, what may stand where a file is
// written, sets of files known by identity, the work buffers' sizes.
#ifndef QUELL_SESSION_LIBRARY_H
#define QUELL_SESSION_LIBRARY_H

#include <cstdint>
#include <new>
#include <set>

#include "quell.h"
#include "session/messages.h"
#include "session/session.h"
#include "text/tools.h"

// Every module reports with its own identification; the debug form of a
// message starts with it. Each .cpp defines `static const char kModuleId[]`
// and reports through UU_REPORT.
#define UU_REPORT(level, ...) UUReport(kModuleId, __LINE__, (level), __VA_ARGS__)

// Sets up the progress record for a scan, decode or copy (session/operations.cpp): the
// action, the name (the last 255 characters of a longer path; null keeps
// the current name), the part count, the size (0 is shown as -1, unknown)
// and the offset where the size starts; part number and percent start at 0.
// The encoder fills the record itself: its names keep their first 255
// characters.
void UUStartProgress(int action, const char *name, int partCount, int64_t size, int64_t startOffset);

// Lines or blocks counted between two progress polls.
constexpr uint64_t kPollEvery = 50;

// Sets `percent` from `position` (less progress.startOffset) and polls the
// progress handler. Returns the handler's result (nonzero: cancel).
int UUPollAt(int64_t position);

// Counts one line or block and polls on every kPollEvery-th. Called for
// every line of every scan and decode: inline.
inline int UUCountAndPoll(int64_t position)
{
    if (++session().pollCounter % kPollEvery != 0)
        return 0;
    return UUPollAt(position);
}

// Lines that can be counted before the next one that polls, that one
// included.
inline uint64_t UULinesToPoll() { return kPollEvery - session().pollCounter % kPollEvery; }

// Saves errno as OPT_LAST_ERRNO and returns its text.
const char *UUSaveErrno(int err);
// Whether what stands at `path` lets a file be written there: nothing, or a
// regular file or link when overwriting is allowed. Otherwise reports and
// returns RC_EXISTS (overwriting not allowed) or RC_IO_ERROR (a directory,
// a device, a FIFO...; errno saved).
int UUCheckTargetKind(const char *path);

// Sets of files known by identity (device and inode), so that another path
// to the same file is recognised: the inputs of a run, the targets it
// wrote, the files quellout must not replace. Without memory a file is
// simply not remembered; each caller says what it then loses.
inline void UUKeepFileKey(std::set<PlatFileKey> &keys, const PlatFileKey &key)
{
    try {
        keys.insert(key);
    } catch (const std::bad_alloc &) {
    }
}
inline void UUKeepFile(std::set<PlatFileKey> &keys, const char *path)
{
    PlatFileKey key;
    if (PlatFileKeyOf(path, &key))
        UUKeepFileKey(keys, key);
}
inline bool UUHoldsFile(const std::set<PlatFileKey> &keys, const char *path)
{
    PlatFileKey key;
    return !keys.empty() && PlatFileKeyOf(path, &key) && keys.count(key) != 0;
}

// UUListItem remembers where its last lookup ended, so that a walk over the
// indexes costs one step each; freeing an item makes it forget.
void UUListForgetPosition();

#endif
