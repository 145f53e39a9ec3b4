// The file list as programs walk it: items by index (UUListItem), the
// name an item's target is written under, dropping an item's scratch file,
// and the text that comes before an item's data (UUShowInfo).
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "codec/codec.h"
#include "session/library.h"
#include "assemble/assembly.h"
#include "decode/decoder.h"

static const char kModuleId[] = "libfront.cpp 1.0";

namespace {

// Where the last UUListItem lookup ended. Items are only appended while
// they live, and removing one goes through UUCheckForget or UUFreeFileItem,
// which clear this; a different head means a different list.
struct ListPosition {
    const FileItem *head = nullptr;
    FileItem *item = nullptr;
    int index = 0;
};

// UUShowInfo reads lines of at most 510 characters.
constexpr int kInfoLineSize = 511;

// The file list's state in the session: where the last list lookup ended,
// and the buffer of the lines UUShowInfo reads.
struct ListStage {
    ListPosition listPosition;
    char infoLine[UU_BUF_LARGE] = {};
};

ListStage &list() { return session().stage<ListStage>(quell::Stage::List); }

inline const char *orEmpty(const char *s)
{
    return s != nullptr ? s : "";
}

} // namespace

void UUListForgetPosition()
{
    list().listPosition = ListPosition{};
}

FileItem *UUListItem(int index)
{
    if (index < 0)
        return nullptr;
    ListPosition &position = list().listPosition;
    FileItem *item = session().fileList;
    int at = 0;
    if (position.item != nullptr && position.head == session().fileList && position.index <= index) {
        item = position.item;
        at = position.index;
    }
    while (item != nullptr && at < index) {
        item = item->next;
        ++at;
    }
    if (item != nullptr)
        position = ListPosition{session().fileList, item, index};
    return item;
}

int UUSetTargetName(FileItem *item, const char *name)
{
    if (item == nullptr || name == nullptr)
        return RC_BAD_VALUE;
    char *copy = UUTargetNameCopy(name);
    if (copy == nullptr) {
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_RENAME_FAILED, orEmpty(item->fileName), name);
        return RC_NO_MEMORY;
    }
    std::free(item->fileName);
    item->fileName = copy;
    return RC_OK;
}

int UUDropScratch(FileItem *item)
{
    if (item == nullptr)
        return RC_BAD_VALUE;
    if (item->scratchFile != nullptr) {
        if (PlatRemove(item->scratchFile) != 0) {
            int err = errno;
            UU_REPORT_AT(UUOnItem(item), MSG_WARNING, UUMSG_TEMP_REMOVE_FAILED, item->scratchFile, UUSaveErrno(err));
        }
        std::free(item->scratchFile);
        item->scratchFile = nullptr;
    }
    item->state &= ~FS_HAS_SCRATCH;
    return RC_OK;
}

int UUShowInfo(FileItem *item, void *opaque, UULineHandler handler)
{
    if (item == nullptr || handler == nullptr || !session().started || item->parts == nullptr ||
        item->parts->scan == nullptr || item->parts->scan->sourceName == nullptr)
        return RC_BAD_VALUE;
    const ScanRecord *scan = item->parts->scan;
    // Messages name the path UUOpenPartInput opened.
    const char *path = UUPartInputPath();

    QStream *in = nullptr;
    if (int rc = UUOpenPartInput(scan->sourceName, &in); rc != RC_OK)
        return rc;

    int rc = RC_OK;
    int64_t end = scan->startOffset + scan->length;
    if (QSeek(in, scan->startOffset) != 0) {
        UU_REPORT(MSG_ERROR, UUMSG_READ_ERROR, path, UUSaveErrno(errno != 0 ? errno : EINVAL));
        rc = RC_IO_ERROR;
    } else {
        char *line = list().infoLine;
        int binhexState = 0;
        while (!QEof(in)) {
            if (session().fastMode == 0 && QTell(in) >= end)
                break;
            if (ToolReadLine(line, kInfoLineSize, in) == nullptr)
                break;
            int cls = UUClassifyLine(line, 0, &binhexState);
            if (item->encoding == ENC_BASE64 && cls == ENC_BASE64)
                break;
            if (item->encoding == ENC_BINHEX && binhexState != 0)
                break;
            if (quell::codec::codecFor(item->encoding).lengthCoded && std::strncmp(line, "begin ", 6) == 0)
                break;
            if (item->encoding == ENC_YENC && std::strncmp(line, "=ybegin ", 8) == 0)
                break;
            if (handler(opaque, line) != 0)
                break;
        }
        if (QError(in)) {
            UU_REPORT(MSG_ERROR, UUMSG_READ_ERROR, path, UUSaveErrno(UUStreamErrno(in)));
            rc = RC_IO_ERROR;
        }
    }
    UUClosePartInput(in, scan->sourceName);
    return rc;
}
