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

#include "session/library.h"
#include "assemble/records.h"
#include "assemble/assembly.h"
#include "codec/yenc.h"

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

// Takes the digit run [start, end) as the number found; false when it is
// too large for a part number, and `f` is left as it was.
bool takeRun(const char *start, const char *end, Found &f)
{
    int value = runValue(start, end);
    if (value < 0)
        return false;
    f.value = value;
    f.start = start;
    f.end = end;
    return true;
}

// A one-character mark expected after the number.
void setCharMark(Found &f, char mark)
{
    f.markBuf[0] = mark;
    f.mark = f.markBuf;
}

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
        if (closed && takeRun(digits, e, f)) {
            setCharMark(f, close);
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
        if (!takeRun(q, skipDigits(q), f))
            return false;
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
    if (!takeRun(q, e, f))
        return false;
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
    if (!takeRun(subject, e, f))
        return false;
    if (*e != '\0')
        setCharMark(f, *e);
    return true;
}

// A run of name characters that looks like a file name: a dot with a letter
// before it and a name character after it ("photos.zip", "a-b.tar.gz").
bool looksLikeFileName(const char *begin, const char *end)
{
    bool letter = false;
    for (const char *p = begin; p < end; ++p) {
        if (*p == '.' && letter && p + 1 < end)
            return true;
        letter = letter || isAlpha(*p);
    }
    return false;
}

// True when a file name stands right before `p` (the first digit of a
// count), with only blanks, dashes and quotes between: "photos.zip 3/3",
// "photos.zip - 2/3", "\"photos.zip\" 2/3".
bool fileNameBefore(const char *subject, const char *p)
{
    const char *q = p;
    while (q > subject && (q[-1] == ' ' || q[-1] == '\t' || q[-1] == '-' || q[-1] == '"'))
        --q;
    if (q == p)
        return false;
    const char *end = q;
    while (q > subject && isNameChar(q[-1]))
        --q;
    return looksLikeFileName(q, end);
}

// A count without brackets after the file name: "photos.zip 3/3",
// "photos.zip - 2/3". Only a count of the form i/n with i <= n, standing
// alone (a blank or dash before it, no letter, digit, "/" or "." after it)
// right behind a name with an extension counts, so that dates and fractions
// elsewhere in a subject ("notes 3/12", "3/12 beach.jpg") give no part
// number. (A count that opens the subject is a leading number.) The last
// such count wins.
bool countAfterName(const char *subject, Found &f)
{
    bool found = false;
    for (const char *p = subject; *p != '\0'; ++p) {
        if (!isDigit(*p) || (p > subject && p[-1] != ' ' && p[-1] != '\t' && p[-1] != '-'))
            continue;
        const char *e = skipDigits(p);
        if (*e != '/' || !isDigit(e[1])) {
            p = e - 1;
            continue;
        }
        const char *t = skipDigits(e + 1);
        if (isAlnum(*t) || *t == '/' || *t == '\\' || *t == '.') {
            p = t - 1;
            continue;
        }
        int part = runValue(p, e);
        int total = runValue(e + 1, t);
        if (part >= 0 && total >= 1 && part <= total && fileNameBefore(subject, p) && takeRun(p, e, f)) {
            setCharMark(f, '/');
            found = true;
        }
        p = t - 1;
    }
    return found;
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
    int value = runValue(p, skipDigits(p));
    return value < 0 ? UU_TOTAL_BEYOND : value;
}

// ---------------------------------------------------------------------------
// Library-wide assembly state.

// The run of parts without a usable subject that are numbered in the order
// they are scanned. Its name lives in session().buf.seqName.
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
    // yEnc: what the parts agree on (see UUYencFits), so that a repost is
    // filed without walking the chain.
    UUYencChainFacts yenc;
    std::unordered_map<int, uint32_t> yencCrc; // the CRC-32 the copies of a number state
};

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

// The assembly's state in the session.
AssemblyState &assembly() { return session().stage<AssemblyState>(quell::Stage::Assembly); }

// Builds the index of a chain that has grown long. Throws std::bad_alloc.
ChainIndex &indexChain(const FileItem *item)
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
    return assembly().chains[item] = std::move(index);
}

