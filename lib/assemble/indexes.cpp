// The indexes of the file list: items by subject name (ignoring case) and
// by partial id, each entry listing its items in creation order, the items
// that changed since the last recheck, and for long part chains an index by
// part number with the facts their yEnc parts agree on. Items join the list
// here (appendItem) and leave it through UURemoveItem, which keep the
// list's links, its tail and the indexes valid.
#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <new>

#include "session/library.h"
#include "assemble/records.h"
#include "assemble/assembly.h"
#include "assemble/assembly_state.h"

using namespace quell::assemble;

namespace {

inline unsigned char uc(char c) { return static_cast<unsigned char>(c); }

// Builds the index of a chain that has grown long. Throws std::bad_alloc.
ChainIndex &indexChain(AssemblyState &state, const FileItem *item)
{
    ChainIndex index;
    for (PartRecord *p = item->parts; p != nullptr; p = p->next) {
        index.lastWith[p->partNumber] = p;
        noteYencPart(index, p);
        if (p->scan->hasEnd != 0 && (!index.anyEnd || p->partNumber < index.lowestEnd)) {
            index.lowestEnd = p->partNumber;
            index.anyEnd = true;
        }
    }
    return state.chains[item] = std::move(index);
}

// Removes `item` from one index bucket; the bucket goes when it is empty.
void unindex(AssemblyState &state, std::unordered_map<std::string, std::vector<FileItem *>> &index,
             const std::string &key, FileItem *item)
{
    auto it = index.find(key);
    if (it == index.end())
        return;
    auto &items = it->second;
    state.holders.erase(&items); // positions in the bucket move
    auto pos = std::find(items.begin(), items.end(), item);
    if (pos != items.end())
        items.erase(pos);
    if (items.empty())
        index.erase(it);
}

void clearIndexes()
{
    // Swapping with empty containers gives their memory back.
    std::unordered_map<std::string, std::vector<FileItem *>>().swap(assembly().byName);
    std::unordered_map<std::string, std::vector<FileItem *>>().swap(assembly().byId);
    std::unordered_set<FileItem *>().swap(assembly().changed);
    std::vector<FileItem *>().swap(assembly().order);
    std::unordered_map<const FileItem *, ChainIndex>().swap(assembly().chains);
    std::unordered_map<const std::vector<FileItem *> *, std::unordered_map<int, std::size_t>>().swap(assembly().holders);
    assembly().tail = nullptr;
    assembly().recheckAll = false;
}

} // namespace

