// yEnc: filing parts by their numbers and byte ranges, and completeness.
#include "codec/yenc.h"
#include "codec/yenc_internal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "scan/scan.h"
#include "session/library.h"
#include "assemble/assembly.h"
#include "scan/scanner.h"
#include "decode/decoder.h"

#include "codec/simd/kernels.h"
#include "codec/yenc_bytes.h"

static const char kModuleId[] = "uuyenc.cpp 1.0";

// ---------------------------------------------------------------------------
// Filing and completeness

int UUYencSubjectPart(const char *subject, int *total, char **name)
{
    *total = 0;
    *name = nullptr;
    // Reads "(part/total)" after the "yEnc" that ToolStrCaseFindLast finds: "... yEnc (3/12)"
    // returns 3 with *total 12. A total outside 1..UU_MAX_PART gives 0 while the part stands, and
    // no valid part returns 0. *name gets a malloc'd copy that the caller frees, or stays null.
    if (subject == nullptr)
        return 0;
    const char *y = ToolStrCaseFindLast(subject, "yEnc");
    int part = 0;
    if (y != nullptr) {
        const char *p = y + 4;
        while (*p == ' ')
            ++p;
        if (*p == '(') {
            char *end = nullptr;
            long a = std::strtol(p + 1, &end, 10);
            if (end != p + 1 && *end == '/') {
                long b = std::strtol(end + 1, &end, 10);
                if (*end == ')' && a >= 1 && a <= UU_MAX_PART) {
                    part = static_cast<int>(a);
                    *total = b >= 1 && b <= UU_MAX_PART ? static_cast<int>(b) : 0;
                }
            }
        }
    }
    // The quoted name before "yEnc" (or anywhere when there is no "yEnc").
    const char *limit = y != nullptr ? y : subject + std::strlen(subject);
    const char *open = static_cast<const char *>(std::memchr(subject, '"', static_cast<std::size_t>(limit - subject)));
    if (open != nullptr) {
        const char *close = static_cast<const char *>(
            std::memchr(open + 1, '"', static_cast<std::size_t>(limit - open - 1)));
        // Empty quotes give no name.
        if (close != nullptr && close > open + 1) {
            auto n = static_cast<std::size_t>(close - open - 1);
            *name = static_cast<char *>(std::malloc(n + 1));
            if (*name != nullptr) {
                std::memcpy(*name, open + 1, n);
                (*name)[n] = '\0';
            }
        }
    }
    return part;
}

PartRecord *UUYencPreparePart(ScanRecord *scan, int *rc)
{
    // calloc leaves every field not set below at zero.
    auto *part = static_cast<PartRecord *>(std::calloc(1, sizeof(PartRecord)));
    if (part == nullptr) {
        UU_REPORT(MSG_ERROR, UUMSG_OUT_OF_MEMORY, static_cast<int>(sizeof(PartRecord)));
        *rc = RC_NO_MEMORY;
        return nullptr;
    }
    int subjectTotal = 0;
    char *subjectName = nullptr;
    int subjectPart = UUYencSubjectPart(scan->subject, &subjectTotal, &subjectName);
    // The number comes first from the scan's own part number, then from a range 1..size covering
    // the whole file, then from the subject, and is 1 otherwise.
    if (scan->partNumber >= 1 && scan->partNumber <= UU_MAX_PART)
        part->partNumber = scan->partNumber;
    else if (scan->rangeBegin == 1 && scan->fileSize > 0 && scan->rangeEnd == scan->fileSize)
        part->partNumber = 1; // a file in one piece
    else if (subjectPart > 0)
        part->partNumber = subjectPart;
    else
        part->partNumber = 1;
    // The subject's total is taken only when its part number is the one chosen, so a subject
    // naming another part cannot set it.
    if (scan->partTotal == 0 && subjectTotal > 0 && subjectPart == part->partNumber)
        scan->partTotal = subjectTotal;

    const char *name = scan->fileName != nullptr ? scan->fileName : subjectName;
    if (name != nullptr) {
        // When cutting the name leaves nothing, the whole name is kept.
        const char *cut = ToolFileNamePart(name);
        part->fileName = ToolStrDup(*cut != '\0' ? cut : name);
    } else {
        part->fileName = UUGeneratedName();
    }
    std::free(subjectName);
    part->subjectName = ToolStrDup(part->fileName);
    part->partialId = ToolStrDup(scan->partialId);
    part->contentType = ToolStrDup(scan->contentType);
    // A null copy counts as a failure only where its source was not null. On failure everything
    // allocated here is freed and null is returned.
    if (part->fileName == nullptr || part->subjectName == nullptr ||
        (scan->partialId != nullptr && part->partialId == nullptr) ||
        (scan->contentType != nullptr && part->contentType == nullptr)) {
        std::free(part->fileName);
        std::free(part->subjectName);
        std::free(part->partialId);
        std::free(part->contentType);
        std::free(part);
        UU_REPORT(MSG_ERROR, UUMSG_OUT_OF_MEMORY, 256);
        *rc = RC_NO_MEMORY;
        return nullptr;
    }
    part->scan = scan;
    *rc = RC_OK;
    return part;
}