// The index of the item's chain, or null when the chain is short (or no
// memory is left for an index: then the chain is walked).
ChainIndex *chainIndex(const FileItem *item)
{
    auto it = assembly().chains.find(item);
    if (it != assembly().chains.end())
        return &it->second;
    int length = 0;
    for (const PartRecord *p = item->parts; p != nullptr && length <= kWalkedChain; p = p->next)
        ++length;
    if (length <= kWalkedChain)
        return nullptr;
    try {
        return &indexChain(item);
    } catch (...) {
        assembly().chains.erase(item);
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
    assembly().key.assign(subjectName);
    for (char &c : assembly().key)
        c = static_cast<char>(UUToLower(uc(c)));
    return assembly().key;
}

// Removes `item` from one index bucket; the bucket goes when it is empty.
void unindex(std::unordered_map<std::string, std::vector<FileItem *>> &index, const std::string &key,
             FileItem *item)
{
    auto it = index.find(key);
    if (it == index.end())
        return;
    auto &items = it->second;
    assembly().holders.erase(&items); // positions in the bucket move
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
            assembly().byName[nameKey(item->subjectName)].push_back(item);
            named = true;
        }
        if (item->partialId != nullptr)
            assembly().byId[std::string(item->partialId)].push_back(item);
        assembly().changed.insert(item);
    } catch (...) {
        if (named)
            unindex(assembly().byName, nameKey(item->subjectName), item);
        if (item->partialId != nullptr) {
            try {
                unindex(assembly().byId, std::string(item->partialId), item);
            } catch (...) {
            }
        }
        throw;
    }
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

