// Writing a decoded file to its target: the target path, what may stand
// there (never an input of this run, never a file it wrote), and
// UUWriteTarget, which writes the scratch file through the safe commit
// (commit.cpp).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "session/library.h"
#include "decode/decoder.h"
#include "write/write.h"

static const char kModuleId[] = "libfront.cpp 1.0";

namespace {

// The targets' state in the session: what this run has read and written,
// and the target path being written.
struct WriteStage {
    // Every input scanned since start-up, by file identity: a decoded file must
    // never be written over one of them. A set keeps the check cheap when tens
    // of thousands of inputs were scanned.
    std::set<PlatFileKey> scannedInputs;

    // Every target this run has written, by file identity: a later file of the
    // same run that maps to the same name gets a free name instead of writing
    // over it.
    std::set<PlatFileKey> writtenTargets;
    // The target path of UUWriteTarget.
    char path[UU_BUF_LARGE] = {};
};

WriteStage &writing() { return session().stage<WriteStage>(quell::Stage::Write); }

constexpr int kPathBufferSize = UU_BUF_LARGE;

inline const char *orEmpty(const char *s)
{
    return s != nullptr ? s : "";
}

// Why a target that exists and is no regular file is not written: the
// system text for a directory, a short explanation otherwise (errno saved).
const char *notRegularReason(const char *path)
{
    if (PlatIsDirectory(path))
        return UUSaveErrno(EISDIR);
    UUSaveErrno(EEXIST);
    return "it is not a regular file";
}

// True when `path` names an input that was scanned.
bool isScannedInput(const char *path)
{
    return UUHoldsFile(writing().scannedInputs, path);
}

// Without memory a later file of the same name cannot be told from one
// written before the run; it then follows the overwrite option.
void rememberWritten(const char *path)
{
    UUKeepFile(writing().writtenTargets, path);
}

bool isWrittenTarget(const char *path)
{
    return UUHoldsFile(writing().writtenTargets, path);
}

// The target path in the stage's path buffer: given, or composed from the
// target directory and the filtered name, and moved to a free name. A path
// that does not fit is refused: cutting it would write somewhere else.
int composeTargetPath(FileItem *item, const char *target)
{
    char *path = writing().path;
    int len;
    if (target != nullptr) {
        len = std::snprintf(path, kPathBufferSize, "%s", target);
    } else {
        const char *name = UUFilterName(item->fileName != nullptr ? item->fileName : "unknown.xxx");
        // Whatever the filter left, the name must not lead out of the
        // target directory.
        name = ToolFileNamePart(name != nullptr ? name : "unknown.xxx");
        len = std::snprintf(path, kPathBufferSize, "%s%s", orEmpty(session().targetDir), name);
    }
    if (len < 0 || len >= kPathBufferSize) {
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, path, UUSaveErrno(ENAMETOOLONG));
        return RC_BAD_VALUE;
    }
    if (target == nullptr)
        return UUFreeTargetNameFor(path, kPathBufferSize, item);
    return RC_OK;
}

// A name that begins with "." (hidden, such as .bashrc) or "-" (taken for
// an option) is written with "_" in its place by the name filters; the
// note names both.
void noteLeadingCharacter(FileItem *item, const char *path)
{
    if (item->fileName == nullptr)
        return;
    const char *sent = ToolFileNamePart(item->fileName);
    const char *written = ToolFileNamePart(path);
    if ((sent[0] == '.' || sent[0] == '-') && written[0] == '_')
        UU_REPORT_AT(UUOnItem(item), MSG_NOTE, UU_DIAG_NAME_LEADING_CHARACTER, sent, sent[0], written);
}

// Whether `path` may take the target. The target path itself is never
// opened: whatever sits there (a link planted by someone else, a device, a
// FIFO) would receive the data. The file is written next to it and renamed
// into place when whole.
int checkTargetPath(FileItem *item, const char *path)
{
    int rc = UUCheckTargetKind(path, item);
    if (rc != RC_OK)
        return rc;
    // A file this run wrote is never written over by a later one; the
    // caller picks a free name first (UUFreeTargetName).
    if (isWrittenTarget(path)) {
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, path, "it was written before in this run");
        return RC_EXISTS;
    }
    // A posting named like the mail folder it came in must not replace it:
    // the folder and every part still to be decoded from it would be lost.
    if (isScannedInput(path)) {
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, path, "it is an input file");
        return RC_EXISTS;
    }
    return RC_OK;
}

} // namespace

int UUCheckTargetKind(const char *path, FileItem *item)
{
    PlatTargetKind existing = PlatTargetKindOf(path);
    if (session().allowOverwrite == 0 && existing != PLAT_TARGET_NONE) {
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_TARGET_EXISTS, path);
        return RC_EXISTS;
    }
    if (existing == PLAT_TARGET_OTHER) {
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, path, notRegularReason(path));
        return RC_IO_ERROR;
    }
    return RC_OK;
}

void UUNoteScannedInput(const QStream *in)
{
    PlatFileKey key;
    if (QFileKey(in, &key))
        UUKeepFileKey(writing().scannedInputs, key);
}

bool UUIsWrittenTarget(const char *path)
{
    return isWrittenTarget(path);
}

void UUWriteCleanup()
{
    std::set<PlatFileKey>().swap(writing().scannedInputs);
    std::set<PlatFileKey>().swap(writing().writtenTargets);
    UUForgetFreeNames();
}

int UUWriteTarget(FileItem *item, const char *target)
{
    if (item == nullptr || !session().started)
        return RC_BAD_VALUE;
    int rc = UUDecodeToScratch(item);
    if (rc != RC_OK && !(rc == RC_EARLY_EOF && session().desperateMode != 0))
        return rc;
    if (item->scratchFile == nullptr) {
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_DECODED_FILE_MISSING);
        return RC_IO_ERROR;
    }
    if (int pathRc = composeTargetPath(item, target); pathRc != RC_OK)
        return pathRc;
    const char *path = writing().path;

    QStream *scratch = QOpen(item->scratchFile, "rb");
    if (scratch == nullptr) {
        int err = errno;
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_OPEN_FILE_FAILED, item->scratchFile, UUSaveErrno(err));
        return RC_IO_ERROR;
    }
    if ((item->fileMode & ~0777) != 0) {
        UU_REPORT_AT(UUOnItem(item), MSG_NOTE, UUMSG_SETID_BITS_STRIPPED, path, item->fileMode);
        item->fileMode &= 0777;
    }
    int64_t size = 0;
    rc = checkTargetPath(item, path);
    if (rc == RC_OK) {
        errno = 0;
        if (!QStat(scratch, &size, nullptr)) {
            int err = errno != 0 ? errno : EINVAL;
            UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_STAT_FAILED, item->scratchFile, UUSaveErrno(err));
            rc = RC_IO_ERROR;
        }
    }
    if (rc == RC_OK) {
        UUStartProgress(PA_COPYING, path, 1, size, 0);
        rc = UUWriteThroughTemp(item, scratch, path);
        session().progress.action = PA_IDLE;
    }
    QClose(scratch);
    if (rc != RC_OK)
        return rc;
    rememberWritten(path);
    noteLeadingCharacter(item, path);
    UUDropScratch(item);
    item->state |= FS_DECODED;
    return RC_OK;
}