namespace quell::assemble {

// Notes what a yEnc part adds to the facts of its chain. Throws
// std::bad_alloc.
void noteYencPart(ChainIndex &index, const PartRecord *p)
{
    const ScanRecord *s = p->scan;
    if (s->encoding != ENC_YENC)
        return;
    if (index.yenc.total == 0 && s->partTotal > 0)
        index.yenc.total = s->partTotal;
    if (s->partCrcSeen != 0)
        index.yencCrc.emplace(p->partNumber, s->partCrc);
}

// The index of the item's chain, or null when the chain is short (or no
// memory is left for an index: then the chain is walked).
ChainIndex *chainIndex(AssemblyState &state, const FileItem *item)
{
    auto it = state.chains.find(item);
    if (it != state.chains.end())
        return &it->second;
    int length = 0;
    for (const PartRecord *p = item->parts; p != nullptr && length <= kWalkedChain; p = p->next)
        ++length;
    if (length <= kWalkedChain)
        return nullptr;
    try {
        return &indexChain(state, item);
    } catch (...) {
        state.chains.erase(item);
        return nullptr;
    }
}

// True when the item holds a part numbered `number` (0 or more).
bool holdsNumber(AssemblyState &state, const FileItem *item, int number)
{
    if (const ChainIndex *index = chainIndex(state, item))
        return index->lastWith.count(number) != 0;
    const PartRecord *p = item->parts;
    while (p != nullptr && p->partNumber < number)
        p = p->next;
    return p != nullptr && p->partNumber == number;
}

const std::string &nameKey(AssemblyState &state, const char *subjectName)
{
    state.key.assign(subjectName);
    for (char &c : state.key)
        c = static_cast<char>(UUToLower(uc(c)));
    return state.key;
}

// Indexes a new item. Throws std::bad_alloc, leaving no trace of the item.
void indexItem(AssemblyState &state, FileItem *item)
{
    bool named = false;
    try {
        if (item->subjectName != nullptr) {
            state.byName[nameKey(state, item->subjectName)].push_back(item);
            named = true;
        }
        if (item->partialId != nullptr)
            state.byId[std::string(item->partialId)].push_back(item);
        state.changed.insert(item);
    } catch (...) {
        if (named)
            unindex(state, state.byName, nameKey(state, item->subjectName), item);
        if (item->partialId != nullptr) {
            try {
                unindex(state, state.byId, std::string(item->partialId), item);
            } catch (...) {
            }
        }
        throw;
    }
}

void markChanged(AssemblyState &state, FileItem *item)
{
    try {
        state.changed.insert(item);
    } catch (...) {
        state.recheckAll = true;
    }
}

// The file list's own bookkeeping. Items are appended here and removed by
// UURemoveItem; both keep the list's links (`prev` included), its tail, the
// indexes and UUListItem's remembered position valid.

// Links an indexed item at the end of the list.
void appendItem(AssemblyState &state, FileItem *item)
{
    // The tail is kept up to date by appending here and by UUCheckForget;
    // walk only when the list was built some other way.
    if (session().fileList == nullptr) {
        state.tail = nullptr;
    } else {
        if (state.tail == nullptr)
            state.tail = session().fileList;
        while (state.tail->next != nullptr)
            state.tail = state.tail->next;
    }
    item->prev = state.tail;
    item->next = nullptr;
    if (state.tail == nullptr)
        session().fileList = item;
    else
        state.tail->next = item;
    state.tail = item;
}

} // namespace quell::assemble

void UUCheckReset()
{
    AssemblyState &state = assembly();
    state.nameCounter = 0;
    resetSequence(true);
    clearIndexes();
    state.lastFastMode = session().fastMode;
    // A start-up without a shut-down keeps the old list; index what is there.
    try {
        FileItem *prev = nullptr;
        for (FileItem *item = session().fileList; item != nullptr; prev = item, item = item->next) {
            item->serial = ++state.serial;
            indexItem(state, item);
            item->prev = prev;
            state.tail = item;
        }
    } catch (...) {
        clearIndexes();
    }
}

void UUCheckCleanup()
{
    clearIndexes();
    resetSequence(false);
}

void UUMarkChanged(FileItem *item)
{
    if (item != nullptr) {
        // Its chain was changed from outside: index it again when needed.
        assembly().chains.erase(item);
        markChanged(assembly(), item);
    }
}

void UUCheckForget(FileItem *item)
{
    if (item == nullptr)
        return;
    UUListForgetPosition();
    AssemblyState &state = assembly();
    try {
        if (item->subjectName != nullptr)
            unindex(state, state.byName, nameKey(state, item->subjectName), item);
        if (item->partialId != nullptr)
            unindex(state, state.byId, std::string(item->partialId), item);
    } catch (...) {
        // Building a key failed: look for the item in every bucket instead,
        // so that no index keeps a pointer to a freed item.
        state.holders.clear();
        for (auto *index : {&state.byName, &state.byId}) {
            for (auto it = index->begin(); it != index->end();) {
                auto &items = it->second;
                items.erase(std::remove(items.begin(), items.end(), item), items.end());
                it = items.empty() ? index->erase(it) : std::next(it);
            }
        }
    }
    state.changed.erase(item);
    state.chains.erase(item);
    if (state.tail == item)
        state.tail = item->prev;
}

void UURemoveItem(FileItem *item, FileItem *before)
{
    if (item == nullptr)
        return;
    FileItem *next = item->next;
    if (before != nullptr)
        before->next = next;
    else
        session().fileList = next;
    if (next != nullptr)
        next->prev = before;
    UUCheckForget(item);
    if (assembly().tail == item)
        assembly().tail = before;
    UUFreeFileItem(item);
}

FileItem *UULastItem() { return assembly().tail; }
