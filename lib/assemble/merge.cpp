// The merge pass with its extension classes: items whose parts turn out to
// belong together are joined.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "session/library.h"
#include "assemble/records.h"
#include "assemble/assembly.h"

static const char kModuleId[] = "uuutil.cpp 1.0";

// ---------------------------------------------------------------------------
// Extension classes and the merge pass.

namespace {

// Entries beginning with "@" are aliases of the entry before them and share
// its class (its position in the table).
constexpr const char *kExtensions[] = {
    "mpg", "@mpeg", "avi", "mov", "gif", "jpg", "@jpeg", "tif", "voc", "wav", "@wave", "au", "zip", "arj", "tar",
};

// Moves the chain `parts` (sorted by part number) into the chain of `target`
// by part number; a part whose number is already there is freed instead.
// Both chains are sorted, so one walk over the target's chain does.
void insertParts(FileItem *target, PartRecord *parts)
{
    PartRecord **link = &target->parts;
    int previous = 0;
    bool first = true;
    while (parts != nullptr) {
        PartRecord *part = parts;
        parts = part->next;
        part->next = nullptr;
        // A chain out of order restarts the walk rather than misplace a part.
        if (!first && part->partNumber < previous)
            link = &target->parts;
        first = false;
        previous = part->partNumber;
        while (*link != nullptr && (*link)->partNumber < part->partNumber)
            link = &(*link)->next;
        if (*link != nullptr && (*link)->partNumber == part->partNumber) {
            UUFreePartChain(part);
            continue;
        }
        part->next = *link;
        *link = part;
        link = &part->next;
    }
}

// Sum of the gaps that D's data parts leave next to T's parts, or -1 when T
// already holds one of their numbers or D has no data part.
int64_t gapSum(const FileItem *d, const FileItem *t)
{
    int64_t sum = 0;
    bool anyData = false;
    const PartRecord *prev = nullptr;
    const PartRecord *next = t->parts;
    for (const PartRecord *p = d->parts; p != nullptr; p = p->next) {
        if (p->scan == nullptr || p->scan->encoding == 0)
            continue;
        anyData = true;
        // Both chains are sorted, so the position in T only moves forward.
        while (next != nullptr && next->partNumber < p->partNumber) {
            prev = next;
            next = next->next;
        }
        if (next != nullptr && next->partNumber == p->partNumber)
            return -1;
        if (prev != nullptr)
            sum += static_cast<int64_t>(p->partNumber) - prev->partNumber - 1;
        if (next != nullptr)
            sum += static_cast<int64_t>(next->partNumber) - p->partNumber - 1;
    }
    return anyData ? sum : -1;
}

bool qualifies(const FileItem *d, const FileItem *t, int mode, int dClass)
{
    if (t == d || (t->state & FS_COMPLETE) != 0 || t->encoding == 0)
        return false;
    if ((t->beginPart != 0 && d->beginPart != 0) || (t->endPart != 0 && d->endPart != 0))
        return false;
    if (t->encoding != d->encoding || d->encoding == ENC_YENC)
        return false; // yEnc parts are filed by their own names and numbers
    if (dClass != -1) {
        int tClass = UUExtensionClass(t->subjectName);
        if (tClass != -1 && tClass != dClass)
            return false;
    }
    int64_t sum = gapSum(d, t);
    if (sum < 0)
        return false;
    if (mode == MERGE_NO_GAP)
        return sum <= 0;
    if (mode == MERGE_SMALL_GAP)
        return sum <= 5;
    return true;
}

} // namespace

int UUExtensionClass(const char *fileName)
{
    const char *dot = ToolCharFindLast(fileName, '.');
    if (dot == nullptr)
        return -1;
    int cls = -1;
    for (int i = 0; i < static_cast<int>(sizeof kExtensions / sizeof kExtensions[0]); ++i) {
        const char *entry = kExtensions[i];
        if (*entry == '@')
            ++entry;
        else
            cls = i;
        if (ToolStrCaseCmp(dot + 1, entry) == 0)
            return cls;
    }
    return -1;
}

namespace {

// Moves the parts of `item` into `target` and takes over what the target
// lacks of the item's marks.
void mergeInto(FileItem *item, FileItem *target)
{
    if (target->fileName == nullptr && item->fileName != nullptr)
        target->fileName = ToolStrDup(item->fileName);
    if (item->beginPart != 0)
        target->beginPart = 1;
    if (item->endPart != 0)
        target->endPart = 1;
    if (target->fileMode == 0 && item->fileMode != 0)
        target->fileMode = item->fileMode;

    PartRecord *parts = item->parts;
    item->parts = nullptr;
    insertParts(target, parts);
    UUMoveDiagnostics(item->diagnostics, item->diagnosticCount, target->diagnostics, target->diagnosticCount);
    UUMarkChanged(target);
}

FileItem *firstQualifying(FileItem *item, int mode)
{
    int dClass = UUExtensionClass(item->subjectName);
    FileItem *target = session().fileList;
    while (target != nullptr && !qualifies(item, target, mode, dClass))
        target = target->next;
    return target;
}

// The items a merge pass may merge into, grouped by the tests that exclude
// whole groups at once (encoding, begin mark, end mark), each group in list
// order. A pass that searched the list from its head for every item would
// compare every pair of a long list of files that never merge (hundreds of
// incomplete files); the groups give the same first target in list order
// while visiting only items that pass those tests. States do not change
// during a pass (the recheck comes at its end), so complete items and items
// without encoding stay out for the whole pass.
class MergeCandidates {
public:
    // Throws std::bad_alloc.
    void build()
    {
        std::size_t position = 0;
        for (FileItem *item = session().fileList; item != nullptr; item = item->next, ++position) {
            positions_.emplace(item, position);
            if (isCandidate(item))
                groups_[groupOf(item)].emplace(position, item);
        }
    }

