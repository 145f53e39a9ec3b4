// Record release: scan records, part chains, file items and header
// records, with everything they own.
#include <cerrno>
#include <cstdlib>

#include "session/library.h"
#include "assemble/records.h"

static const char kModuleId[] = "uuutil.cpp 1.0";

// ---------------------------------------------------------------------------
// Record release. Every record and string of the library comes from
// malloc/calloc (ToolStrDup), so plain free() releases them.

void UUFreeScanRecord(ScanRecord *rec)
{
    // A null record is a no-op, so UUFreePartChain can pass a part whose scan is null.
    if (rec == nullptr)
        return;
    std::free(rec->subject);
    std::free(rec->fileName);
    std::free(rec->sender);
    std::free(rec->date);
    std::free(rec->messageId);
    std::free(rec->disposition);
    std::free(rec->partialId);
    std::free(rec->contentType);
    std::free(rec->sourceName);
    UUFreeDiagnostics(rec->diagnostics, rec->diagnosticCount);
    std::free(rec);
}

// Walks the chain through next and frees each part together with its scan record; a null part
// returns at once.
void UUFreePartChain(PartRecord *part)
{
    while (part != nullptr) {
        // The link must be read before the part is freed, since it lives inside the part.
        PartRecord *next = part->next;
        std::free(part->fileName);
        std::free(part->subjectName);
        std::free(part->partialId);
        std::free(part->contentType);
        UUFreeScanRecord(part->scan);
        std::free(part);
        part = next;
    }
}

void UUFreeFileItem(FileItem *item)
{
    if (item == nullptr)
        return;
    UUListForgetPosition();
    // The scratch file is removed from disk before its name is freed; a failed removal only warns,
    // and the release goes on.
    if (item->scratchFile != nullptr && PlatRemove(item->scratchFile) != 0) {
        // errno is saved at once because the reporting call may overwrite it.
        int err = errno;
        UU_REPORT(MSG_WARNING, UUMSG_TEMP_REMOVE_FAILED, item->scratchFile, UUSaveErrno(err));
    }
    std::free(item->fileName);
    std::free(item->subjectName);
    std::free(item->partialId);
    std::free(item->contentType);
    std::free(item->scratchFile);
    UUFreePartChain(item->parts);
    std::free(item->presentParts);
    std::free(item->missingParts);
    UUFreeDiagnostics(item->diagnostics, item->diagnosticCount);
    std::free(item);
}

void UUClearHeaderInfo(HeaderInfo *info)
{
    if (info == nullptr)
        return;
    // The strings are freed and the record is then reset to empty. The caller keeps the record
    // itself and may refill it, and a second clear frees nothing twice.
    std::free(info->from);
    std::free(info->subject);
    std::free(info->to);
    std::free(info->date);
    std::free(info->messageId);
    std::free(info->disposition);
    std::free(info->mimeVersion);
    std::free(info->contentType);
    std::free(info->transferEncoding);
    std::free(info->fileName);
    std::free(info->boundary);
    std::free(info->partialId);
    *info = HeaderInfo{};
}

