// Part assembly: part numbers and names from subject lines, filing parts
// under the file they belong to, and the completeness of each file.
//
// Filing and rechecking run once per part and once per input file, and a
// news spool holds tens of thousands of one-article files. Searching the file
// list from its head for every part, and rechecking every item after every
// input file, would make a scan quadratic. So the list is indexed by subject
// name (ignoring case) and by partial id, each index entry listing its items
// in creation order, and the recheck visits only the items that changed
// since the last one. Both give exactly the results of the plain walks: the
// first item in list order that passes the tests, and the same states.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal.h"
#include "uuyenc.h"

static const char kModuleId[] = "uucheck.cpp 1.0";

namespace {

// ---------------------------------------------------------------------------
// Character classes of subject analysis, one table lookup per byte.

constexpr unsigned char kName = 0x01; // letter, digit or one of "._-~!"
constexpr unsigned char kPath = 0x02; // name character or "/"

constexpr auto kClass = [] {
    struct Table {
        unsigned char c[256]{};
    } t;
    for (int ch = 0; ch < 256; ++ch) {
        bool alnum = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
        bool name = alnum || ch == '.' || ch == '_' || ch == '-' || ch == '~' || ch == '!';
        if (name)
            t.c[ch] = kName | kPath;
        else if (ch == '/')
            t.c[ch] = kPath;
    }
    return t;
}();

inline unsigned char uc(char c) { return static_cast<unsigned char>(c); }
inline bool isNameChar(char c) { return (kClass.c[uc(c)] & kName) != 0; }
inline bool isPathChar(char c) { return (kClass.c[uc(c)] & kPath) != 0; }
inline bool isDigit(char c) { return UUIsDigit(uc(c)); }
inline bool isAlpha(char c) { return UUIsAlpha(uc(c)); }
inline bool isAlnum(char c) { return UUIsAlnum(uc(c)); }
inline bool isSpace(char c) { return UUIsSpace(uc(c)); }

// "Re:" or "Re " at the very start marks a reply.
bool isReply(const char *s)
{
    return (s[0] == 'R' || s[0] == 'r') && (s[1] == 'E' || s[1] == 'e') && (s[2] == ':' || s[2] == ' ');
}

// Value of the digit run [begin, end), or -1 when it is larger than any part
// number can be. Long runs saturate instead of overflowing.
int runValue(const char *begin, const char *end)
{
    long value = 0;
    for (const char *p = begin; p < end; ++p) {
        value = value * 10 + (*p - '0');
        if (value > UU_MAX_PART)
            return -1;
    }
    return static_cast<int>(value);
}

const char *skipDigits(const char *p)
{
    while (isDigit(*p))
        ++p;
    return p;
}

const char *skipSpaces(const char *p)
{
    while (*p == ' ')
        ++p;
    return p;
}

struct Word {
    const char *text;
    int value;
};

constexpr Word kNumberWords[] = {
    {"one", 1}, {"two", 2}, {"three", 3}, {"four", 4}, {"five", 5},
    {"six", 6}, {"seven", 7}, {"eight", 8}, {"nine", 9}, {"ten", 10},
};

// Misspellings are here on purpose: posters write them. "eighth" is not.
constexpr Word kOrdinals[] = {
    {"first", 1}, {"second", 2}, {"third", 3}, {"forth", 4}, {"fourth", 4}, {"fifth", 5},
    {"sixth", 6}, {"seventh", 7}, {"eigth", 8}, {"nineth", 9}, {"ninth", 9}, {"tenth", 10},
};

// What one stage of the part-number search found.
struct Found {
    int value = -1;              // -1: nothing
    const char *start = nullptr; // first character of the number or word
    const char *end = nullptr;   // end of the span (words) or of the digits
    const char *mark = nullptr;  // text expected after the number, if any
    char markBuf[2] = {0, 0};    // storage for a one-character mark
    bool word = false;           // span already complete
};

// A number in brackets: (3/5), [03 of 12], ( #3 / 5 ), (3 5).
bool bracketNumber(const char *subject, char open, char close, Found &f)
{
    const char *p = subject;
    while ((p = std::strchr(p, open)) != nullptr) {
        const char *q = p + 1;
        while (*q == ' ' || *q == '#')
            ++q;
        if (!isDigit(*q)) {
            p = q;
            continue;
        }
        const char *digits = q;
        const char *e = skipDigits(q);
        // "(3)" at the very end is more likely part of the name than a count.
        if (e[0] == '\0' || e[1] == '\0')
            return false;
        bool closed = *e == close;
        if (!closed) {
            const char *r = e;
            while (*r == ' ' || *r == '#' || *r == '/' || *r == '\\')
                ++r;
            if (ToolHasPrefixNoCase(r, "of"))
                r += 2;
            r = skipDigits(skipSpaces(r));
            r = skipSpaces(r);
            closed = *r == close;
        }
        int value = closed ? runValue(digits, e) : -1;
        if (value >= 0) {
            f.value = value;
            f.start = digits;
            f.end = e;
            f.markBuf[0] = close;
            f.mark = f.markBuf;
            return true;
        }
        p = digits;
    }
    return false;
}

// The word "part" (with or without its space) followed by a number or a
// number word.
bool partNumber(const char *subject, const char *keyword, Found &f)
{
    const char *p = ToolStrCaseFind(subject, keyword);
    if (p == nullptr)
        return false;
    const char *q = p + std::strlen(keyword);
    while (isSpace(*q) || *q == '.' || *q == '-')
        ++q;
    if (isDigit(*q)) {
        const char *e = skipDigits(q);
        int value = runValue(q, e);
        if (value < 0)
            return false;
        f.value = value;
        f.start = q;
        f.end = e;
        f.mark = "of";
        return true;
    }
    for (const Word &w : kNumberWords) {
        if (!ToolHasPrefixNoCase(q, w.text))
            continue;
        const char *space = std::strchr(q, ' ');
        if (space == nullptr)
            return false;
        f.value = w.value;
        f.start = q;
        f.end = space;
        f.word = true;
        return true;
    }
    return false;
}

// The number just before the last "of": "3 of 12".
bool numberBeforeOf(const char *subject, Found &f)
{
    const char *of = ToolStrCaseFindLast(subject, "of");
    if (of == nullptr)
        return false;
    const char *q = of;
    while (q > subject && isSpace(q[-1]))
        --q;
    if (q == subject || !isDigit(q[-1]))
        return false;
    const char *e = q;
    while (q > subject && isDigit(q[-1]))
        --q;
    int value = runValue(q, e);
    if (value < 0)
        return false;
    f.value = value;
    f.start = q;
    f.end = e;
    f.mark = "of";
    return true;
}

// A number that opens the subject: "3 foo", "3/5 foo".
bool leadingNumber(const char *subject, Found &f)
{
    if (!isDigit(*subject))
        return false;
    const char *e = skipDigits(subject);
    if (*e != '\0' && *e != ' ' && *e != '/')
        return false;
    int value = runValue(subject, e);
    if (value < 0)
        return false;
    f.value = value;
    f.start = subject;
    f.end = e;
    if (*e != '\0') {
        f.markBuf[0] = *e;
        f.mark = f.markBuf;
    }
    return true;
}

// Where the span of a digit run ends: after its end mark when the mark is
// close by, and then after a total that follows ("3 of 12" is one span).
const char *spanEndOf(const Found &f)
{
    if (f.mark != nullptr) {
        const char *m = ToolStrCaseFind(f.start, f.mark);
        if (m != nullptr && m - f.start < 12) {
            const char *end = m + std::strlen(f.mark);
            const char *q = skipSpaces(end);
            if (isDigit(*q))
                end = skipDigits(q);
            return end;
        }
    }
    return f.end;
}

// The total that follows a part number in a subject: "3/5", "(3 / 5)",
// "[03 of 12]", "part 3 of 5". 0 when none follows; a total too large for a
// part number is UU_TOTAL_BEYOND.
int subjectTotal(const char *numberStart)
{
    if (numberStart == nullptr || !isDigit(*numberStart))
        return 0;
    const char *p = skipSpaces(skipDigits(numberStart));
    if (*p == '/' || *p == '\\')
        ++p;
    else if (ToolHasPrefixNoCase(p, "of") && !isAlpha(p[2]))
        p += 2;
    else
        return 0;
    while (*p == ' ' || *p == '#')
        ++p;
    if (!isDigit(*p))
        return 0;
    long value = 0;
    for (; isDigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > UU_MAX_PART)
            return UU_TOTAL_BEYOND;
    }
    return static_cast<int>(value);
}

