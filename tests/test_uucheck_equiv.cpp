// The library files parts through indexes and rechecks only the items that
// changed. This test files a long random sequence of parts twice: through
// the library, and through a plain model that searches the file list from
// its head for every part and rechecks every item every time. After every
// simulated input file both lists must agree in every field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "session/library.h"
#include "assemble/records.h"
#include "assemble/assembly.h"
#include "test_uucheck_support.h"
#include "test_util.h"

using namespace assembly;

namespace {

using OptStr = std::optional<std::string>;

// Converts a nullable C string from the library into the model's form, so a null field compares
// equal only to an absent model value.
OptStr opt(const char *s) { return s != nullptr ? OptStr(s) : std::nullopt; }

// The model's copy of one filed part. The id holds the posting's offset, which the library stores
// as the scan's startOffset, so parts can be matched one for one.
struct RefPart {
    int64_t id;
    int number;
    OptStr fileName;
    int encoding;
    int hasBegin;
    int hasEnd;
    int flags;
    int fileMode;
    int64_t length;
    int total; // the total the part states, 0 if none
};

// The model's copy of one file item. The defaults match a fresh item: no state, no begin or end
// part, and size -1 for unknown.
struct RefItem {
    int state = 0;
    int fileMode = 0;
    int beginPart = 0;
    int endPart = 0;
    int encoding = 0;
    int scanFlags = 0;
    int64_t size = -1;
    OptStr fileName, subjectName, partialId, contentType;
    std::vector<RefPart> parts;
    std::vector<int> present, missing; // empty: null array
};

// The straightforward model: search from the head, recheck everything.
struct Reference {
    // Items in library order. New items are only appended at the tail and removals erase the same
    // index in both lists, so model item i always stands for library item i.
    std::vector<RefItem> list;
    // The highest number used in an UNKNOWN.nnn name so far. recheck increments it before
    // formatting, so with 0 the first generated name uses 1.
    int64_t nameCounter = 0;

    // Two absent names never match, not even each other. Lengths are compared first, then each
    // byte through UUToLower; the unsigned char cast keeps high bytes out of negative values.
    static bool equalNoCase(const OptStr &a, const OptStr &b)
    {
        if (!a || !b || a->size() != b->size())
            return false;
        for (std::size_t i = 0; i < a->size(); ++i)
            if (UUToLower(static_cast<unsigned char>((*a)[i])) != UUToLower(static_cast<unsigned char>((*b)[i])))
                return false;
        return true;
    }

    // Decides whether part p may join item. Whole-file parts never join. The names must agree, by
    // subject ignoring case or by equal partial ids. The item must not already hold a begin or end
    // that p repeats. Explicit file names and partial ids must not conflict, and a whole-file item
    // takes nothing more.
    static bool fits(const RefItem &item, const RefPart &p, const OptStr &subjectName, const OptStr &partialId)
    {
        if (p.flags & SF_WHOLE)
            return false;
        bool names = equalNoCase(subjectName, item.subjectName) || (partialId && item.partialId && *partialId == *item.partialId);
        if (!names)
            return false;
        if (item.beginPart != 0 && p.hasBegin)
            return false;
        if (item.endPart != 0 && p.hasEnd)
            return false;
        if (partialId && item.partialId && *partialId != *item.partialId)
            return false;
        if (p.fileName && item.fileName && *p.fileName != *item.fileName)
            return false;
        if (item.scanFlags & SF_WHOLE)
            return false;
        // k stops at the first part numbered at or above p, or at the first part carrying an end
        // line. With parts 1 and 2(end) and p numbered 4, k stops at 2; it has an end and is below
        // 4, so p is refused. With parts 1, 2 and 4 and p numbered 3, k stops at 4 and p fits.
        std::size_t k = 0;
        while (k < item.parts.size() && item.parts[k].number < p.number && !item.parts[k].hasEnd)
            ++k;
        if (k < item.parts.size() &&
            (item.parts[k].number == p.number || (item.parts[k].hasEnd && item.parts[k].number < p.number)))
            return false;
        // An unnumbered part would be numbered last+1 by add, so it is refused once the last
        // number has reached UU_MAX_PART.
        if (p.number == -1 && !item.parts.empty() && item.parts.back().number >= UU_MAX_PART)
            return false;
        return true;
    }