void markChanged(FileItem *item)
{
    try {
        assembly().changed.insert(item);
    } catch (...) {
        assembly().recheckAll = true;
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
    assembly().seq.active = true;
    assembly().seq.encoding = encoding;
    assembly().seq.part = 1;
    if (session().buf.seqName != nullptr)
        ToolStrCopyN(session().buf.seqName, name, 256);
}

const char *sequenceName() { return session().buf.seqName != nullptr ? session().buf.seqName : ""; }

// A generated name, or null. `size` receives the bytes it needs.
char *generatedName(int *size)
{
    char text[40];
    int n = std::snprintf(text, sizeof text, "%s.%03lld", "UNKNOWN", static_cast<long long>(++assembly().nameCounter));
    *size = n + 1;
    return ToolStrDup(text);
}

char *copyReported(const char *s)
{
    char *copy = ToolStrDup(s);
    if (copy == nullptr && s != nullptr)
        UU_REPORT(MSG_ERROR, UUMSG_OUT_OF_MEMORY, static_cast<int>(std::strlen(s) + 1));
    return copy;
}

char *generatedReported()
{
    int size = 0;
    char *name = generatedName(&size);
    if (name == nullptr)
        UU_REPORT(MSG_ERROR, UUMSG_OUT_OF_MEMORY, size);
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

// ---------------------------------------------------------------------------
// Filing.

// Tests 3 to 8 of filing; the names agree already and the part is not whole.
bool fits(const FileItem *item, const PartRecord *part)
{
    const ScanRecord *scan = part->scan;
    if (scan->encoding == ENC_YENC || item->encoding == ENC_YENC) {
        // A long chain (thousands of reposts of one part) is not walked.
        const ChainIndex *index = chainIndex(item);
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
    if (const ChainIndex *index = chainIndex(item)) {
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
        count = &assembly().holders[&bucket][key];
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
        auto it = assembly().byName.find(nameKey(part->subjectName));
        if (it != assembly().byName.end())
            named = &it->second;
    }
    if (part->partialId != nullptr) {
        auto it = assembly().byId.find(std::string(part->partialId));
        if (it != assembly().byId.end())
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
void takeEncoding(FileItem *item, const PartRecord *part)
{
    const ScanRecord *scan = part->scan;
    // An item that turns yEnc takes reposts: the counts of items that
    // never take a part no longer hold.
    if (scan->encoding == ENC_YENC && item->encoding != ENC_YENC)
        assembly().holders.clear();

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
PartRecord **placeInChain(FileItem *item, PartRecord *part)
{
    const ScanRecord *scan = part->scan;
    PartRecord **link = &item->parts;
    ChainIndex *index = chainIndex(item);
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
            assembly().chains.erase(item); // walked again until it is rebuilt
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

int joinItem(FileItem *item, PartRecord *part)
{
    ScanRecord *scan = part->scan;
    if (item->fileName == nullptr && part->fileName != nullptr) {
        item->fileName = targetNameCopy(part->fileName);
        if (item->fileName == nullptr)
            return RC_NO_MEMORY;
    }
    settleBase64OrXx(item, scan);
    takeEncoding(item, part);
    PartRecord **link = placeInChain(item, part);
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

// ---------------------------------------------------------------------------
// The file list's own bookkeeping. Items are appended here and removed by
// UURemoveItem; both keep the list's links (`prev` included), its tail, the
// indexes and UUListItem's remembered position valid.

// Links an indexed item at the end of the list.
void appendItem(FileItem *item)
{
    // The tail is kept up to date by appending here and by UUCheckForget;
    // walk only when the list was built some other way.
    if (session().fileList == nullptr) {
        assembly().tail = nullptr;
    } else {
        if (assembly().tail == nullptr)
            assembly().tail = session().fileList;
        while (assembly().tail->next != nullptr)
            assembly().tail = assembly().tail->next;
    }
    item->prev = assembly().tail;
    item->next = nullptr;
    if (assembly().tail == nullptr)
        session().fileList = item;
    else
        assembly().tail->next = item;
    assembly().tail = item;
}

int openItem(PartRecord *part)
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
    item->serial = assembly().serial + 1;
    try {
        indexItem(item);
    } catch (...) {
        UUFreeFileItem(item);
        return RC_NO_MEMORY;
    }
    assembly().serial = item->serial;
    part->next = nullptr;
    item->parts = part;
    appendItem(item);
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

    if (session().fastMode != 0 && (item->encoding == ENC_UU || item->encoding == ENC_XX) &&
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

// ---------------------------------------------------------------------------
// Subject analysis

int UUPartNumberFromSubject(const char *subject, const char **spanStart, const char **spanEnd)
{
    if (spanStart != nullptr)
        *spanStart = nullptr;
    if (spanEnd != nullptr)
        *spanEnd = nullptr;
    if (subject == nullptr)
        return PART_UNNUMBERED;
    if (session().skipReplies != 0 && isReply(subject))
        return PART_REPLY;

    Found f;
    const char pairs[2][2] = {{'(', ')'}, {'[', ']'}};
    int firstPair = session().bracketOrder == 1 ? 1 : 0;
    bool found = bracketNumber(subject, pairs[firstPair][0], pairs[firstPair][1], f) ||
                 bracketNumber(subject, pairs[1 - firstPair][0], pairs[1 - firstPair][1], f) ||
                 partNumber(subject, "part ", f) || partNumber(subject, "part", f) ||
                 numberBeforeOf(subject, f) || leadingNumber(subject, f) || countAfterName(subject, f);
    if (!found) {
        for (const Word &w : kOrdinals) {
            const char *at = ToolStrCaseFind(subject, w.text);
            if (at == nullptr)
                continue;
            const char *space = std::strchr(at, ' ');
            if (space == nullptr)
                return PART_UNNUMBERED;
            f.value = w.value;
            f.start = at;
            f.end = space;
            f.word = true;
            found = true;
            break;
        }
    }
    if (!found)
        return PART_UNNUMBERED;
    if (spanStart != nullptr)
        *spanStart = f.start;
    if (spanEnd != nullptr)
        *spanEnd = f.word ? f.end : spanEndOf(f);
    return f.value;
}

namespace {

// A name found in a subject: [begin, end).
struct NameSpan {
    const char *begin = nullptr;
    const char *end = nullptr;
    bool found() const { return begin != nullptr; }
};

// Where the name search starts: behind "Repost", "Re:" and a "part" that
// opens the line.
const char *afterSubjectPrefixes(const char *s, const char *&partWord)
{
    if (ToolHasPrefixNoCase(s, "repost"))
        s += 6;
    if (ToolHasPrefixNoCase(s, "re:"))
        s += 3;
    while (*s == ' ' || *s == ':')
        ++s;
    partWord = ToolStrCaseFind(s, "part");
    if (partWord == s)
        s = skipSpaces(s + 4);
    return s;
}

// A name of four or more characters alone in square brackets.
NameSpan bracketedName(const char *start)
{
    const char *lastClose = std::strrchr(start, ']');
    for (const char *b = std::strchr(start, '['); b != nullptr; b = std::strchr(b, '[')) {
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
        if (e - r >= 4 && letter && *t == ']')
            return NameSpan{r, e};
        b = r + 1;
    }
    return NameSpan{};
}

// A token that looks like base.extension, stepping over host names, URLs
// and the part-number span.
NameSpan dottedName(const char *start, const char *partWord, const char *spanStart, const char *spanEnd)
{
    for (const char *c = start; *c != '\0';) {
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
        return NameSpan{c, xe};
    }
    return NameSpan{};
}

// The first word.
NameSpan firstWord(const char *start, const char *partWord, const char *spanStart)
{
    const char *t = start;
    while (*t != '\0' && !isAlpha(*t))
        ++t;
    const char *e = t;
    while (isPathChar(*e) && e != partWord && e != spanStart)
        ++e;
    return e > t ? NameSpan{t, e} : NameSpan{};
}

} // namespace

char *UUNameFromSubject(const char *subject, const char *spanStart, const char *spanEnd)
{
    if (subject == nullptr)
        return nullptr;
    if (session().skipReplies != 0 && isReply(subject))
        return nullptr;
    if (spanStart == nullptr || spanEnd == nullptr)
        spanStart = spanEnd = nullptr;

    const char *partWord = nullptr;
    const char *const start = afterSubjectPrefixes(subject, partWord);
    NameSpan name = bracketedName(start);
    if (!name.found())
        name = dottedName(start, partWord, spanStart, spanEnd);
    if (!name.found())
        name = firstWord(start, partWord, spanStart);
    if (!name.found()) {
        name.begin = "UNKNOWN";
        name.end = name.begin + 7;
    }
    std::size_t len = static_cast<std::size_t>(name.end - name.begin);
    auto *copy = static_cast<char *>(std::malloc(len + 1));
    if (copy == nullptr) {
        UU_REPORT(MSG_ERROR, UUMSG_OUT_OF_MEMORY, static_cast<int>(len + 1));
        return nullptr;
    }
    std::memcpy(copy, name.begin, len);
    copy[len] = '\0';
    return copy;
}

// ---------------------------------------------------------------------------
// Preparing and filing parts

namespace {

// How a part gets its subject name when the subject gives none.
enum class Naming {
    FromSubject, // the subject gave a name
    Whole,       // a whole file: its file name, or a generated one
    OpensFile,   // the first part of a file: may open a numbered run of parts
    ById,        // a message/partial piece: its file name or its id
    ByMarker,    // an encoder's part marker numbered and named it
    Alone,       // Base64 data of its own: its file name, or a generated one
    InSequence,  // data that goes on the run of parts of the last first part
    Refused,     // nothing to name it by
};

Naming namingOf(const ScanRecord *scan, const PartRecord *part, int scanPart)
{
    if ((scan->flags & SF_WHOLE) != 0)
        return Naming::Whole;
    if (part->subjectName != nullptr)
        return Naming::FromSubject;
    if (scan->encoding == 0)
        return Naming::Refused;
    if (scan->hasBegin != 0 || part->partNumber == 1 ||
        (session().distrustSubject == 0 && part->partNumber == PART_UNNUMBERED &&
         (scan->subject != nullptr || scan->fileName != nullptr)))
        return Naming::OpensFile;
    if (scan->partialId != nullptr)
        return Naming::ById;
    if (scanPart > 0 && part->fileName != nullptr)
        return Naming::ByMarker;
    if (scan->encoding == ENC_BASE64)
        return Naming::Alone;
    if (!assembly().seq.active || scan->encoding != assembly().seq.encoding || assembly().seq.part >= UU_MAX_PART)
        return Naming::Refused;
    return Naming::InSequence;
}

// The part's number and subject name as far as the scan and the subject
// give them. RC_OK, or the code the part is refused with.
int numberAndNameFromScan(ScanRecord *scan, PartRecord *part, const char *&spanStart, const char *&spanEnd)
{
    const int scanPart = scanPartNumber(scan);
    if (scanPart != 0)
        part->partNumber = scanPart;
    else if (session().distrustSubject != 0)
        part->partNumber = PART_UNNUMBERED;
    else
        part->partNumber = UUPartNumberFromSubject(scan->subject, &spanStart, &spanEnd);
    if (part->partNumber == PART_REPLY)
        return RC_NO_DATA;

    if (scan->fileName != nullptr && (part->fileName = copyReported(scan->fileName)) == nullptr)
        return RC_NO_MEMORY;
    if (session().distrustSubject <= 1) {
        part->subjectName = UUNameFromSubject(scan->subject, spanStart, spanEnd);
        // Null for a subject that is there and no reply means memory ran out
        // (already reported).
        if (part->subjectName == nullptr && scan->subject != nullptr && !(session().skipReplies != 0 && isReply(scan->subject)))
            return RC_NO_MEMORY;
    }
    part->partialId = ToolStrDup(scan->partialId);
    part->contentType = ToolStrDup(scan->contentType);

    // Two mails with the same subject that each attach their own file are
    // two files, not two parts of one.
    if (part->partNumber == PART_UNNUMBERED && (scan->flags & SF_NAMED_BODY) != 0 && scan->fileName != nullptr)
        scan->flags |= SF_WHOLE;
    if (part->partNumber == PART_UNNUMBERED && isText(scan->encoding))
        part->partNumber = 1;
    return RC_OK;
}

// Gives the part its subject name as `naming` says. False when memory ran
// out (reported).
bool nameBy(Naming naming, const ScanRecord *scan, PartRecord *part)
{
    switch (naming) {
    case Naming::Whole:
        if (part->fileName == nullptr && (part->fileName = generatedReported()) == nullptr)
            return false;
        if (part->subjectName == nullptr && (part->subjectName = copyReported(part->fileName)) == nullptr)
            return false;
        return true;
    case Naming::OpensFile:
    case Naming::Alone:
        part->subjectName = part->fileName != nullptr ? copyReported(part->fileName) : generatedReported();
        break;
    case Naming::ById:
        part->subjectName = copyReported(part->fileName != nullptr ? part->fileName : scan->partialId);
        break;
    case Naming::ByMarker:
        part->subjectName = copyReported(part->fileName);
        break;
    case Naming::InSequence:
        part->subjectName = copyReported(sequenceName());
        break;
    case Naming::FromSubject:
    case Naming::Refused:
        return true;
    }
    return part->subjectName != nullptr;
}

// Numbers the part as its naming says, and keeps the run of unnamed parts.
void numberBy(Naming naming, const ScanRecord *scan, PartRecord *part)
{
    Sequence &seq = assembly().seq;
    switch (naming) {
    case Naming::Whole:
        if (part->partNumber == PART_UNNUMBERED)
            part->partNumber = 1;
        break;
    case Naming::OpensFile:
        if (!closesFile(scan))
            startSequence(part->subjectName, scan->encoding);
        part->partNumber = 1;
        break;
    case Naming::ByMarker:
        // The name joins the part with the other parts of its file in
        // whatever order they are scanned; without it a part scanned before
        // the first one would be refused and its data lost.
        if (seq.active && scan->encoding == seq.encoding && ToolStrCaseCmp(part->subjectName, sequenceName()) == 0) {
            seq.part = part->partNumber;
            if (closesFile(scan))
                seq.active = false;
        }
        break;
    case Naming::Alone:
        seq.active = false;
        break;
    case Naming::InSequence:
        part->partNumber = ++seq.part;
        if (closesFile(scan))
            seq.active = false;
        break;
    case Naming::FromSubject:
    case Naming::ById:
    case Naming::Refused:
        break;
    }
}

// A part that still has no number: a begin line opens a file (and a run of
// parts), data goes on the run of its name. False when the part is
// refused; `numbered` is false for data left for filing to number.
bool numberUnnumbered(ScanRecord *scan, PartRecord *part, bool &numbered)
{
    numbered = true;
    if (part->partNumber != PART_UNNUMBERED)
        return true;
    Sequence &seq = assembly().seq;
    if (scan->hasBegin != 0) {
        if (scan->hasEnd == 0)
            startSequence(part->subjectName, scan->encoding);
        part->partNumber = 1;
    } else if (scan->encoding == 0) {
        return false;
    } else if (seq.active && seq.part < UU_MAX_PART && ToolStrCaseCmp(part->subjectName, sequenceName()) == 0) {
        part->partNumber = ++seq.part;
        if (scan->hasEnd != 0)
            seq.active = false;
    } else if (scan->encoding == ENC_BASE64) {
        // Base64 has no begin or end line to tie runs together: runs of
        // different messages under one subject are separate, unless they
        // are numbered parts of one posting.
        part->partNumber = 1;
        scan->flags |= SF_WHOLE;
    } else {
        // Left unnumbered: filing appends it to a file of its name.
        numbered = false;
    }
    return true;
}

} // namespace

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
        UU_REPORT(MSG_ERROR, UUMSG_OUT_OF_MEMORY, static_cast<int>(sizeof(PartRecord)));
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
    int code = numberAndNameFromScan(scan, part, spanStart, spanEnd);
    if (code != RC_OK)
        return refuse(code);
    Naming naming = namingOf(scan, part, scanPartNumber(scan));
    if (naming == Naming::Refused)
        return refuse(RC_NO_DATA);
    if (!nameBy(naming, scan, part))
        return refuse(RC_NO_MEMORY);
    numberBy(naming, scan, part);
    bool numbered = true;
    if (!numberUnnumbered(scan, part, numbered))
        return refuse(RC_NO_DATA);
    if (numbered && (part->subjectName == nullptr || part->partNumber == PART_UNNUMBERED))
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
    bool all = assembly().recheckAll || session().fastMode != assembly().lastFastMode;
    if (!all && !assembly().changed.empty()) {
        try {
            assembly().order.assign(assembly().changed.begin(), assembly().changed.end());
        } catch (...) {
            all = true;
        }
    }
    assembly().lastFastMode = session().fastMode;
    if (all) {
        FileItem *prev = nullptr;
        for (FileItem *item = session().fileList; item != nullptr; prev = item, item = item->next) {
            recheckItem(item);
            item->prev = prev;
        }
        assembly().tail = prev;
        assembly().recheckAll = false;
    } else if (!assembly().changed.empty()) {
        // Names are generated in list order, so the changed items are
        // rechecked in that order too.
        std::sort(assembly().order.begin(), assembly().order.end(),
                  [](const FileItem *a, const FileItem *b) { return a->serial < b->serial; });
        for (FileItem *item : assembly().order)
            recheckItem(item);
    }
    assembly().changed.clear();
    assembly().order.clear();
    return session().fileList;
}

// ---------------------------------------------------------------------------
// Library hooks

void UUCheckReset()
{
    assembly().nameCounter = 0;
    assembly().seq = Sequence{};
    if (session().buf.seqName != nullptr)
        session().buf.seqName[0] = '\0';
    clearIndexes();
    assembly().lastFastMode = session().fastMode;
    // A start-up without a shut-down keeps the old list; index what is there.
    try {
        FileItem *prev = nullptr;
        for (FileItem *item = session().fileList; item != nullptr; prev = item, item = item->next) {
            item->serial = ++assembly().serial;
            indexItem(item);
            item->prev = prev;
            assembly().tail = item;
        }
    } catch (...) {
        clearIndexes();
    }
}

void UUCheckCleanup()
{
    clearIndexes();
    assembly().seq = Sequence{};
}

void UUMarkChanged(FileItem *item)
{
    if (item != nullptr) {
        // Its chain was changed from outside: index it again when needed.
        assembly().chains.erase(item);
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
            unindex(assembly().byName, nameKey(item->subjectName), item);
        if (item->partialId != nullptr)
            unindex(assembly().byId, std::string(item->partialId), item);
    } catch (...) {
        // Building a key failed: look for the item in every bucket instead,
        // so that no index keeps a pointer to a freed item.
        assembly().holders.clear();
        for (auto *index : {&assembly().byName, &assembly().byId}) {
            for (auto it = index->begin(); it != index->end();) {
                auto &items = it->second;
                items.erase(std::remove(items.begin(), items.end(), item), items.end());
                it = items.empty() ? index->erase(it) : std::next(it);
            }
        }
    }
    assembly().changed.erase(item);
    assembly().chains.erase(item);
    if (assembly().tail == item)
        assembly().tail = item->prev;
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

char *UUTargetNameCopy(const char *name) { return targetNameCopy(name); }

FileItem *UULastItem() { return assembly().tail; }

char *UUGeneratedName()
{
    int size = 0;
    return generatedName(&size);
}