// ---------------------------------------------------------------------------
// Library-wide assembly state.

// The run of parts without a usable subject that are numbered in the order
// they are scanned. Its name lives in uu.buf.seqName.
struct Sequence {
    bool active = false;
    int encoding = 0;
    int part = 0;
};

struct AssemblyState {
    int64_t nameCounter = 0; // last number used in a generated name
    int64_t serial = 0;      // creation number of the last item
    Sequence seq;

    // Items in creation order under their lower-cased subject name and under
    // their partial id.
    std::unordered_map<std::string, std::vector<FileItem *>> byName;
    std::unordered_map<std::string, std::vector<FileItem *>> byId;
    FileItem *tail = nullptr;

    // Items whose parts or state changed since the last recheck.
    std::unordered_set<FileItem *> changed;
    std::vector<FileItem *> order; // reused by every recheck
    bool recheckAll = false;       // the changed set could not be kept
    int lastFastMode = 0;          // the recheck reads this option

    std::string key; // reused lookup key

    // Long part chains, indexed by part number (see ChainIndex), and for
    // each name or id bucket and part number how many leading items of the
    // bucket hold that number already (duplicate postings).
    std::unordered_map<const FileItem *, struct ChainIndex> chains;
    std::unordered_map<const std::vector<FileItem *> *, std::unordered_map<int, std::size_t>> holders;
};

// A chain longer than this is indexed; shorter ones are walked.
constexpr int kWalkedChain = 32;

// The parts of one long chain by number: filing a part into a file of
// thousands of parts would otherwise walk the chain for each part.
struct ChainIndex {
    std::map<int, PartRecord *> lastWith; // the last part of the chain with each number
    int lowestEnd = 0;                    // lowest number of a part with an end
    bool anyEnd = false;
};

