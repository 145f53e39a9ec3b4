// Completeness: which parts an item holds and lacks, whether it has its
// begin, end and data, its estimated size, and the name a complete item
// without a file name gets. The recheck visits only the items that changed
// since the last one, in list order, and gives the states a walk over the
// whole list would.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec/codec.h"
#include "session/library.h"
#include "assemble/assembly.h"
#include "assemble/assembly_state.h"

using namespace quell::assemble;

namespace {

constexpr int kListMax = 256;
constexpr int kSeenBegin = 1;
constexpr int kSeenEnd = 2;
constexpr int kSeenData = 4;

// Decoded size of one part, estimated from its encoded length.
int64_t sizeEstimate(const ScanRecord *scan)
{
    int64_t len = scan->length;
    switch (scan->encoding) {
    case ENC_UU:
    case ENC_XX:
        return 3 * len / 4 - 3 * len / 124;
    case ENC_BASE64:
        return 3 * len / 4 - 3 * len / 52;
    case ENC_PLAIN:
    case ENC_QP:
        return len;
    default:
        return 0;
    }
}

struct NumberList {
    int n = 0;
    int v[kListMax];
    void add(int number)
    {
        if (n < kListMax)
            v[n++] = number;
    }
    bool full() const { return n == kListMax; }
};

// A zero-ended copy of the list, or null when empty or out of memory.
int *storeList(const NumberList &list)
{
    if (list.n == 0)
        return nullptr;
    auto *a = static_cast<int *>(std::malloc(sizeof(int) * static_cast<std::size_t>(list.n + 1)));
    if (a == nullptr)
        return nullptr;
    std::memcpy(a, list.v, sizeof(int) * static_cast<std::size_t>(list.n));
    a[list.n] = 0;
    return a;
}

// The largest total any part of the item states; 0 when none does. Parts
// that disagree (a repost counted differently) do not make a loss of their
// own: the largest count is the one that must be present.
int statedTotal(const FileItem *item)
{
    int total = 0;
    for (const PartRecord *p = item->parts; p != nullptr; p = p->next)
        total = std::max(total, p->partTotal);
    return total;
}

// The numbers after the last part up to the stated total are missing, unless
// the walk stopped at a part that holds the end line of the data: with the
// end found, later parts cannot hold any of it.
void addMissingUpToTotal(const FileItem *item, const PartRecord *last, bool endFound, NumberList &missing)
{
    if (endFound || last == nullptr)
        return;
    int total = statedTotal(item);
    for (int k = last->partNumber + 1; k <= total && !missing.full(); ++k)
        missing.add(k);
}

// A complete item without a file name gets one from its subject name.
// (Incomplete ones are reported, and written in desperate mode, by the
// program under a name of its own.)
bool needsNameFromSubject(const FileItem *item, int state)
{
    return state == FS_COMPLETE && (item->fileName == nullptr || item->fileName[0] == '\0');
}

// The name a complete item without a file name gets from its subject name.
bool usableAsFileName(const char *name)
{
    return name != nullptr && *name != '\0' && std::strpbrk(name, "()[];: ") == nullptr;
}

// What a walk over an item's parts found.
struct PartWalk {
    NumberList present, missing;
    int seen = 0;     // kSeen* bits
    int64_t size = 0; // estimated decoded size
};

enum class WalkEnd { Done, NoData, TooManyMissing };

// Walks the parts up to the one that holds the end of the data, collecting
// the numbers present and missing, the marks seen and the size.
WalkEnd walkParts(const FileItem *item, PartWalk &w)
{
    // Number 0 cannot be stored: it would end the zero-ended array.
    auto addPresent = [&w](int number) {
        if (number != 0)
            w.present.add(number);
    };

    const PartRecord *p = item->parts;
    for (; p != nullptr && p->scan->encoding == 0; p = p->next)
        addPresent(p->partNumber);
    if (p == nullptr)
        return WalkEnd::NoData;

    int first = p->partNumber;
    addPresent(first);
    if (first > 1 && p->scan->hasBegin == 0) {
        for (int k = 1; k < first && !w.missing.full(); ++k)
            w.missing.add(k);
        if (w.missing.full())
            return WalkEnd::TooManyMissing;
    }

    w.seen = item->encoding == ENC_BASE64 || isText(item->encoding) ? kSeenBegin | kSeenEnd : 0;
    const PartRecord *prev = nullptr;
    bool endFound = false;
    for (; p != nullptr; prev = p, p = p->next) {
        if (prev != nullptr) {
            for (int k = prev->partNumber + 1; k < p->partNumber && !w.missing.full(); ++k)
                w.missing.add(k);
            addPresent(p->partNumber);
        }
        const ScanRecord *scan = p->scan;
        if (scan->hasBegin != 0)
            w.seen |= kSeenBegin;
        if (scan->hasEnd != 0)
            w.seen |= kSeenEnd;
        if (scan->encoding != 0)
            w.seen |= kSeenData;
        w.size += sizeEstimate(scan);
        if (scan->hasEnd != 0) {
            endFound = true;
            prev = p;
            break;
        }
    }
    addMissingUpToTotal(item, prev, endFound, w.missing);

    if (session().fastMode != 0 && quell::codec::codecFor(item->encoding).lengthCoded &&
        (w.seen & (kSeenBegin | kSeenData)) == (kSeenBegin | kSeenData))
        w.seen |= kSeenEnd;
    return WalkEnd::Done;
}

// The completeness bits of what the walk found.
int completenessOf(const PartWalk &w)
{
    if (w.seen == (kSeenBegin | kSeenEnd | kSeenData) && w.missing.n == 0)
        return FS_COMPLETE;
    int state = 0;
    if (w.missing.n > 0)
        state |= FS_PARTS_MISSING;
    if ((w.seen & kSeenData) == 0)
        state |= FS_NO_DATA;
    if ((w.seen & kSeenBegin) == 0)
        state |= FS_NO_BEGIN;
    if ((w.seen & kSeenEnd) == 0)
        state |= FS_NO_END;
    return state;
}

void recheckItem(FileItem *item)
{
    if ((item->state & FS_COMPLETE) != 0)
        return;
    // The completeness bits are recomputed; what has been done with the
    // file (failed, decoded, scratch file) stays recorded.
    const int kept = item->state & (FS_FAILED | FS_DECODED | FS_HAS_SCRATCH);
    if (item->encoding == ENC_YENC) {
        UUYencRecheck(item, kept);
        return;
    }

    if (isText(item->encoding) && (item->scanFlags & SF_WHOLE) != 0) {
        item->state = kept | FS_COMPLETE;
        item->size = (item->scanFlags & SF_EXACT_LENGTH) != 0 && item->parts != nullptr ? item->parts->scan->length : -1;
        return;
    }

    PartWalk w;
    switch (walkParts(item, w)) {
    case WalkEnd::NoData:
        item->state = kept | FS_NO_DATA;
        return;
    case WalkEnd::TooManyMissing:
        item->state = kept | FS_PARTS_MISSING;
        return;
    case WalkEnd::Done:
        break;
    }

    const int state = completenessOf(w);
    std::free(item->presentParts);
    std::free(item->missingParts);
    item->presentParts = storeList(w.present);
    item->missingParts = storeList(w.missing);
    item->state = kept | state;
    int64_t size = w.size;
    if (size <= 0 || (session().fastMode != 0 && (item->scanFlags & SF_EXACT_LENGTH) == 0))
        size = -1;
    item->size = size;

    if (needsNameFromSubject(item, state)) {
        char *name = usableAsFileName(item->subjectName) ? targetNameCopy(item->subjectName) : UUGeneratedName();
        if (name != nullptr) {
            std::free(item->fileName);
            item->fileName = name;
        }
    }
}

} // namespace

FileItem *UURecheckList()
{
    AssemblyState &state = assembly();
    bool all = state.recheckAll || session().fastMode != state.lastFastMode;
    if (!all && !state.changed.empty()) {
        try {
            state.order.assign(state.changed.begin(), state.changed.end());
        } catch (...) {
            all = true;
        }
    }
    state.lastFastMode = session().fastMode;
    if (all) {
        FileItem *prev = nullptr;
        for (FileItem *item = session().fileList; item != nullptr; prev = item, item = item->next) {
            recheckItem(item);
            item->prev = prev;
        }
        state.tail = prev;
        state.recheckAll = false;
    } else if (!state.changed.empty()) {
        // Names are generated in list order, so the changed items are
        // rechecked in that order too.
        std::sort(state.order.begin(), state.order.end(),
                  [](const FileItem *a, const FileItem *b) { return a->serial < b->serial; });
        for (FileItem *item : state.order)
            recheckItem(item);
    }
    state.changed.clear();
    state.order.clear();
    return session().fileList;
}