    // Searches the list from its head, and the first item that fits takes the part. Returns
    // RC_NO_DATA only for an unnumbered part that fits nowhere and is neither base64 nor BinHex.
    int add(RefPart p, const OptStr &subjectName, const OptStr &partialId, const OptStr &contentType)
    {
        for (RefItem &item : list) {
            if (!fits(item, p, subjectName, partialId))
                continue;
            if (!item.fileName && p.fileName)
                item.fileName = p.fileName;
            // Reconciles the two encodings: a base64 part joining an XX item that has its begin is
            // taken as XX. An XX part with a begin line turns a base64 item, and each of its
            // base64 parts, into XX.
            if (p.encoding == ENC_BASE64 && item.encoding == ENC_XX && item.beginPart != 0) {
                p.encoding = ENC_XX;
            } else if (p.encoding == ENC_XX && p.hasBegin && item.encoding == ENC_BASE64) {
                item.encoding = ENC_XX;
                for (RefPart &q : item.parts)
                    if (q.encoding == ENC_BASE64)
                        q.encoding = ENC_XX;
            }
            // MIME parts set the item's encoding and flags only as part 1; other parts overwrite
            // them with any nonzero value.
            if (p.flags & SF_MIME) {
                if (p.number == 1) {
                    item.encoding = p.encoding;
                    item.scanFlags = p.flags;
                }
            } else {
                if (p.encoding)
                    item.encoding = p.encoding;
                if (p.flags)
                    item.scanFlags = p.flags;
            }
            if (item.fileMode == 0 && p.fileMode != 0)
                item.fileMode = p.fileMode;
            // An unnumbered part is numbered one past the item's last part.
            if (p.number == -1)
                p.number = item.parts.empty() ? 1 : item.parts.back().number + 1;
            // Part number 0 is recorded as 1, so that 0 keeps meaning that no begin or end has
            // been seen.
            if (p.hasBegin)
                item.beginPart = p.number != 0 ? p.number : 1;
            if (p.hasEnd)
                item.endPart = p.number != 0 ? p.number : 1;
            if (contentType)
                item.contentType = contentType;
            // Clearing every bit but FS_FAILED and FS_DECODED drops FS_COMPLETE, so the next
            // recheck looks at this item again.
            item.state &= FS_FAILED | FS_DECODED;
            // Inserting before the first part numbered at or above p keeps the parts sorted; fits
            // has already refused equal numbers.
            std::size_t k = 0;
            while (k < item.parts.size() && item.parts[k].number < p.number)
                ++k;
            item.parts.insert(item.parts.begin() + static_cast<std::ptrdiff_t>(k), p);
            return RC_OK;
        }
        // No item took the part. An unnumbered part may still start an item as part 1, but only if
        // it is base64 or BinHex.
        if (p.number == -1) {
            if (p.encoding != ENC_BASE64 && p.encoding != ENC_BINHEX)
                return RC_NO_DATA;
            p.number = 1;
        }
        RefItem item;
        item.subjectName = subjectName;
        item.fileName = p.fileName;
        item.partialId = partialId;
        item.contentType = contentType;
        item.fileMode = p.fileMode;
        item.encoding = p.encoding;
        item.scanFlags = p.flags;
        if (p.hasBegin)
            item.beginPart = p.number != 0 ? p.number : 1;
        if (p.hasEnd)
            item.endPart = p.number != 0 ? p.number : 1;
        item.parts.push_back(p);
        list.push_back(item);
        return RC_OK;
    }

    static bool isText(int e) { return e == ENC_PLAIN || e == ENC_QP; }

    // Estimates decoded bytes from the encoded length, each term truncated on its own. UU/XX with
    // l=1240 gives 930-30=900, and base64 with l=520 gives 390-30=360. Text counts its full
    // length; BinHex and unencoded parts count 0.
    static int64_t estimate(const RefPart &p)
    {
        int64_t l = p.length;
        switch (p.encoding) {
        case ENC_UU:
        case ENC_XX:
            return 3 * l / 4 - 3 * l / 124;
        case ENC_BASE64:
            return 3 * l / 4 - 3 * l / 52;
        case ENC_PLAIN:
        case ENC_QP:
            return l;
        default:
            return 0;
        }
    }