AssemblyState g;

// Builds the index of a chain that has grown long. Throws std::bad_alloc.
ChainIndex &indexChain(const FileItem *item)
{
    ChainIndex index;
    for (PartRecord *p = item->parts; p != nullptr; p = p->next) {
        index.lastWith[p->partNumber] = p;
        if (p->scan->hasEnd != 0 && (!index.anyEnd || p->partNumber < index.lowestEnd)) {
            index.lowestEnd = p->partNumber;
            index.anyEnd = true;
        }
    }
    return g.chains[item] = std::move(index);
}

// The index of the item's chain, or null when the chain is short (or no
// memory is left for an index: then the chain is walked).
ChainIndex *chainIndex(const FileItem *item)
{
    auto it = g.chains.find(item);
    if (it != g.chains.end())
        return &it->second;
    int length = 0;
    for (const PartRecord *p = item->parts; p != nullptr && length <= kWalkedChain; p = p->next)
        ++length;
    if (length <= kWalkedChain)
        return nullptr;
    try {
        return &indexChain(item);
    } catch (...) {
        g.chains.erase(item);
        return nullptr;
    }
}

// True when the item holds a part numbered `number` (0 or more).
bool holdsNumber(const FileItem *item, int number)
{
    if (const ChainIndex *index = chainIndex(item))
        return index->lastWith.count(number) != 0;
    const PartRecord *p = item->parts;
    while (p != nullptr && p->partNumber < number)
        p = p->next;
    return p != nullptr && p->partNumber == number;
}

const std::string &nameKey(const char *subjectName)
{
    g.key.assign(subjectName);
    for (char &c : g.key)
        c = static_cast<char>(UUToLower(uc(c)));
    return g.key;
}

// Removes `item` from one index bucket; the bucket goes when it is empty.
void unindex(std::unordered_map<std::string, std::vector<FileItem *>> &index, const std::string &key,
             FileItem *item)
{
    auto it = index.find(key);
    if (it == index.end())
        return;
    auto &items = it->second;
    g.holders.erase(&items); // positions in the bucket move
    auto pos = std::find(items.begin(), items.end(), item);
    if (pos != items.end())
        items.erase(pos);
    if (items.empty())
        index.erase(it);
}

// Indexes a new item. Throws std::bad_alloc, leaving no trace of the item.
void indexItem(FileItem *item)
{
    bool named = false;
    try {
        if (item->subjectName != nullptr) {
            g.byName[nameKey(item->subjectName)].push_back(item);
            named = true;
        }
        if (item->partialId != nullptr)
            g.byId[std::string(item->partialId)].push_back(item);
        g.changed.insert(item);
    } catch (...) {
        if (named)
            unindex(g.byName, nameKey(item->subjectName), item);
        if (item->partialId != nullptr) {
            try {
                unindex(g.byId, std::string(item->partialId), item);
            } catch (...) {
            }
        }
        throw;
    }
}

void clearIndexes()
{
    // Swapping with empty containers gives their memory back.
    std::unordered_map<std::string, std::vector<FileItem *>>().swap(g.byName);
    std::unordered_map<std::string, std::vector<FileItem *>>().swap(g.byId);
    std::unordered_set<FileItem *>().swap(g.changed);
    std::vector<FileItem *>().swap(g.order);
    std::unordered_map<const FileItem *, ChainIndex>().swap(g.chains);
    std::unordered_map<const std::vector<FileItem *> *, std::unordered_map<int, std::size_t>>().swap(g.holders);
    g.tail = nullptr;
    g.recheckAll = false;
}

void markChanged(FileItem *item)
{
    try {
        g.changed.insert(item);
    } catch (...) {
        g.recheckAll = true;
    }
}

bool isText(int encoding) { return encoding == ENC_PLAIN || encoding == ENC_QP; }

// A part number as the scanner gave it; numbers outside 1..UU_MAX_PART
// count as none.
int scanPartNumber(const ScanRecord *scan)
{
    return scan->partNumber >= 1 && scan->partNumber <= UU_MAX_PART ? scan->partNumber : 0;
}

// The part says it is the last one: an end line, or number == total.
bool closesFile(const ScanRecord *scan)
{
    int n = scanPartNumber(scan);
    return scan->hasEnd != 0 || (n != 0 && n == scan->partTotal);
}

void startSequence(const char *name, int encoding)
{
    g.seq.active = true;
    g.seq.encoding = encoding;
    g.seq.part = 1;
    if (uu.buf.seqName != nullptr)
        ToolStrCopyN(uu.buf.seqName, name, 256);
}

const char *sequenceName() { return uu.buf.seqName != nullptr ? uu.buf.seqName : ""; }

// A generated name, or null. `size` receives the bytes it needs.
char *generatedName(int *size)
{
    char text[40];
    int n = std::snprintf(text, sizeof text, "%s.%03lld", "UNKNOWN", static_cast<long long>(++g.nameCounter));
    *size = n + 1;
    return ToolStrDup(text);
}

