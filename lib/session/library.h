// What every folder of the library uses of the session: reports
// (UU_REPORT, with their diagnostic records), progress polls, errno, what
// may stand where a file is written, sets of files known by identity, the
// work buffers' sizes.
#ifndef QUELL_SESSION_LIBRARY_H
#define QUELL_SESSION_LIBRARY_H

#include <cerrno>
#include <cstdint>
#include <new>
#include <set>

#include "quell.h"
#include "session/messages.h"
#include "session/session.h"
#include "text/tools.h"

// Where a message belongs, as far as the reporting code knows: the input,
// the byte offset in it and the part number it gives the record
// (UUDiagnostic), and the records that keep it. `scanPending`: it concerns
// the part the scan is reading, and the next record UUScanNextPart hands
// back keeps it (the record being built may still be dropped and the
// stretch read again).
struct UUWhere {
    const char *input = nullptr;
    int64_t offset = -1;
    int part = 0;
    ScanRecord *scan = nullptr;
    FileItem *item = nullptr;
    bool scanPending = false;
};
// A place in an input that no record keeps.
inline UUWhere UUAtInput(const char *input, int64_t offset, int part = 0)
{
    return UUWhere{input, offset, part, nullptr, nullptr, false};
}
// The scanner's place: the input and the offset of the line.
inline UUWhere UUInScan(const char *input, int64_t offset) { return UUWhere{input, offset, 0, nullptr, nullptr, true}; }
// A message of decoding or writing `item`, of its part `part` (0: none in
// particular), at `offset` of `input` where known.
inline UUWhere UUOnItem(FileItem *item, int part = 0, const char *input = nullptr, int64_t offset = -1)
{
    return UUWhere{input, offset, part, nullptr, item, false};
}

// The one way a message goes out: formats it (UU_TEXT of its code) with
// the level prefix, hands it to the message handler and its record to the
// diagnostic handler, and keeps the record (levels MSG_NOTE and up) on the
// records `where` names. UUReport is this without code and place.
int UUReportAt(const char *module, int line, const UUWhere &where, int code, int level, const char *format, ...)
    QUELL_PRINTF_LIKE(6, 7);

// Every module reports with its own identification; the debug form of a
// message starts with it. Each .cpp defines `static const char kModuleId[]`
// and reports through UU_REPORT (no place known) or UU_REPORT_AT, naming
// the message by its UUMSG_ number or UU_DIAG_ code; UU_REPORT_TEXT gives a
// text built on the message's own (a literal) for its code.
#define UU_REPORT(level, id, ...) \
    UUReportAt(kModuleId, __LINE__, UUWhere{}, (id), (level), UU_TEXT(id) __VA_OPT__(, ) __VA_ARGS__)
#define UU_REPORT_AT(where, level, id, ...) \
    UUReportAt(kModuleId, __LINE__, (where), (id), (level), UU_TEXT(id) __VA_OPT__(, ) __VA_ARGS__)
#define UU_REPORT_TEXT(level, id, format, ...) \
    UUReportAt(kModuleId, __LINE__, UUWhere{}, (id), (level), format __VA_OPT__(, ) __VA_ARGS__)

// Diagnostics kept on records (session/diagnostics.cpp). The lists belong
// to their record: UUFreeScanRecord and UUFreeFileItem free them.
void UUFreeDiagnostics(const UUDiagnostic *list, int count);
// Appends the list `from` to `to` and leaves `from` empty (a merge).
void UUMoveDiagnostics(const UUDiagnostic *&from, int &fromCount, const UUDiagnostic *&to, int &toCount);
// The record UUScanNextPart hands back takes what was reported pending on
// the way to it; a new input forgets what no record took.
void UUTakePendingDiagnostics(ScanRecord *rec);
void UUDropPendingDiagnostics();

// Sets up the progress record for a scan, decode or copy (session/progress.cpp): the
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
// Error number behind a stream's error indicator (EIO when none was kept).
inline int UUStreamErrno(const QStream *s)
{
    return s != nullptr && s->savedErrno != 0 ? s->savedErrno : EIO;
}
// Whether what stands at `path` lets a file be written there: nothing, or a
// regular file or link when overwriting is allowed. Otherwise reports and
// returns RC_EXISTS (overwriting not allowed) or RC_IO_ERROR (a directory,
// a device, a FIFO...; errno saved). Defined in write/target.cpp, declared
// here: the encoder checks its part files with it too.
int UUCheckTargetKind(const char *path, FileItem *item = nullptr); // `item`: the target's, which keeps the report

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
