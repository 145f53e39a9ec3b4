// Building scan records and filing them the way UUScanInput does, for the
// part-assembly tests.
#ifndef QUELL_TEST_UUCHECK_SUPPORT_H
#define QUELL_TEST_UUCHECK_SUPPORT_H

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "session/library.h"
#include "assemble/records.h"
#include "assemble/assembly.h"

namespace assembly {

struct Posting {
    const char *subject = nullptr;
    const char *fileName = nullptr;
    const char *partialId = nullptr;
    const char *contentType = nullptr;
    int encoding = ENC_UU;
    int begin = 0;
    int end = 0;
    int flags = 0;
    int partNumber = 0; // as a message/partial header gives it
    int partTotal = 0;
    int64_t length = 620;
    int fileMode = 0644;
    int64_t offset = 0; // identifies the part in comparisons
};

inline char *dup(const char *s) { return s != nullptr ? strdup(s) : nullptr; }

inline ScanRecord *makeScan(const Posting &s)
{
    auto *r = static_cast<ScanRecord *>(std::calloc(1, sizeof(ScanRecord)));
    r->subject = dup(s.subject);
    r->fileName = dup(s.fileName);
    r->partialId = dup(s.partialId);
    r->contentType = dup(s.contentType);
    r->sourceName = dup("input");
    r->encoding = s.encoding;
    r->hasBegin = s.begin;
    r->hasEnd = s.end;
    r->flags = s.flags;
    r->partNumber = s.partNumber;
    r->partTotal = s.partTotal;
    r->length = s.length;
    r->fileMode = s.fileMode;
    r->startOffset = s.offset;
    return r;
}

// Prepares and files one part; on failure frees it as UUScanInput does.
// Returns the code of the step that stopped it, or RC_OK.
inline int file(const Posting &s)
{
    ScanRecord *scan = makeScan(s);
    int rc = -1;
    PartRecord *part = UUPreparePart(scan, &rc);
    if (part == nullptr) {
        UUFreeScanRecord(scan);
        return rc;
    }
    rc = UUAddPartToList(part);
    if (rc != RC_OK)
        UUFreePartChain(part);
    return rc;
}

inline std::vector<FileItem *> items()
{
    std::vector<FileItem *> v;
    for (FileItem *i = UUListItem(0); i != nullptr; i = i->next)
        v.push_back(i);
    return v;
}

inline std::vector<int> chain(const FileItem *item)
{
    std::vector<int> v;
    for (const PartRecord *p = item->parts; p != nullptr; p = p->next)
        v.push_back(p->partNumber);
    return v;
}

// A zero-ended number array as a vector; null gives an empty vector.
inline std::vector<int> numbers(const int *a)
{
    std::vector<int> v;
    for (; a != nullptr && *a != 0; ++a)
        v.push_back(*a);
    return v;
}

inline std::string str(const char *s) { return s != nullptr ? s : "(null)"; }

} // namespace assembly

#endif