bool UUYencFits(const FileItem *item, const PartRecord *part, const UUYencChainFacts *facts)
{
    // Both must be yEnc with equal file names, and their sizes must agree where both are known.
    // With facts, the total and the CRC-32 are checked against the facts; without them, they are
    // checked against each part on the item's list.
    const ScanRecord *scan = part->scan;
    if (item->encoding != ENC_YENC || scan->encoding != ENC_YENC || item->parts == nullptr)
        return false;
    if (item->fileName == nullptr || part->fileName == nullptr || std::strcmp(item->fileName, part->fileName) != 0)
        return false;
    // Parts of one file agree on its size and part count; a repost of a
    // part joins the parts it repeats, and says the same CRC-32 (another
    // file of the same name and size does not).
    const ScanRecord *first = item->parts->scan;
    if (first->fileSize > 0 && scan->fileSize > 0 && first->fileSize != scan->fileSize)
        return false;
    if (facts != nullptr) {
        // Every part that joined agreed with the others: one total, and one
        // CRC-32 for the copies of each number.
        if (facts->total > 0 && scan->partTotal > 0 && facts->total != scan->partTotal)
            return false;
        return !(facts->crcSeen && scan->partCrcSeen != 0 && facts->crc != scan->partCrc);
    }
    for (const PartRecord *p = item->parts; p != nullptr; p = p->next) {
        if (p->scan->partTotal > 0 && scan->partTotal > 0 && p->scan->partTotal != scan->partTotal)
            return false;
        // Two copies of part 4 whose "=yend" lines give different CRC-32 values belong to
        // different files, so the new one is turned away.
        if (p->partNumber == part->partNumber && p->scan->partCrcSeen != 0 && scan->partCrcSeen != 0 &&
            p->scan->partCrc != scan->partCrc)
            return false;
    }
    return true;
}

namespace quell::yenc {

bool factsOf(const FileItem *item, PartFacts *f)
{
    // The inner loop takes each run of equal part numbers as one group, so copies of a number must
    // sit together on the list. f accumulates and must start fresh.
    try {
        for (const PartRecord *p = item->parts; p != nullptr;) {
            int number = p->partNumber;
            bool trailer = false;
            const ScanRecord *best = p->scan;
            for (; p != nullptr && p->partNumber == number; p = p->next) {
                const ScanRecord *s = p->scan;
                // The total and the size are the largest that any copy gives.
                if (s->partTotal > f->total)
                    f->total = s->partTotal;
                if (s->fileSize > f->fileSize)
                    f->fileSize = s->fileSize;
                if (s->hasEnd != 0)
                    f->endSeen = true;
                // The first copy with an "=yend" line supplies the group's range; when no copy has
                // one, the first copy does.
                if (s->trailerSeen != 0 && !trailer) {
                    trailer = true;
                    best = s;
                }
            }
            f->present.push_back(number);
            f->highest = std::max(f->highest, number);
            f->trailersSeen = f->trailersSeen && trailer;
            if (best->rangeBegin >= 1 && best->rangeEnd >= best->rangeBegin)
                f->ranges.push_back({best->rangeBegin, best->rangeEnd});
            else
                f->rangesKnown = false;
        }
    } catch (...) {
        // An allocation failure in push_back ends here, with f only partly filled.
        return false;
    }
    return true;
}

} // namespace quell::yenc

