// The safe commit: a target is written into a temporary file beside it and
// renamed into place when whole, so that an interrupt at any moment leaves
// either the old target or the new one.
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "session/library.h"
#include "write/write.h"

static const char kModuleId[] = "libfront.cpp 1.0";

namespace {

constexpr int kCopyBlock = 1024;

inline const char *orEmpty(const char *s)
{
    return s != nullptr ? s : "";
}

// Copies the scratch file into the target's temporary file in blocks of
// kCopyBlock bytes, each counted for the progress polls. The blocks from
// one poll up to the next move in one QCopy, which lets the kernel copy
// them; the count and the polls stay as they are block by block.
int copyScratch(FileItem *item, QStream *scratch, QStream *out, const char *path)
{
    int64_t position = 0;
    while (!QEof(scratch)) {
        if (UUCountAndPoll(position) != 0) {
            UU_REPORT(MSG_NOTE, UUMSG_DECODE_CANCELED);
            return RC_CANCELED;
        }
        uint64_t blocks = UULinesToPoll();
        std::size_t want = static_cast<std::size_t>(blocks) * kCopyBlock;
        std::size_t got = QCopy(scratch, out, want);
        if (QError(out)) {
            UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_TARGET_WRITE_ERROR, path, UUSaveErrno(UUStreamErrno(out)));
            return RC_IO_ERROR;
        }
        if (QError(scratch) || (got < want && !QEof(scratch))) {
            UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_READ_ERROR, orEmpty(item->scratchFile),
                         UUSaveErrno(UUStreamErrno(scratch)));
            return RC_IO_ERROR;
        }
        // Block reads after the first: the full ones, and at the end the
        // one that met it.
        session().pollCounter += got < want ? got / kCopyBlock : blocks - 1;
        position += static_cast<int64_t>(got);
    }
    return RC_OK;
}

// Buffered data reaches the disk only here: a failing close is a write
// error like any other. The file gets its mode only when whole, and then
// takes the target's name. `out` is closed whatever happens.
int commitTarget(FileItem *item, QStream *out, const char *temp, const char *path)
{
    if (PlatFinishTemp(out, session().ignoreFileMode != 0 ? 0666 : item->fileMode) != 0) {
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_TARGET_WRITE_ERROR, path, UUSaveErrno(errno));
        return RC_IO_ERROR;
    }
    if (PlatCommitTemp(temp, path, session().allowOverwrite != 0) != 0) {
        int err = errno;
        if (err == EEXIST && session().allowOverwrite == 0) {
            UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_TARGET_EXISTS, path);
            return RC_EXISTS;
        }
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, path, UUSaveErrno(err));
        return RC_IO_ERROR;
    }
    return RC_OK;
}

} // namespace

// Writes the scratch file's bytes to `path` through a temporary file beside
// it. Created exclusively and tracked before anything is written, so that
// an interrupt at any moment leaves either the old target or the new one.
// Where the scratch file lies on the target's file system, the temporary
// file is a second name of it and nothing is copied. The scratch name goes
// at once then: the file is about to get the target's mode, and under its
// name in the shared scratch directory it would be open to others in a
// window a private target directory closes. A later try decodes again.
// Otherwise failures leave the scratch file for another try; the
// unfinished file goes.
int UUWriteThroughTemp(FileItem *item, QStream *scratch, const char *path)
{
    char *tempPath = nullptr;
    QStream *out = PlatLinkTemp(path, item->scratchFile, scratch, &tempPath);
    bool linked = out != nullptr;
    if (linked) {
        UUDropScratch(item);
        // A link someone made while the scratch name was there would give
        // them the target's data once it has its mode: copied instead.
        if (!PlatLinkedAlone(out)) {
            QClose(out);
            PlatUnlinkTemp(tempPath, scratch);
            std::free(tempPath);
            tempPath = nullptr;
            linked = false;
        }
    }
    if (!linked)
        out = PlatCreateTemp(path, &tempPath);
    if (out == nullptr) {
        int err = errno;
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, path, UUSaveErrno(err));
        return RC_IO_ERROR;
    }
    std::unique_ptr<char, decltype(&std::free)> temp(tempPath, &std::free);
    int rc = linked ? RC_OK : copyScratch(item, scratch, out, path);
    if (rc != RC_OK)
        QClose(out);
    else
        rc = commitTarget(item, out, temp.get(), path);
    if (rc != RC_OK && linked)
        PlatUnlinkTemp(temp.get(), scratch);
    else if (rc != RC_OK)
        PlatDiscardTemp(temp.get());
    return rc;
}