    // Recomputes the state of every item that is not yet complete, from its parts alone, as the
    // library's recheck must. fastMode is the current OPT_FAST_MODE value.
    void recheck(int fastMode)
    {
        for (RefItem &item : list) {
            if (item.state & FS_COMPLETE)
                continue;
            // These bits survive a recheck; every other bit is derived again below.
            int kept = item.state & (FS_FAILED | FS_DECODED | FS_HAS_SCRATCH);
            // Whole-file plain or quoted-printable text is complete at once. Its size is the first
            // part's length only when that length is exact.
            if (isText(item.encoding) && (item.scanFlags & SF_WHOLE)) {
                item.state = kept | FS_COMPLETE;
                item.size = (item.scanFlags & SF_EXACT_LENGTH) ? item.parts[0].length : -1;
                continue;
            }
            // Each list holds at most 256 numbers, and number 0 is never listed as present.
            std::vector<int> present, missing;
            auto addPresent = [&](int n) {
                if (n != 0 && present.size() < 256)
                    present.push_back(n);
            };
            auto addMissing = [&](int n) {
                if (missing.size() < 256)
                    missing.push_back(n);
            };
            // Leading parts without an encoding count as present but cannot start the data. If
            // every part is like that, the item is FS_NO_DATA and its stored present and missing
            // lists are left as they were.
            std::size_t k = 0;
            while (k < item.parts.size() && item.parts[k].encoding == 0)
                addPresent(item.parts[k++].number);
            if (k == item.parts.size()) {
                item.state = kept | FS_NO_DATA;
                continue;
            }
            const RefPart &first = item.parts[k];
            addPresent(first.number);
            // If the first data part is above 1 and has no begin line, the lower numbers are
            // missing: a first data part 3 gives missing 1 and 2. Once 256 numbers are missing,
            // the item is marked FS_PARTS_MISSING and its stored lists are left as they were.
            if (first.number > 1 && !first.hasBegin) {
                for (int n = 1; n < first.number; ++n)
                    addMissing(n);
                if (missing.size() == 256) {
                    item.state = kept | FS_PARTS_MISSING;
                    continue;
                }
            }
            // Base64 and text carry no begin or end lines, so for them both count as seen.
            bool begin = item.encoding == ENC_BASE64 || isText(item.encoding);
            bool end = begin, data = false, endFound = false;
            int64_t size = 0;
            int lastNumber = 0, total = 0;
            // The total is the largest one any part states, including the parts before the first
            // data part.
            for (const RefPart &p : item.parts)
                total = std::max(total, p.total);
            // Gaps between consecutive numbers become missing, and the walk stops at the first end
            // line. With parts 1, 2, 5(end) and 7, the missing numbers are 3 and 4, and part 7 is
            // neither listed nor sized.
            for (std::size_t j = k; j < item.parts.size(); ++j) {
                const RefPart &p = item.parts[j];
                if (j > k) {
                    for (int n = item.parts[j - 1].number + 1; n < p.number; ++n)
                        addMissing(n);
                    addPresent(p.number);
                }
                begin = begin || p.hasBegin;
                end = end || p.hasEnd;
                data = data || p.encoding != 0;
                size += estimate(p);
                lastNumber = p.number;
                if (p.hasEnd) {
                    endFound = true;
                    break;
                }
            }
            // Every part up to the largest stated total, unless the end line
            // was found.
            for (int n = lastNumber + 1; !endFound && n <= total && missing.size() < 256; ++n)
                addMissing(n);
            // In fast mode, UU or XX data that has its begin counts as ended.
            if (fastMode && (item.encoding == ENC_UU || item.encoding == ENC_XX) && begin && data)
                end = true;
            item.present = present;
            item.missing = missing;
            int state = 0;
            if (!missing.empty())
                state |= FS_PARTS_MISSING;
            if (!data)
                state |= FS_NO_DATA;
            if (!begin)
                state |= FS_NO_BEGIN;
            if (!end)
                state |= FS_NO_END;
            // A complete item gets FS_COMPLETE alone, without any of the other bits.
            if (begin && end && data && missing.empty())
                state = FS_COMPLETE;
            item.state = kept | state;
            // The size is -1 when the estimate is not positive, or in fast mode unless the length
            // is exact.
            item.size = size <= 0 || (fastMode && !(item.scanFlags & SF_EXACT_LENGTH)) ? -1 : size;
            // A complete item with no file name takes its subject if the subject has none of these
            // characters; otherwise it gets the next UNKNOWN number.
            if (state == FS_COMPLETE && (!item.fileName || item.fileName->empty())) {
                const OptStr &s = item.subjectName;
                if (s && !s->empty() && s->find_first_of("()[];: ") == std::string::npos)
                    item.fileName = s;
                else
                    item.fileName = "UNKNOWN." + std::string(ToolThreeDigits(static_cast<int>(++nameCounter)));
            }
        }
    }
};

// Keeps the model's name counter in step with names the preparation made.
void noteGenerated(Reference &ref, const char *name)
{
    // Reads the number after "UNKNOWN." and keeps the maximum, so the model never hands out a
    // number the preparation step already used.
    if (name != nullptr && std::strncmp(name, "UNKNOWN.", 8) == 0)
        ref.nameCounter = std::max<int64_t>(ref.nameCounter, std::atoll(name + 8));
}

std::string describe(const OptStr &s) { return s ? *s : "(null)"; }

// A null string matches only an absent value; otherwise the contents must be equal.
bool sameString(const char *a, const OptStr &b) { return a == nullptr ? !b : (b && *b == a); }

// The library's arrays end at a zero entry. A null pointer equals an empty vector, and an extra or
// a missing entry on either side fails.
bool sameNumbers(const int *a, const std::vector<int> &b)
{
    std::size_t k = 0;
    for (; a != nullptr && *a != 0; ++a, ++k)
        if (k >= b.size() || *a != b[k])
            return false;
    return k == b.size();
}

// Quick comparison for every step; the detailed one below says what differs.
bool same(const Reference &ref)
{
    // Walks the library list through next and checks each back link on the way. The lists must end
    // together, so any extra library item fails.
    const FileItem *prev = nullptr;
    const FileItem *a = UUListItem(0);
    for (const RefItem &b : ref.list) {
        if (a == nullptr || a->prev != prev)
            return false;
        if (a->state != b.state || a->fileMode != b.fileMode || a->beginPart != b.beginPart || a->endPart != b.endPart ||
            a->encoding != b.encoding || a->scanFlags != b.scanFlags || a->size != b.size)
            return false;
        if (!sameString(a->fileName, b.fileName) || !sameString(a->subjectName, b.subjectName) ||
            !sameString(a->partialId, b.partialId) || !sameString(a->contentType, b.contentType))
            return false;
        if (!sameNumbers(a->presentParts, b.present) || !sameNumbers(a->missingParts, b.missing))
            return false;
        std::size_t k = 0;
        // Parts are matched by startOffset, which holds the model part's id, and by their order.
        for (const PartRecord *p = a->parts; p != nullptr; p = p->next, ++k) {
            if (k >= b.parts.size() || p->partNumber != b.parts[k].number || p->scan->startOffset != b.parts[k].id ||
                p->scan->encoding != b.parts[k].encoding)
                return false;
        }
        if (k != b.parts.size())
            return false;
        prev = a;
        a = a->next;
    }
    return a == nullptr;
}

// Reports every field that differs, under a trace of step and item. The ASSERTs stop at a
// difference in list length, back links or part count, since the checks after them would index
// past the end.
void expectSame(const Reference &ref, int step)
{
    SCOPED_TRACE("after input file " + std::to_string(step));
    auto lib = items();
    ASSERT_EQ(lib.size(), ref.list.size());
    const FileItem *prev = nullptr;
    for (std::size_t i = 0; i < lib.size(); ++i) {
        SCOPED_TRACE("item " + std::to_string(i));
        const FileItem *a = lib[i];
        const RefItem &b = ref.list[i];
        ASSERT_EQ(a->prev, prev);
        prev = a;
        EXPECT_EQ(a->state, b.state);
        EXPECT_EQ(a->fileMode, b.fileMode);
        EXPECT_EQ(a->beginPart, b.beginPart);
        EXPECT_EQ(a->endPart, b.endPart);
        EXPECT_EQ(a->encoding, b.encoding);
        EXPECT_EQ(a->scanFlags, b.scanFlags);
        EXPECT_EQ(a->size, b.size);
        EXPECT_EQ(describe(opt(a->fileName)), describe(b.fileName));
        EXPECT_EQ(describe(opt(a->subjectName)), describe(b.subjectName));
        EXPECT_EQ(describe(opt(a->partialId)), describe(b.partialId));
        EXPECT_EQ(describe(opt(a->contentType)), describe(b.contentType));
        EXPECT_EQ(numbers(a->presentParts), b.present);
        EXPECT_EQ(numbers(a->missingParts), b.missing);
        std::size_t k = 0;
        for (const PartRecord *p = a->parts; p != nullptr; p = p->next, ++k) {
            ASSERT_LT(k, b.parts.size());
            EXPECT_EQ(p->partNumber, b.parts[k].number);
            EXPECT_EQ(p->scan->startOffset, b.parts[k].id);
            EXPECT_EQ(p->scan->encoding, b.parts[k].encoding);
        }
        EXPECT_EQ(k, b.parts.size());
    }
}

// Random postings of `names` files in up to `maxTotal` parts each.
struct Mix {
    unsigned seed;
    int names;
    int maxTotal;
};

// Runs the test once for each Mix below.
class EquivalenceTest : public testutil::LibraryTest, public ::testing::WithParamInterface<Mix> {};

// Short chains with many names; long chains of few files with many copies
// of each part, which the library files through chain indexes and counts
// of the items that hold a number already.
INSTANTIATE_TEST_SUITE_P(Mixes, EquivalenceTest, ::testing::Values(Mix{20240611, 40, 6}, Mix{7, 3, 90}));

TEST_P(EquivalenceTest, IndexedFilingMatchesSearchFromTheHead)
{
    const Mix mix = GetParam();
    std::mt19937 rng(mix.seed);
    // pick gives a number in [0, n) from the seeded generator, so each run is repeatable; chance
    // is true about percent times in 100.
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto chance = [&](int percent) { return pick(100) < percent; };
    const char *exts[] = {"zip", "jpg", "ZIP", "bin"};
    // UU appears three times in ten, base64 twice, and the others once each. An encoding of 0
    // gives parts that carry no data.
    const int encodings[] = {ENC_UU, ENC_UU, ENC_UU, ENC_BASE64, ENC_BASE64, ENC_XX, ENC_BINHEX, 0, ENC_PLAIN, ENC_QP};

    Reference ref;
    int64_t nextId = 1;
    int filed = 0, refused = 0, removed = 0;
    // Each step stands for one input file of one to four postings, with a recheck after it.
    for (int step = 1; step <= 1500; ++step) {
        // Options change now and then, as between runs of one program.
        if (step % 200 == 1) {
            UUChangeOption(OPT_DISTRUST_SUBJECT, pick(3), nullptr);
            UUChangeOption(OPT_SKIP_REPLIES, pick(2), nullptr);
        }
        // Fast mode flips at steps 150, 450, 750 and so on.
        if (step % 300 == 150) {
            int fast = 0;
            UUQueryOption(OPT_FAST_MODE, &fast, nullptr, 0);
            UUChangeOption(OPT_FAST_MODE, fast ? 0 : 1, nullptr);
        }
        int parts = 1 + pick(4);
        for (int n = 0; n < parts; ++n) {
            std::string subject, fileName, partialId;
            int name = pick(mix.names), total = 1 + pick(mix.maxTotal), number = 1 + pick(total);
            std::string base = "f" + std::to_string(name) + "." + exts[name % 4];
            // Cases 3 to 5 fall to the default, so half the subjects use the plain "(n/total)"
            // form.
            switch (pick(6)) {
            case 0: subject = base; break;
            case 1: subject = "Re: " + base + " (" + std::to_string(number) + "/" + std::to_string(total) + ")"; break;
            case 2: subject = "F" + std::to_string(name) + ".ZIP [" + std::to_string(number) + " of " + std::to_string(total) + "]"; break;
            default: subject = base + " (" + std::to_string(number) + "/" + std::to_string(total) + ")"; break;
            }
            if (chance(30))
                fileName = chance(80) ? base : (chance(50) ? "dir/" + base : "other(1).bin");
            if (chance(25))
                partialId = "id" + std::to_string(pick(12)) + (chance(20) ? "(x)" : "");
            Posting s;
            s.subject = chance(90) ? subject.c_str() : nullptr;
            s.fileName = fileName.empty() ? nullptr : fileName.c_str();
            s.partialId = partialId.empty() ? nullptr : partialId.c_str();
            s.contentType = chance(30) ? (chance(50) ? "a/b" : "c/d") : nullptr;
            s.encoding = encodings[pick(10)];
            s.begin = chance(25);
            s.end = chance(25);
            s.flags = (chance(10) ? SF_MIME : 0) | (chance(20) ? SF_EXACT_LENGTH : 0) | (chance(4) ? SF_WHOLE : 0);
            // One posting in five states an explicit number. Its total is either that same number
            // or maxTotal.
            if (chance(20)) {
                s.partNumber = 1 + pick(mix.maxTotal);
                s.partTotal = chance(50) ? s.partNumber : mix.maxTotal;
            }
            s.length = pick(10000);
            s.fileMode = chance(20) ? 0 : (chance(50) ? 0644 : 0600);
            // Offsets rise by one per posting, so every part has its own id.
            s.offset = nextId++;

            ScanRecord *scan = makeScan(s);
            int rc = -1;
            PartRecord *part = UUPreparePart(scan, &rc);
            // A refused preparation must report RC_NO_DATA. No part was made, so the test frees
            // the scan itself.
            if (part == nullptr) {
                ASSERT_EQ(rc, RC_NO_DATA);
                UUFreeScanRecord(scan);
                ++refused;
                continue;
            }
            noteGenerated(ref, part->fileName);
            noteGenerated(ref, part->subjectName);
            // The model takes the numbers and names the preparation produced and the scan's own
            // fields, so only the filing step is compared.
            RefPart rp{s.offset, part->partNumber, opt(part->fileName), scan->encoding, scan->hasBegin,
                       scan->hasEnd, scan->flags, scan->fileMode, scan->length, part->partTotal};
            // Both sides file the same part and must return the same code.
            int want = ref.add(rp, opt(part->subjectName), opt(part->partialId), opt(part->contentType));
            rc = UUAddPartToList(part);
            ASSERT_EQ(rc, want) << "part " << s.offset;
            if (rc != RC_OK) {
                UUFreePartChain(part);
                ++refused;
            } else {
                ++filed;
            }
        }
        // Items go away as in the merge pass: unlinked, forgotten, freed;
        // sometimes before the recheck has seen their latest change.
        if (!ref.list.empty() && chance(8)) {
            std::size_t k = static_cast<std::size_t>(pick(static_cast<int>(ref.list.size())));
            FileItem *d = UUListItem(static_cast<int>(k));
            ASSERT_NE(d, nullptr);
            if (d->prev != nullptr)
                d->prev->next = d->next;
            else
                session().fileList = d->next;
            if (d->next != nullptr)
                d->next->prev = d->prev;
            UUCheckForget(d);
            UUFreeFileItem(d);
            ref.list.erase(ref.list.begin() + static_cast<std::ptrdiff_t>(k));
            ++removed;
        }
        // The mode is read after any toggle, so both rechecks run in the same mode.
        int fast = 0;
        UUQueryOption(OPT_FAST_MODE, &fast, nullptr, 0);
        UURecheckList();
        ref.recheck(fast);
        // The quick comparison runs at every step. The detailed one runs only when they differ,
        // and the test stops at the first difference.
        if (!same(ref)) {
            expectSame(ref, step);
            ADD_FAILURE() << "the lists differ after input file " << step;
            return;
        }
    }
    // The run must have exercised the interesting paths.
    EXPECT_GT(filed, 2000);
    // Refusals come from preparation and from filing alike.
    EXPECT_GT(refused, 100);
    EXPECT_GT(removed, 50);
    int complete = 0, joined = 0;
    for (const RefItem &item : ref.list) {
        complete += (item.state & FS_COMPLETE) != 0;
        joined += item.parts.size() > 1;
    }
    int longest = 0;
    for (const RefItem &item : ref.list)
        longest = std::max(longest, static_cast<int>(item.parts.size()));
    // The short-chain mix must complete and join items and generate names. The long-chain mix must
    // build at least one chain of over 40 parts.
    if (mix.maxTotal <= 6) {
        EXPECT_GT(complete, 50);
        EXPECT_GT(joined, 100);
        EXPECT_GT(ref.nameCounter, 5);
    } else {
        EXPECT_GT(longest, 40); // long enough to be indexed
    }
}

} // namespace