char *copyReported(const char *s)
{
    char *copy = ToolStrDup(s);
    if (copy == nullptr && s != nullptr)
        UU_REPORT(MSG_ERROR, UU_TEXT(UUMSG_OUT_OF_MEMORY), static_cast<int>(std::strlen(s) + 1));
    return copy;
}

char *generatedReported()
{
    int size = 0;
    char *name = generatedName(&size);
    if (name == nullptr)
        UU_REPORT(MSG_ERROR, UU_TEXT(UUMSG_OUT_OF_MEMORY), size);
    return name;
}

void freePartOnly(PartRecord *part)
{
    std::free(part->fileName);
    std::free(part->subjectName);
    std::free(part->partialId);
    std::free(part->contentType);
    std::free(part);
}

// A FileItem's fileName is a name without directory: programs build paths
// from it. The copy keeps what follows the last "/" or "\\"; a name that
// leaves nothing, ".", or ".." gets a generated name.
char *targetNameCopy(const char *name)
{
    if (name == nullptr)
        return nullptr;
    const char *cut = name;
    for (const char *p = name; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            cut = p + 1;
    if (*cut == '\0' || std::strcmp(cut, ".") == 0 || std::strcmp(cut, "..") == 0)
        return UUGeneratedName();
    return ToolStrDup(cut);
}

// ---------------------------------------------------------------------------
// Filing.

// Tests 3 to 8 of filing; the names agree already and the part is not whole.
bool fits(const FileItem *item, const PartRecord *part)
{
    const ScanRecord *scan = part->scan;
    if (scan->encoding == ENC_YENC || item->encoding == ENC_YENC)
        return UUYencFits(item, part);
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
    if (const ChainIndex *index = chainIndex(item)) {
        // As the walk below: a part with the number, or an end before it.
        if (part->partNumber == -1)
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
    if (part->partNumber == -1) {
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
bool neverTakes(const FileItem *item, const PartRecord *part)
{
    // yEnc files take reposts of a part they hold.
    if (item->encoding == ENC_YENC)
        return false;
    return (part->scan->hasBegin != 0 && item->beginPart != 0) || (part->scan->hasEnd != 0 && item->endPart != 0) ||
           (part->partNumber >= 0 && holdsNumber(item, part->partNumber));
}

// How many leading items of the bucket can never take the part (see
// neverTakes); the count is kept for each number, begin and end, and
// extended from where it stopped.
std::size_t leadingHolders(const std::vector<FileItem *> &bucket, const PartRecord *part)
{
    if (bucket.empty() || part->scan->encoding == ENC_YENC)
        return 0;
    const int marks = (part->scan->hasBegin != 0 ? 2 : 0) + (part->scan->hasEnd != 0 ? 1 : 0);
    const int key = part->partNumber >= 0 ? part->partNumber * 4 + marks : -1 - marks;
    std::size_t *count = nullptr;
    try {
        count = &g.holders[&bucket][key];
    } catch (...) {
        return 0;
    }
    while (*count < bucket.size() && neverTakes(bucket[*count], part))
        ++*count;
    return *count;
}

// The first item in list order that the part can join, or null.
FileItem *findItem(const PartRecord *part)
{
    static const std::vector<FileItem *> kNone;
    const std::vector<FileItem *> *named = &kNone;
    const std::vector<FileItem *> *byId = &kNone;
    if (part->subjectName != nullptr) {
        auto it = g.byName.find(nameKey(part->subjectName));
        if (it != g.byName.end())
            named = &it->second;
    }
    if (part->partialId != nullptr) {
        auto it = g.byId.find(std::string(part->partialId));
        if (it != g.byId.end())
            byId = &it->second;
    }
    // Merge both candidate lists by creation number so that the first
    // candidate that fits is the first such item of the file list. Items
    // that hold the part's number cannot take it, and never lose a part:
    // the leading run of such items is skipped, as counted before.
    auto a = named->begin() + static_cast<std::ptrdiff_t>(leadingHolders(*named, part));
    auto b = byId->begin() + static_cast<std::ptrdiff_t>(leadingHolders(*byId, part));
    while (a != named->end() || b != byId->end()) {
        FileItem *item;
        if (b == byId->end() || (a != named->end() && (*a)->serial <= (*b)->serial)) {
            item = *a++;
            if (b != byId->end() && *b == item)
                ++b;
        } else {
            item = *b++;
        }
        if (namesAgree(item, part) && fits(item, part))
            return item;
    }
    return nullptr;
}

int joinItem(FileItem *item, PartRecord *part)
{
    ScanRecord *scan = part->scan;
    if (item->fileName == nullptr && part->fileName != nullptr) {
        item->fileName = targetNameCopy(part->fileName);
        if (item->fileName == nullptr)
            return RC_NO_MEMORY;
    }

    // Base64 and XX lines look alike; the begin line settles which it is.
    if (scan->encoding == ENC_BASE64 && item->encoding == ENC_XX && item->beginPart != 0) {
        scan->encoding = ENC_XX;
    } else if (scan->encoding == ENC_XX && scan->hasBegin != 0 && item->encoding == ENC_BASE64) {
        item->encoding = ENC_XX;
        for (PartRecord *p = item->parts; p != nullptr; p = p->next) {
            if (p->scan->encoding == ENC_BASE64)
                p->scan->encoding = ENC_XX;
        }
    }

    // An item that turns yEnc takes reposts: the counts of items that
    // never take a part no longer hold.
    if (scan->encoding == ENC_YENC && item->encoding != ENC_YENC)
        g.holders.clear();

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

    // An unnumbered part goes last; number it first so that an end it holds
    // is recorded under its real number.
    PartRecord **link = &item->parts;
    ChainIndex *index = chainIndex(item);
    if (index != nullptr) {
        // The new part goes behind the last part with a lower number.
        int number = part->partNumber;
        if (number == -1)
            number = index->lastWith.empty() ? 1 : index->lastWith.rbegin()->first + 1;
        auto below = index->lastWith.lower_bound(number);
        if (below != index->lastWith.begin())
            link = &std::prev(below)->second->next;
        try {
            index->lastWith.emplace(number, part);
        } catch (...) {
            g.chains.erase(item); // walked again until it is rebuilt
            index = nullptr;
        }
        part->partNumber = number;
    } else if (part->partNumber == -1) {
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
    markChanged(item);
    return RC_OK;
}

int openItem(PartRecord *part)
{
    const ScanRecord *scan = part->scan;
    if (part->partNumber == -1) {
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
    item->serial = g.serial + 1;
    try {
        indexItem(item);
    } catch (...) {
        UUFreeFileItem(item);
        return RC_NO_MEMORY;
    }
    g.serial = item->serial;
    part->next = nullptr;
    item->parts = part;

    // The tail is kept up to date by appending here and by UUCheckForget;
    // walk only when the list was built some other way.
    if (uu.fileList == nullptr) {
        g.tail = nullptr;
    } else {
        if (g.tail == nullptr)
            g.tail = uu.fileList;
        while (g.tail->next != nullptr)
            g.tail = g.tail->next;
    }
    item->prev = g.tail;
    if (g.tail == nullptr)
        uu.fileList = item;
    else
        g.tail->next = item;
    g.tail = item;
    return RC_OK;
}

// ---------------------------------------------------------------------------
// Completeness.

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

    NumberList present, missing;
    // Number 0 cannot be stored: it would end the zero-ended array.
    auto addPresent = [&present](int number) {
        if (number != 0)
            present.add(number);
    };

    const PartRecord *p = item->parts;
    for (; p != nullptr && p->scan->encoding == 0; p = p->next)
        addPresent(p->partNumber);
    if (p == nullptr) {
        item->state = kept | FS_NO_DATA;
        return;
    }

    int first = p->partNumber;
    addPresent(first);
    if (first > 1 && p->scan->hasBegin == 0) {
        for (int k = 1; k < first && !missing.full(); ++k)
            missing.add(k);
        if (missing.full()) {
            item->state = kept | FS_PARTS_MISSING;
            return;
        }
    }

    int seen = item->encoding == ENC_BASE64 || isText(item->encoding) ? kSeenBegin | kSeenEnd : 0;
    int64_t size = 0;
    const PartRecord *prev = nullptr;
    bool endFound = false;
    for (; p != nullptr; prev = p, p = p->next) {
        if (prev != nullptr) {
            for (int k = prev->partNumber + 1; k < p->partNumber && !missing.full(); ++k)
                missing.add(k);
            addPresent(p->partNumber);
        }
        const ScanRecord *scan = p->scan;
        if (scan->hasBegin != 0)
            seen |= kSeenBegin;
        if (scan->hasEnd != 0)
            seen |= kSeenEnd;
        if (scan->encoding != 0)
            seen |= kSeenData;
        size += sizeEstimate(scan);
        if (scan->hasEnd != 0) {
            endFound = true;
            prev = p;
            break;
        }
    }
    addMissingUpToTotal(item, prev, endFound, missing);

    if (uu.fastMode != 0 && (item->encoding == ENC_UU || item->encoding == ENC_XX) &&
        (seen & (kSeenBegin | kSeenData)) == (kSeenBegin | kSeenData))
        seen |= kSeenEnd;

    int state = 0;
    std::free(item->presentParts);
    std::free(item->missingParts);
    item->presentParts = storeList(present);
    item->missingParts = storeList(missing);
    if (missing.n > 0)
        state |= FS_PARTS_MISSING;
    if ((seen & kSeenData) == 0)
        state |= FS_NO_DATA;
    if ((seen & kSeenBegin) == 0)
        state |= FS_NO_BEGIN;
    if ((seen & kSeenEnd) == 0)
        state |= FS_NO_END;
    if (seen == (kSeenBegin | kSeenEnd | kSeenData) && missing.n == 0)
        state = FS_COMPLETE;
    item->state = kept | state;

    if (size <= 0 || (uu.fastMode != 0 && (item->scanFlags & SF_EXACT_LENGTH) == 0))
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

// ---------------------------------------------------------------------------
// Subject analysis

int UUPartNumberFromSubject(const char *subject, const char **spanStart, const char **spanEnd)
{
    if (spanStart != nullptr)
        *spanStart = nullptr;
    if (spanEnd != nullptr)
        *spanEnd = nullptr;
    if (subject == nullptr)
        return -1;
    if (uu.skipReplies != 0 && isReply(subject))
        return -2;

    Found f;
    const char pairs[2][2] = {{'(', ')'}, {'[', ']'}};
    int firstPair = uu.bracketOrder == 1 ? 1 : 0;
    bool found = bracketNumber(subject, pairs[firstPair][0], pairs[firstPair][1], f) ||
                 bracketNumber(subject, pairs[1 - firstPair][0], pairs[1 - firstPair][1], f) ||
                 partNumber(subject, "part ", f) || partNumber(subject, "part", f) ||
                 numberBeforeOf(subject, f) || leadingNumber(subject, f);
    if (!found) {
        for (const Word &w : kOrdinals) {
            const char *at = ToolStrCaseFind(subject, w.text);
            if (at == nullptr)
                continue;
            const char *space = std::strchr(at, ' ');
            if (space == nullptr)
                return -1;
            f.value = w.value;
            f.start = at;
            f.end = space;
            f.word = true;
            found = true;
            break;
        }
    }
    if (!found)
        return -1;
    if (spanStart != nullptr)
        *spanStart = f.start;
    if (spanEnd != nullptr)
        *spanEnd = f.word ? f.end : spanEndOf(f);
    return f.value;
}

char *UUNameFromSubject(const char *subject, const char *spanStart, const char *spanEnd)
{
    if (subject == nullptr)
        return nullptr;
    if (uu.skipReplies != 0 && isReply(subject))
        return nullptr;
    if (spanStart == nullptr || spanEnd == nullptr)
        spanStart = spanEnd = nullptr;

    // Prefixes: "Repost", "Re:", and a "part" that opens the line.
    const char *s = subject;
    if (ToolHasPrefixNoCase(s, "repost"))
        s += 6;
    if (ToolHasPrefixNoCase(s, "re:"))
        s += 3;
    while (*s == ' ' || *s == ':')
        ++s;
    const char *partWord = ToolStrCaseFind(s, "part");
    if (partWord == s)
        s = skipSpaces(s + 4);
    const char *const start = s;

    const char *nameBegin = nullptr;
    const char *nameEnd = nullptr;

    // A name of four or more characters alone in square brackets.
    const char *lastClose = std::strrchr(start, ']');
    for (const char *b = std::strchr(start, '['); b != nullptr && nameBegin == nullptr; b = std::strchr(b, '[')) {
        if (lastClose == nullptr || lastClose < b) {
            b = b + 1;
            continue;
        }
        const char *r = b + 1;
        while (isSpace(*r))
            ++r;
        const char *e = r;
        bool letter = false;
        for (; isNameChar(*e); ++e)
            letter = letter || isAlpha(*e);
        const char *t = e;
        while (isSpace(*t))
            ++t;
        if (e - r >= 4 && letter && *t == ']') {
            nameBegin = r;
            nameEnd = e;
        }
        b = r + 1;
    }

    // A token that looks like base.extension, stepping over host names,
    // URLs and the part-number span.
    for (const char *c = start; nameBegin == nullptr && *c != '\0';) {
        if (*c == '\r' || *c == '\n' || c == partWord)
            break;
        if (ToolHasPrefixNoCase(c, "ftp")) {
            while (isAlnum(*c) || *c == '.')
                ++c;
            continue;
        }
        const char *e = c;
        bool letter = false;
        for (; isPathChar(*e) && *e != '.' && e != spanStart; ++e)
            letter = letter || isAlpha(*e);
        if (*e == '\0')
            break;
        if (e == spanStart) {
            c = spanEnd;
            continue;
        }
        if (*e != '.' || e - c > 32 || !letter) {
            c = e + 1;
            continue;
        }
        const char *x = e + 1;
        if (ToolHasPrefixNoCase(x, "edu") || ToolHasPrefixNoCase(x, "gov")) {
            c = x;
            while (isAlnum(*c) || *c == '.')
                ++c;
            continue;
        }
        const char *xe = x;
        while (isPathChar(*xe) && *xe != '.')
            ++xe;
        if (xe[0] == ':' && xe[1] == '/') {
            c = x + 1;
            continue;
        }
        if (xe - x > 8 || x == spanStart) {
            c = x;
            continue;
        }
        if (*xe == '.') {
            while (isPathChar(*xe))
                ++xe;
            if (xe[0] == ':' && xe[1] == '/') {
                c = x + 1;
                continue;
            }
            if (xe - x >= 12 || x == spanStart) {
                c = x;
                continue;
            }
        }
        nameBegin = c;
        nameEnd = xe;
    }

    // The first word.
    if (nameBegin == nullptr) {
        const char *t = start;
        while (*t != '\0' && !isAlpha(*t))
            ++t;
        const char *e = t;
        while (isPathChar(*e) && e != partWord && e != spanStart)
            ++e;
        if (e > t) {
            nameBegin = t;
            nameEnd = e;
        }
    }

    if (nameBegin == nullptr) {
        nameBegin = "UNKNOWN";
        nameEnd = nameBegin + 7;
    }
    std::size_t len = static_cast<std::size_t>(nameEnd - nameBegin);
    auto *name = static_cast<char *>(std::malloc(len + 1));
    if (name == nullptr) {
        UU_REPORT(MSG_ERROR, UU_TEXT(UUMSG_OUT_OF_MEMORY), static_cast<int>(len + 1));
        return nullptr;
    }
    std::memcpy(name, nameBegin, len);
    name[len] = '\0';
    return name;
}

// ---------------------------------------------------------------------------
// Preparing and filing parts

PartRecord *UUPreparePart(ScanRecord *scan, int *rc)
{
    int dummy;
    if (rc == nullptr)
        rc = &dummy;
    if (scan == nullptr) {
        *rc = RC_NO_DATA;
        return nullptr;
    }
    if (scan->encoding == ENC_YENC)
        return UUYencPreparePart(scan, rc);
    auto *part = static_cast<PartRecord *>(std::calloc(1, sizeof(PartRecord)));
    if (part == nullptr) {
        UU_REPORT(MSG_ERROR, UU_TEXT(UUMSG_OUT_OF_MEMORY), static_cast<int>(sizeof(PartRecord)));
        *rc = RC_NO_MEMORY;
        return nullptr;
    }
    auto refuse = [&](int code) -> PartRecord * {
        freePartOnly(part);
        *rc = code;
        return nullptr;
    };

    const char *spanStart = nullptr;
    const char *spanEnd = nullptr;
    const int scanPart = scanPartNumber(scan);
    if (scanPart != 0)
        part->partNumber = scanPart;
    else if (uu.distrustSubject != 0)
        part->partNumber = -1;
    else
        part->partNumber = UUPartNumberFromSubject(scan->subject, &spanStart, &spanEnd);
    if (part->partNumber == -2)
        return refuse(RC_NO_DATA);

    if (scan->fileName != nullptr && (part->fileName = copyReported(scan->fileName)) == nullptr)
        return refuse(RC_NO_MEMORY);

    if (uu.distrustSubject <= 1) {
        part->subjectName = UUNameFromSubject(scan->subject, spanStart, spanEnd);
        // Null for a subject that is there and no reply means memory ran out
        // (already reported).
        if (part->subjectName == nullptr && scan->subject != nullptr && !(uu.skipReplies != 0 && isReply(scan->subject)))
            return refuse(RC_NO_MEMORY);
    }
    part->partialId = ToolStrDup(scan->partialId);
    part->contentType = ToolStrDup(scan->contentType);

    // Two mails with the same subject that each attach their own file are
    // two files, not two parts of one.
    if (part->partNumber == -1 && (scan->flags & SF_NAMED_BODY) != 0 && scan->fileName != nullptr)
        scan->flags |= SF_WHOLE;

    if (part->partNumber == -1 && isText(scan->encoding))
        part->partNumber = 1;

    const bool data = scan->encoding != 0;
    if ((scan->flags & SF_WHOLE) != 0) {
        if (part->fileName == nullptr && (part->fileName = generatedReported()) == nullptr)
            return refuse(RC_NO_MEMORY);
        if (part->subjectName == nullptr && (part->subjectName = copyReported(part->fileName)) == nullptr)
            return refuse(RC_NO_MEMORY);
        if (part->partNumber == -1)
            part->partNumber = 1;
    } else if (data && part->subjectName == nullptr &&
               (scan->hasBegin != 0 || part->partNumber == 1 ||
                (uu.distrustSubject == 0 && part->partNumber == -1 && (scan->subject != nullptr || scan->fileName != nullptr)))) {
        // The first part of a file without a usable subject: it names the
        // file and may open a numbered run of parts.
        part->subjectName = part->fileName != nullptr ? copyReported(part->fileName) : generatedReported();
        if (part->subjectName == nullptr)
            return refuse(RC_NO_MEMORY);
        if (closesFile(scan)) {
            part->partNumber = 1;
        } else {
            startSequence(part->subjectName, scan->encoding);
            part->partNumber = 1;
        }
    } else if (data && part->subjectName == nullptr && scan->partialId != nullptr) {
        part->subjectName = copyReported(part->fileName != nullptr ? part->fileName : scan->partialId);
        if (part->subjectName == nullptr)
            return refuse(RC_NO_MEMORY);
    } else if (data && part->subjectName == nullptr && scanPart > 0 && part->fileName != nullptr) {
        // A part marker ("_=_ Part 002 of file x.zip") numbered the part and
        // named its file. The name joins it with the other parts of that file
        // in whatever order they are scanned; without it a part scanned
        // before the first one would be refused and its data lost.
        if ((part->subjectName = copyReported(part->fileName)) == nullptr)
            return refuse(RC_NO_MEMORY);
        if (g.seq.active && scan->encoding == g.seq.encoding &&
            ToolStrCaseCmp(part->subjectName, sequenceName()) == 0) {
            g.seq.part = part->partNumber;
            if (closesFile(scan))
                g.seq.active = false;
        }
    } else if (data && part->subjectName == nullptr) {
        if (scan->encoding == ENC_BASE64) {
            part->subjectName = part->fileName != nullptr ? copyReported(part->fileName) : generatedReported();
            if (part->subjectName == nullptr)
                return refuse(RC_NO_MEMORY);
            g.seq.active = false;
        } else {
            if (!g.seq.active || scan->encoding != g.seq.encoding || g.seq.part >= UU_MAX_PART)
                return refuse(RC_NO_DATA);
            if ((part->subjectName = copyReported(sequenceName())) == nullptr)
                return refuse(RC_NO_MEMORY);
            part->partNumber = ++g.seq.part;
            if (closesFile(scan))
                g.seq.active = false;
        }
    } else if (part->subjectName == nullptr) {
        return refuse(RC_NO_DATA);
    }

    bool numbered = true;
    if (part->partNumber == -1) {
        if (scan->hasBegin != 0) {
            if (scan->hasEnd != 0) {
                part->partNumber = 1;
            } else {
                startSequence(part->subjectName, scan->encoding);
                part->partNumber = 1;
            }
        } else if (data) {
            if (g.seq.active && g.seq.part < UU_MAX_PART && ToolStrCaseCmp(part->subjectName, sequenceName()) == 0) {
                part->partNumber = ++g.seq.part;
                if (scan->hasEnd != 0)
                    g.seq.active = false;
            } else {
                // Left unnumbered: filing appends it to a file of its name.
                numbered = false;
            }
        } else {
            return refuse(RC_NO_DATA);
        }
    }
    if (numbered && (part->subjectName == nullptr || part->partNumber == -1))
        return refuse(RC_NO_DATA);

    part->partTotal = scan->partTotal > 0 ? std::min(scan->partTotal, UU_TOTAL_BEYOND) : subjectTotal(spanStart);

    // Only the last path component of a name found in the data is kept.
    if (part->fileName != nullptr) {
        const char *cut = ToolFileNamePart(part->fileName);
        if (*cut != '\0' && cut != part->fileName)
            std::memmove(part->fileName, cut, std::strlen(cut) + 1);
    }
    part->scan = scan;
    part->next = nullptr;
    *rc = RC_OK;
    return part;
}

int UUAddPartToList(PartRecord *part)
{
    if (part == nullptr || part->scan == nullptr)
        return RC_BAD_VALUE;
    try {
        if ((part->scan->flags & SF_WHOLE) == 0) {
            if (FileItem *item = findItem(part))
                return joinItem(item, part);
        }
    } catch (...) {
        return RC_NO_MEMORY;
    }
    return openItem(part);
}

FileItem *UURecheckList()
{
    bool all = g.recheckAll || uu.fastMode != g.lastFastMode;
    if (!all && !g.changed.empty()) {
        try {
            g.order.assign(g.changed.begin(), g.changed.end());
        } catch (...) {
            all = true;
        }
    }
    g.lastFastMode = uu.fastMode;
    if (all) {
        FileItem *prev = nullptr;
        for (FileItem *item = uu.fileList; item != nullptr; prev = item, item = item->next) {
            recheckItem(item);
            item->prev = prev;
        }
        g.tail = prev;
        g.recheckAll = false;
    } else if (!g.changed.empty()) {
        // Names are generated in list order, so the changed items are
        // rechecked in that order too.
        std::sort(g.order.begin(), g.order.end(),
                  [](const FileItem *a, const FileItem *b) { return a->serial < b->serial; });
        for (FileItem *item : g.order)
            recheckItem(item);
    }
    g.changed.clear();
    g.order.clear();
    return uu.fileList;
}

// ---------------------------------------------------------------------------
// Library hooks

void UUCheckReset()
{
    g.nameCounter = 0;
    g.seq = Sequence{};
    if (uu.buf.seqName != nullptr)
        uu.buf.seqName[0] = '\0';
    clearIndexes();
    g.lastFastMode = uu.fastMode;
    // A start-up without a shut-down keeps the old list; index what is there.
    try {
        for (FileItem *item = uu.fileList; item != nullptr; item = item->next) {
            item->serial = ++g.serial;
            indexItem(item);
            g.tail = item;
        }
    } catch (...) {
        clearIndexes();
    }
}

void UUCheckCleanup()
{
    clearIndexes();
    g.seq = Sequence{};
}

void UUMarkChanged(FileItem *item)
{
    if (item != nullptr) {
        // Its chain was changed from outside: index it again when needed.
        g.chains.erase(item);
        markChanged(item);
    }
}

void UUCheckForget(FileItem *item)
{
    if (item == nullptr)
        return;
    UUListForgetPosition();
    try {
        if (item->subjectName != nullptr)
            unindex(g.byName, nameKey(item->subjectName), item);
        if (item->partialId != nullptr)
            unindex(g.byId, std::string(item->partialId), item);
    } catch (...) {
        // Building a key failed: look for the item in every bucket instead,
        // so that no index keeps a pointer to a freed item.
        g.holders.clear();
        for (auto *index : {&g.byName, &g.byId}) {
            for (auto it = index->begin(); it != index->end();) {
                auto &items = it->second;
                items.erase(std::remove(items.begin(), items.end(), item), items.end());
                it = items.empty() ? index->erase(it) : std::next(it);
            }
        }
    }
    g.changed.erase(item);
    g.chains.erase(item);
    if (g.tail == item)
        g.tail = item->prev;
}

char *UUTargetNameCopy(const char *name) { return targetNameCopy(name); }

char *UUGeneratedName()
{
    int size = 0;
    return generatedName(&size);
}