    // The first item in list order that `item` can merge into, or null.
    FileItem *find(const FileItem *item, int mode) const
    {
        int dClass = UUExtensionClass(item->subjectName);
        // The groups a target may come from: no begin mark where the item
        // has one, no end mark where the item has one.
        const Group *groups[4];
        Group::const_iterator at[4];
        int count = 0;
        for (int begin = 0; begin <= (item->beginPart != 0 ? 0 : 1); ++begin) {
            for (int end = 0; end <= (item->endPart != 0 ? 0 : 1); ++end) {
                auto it = groups_.find(key(item->encoding, begin, end));
                if (it != groups_.end()) {
                    groups[count] = &it->second;
                    at[count] = it->second.begin();
                    ++count;
                }
            }
        }
        for (;;) {
            int next = -1;
            for (int g = 0; g < count; ++g) {
                if (at[g] != groups[g]->end() && (next < 0 || at[g]->first < at[next]->first))
                    next = g;
            }
            if (next < 0)
                return nullptr;
            FileItem *target = (at[next]++)->second;
            if (qualifies(item, target, mode, dClass))
                return target;
        }
    }

    // `item` left the list.
    void remove(const FileItem *item) { erase(item, groupOf(item)); }

    // `target` took parts and marks from another item: it may belong to
    // another group now. Throws std::bad_alloc.
    void moved(FileItem *target, int64_t oldGroup)
    {
        int64_t group = groupOf(target);
        if (group == oldGroup || !isCandidate(target))
            return;
        auto it = positions_.find(target);
        if (it == positions_.end())
            return;
        erase(target, oldGroup);
        groups_[group].emplace(it->second, target);
    }

    static int64_t groupOf(const FileItem *item)
    {
        return key(item->encoding, item->beginPart != 0 ? 1 : 0, item->endPart != 0 ? 1 : 0);
    }

private:
    using Group = std::map<std::size_t, FileItem *>;

    static int64_t key(int encoding, int begin, int end) { return static_cast<int64_t>(encoding) * 4 + begin * 2 + end; }

    static bool isCandidate(const FileItem *item) { return (item->state & FS_COMPLETE) == 0 && item->encoding != 0; }

    void erase(const FileItem *item, int64_t group)
    {
        auto pos = positions_.find(item);
        auto it = groups_.find(group);
        if (pos == positions_.end() || it == groups_.end())
            return;
        it->second.erase(pos->second);
    }

    std::unordered_map<const FileItem *, std::size_t> positions_;
    std::unordered_map<int64_t, Group> groups_;
};

// What `qualifies` reads of the item that merges: encoding, begin and end
// marks, extension class and the numbers of its data parts. Throws
// std::bad_alloc.
void mergeSignature(const FileItem *item, std::vector<int> &signature)
{
    signature.assign({item->encoding, item->beginPart != 0 ? 1 : 0, item->endPart != 0 ? 1 : 0,
                      UUExtensionClass(item->subjectName)});
    for (const PartRecord *p = item->parts; p != nullptr; p = p->next) {
        if (p->scan != nullptr && p->scan->encoding != 0)
            signature.push_back(p->partNumber);
    }
}

} // namespace

FileItem *UUFindMergeTarget(FileItem *item, int mode)
{
    if (item == nullptr)
        return nullptr;
    FileItem *target = firstQualifying(item, mode);
    if (target != nullptr)
        mergeInto(item, target);
    return target;
}

int UUMergePass(int mode)
{
    // Without memory for the groups the pass searches the list itself; the
    // results are the same.
    std::unique_ptr<MergeCandidates> candidates;
    try {
        candidates = std::make_unique<MergeCandidates>();
        candidates->build();
    } catch (...) {
        candidates.reset();
    }

    // Whether an item finds a target depends only on its signature (see
    // mergeSignature) and on the other items. An item that found none would
    // be found by a later one of the same signature neither, since they
    // share a part number, so until the next merge changes the list such
    // items need no search (a thousand copies of one part).
    std::set<std::vector<int>> unmergeable;
    std::vector<int> signature;

    int merged = 0;
    FileItem *before = nullptr; // the item that precedes `item` in the list
    FileItem *item = session().fileList;
    while (item != nullptr) {
        FileItem *next = item->next;
        FileItem *target = nullptr;
        if ((item->state & FS_COMPLETE) == 0 && item->encoding != 0) {
            if (candidates == nullptr) {
                target = firstQualifying(item, mode);
            } else {
                bool known = false;
                try {
                    mergeSignature(item, signature);
                    known = unmergeable.count(signature) != 0;
                    if (!known && (target = candidates->find(item, mode)) == nullptr && signature.size() > 4)
                        unmergeable.insert(signature);
                } catch (...) {
                    candidates.reset();
                    target = known ? nullptr : firstQualifying(item, mode);
                }
            }
        }
        if (target == nullptr) {
            before = item;
            item = next;
            continue;
        }
        unmergeable.clear();
        int64_t targetGroup = MergeCandidates::groupOf(target);
        mergeInto(item, target);
        if (candidates != nullptr) {
            try {
                candidates->remove(item);
                candidates->moved(target, targetGroup);
            } catch (...) {
                candidates.reset();
            }
        }
        UU_REPORT(MSG_MESSAGE, UUMSG_PARTS_MERGED, item->subjectName != nullptr ? item->subjectName : "",
                  target->subjectName != nullptr ? target->subjectName : "", mode);
        // The walk's own predecessor is used for unlinking: a list built by
        // hand may hold a stale `prev`.
        UURemoveItem(item, before);
        ++merged;
        item = next;
    }
    UURecheckList();
    return merged;
}