using quell::yenc::factsOf;
using quell::yenc::PartFacts;
using quell::yenc::Range;

namespace {

// Ranges 1..size left uncovered by the parts' ranges.
std::vector<Range> uncovered(std::vector<Range> ranges, int64_t size)
{
    // Ranges are sorted by start, and an overlap only moves next forward. With {151,200} and
    // {1,100} and a size of 250, the gaps are {101,150} and {201,250}.
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) { return a.begin < b.begin; });
    std::vector<Range> gaps;
    int64_t next = 1;
    for (const Range &r : ranges) {
        if (r.begin > next)
            gaps.push_back({next, r.begin - 1});
        if (r.end + 1 > next)
            next = r.end + 1;
    }
    if (next <= size)
        gaps.push_back({next, size});
    return gaps;
}

constexpr int kListMax = 256;

// Keeps at most kListMax numbers followed by a 0 that ends the list. An empty vector or a failed
// allocation gives null.
int *storeNumbers(const std::vector<int> &v)
{
    if (v.empty())
        return nullptr;
    std::size_t n = std::min<std::size_t>(v.size(), kListMax);
    auto *a = static_cast<int *>(std::malloc(sizeof(int) * (n + 1)));
    if (a == nullptr)
        return nullptr;
    std::copy(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n), a);
    a[n] = 0;
    return a;
}

} // namespace

void UUYencRecheck(FileItem *item, int kept)
{
    PartFacts f;
    // The old lists are freed first, so that every return leaves them current or null.
    std::free(item->presentParts);
    std::free(item->missingParts);
    item->presentParts = item->missingParts = nullptr;
    if (!factsOf(item, &f)) {
        // Without facts the item counts as missing parts, and the kept bits carry over.
        item->state = kept | FS_PARTS_MISSING;
        return;
    }
    std::vector<int> missing;
    // Without a total, the highest number seen bounds the search.
    int last = f.total > 0 ? f.total : f.highest;
    try {
        std::size_t at = 0;
        // A merge walk over present, which follows the list's order. Present {1,2,4} with a total
        // of 5 gives missing {3,5}. The walk stops at kListMax entries.
        for (int k = 1; k <= last && missing.size() < kListMax; ++k) {
            while (at < f.present.size() && f.present[at] < k)
                ++at;
            if (at == f.present.size() || f.present[at] != k)
                missing.push_back(k);
        }
    } catch (...) {
        // On allocation failure, a single entry still marks the item as missing parts.
        missing.assign(1, 1);
    }
    bool gaps = false;
    // Byte gaps count only when every part gave its range and the size is known.
    if (f.rangesKnown && f.fileSize > 0) {
        try {
            gaps = !uncovered(f.ranges, f.fileSize).empty();
        } catch (...) {
            gaps = true;
        }
    }
    item->presentParts = storeNumbers(f.present);
    item->missingParts = storeNumbers(missing);

    int state = 0;
    if (!missing.empty() || gaps)
        state |= FS_PARTS_MISSING;
    if (f.present.empty() || f.present.front() != 1)
        state |= FS_NO_BEGIN;
    // FS_NO_END is set when no part holds the file's end or when some number has no copy with
    // "=yend".
    if (!f.endSeen || !f.trailersSeen)
        state |= FS_NO_END;
    if (state == 0)
        state = FS_COMPLETE;
    item->state = kept | state;
    // An unknown size becomes -1, and an existing file mode is kept.
    item->size = f.fileSize > 0 ? f.fileSize : -1;
    item->fileMode = item->fileMode != 0 ? item->fileMode : 0644;
}
