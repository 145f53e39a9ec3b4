// Filing: a prepared part goes under the first item in list order whose
// name agrees and that can take it (its number, begin and end, yEnc facts),
// or opens a new item; and the names items get (a file name without
// directory, or a generated "UNKNOWN.nnn").
//
// Filing runs once per part, and a news spool holds tens of thousands of
// one-article files: the candidates come from the indexes (indexes.cpp),
// merged by creation number, and give exactly the result of a walk over the
// list from its head.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "session/library.h"
#include "assemble/records.h"
#include "assemble/assembly.h"
#include "assemble/assembly_state.h"

using namespace quell::assemble;

namespace quell::assemble {

// A generated name, or null. `size` receives the bytes it needs.
char *generatedName(int *size)
{
    char text[40];
    int n = std::snprintf(text, sizeof text, "%s.%03lld", "UNKNOWN", static_cast<long long>(++assembly().nameCounter));
    *size = n + 1;
    return ToolStrDup(text);
}

// A FileItem's fileName is a name without directory: programs build paths
// from it. The copy keeps what follows the last "/" or "\\"; a name that
// leaves nothing, ".", or ".." gets a generated name; under today's mail
// conventions such a name, and one of blanks only, is "unnamed", as the
// long-name filter names it.
char *targetNameCopy(const char *name)
{
    if (name == nullptr)
        return nullptr;
    const char *cut = name;
    for (const char *p = name; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            cut = p + 1;
    if (session().todaysMail != 0) {
        const char *p = cut;
        while (UUIsBlank(static_cast<unsigned char>(*p)))
            ++p;
        if (*p == '\0' || std::strcmp(cut, ".") == 0 || std::strcmp(cut, "..") == 0)
            return ToolStrDup("unnamed");
    }
    if (*cut == '\0' || std::strcmp(cut, ".") == 0 || std::strcmp(cut, "..") == 0)
        return UUGeneratedName();
    return ToolStrDup(cut);
}

} // namespace quell::assemble

namespace {

// Tests 3 to 8 of filing; the names agree already and the part is not whole.
bool fits(AssemblyState &state, const FileItem *item, const PartRecord *part)
{
    const ScanRecord *scan = part->scan;
    if (scan->encoding == ENC_YENC || item->encoding == ENC_YENC) {
        // A long chain (thousands of reposts of one part) is not walked.
        const ChainIndex *index = chainIndex(state, item);
        if (index == nullptr)
            return UUYencFits(item, part, nullptr);
        UUYencChainFacts facts = index->yenc;
        auto crc = index->yencCrc.find(part->partNumber);
        if (crc != index->yencCrc.end()) {
            facts.crcSeen = true;
            facts.crc = crc->second;
        }
        return UUYencFits(item, part, &facts);
    }
    if (item->beginPart != 0 && scan->hasBegin != 0)
        return false;
    if (item->endPart != 0 && scan->hasEnd != 0)
        return false;
    if (item->partialId != nullptr && part->partialId != nullptr && std::strcmp(item->partialId, part->partialId) != 0)
        return false;
    if (item->fileName != nullptr && part->fileName != nullptr && std::strcmp(item->fileName, part->fileName) != 0)
        return false;
    if ((item->scanFlags & SF_WHOLE) != 0)
        return false;
    if (const ChainIndex *index = chainIndex(state, item)) {
        // As the walk below: a part with the number, or an end before it.
        if (part->partNumber == PART_UNNUMBERED)
            return index->lastWith.empty() || index->lastWith.rbegin()->first < UU_MAX_PART;
        return !(index->anyEnd && index->lowestEnd < part->partNumber) && index->lastWith.count(part->partNumber) == 0;
    }
    const PartRecord *p = item->parts;
    const PartRecord *last = nullptr;
    while (p != nullptr && p->partNumber < part->partNumber && p->scan->hasEnd == 0) {
        last = p;
        p = p->next;
    }
    if (p != nullptr && (p->partNumber == part->partNumber || (p->scan->hasEnd != 0 && p->partNumber < part->partNumber)))
        return false;
    if (part->partNumber == PART_UNNUMBERED) {
        // An unnumbered part is appended as the last number plus one, which
        // must still be a part number.
        for (; p != nullptr; p = p->next)
            last = p;
        if (last != nullptr && last->partNumber >= UU_MAX_PART)
            return false;
    }
    return true;
}

bool namesAgree(const FileItem *item, const PartRecord *part)
{
    if (ToolStrCaseCmp(part->subjectName, item->subjectName) == 0)
        return true;
    return part->partialId != nullptr && item->partialId != nullptr && std::strcmp(part->partialId, item->partialId) == 0;
}

// True when the item can never take a part with this number, begin and
// end: it holds the number, or the begin or end the part has. Items never
// lose a part or a mark, so this stays true.
bool neverTakes(AssemblyState &state, const FileItem *item, const PartRecord *part)
{
    // yEnc files take reposts of a part they hold.
    if (item->encoding == ENC_YENC)
        return false;
    return (part->scan->hasBegin != 0 && item->beginPart != 0) || (part->scan->hasEnd != 0 && item->endPart != 0) ||
           (part->partNumber >= 0 && holdsNumber(state, item, part->partNumber));
}

// How many leading items of the bucket can never take the part (see
// neverTakes); the count is kept for each number, begin and end, and
// extended from where it stopped.
std::size_t leadingHolders(AssemblyState &state, const std::vector<FileItem *> &bucket, const PartRecord *part)
{
    if (bucket.empty() || part->scan->encoding == ENC_YENC)
        return 0;
    const int marks = (part->scan->hasBegin != 0 ? 2 : 0) + (part->scan->hasEnd != 0 ? 1 : 0);
    const int key = part->partNumber >= 0 ? part->partNumber * 4 + marks : -1 - marks;
    std::size_t *count = nullptr;
    try {
        count = &state.holders[&bucket][key];
    } catch (...) {
        return 0;
    }
    while (*count < bucket.size() && neverTakes(state, bucket[*count], part))
        ++*count;
    return *count;
}

// The first item in list order that the part can join, or null.
FileItem *findItem(AssemblyState &state, const PartRecord *part)
{
    static const std::vector<FileItem *> kNone;
    const std::vector<FileItem *> *named = &kNone;
    const std::vector<FileItem *> *byId = &kNone;
    if (part->subjectName != nullptr) {
        auto it = state.byName.find(nameKey(state, part->subjectName));
        if (it != state.byName.end())
            named = &it->second;
    }
    if (part->partialId != nullptr) {
        auto it = state.byId.find(std::string(part->partialId));
        if (it != state.byId.end())
            byId = &it->second;
    }
    // Merge both candidate lists by creation number so that the first
    // candidate that fits is the first such item of the file list. Items
    // that hold the part's number cannot take it, and never lose a part:
    // the leading run of such items is skipped, as counted before.
    auto a = named->begin() + static_cast<std::ptrdiff_t>(leadingHolders(state, *named, part));
    auto b = byId->begin() + static_cast<std::ptrdiff_t>(leadingHolders(state, *byId, part));
    while (a != named->end() || b != byId->end()) {
        FileItem *item;
        if (b == byId->end() || (a != named->end() && (*a)->serial <= (*b)->serial)) {
            item = *a++;
            if (b != byId->end() && *b == item)
                ++b;
        } else {
            item = *b++;
        }
        if (namesAgree(item, part) && fits(state, item, part))
            return item;
    }
    return nullptr;
}

// Base64 and XX lines look alike; the begin line settles which it is.
void settleBase64OrXx(FileItem *item, ScanRecord *scan)
{
    if (scan->encoding == ENC_BASE64 && item->encoding == ENC_XX && item->beginPart != 0) {
        scan->encoding = ENC_XX;
    } else if (scan->encoding == ENC_XX && scan->hasBegin != 0 && item->encoding == ENC_BASE64) {
        item->encoding = ENC_XX;
        for (PartRecord *p = item->parts; p != nullptr; p = p->next) {
            if (p->scan->encoding == ENC_BASE64)
                p->scan->encoding = ENC_XX;
        }
    }
}

// The item takes the encoding and flags of the part.
void takeEncoding(AssemblyState &state, FileItem *item, const PartRecord *part)
{
    const ScanRecord *scan = part->scan;
    // An item that turns yEnc takes reposts: the counts of items that
    // never take a part no longer hold.
    if (scan->encoding == ENC_YENC && item->encoding != ENC_YENC)
        state.holders.clear();

    // The pieces of a message/partial take their encoding from piece 1,
    // which carries the enclosed headers.
    if ((scan->flags & SF_MIME) != 0) {
        if (part->partNumber == 1) {
            item->encoding = scan->encoding;
            item->scanFlags = scan->flags;
        }
    } else {
        if (scan->encoding != 0)
            item->encoding = scan->encoding;
        if (scan->flags != 0)
            item->scanFlags = scan->flags;
    }
    if (item->fileMode == 0 && scan->fileMode != 0)
        item->fileMode = scan->fileMode;
}

// Where in the item's chain the part goes: behind the last part with a
// lower number. An unnumbered part goes last; it is numbered here so that
// an end it holds is recorded under its real number.
PartRecord **placeInChain(AssemblyState &state, FileItem *item, PartRecord *part)
{
    const ScanRecord *scan = part->scan;
    PartRecord **link = &item->parts;
    ChainIndex *index = chainIndex(state, item);
    if (index != nullptr) {
        // The new part goes behind the last part with a lower number.
        int number = part->partNumber;
        if (number == PART_UNNUMBERED)
            number = index->lastWith.empty() ? 1 : index->lastWith.rbegin()->first + 1;
        auto below = index->lastWith.lower_bound(number);
        if (below != index->lastWith.begin())
            link = &std::prev(below)->second->next;
        try {
            index->lastWith.emplace(number, part);
            noteYencPart(*index, part);
        } catch (...) {
            state.chains.erase(item); // walked again until it is rebuilt
            index = nullptr;
        }
        part->partNumber = number;
    } else if (part->partNumber == PART_UNNUMBERED) {
        int last = 0;
        while (*link != nullptr) {
            last = (*link)->partNumber;
            link = &(*link)->next;
        }
        part->partNumber = last + 1;
    } else {
        while (*link != nullptr && (*link)->partNumber < part->partNumber)
            link = &(*link)->next;
    }
    if (index != nullptr && scan->hasEnd != 0 && (!index->anyEnd || part->partNumber < index->lowestEnd)) {
        index->lowestEnd = part->partNumber;
        index->anyEnd = true;
    }
    return link;
}

int joinItem(AssemblyState &state, FileItem *item, PartRecord *part)
{
    ScanRecord *scan = part->scan;
    if (item->fileName == nullptr && part->fileName != nullptr) {
        item->fileName = targetNameCopy(part->fileName);
        if (item->fileName == nullptr)
            return RC_NO_MEMORY;
    }
    settleBase64OrXx(item, scan);
    takeEncoding(state, item, part);
    PartRecord **link = placeInChain(state, item, part);
    if (scan->hasBegin != 0)
        item->beginPart = part->partNumber != 0 ? part->partNumber : 1;
    if (scan->hasEnd != 0)
        item->endPart = part->partNumber != 0 ? part->partNumber : 1;
    if (part->contentType != nullptr) {
        char *type = ToolStrDup(part->contentType);
        if (type != nullptr) {
            std::free(item->contentType);
            item->contentType = type;
        }
    }

    // A decoded copy made before this part arrived no longer matches the
    // parts; the completeness bits are recomputed by the next recheck.
    if (item->scratchFile != nullptr || (item->state & FS_HAS_SCRATCH) != 0)
        UUDropScratch(item);
    item->state &= FS_FAILED | FS_DECODED;

    part->next = *link;
    *link = part;
    markChanged(state, item);
    return RC_OK;
}

int openItem(AssemblyState &state, PartRecord *part)
{
    const ScanRecord *scan = part->scan;
    if (part->partNumber == PART_UNNUMBERED) {
        if (scan->encoding != ENC_BASE64 && scan->encoding != ENC_BINHEX)
            return RC_NO_DATA;
        part->partNumber = 1;
    }
    auto *item = static_cast<FileItem *>(std::calloc(1, sizeof(FileItem)));
    if (item == nullptr)
        return RC_NO_MEMORY;
    item->subjectName = ToolStrDup(part->subjectName);
    item->fileName = targetNameCopy(part->fileName);
    item->partialId = ToolStrDup(part->partialId);
    item->contentType = ToolStrDup(part->contentType);
    if ((part->subjectName != nullptr && item->subjectName == nullptr) ||
        (part->fileName != nullptr && item->fileName == nullptr) ||
        (part->partialId != nullptr && item->partialId == nullptr) ||
        (part->contentType != nullptr && item->contentType == nullptr)) {
        UUFreeFileItem(item);
        return RC_NO_MEMORY;
    }
    item->fileMode = scan->fileMode;
    item->encoding = scan->encoding;
    item->scanFlags = scan->flags;
    if (scan->hasBegin != 0)
        item->beginPart = part->partNumber != 0 ? part->partNumber : 1;
    if (scan->hasEnd != 0)
        item->endPart = part->partNumber != 0 ? part->partNumber : 1;
    item->size = -1;
    item->serial = state.serial + 1;
    try {
        indexItem(state, item);
    } catch (...) {
        UUFreeFileItem(item);
        return RC_NO_MEMORY;
    }
    state.serial = item->serial;
    part->next = nullptr;
    item->parts = part;
    appendItem(state, item);
    return RC_OK;
}

} // namespace

int UUAddPartToList(PartRecord *part)
{
    if (part == nullptr || part->scan == nullptr)
        return RC_BAD_VALUE;
    AssemblyState &state = assembly();
    try {
        if ((part->scan->flags & SF_WHOLE) == 0) {
            if (FileItem *item = findItem(state, part))
                return joinItem(state, item, part);
        }
    } catch (...) {
        return RC_NO_MEMORY;
    }
    return openItem(state, part);
}

char *UUTargetNameCopy(const char *name) { return targetNameCopy(name); }

char *UUGeneratedName()
{
    int size = 0;
    return generatedName(&size);
}
