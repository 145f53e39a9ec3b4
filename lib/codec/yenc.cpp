// yEnc: scanning, filing, decoding and encoding of the 8-bit encoding that
// carries binaries on Usenet.
//
// A part is framed by "=ybegin" (part, total, line, size, name), an optional
// "=ypart" (the part's 1-based inclusive byte range begin..end) and "=yend"
// (size of the part, pcrc32 of the part, crc32 of the whole file). Each data
// byte is (c - 42) mod 256; "=" escapes the next one, which is (c - 106) mod
// 256; CR and LF are no data. Parts are placed by their byte ranges, so they
// may be scanned in any order and from any number of inputs.
#include "codec/yenc.h"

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
// CRC-32, eight bytes a step (slicing by eight).

namespace {

struct CrcTables {
    uint32_t t[8][256];
    constexpr CrcTables() : t{}
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s)
                t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};
constexpr CrcTables kCrc;

} // namespace

uint32_t UUCrc32(uint32_t crc, const void *data, std::size_t n)
{
    const auto *p = static_cast<const unsigned char *>(data);
    uint32_t c = ~crc;
    while (n >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        lo ^= c; // little-endian words: the platform layer runs on x86-64 and arm64
        c = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^
            kCrc.t[4][lo >> 24] ^ kCrc.t[3][hi & 0xFF] ^ kCrc.t[2][(hi >> 8) & 0xFF] ^
            kCrc.t[1][(hi >> 16) & 0xFF] ^ kCrc.t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- > 0)
        c = kCrc.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

// ---------------------------------------------------------------------------
// Keyword lines

namespace {

int64_t decimalValue(const char *p, const char *end)
{
    int64_t v = 0;
    bool any = false;
    for (; p < end && UUIsDigit(static_cast<unsigned char>(*p)); ++p) {
        any = true;
        if (v > (INT64_MAX - 9) / 10)
            return -1; // no real size or offset is that large
        v = v * 10 + (*p - '0');
    }
    return any ? v : -1;
}

int64_t hexValue(const char *p, const char *end)
{
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    int64_t v = 0;
    int digits = 0;
    for (; p < end && UUIsXDigit(static_cast<unsigned char>(*p)); ++p) {
        if (++digits > 8)
            return -1;
        int c = static_cast<unsigned char>(*p);
        v = v * 16 + (UUIsDigit(c) ? c - '0' : UUToLower(c) - 'a' + 10);
    }
    return digits > 0 ? v : -1;
}

bool keyIs(const char *p, const char *eq, const char *key)
{
    std::size_t n = std::strlen(key);
    return static_cast<std::size_t>(eq - p) == n && ToolStrCaseCmpN(p, key, static_cast<int>(n)) == 0;
}

} // namespace

void UUYencParseKeys(const char *line, std::size_t length, YencKeys *keys)
{
    *keys = YencKeys{};
    const char *end = line + length;
    const char *p = line;
    // Past the "=yxxx" word.
    while (p < end && *p != ' ' && *p != '\t')
        ++p;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        const char *tokenEnd = p;
        while (tokenEnd < end && *tokenEnd != ' ' && *tokenEnd != '\t' && *tokenEnd != '\r' && *tokenEnd != '\n')
            ++tokenEnd;
        const char *eq = static_cast<const char *>(std::memchr(p, '=', static_cast<std::size_t>(tokenEnd - p)));
        if (eq == nullptr) {
            p = tokenEnd;
            if (p < end && (*p == '\r' || *p == '\n'))
                break;
            continue;
        }
        const char *value = eq + 1;
        if (keyIs(p, eq, "name")) {
            const char *e = end;
            while (e > value && (e[-1] == '\r' || e[-1] == '\n' || e[-1] == ' ' || e[-1] == '\t'))
                --e;
            keys->name = value;
            keys->nameLength = static_cast<std::size_t>(e - value);
            return;
        }
        if (keyIs(p, eq, "part"))
            keys->part = decimalValue(value, tokenEnd);
        else if (keyIs(p, eq, "total"))
            keys->total = decimalValue(value, tokenEnd);
        else if (keyIs(p, eq, "line"))
            keys->line = decimalValue(value, tokenEnd);
        else if (keyIs(p, eq, "size"))
            keys->size = decimalValue(value, tokenEnd);
        else if (keyIs(p, eq, "begin"))
            keys->begin = decimalValue(value, tokenEnd);
        else if (keyIs(p, eq, "end"))
            keys->end = decimalValue(value, tokenEnd);
        else if (keyIs(p, eq, "crc32"))
            keys->crc32 = hexValue(value, tokenEnd);
        else if (keyIs(p, eq, "pcrc32"))
            keys->pcrc32 = hexValue(value, tokenEnd);
        p = tokenEnd;
    }
}

// ---------------------------------------------------------------------------
// Data decoder

namespace {

using quell::yenc::decodeByte;
using quell::yenc::isControlStart;


} // namespace

std::size_t UUYencDecodePortable(const unsigned char *src, std::size_t n, unsigned char *dst,
                                 YencDecodeState *state, std::size_t *used, bool *stopped)
{
    std::size_t i = 0, o = 0;
    *stopped = false;
    while (i < n) {
        // Runs of plain data bytes, the bulk of every line.
        if (!state->lineStart && !state->escape) {
            while (i < n) {
                unsigned char c = src[i];
                if (c == '=' || c == '\n' || c == '\r')
                    break;
                dst[o++] = static_cast<unsigned char>(c - 42);
                ++i;
            }
            if (i == n)
                break;
        }
        if (!decodeByte(src, i, n, dst, o, state)) {
            *stopped = true;
            break;
        }
    }
    *used = i;
    return o;
}

std::size_t UUYencDecode(const unsigned char *src, std::size_t n, unsigned char *dst, YencDecodeState *state,
                         std::size_t *used, bool *stopped)
{
    if (const auto vector = quell::simd::kernels().yencDecode; vector != nullptr)
        return vector(src, n, dst, state, used, stopped);
    return UUYencDecodePortable(src, n, dst, state, used, stopped);
}

bool UUYencVectorDecoder() { return quell::simd::kernels().yencDecode != nullptr; }

// ---------------------------------------------------------------------------
// Scanner

namespace {

void setFileName(ScanRecord *rec, const char *name, std::size_t n)
{
    auto *copy = static_cast<char *>(std::malloc(n + 1));
    if (copy == nullptr)
        return;
    std::memcpy(copy, name, n);
    copy[n] = '\0';
    std::free(rec->fileName);
    rec->fileName = copy;
}

// Reads one whole line of any length into `buf` (at most size-1 bytes
// kept, the rest passed over). Returns the bytes kept, -1 at end of input.
int readWholeLine(QStream *in, char *buf, int size)
{
    int n = 0;
    int c;
    bool any = false;
    while ((c = QGetc(in)) != QEOF) {
        any = true;
        if (n < size - 1)
            buf[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buf[n] = '\0';
    return any ? n : -1;
}

bool startsWith(const char *line, std::size_t n, const char *word)
{
    std::size_t w = std::strlen(word);
    return n >= w && std::memcmp(line, word, w) == 0;
}

void applyPartKeys(ScanRecord *rec, const YencKeys &k)
{
    if (k.begin > 0)
        rec->rangeBegin = k.begin;
    if (k.end > 0)
        rec->rangeEnd = k.end;
}

// A line of the data that is shorter than a data line: an empty line, a
// boundary, or a header of the next message ends a part whose "=yend" is
// missing. A line of blanks is data: a TAB or a space stands for a byte
// (0xDF, 0xF6) wherever the encoder left it unescaped.
bool endsData(const char *line, std::size_t n, const char *boundary, int watchHeaders)
{
    char text[scan::kLineSize + 1];
    std::size_t k = n < scan::kLineSize ? n : scan::kLineSize;
    std::memcpy(text, line, k);
    text[k] = '\0';
    if (std::memchr(text, '\0', k) != nullptr)
        return false;
    if (text[0] == '\n' || text[0] == '\0' || (text[0] == '\r' && (text[1] == '\n' || text[1] == '\0')))
        return true;
    if (scan::isBoundaryLine(text, boundary))
        return true;
    return watchHeaders != 0 && UUClassifyHeader(text) != 0;
}

} // namespace

namespace {

// What the scanner's pass over a part watches for.
struct YencScanWatch {
    const char *boundary;
    int watchHeaders;
    int64_t dataLine; // the "line=" length: a shorter line may end the data
    bool single;      // no "part=": the whole file in one part
};

// The "=ybegin" line's keys into the record.
void recordBeginKeys(ScanRecord *rec, const YencKeys &k)
{
    rec->encoding = ENC_YENC;
    rec->fileMode = scan::kDefaultMode;
    rec->fileSize = k.size > 0 ? k.size : 0;
    rec->partTotal = k.total > 0 && k.total <= UU_MAX_PART ? static_cast<int>(k.total) : 0;
    if (k.name != nullptr && k.nameLength > 0)
        setFileName(rec, k.name, k.nameLength);
    if (k.part >= 0)
        rec->partNumber = k.part >= 1 && k.part <= UU_MAX_PART ? static_cast<int>(k.part) : 0;
    else if (k.size >= 0) {
        rec->rangeBegin = 1;
        rec->rangeEnd = k.size;
    }
}

// Where the pass over the buffered lines stopped.
enum class DataRun { More, AtLine, AtEnd };

// Passes over the whole data lines in the read buffer, one memchr each:
// More when it went on to the buffer's end, AtLine at a "=y" line or a
// line the buffer does not hold whole, AtEnd at a line that ends the data
// (left unread).
DataRun skipBufferedLines(QStream *in, const YencScanWatch &w)
{
    std::size_t avail = 0;
    const char *buf = QBuffered(in, &avail);
    if (buf == nullptr)
        return DataRun::AtLine;
    std::size_t off = 0;
    DataRun result = DataRun::More;
    for (;;) {
        const char *lf = static_cast<const char *>(std::memchr(buf + off, '\n', avail - off));
        if (lf == nullptr)
            break;
        const char *ls = buf + off;
        std::size_t len = static_cast<std::size_t>(lf - ls) + 1;
        if (ls[0] == '=' && ls[1] == 'y') {
            result = DataRun::AtLine;
            break;
        }
        std::size_t text = len - 1 - (len >= 2 && ls[len - 2] == '\r' ? 1 : 0);
        if (static_cast<int64_t>(text) < w.dataLine - 1 && endsData(ls, len, w.boundary, w.watchHeaders)) {
            result = DataRun::AtEnd;
            break;
        }
        off += len;
    }
    QSkip(in, off);
    if (result == DataRun::More && off == 0)
        return DataRun::AtLine; // not one whole line in the buffer
    return result;
}

// A line read whole at `linePos`: "=yend" (its CRC recorded) and "=ybegin"
// of the next part end the pass (true), "=ypart" gives the range, and a
// short line that ends the data ends it too, left unread.
bool passLine(QStream *in, ScanRecord *rec, const char *l, std::size_t len, int64_t linePos, const YencScanWatch &w)
{
    if (startsWith(l, len, "=yend")) {
        YencKeys e;
        UUYencParseKeys(l, len, &e);
        rec->trailerSeen = 1;
        int64_t crc = e.pcrc32 >= 0 ? e.pcrc32 : w.single ? e.crc32 : -1;
        if (crc >= 0) {
            rec->partCrcSeen = 1;
            rec->partCrc = static_cast<uint32_t>(crc);
        }
        return true;
    }
    if (startsWith(l, len, "=ypart")) {
        YencKeys p;
        UUYencParseKeys(l, len, &p);
        applyPartKeys(rec, p);
        return false;
    }
    if (startsWith(l, len, "=ybegin")) {
        QSeek(in, linePos); // the next part starts without this one's end
        return true;
    }
    std::size_t text = len;
    while (text > 0 && (l[text - 1] == '\n' || l[text - 1] == '\r'))
        --text;
    if (static_cast<int64_t>(text) < w.dataLine - 1 && endsData(l, len, w.boundary, w.watchHeaders)) {
        QSeek(in, linePos);
        return true;
    }
    return false;
}

// Whether the part holds the file's first and last bytes.
void recordEnds(ScanRecord *rec, bool single)
{
    rec->hasBegin = single || rec->partNumber == 1 || rec->rangeBegin == 1 ? 1 : 0;
    rec->hasEnd = rec->trailerSeen != 0 &&
                  (single || (rec->partTotal > 0 && rec->partNumber == rec->partTotal) ||
                   (rec->fileSize > 0 && rec->rangeEnd == rec->fileSize))
                      ? 1
                      : 0;
}

} // namespace

int UUYencScanPart(QStream *in, ScanRecord *rec, const char *line, const char *boundary, int watchHeaders)
{
    std::size_t lineLen = std::strlen(line);
    // The scanner's buffer holds 254 characters; a longer name line goes on.
    std::array<char, 1024> whole{};
    if (lineLen > 0 && line[lineLen - 1] != '\n' && !QEof(in)) {
        std::memcpy(whole.data(), line, lineLen);
        int more = readWholeLine(in, whole.data() + lineLen, static_cast<int>(whole.size() - lineLen));
        if (more > 0)
            lineLen += static_cast<std::size_t>(more);
        line = whole.data();
    }
    YencKeys k;
    UUYencParseKeys(line, lineLen, &k);
    recordBeginKeys(rec, k);
    const YencScanWatch watch{boundary, watchHeaders, k.line > 0 ? k.line : 128, k.part < 0};

    std::array<char, 1024> control{};
    for (bool done = false; !done;) {
        // One poll per buffer of lines.
        if (UUPollAt(QTell(in)) != 0) {
            UU_REPORT(MSG_NOTE, UUMSG_SCAN_CANCELED);
            return RC_CANCELED;
        }
        const DataRun run = skipBufferedLines(in, watch);
        if (run == DataRun::AtEnd)
            break;
        if (run == DataRun::More)
            continue;
        // A line the buffer does not hold whole, or a control line: read it
        // whole.
        int64_t linePos = QTell(in);
        int n = readWholeLine(in, control.data(), static_cast<int>(control.size()));
        if (n < 0)
            break;
        done = passLine(in, rec, control.data(), static_cast<std::size_t>(n), linePos, watch);
    }
    if (QError(in))
        return RC_IO_ERROR;
    recordEnds(rec, watch.single);
    return RC_OK;
}

// ---------------------------------------------------------------------------
// Filing and completeness

int UUYencSubjectPart(const char *subject, int *total, char **name)
{
    *total = 0;
    *name = nullptr;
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
    auto *part = static_cast<PartRecord *>(std::calloc(1, sizeof(PartRecord)));
    if (part == nullptr) {
        UU_REPORT(MSG_ERROR, UUMSG_OUT_OF_MEMORY, static_cast<int>(sizeof(PartRecord)));
        *rc = RC_NO_MEMORY;
        return nullptr;
    }
    int subjectTotal = 0;
    char *subjectName = nullptr;
    int subjectPart = UUYencSubjectPart(scan->subject, &subjectTotal, &subjectName);
    if (scan->partNumber >= 1 && scan->partNumber <= UU_MAX_PART)
        part->partNumber = scan->partNumber;
    else if (scan->rangeBegin == 1 && scan->fileSize > 0 && scan->rangeEnd == scan->fileSize)
        part->partNumber = 1; // a file in one piece
    else if (subjectPart > 0)
        part->partNumber = subjectPart;
    else
        part->partNumber = 1;
    if (scan->partTotal == 0 && subjectTotal > 0 && subjectPart == part->partNumber)
        scan->partTotal = subjectTotal;

    const char *name = scan->fileName != nullptr ? scan->fileName : subjectName;
    if (name != nullptr) {
        const char *cut = ToolFileNamePart(name);
        part->fileName = ToolStrDup(*cut != '\0' ? cut : name);
    } else {
        part->fileName = UUGeneratedName();
    }
    std::free(subjectName);
    part->subjectName = ToolStrDup(part->fileName);
    part->partialId = ToolStrDup(scan->partialId);
    part->contentType = ToolStrDup(scan->contentType);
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
        if (p->partNumber == part->partNumber && p->scan->partCrcSeen != 0 && scan->partCrcSeen != 0 &&
            p->scan->partCrc != scan->partCrc)
            return false;
    }
    return true;
}

namespace {

constexpr int kListMax = 256;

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

struct Range {
    int64_t begin;
    int64_t end;
};

// Ranges 1..size left uncovered by the parts' ranges.
std::vector<Range> uncovered(std::vector<Range> ranges, int64_t size)
{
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

// Facts about an item's parts that completeness and decoding share.
struct PartFacts {
    int total = 0;
    int64_t fileSize = 0;
    int highest = 0;
    bool endSeen = false;      // a part that holds the file's end
    bool rangesKnown = true;   // every part gave its byte range
    bool trailersSeen = true;  // every part number has a copy with "=yend"
    std::vector<int> present;
    std::vector<Range> ranges;
};

bool factsOf(const FileItem *item, PartFacts *f)
{
    try {
        for (const PartRecord *p = item->parts; p != nullptr;) {
            int number = p->partNumber;
            bool trailer = false;
            const ScanRecord *best = p->scan;
            for (; p != nullptr && p->partNumber == number; p = p->next) {
                const ScanRecord *s = p->scan;
                if (s->partTotal > f->total)
                    f->total = s->partTotal;
                if (s->fileSize > f->fileSize)
                    f->fileSize = s->fileSize;
                if (s->hasEnd != 0)
                    f->endSeen = true;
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
        return false;
    }
    return true;
}

} // namespace

void UUYencRecheck(FileItem *item, int kept)
{
    PartFacts f;
    std::free(item->presentParts);
    std::free(item->missingParts);
    item->presentParts = item->missingParts = nullptr;
    if (!factsOf(item, &f)) {
        item->state = kept | FS_PARTS_MISSING;
        return;
    }
    std::vector<int> missing;
    int last = f.total > 0 ? f.total : f.highest;
    try {
        std::size_t at = 0;
        for (int k = 1; k <= last && missing.size() < kListMax; ++k) {
            while (at < f.present.size() && f.present[at] < k)
                ++at;
            if (at == f.present.size() || f.present[at] != k)
                missing.push_back(k);
        }
    } catch (...) {
        missing.assign(1, 1);
    }
    bool gaps = false;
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
    if (!f.endSeen || !f.trailersSeen)
        state |= FS_NO_END;
    if (state == 0)
        state = FS_COMPLETE;
    item->state = kept | state;
    item->size = f.fileSize > 0 ? f.fileSize : -1;
    item->fileMode = item->fileMode != 0 ? item->fileMode : 0644;
}

// ---------------------------------------------------------------------------
// Decoding to a scratch file

namespace {

// Decoded bytes collected before each write; the input's buffer size keeps
// whole buffers of lines in one pass.
constexpr std::size_t kOutBlock = QSTREAM_BUFSIZE + 64;

struct PartResult {
    int64_t written = 0;
    uint32_t crc = 0;
    bool trailer = false;
    YencKeys head;     // =ybegin
    YencKeys range;    // =ypart
    YencKeys trailerKeys;
    int64_t broken = 0;
    bool readError = false;
    bool writeError = false;
    bool canceled = false;
};

// Reads up to the "=ybegin" line, its keys into r->head; false when the
// part ends without one.
bool findBeginLine(QStream *in, int64_t endPos, std::array<char, 1024> &line, PartResult *r)
{
    while (QTell(in) < endPos) {
        int n = readWholeLine(in, line.data(), static_cast<int>(line.size()));
        if (n < 0)
            return false;
        if (startsWith(line.data(), static_cast<std::size_t>(n), "=ybegin ")) {
            UUYencParseKeys(line.data(), static_cast<std::size_t>(n), &r->head);
            return true;
        }
    }
    return false;
}

// Decoded bytes on their way out: gathered in `block`, their CRC taken and
// written a block at a time.
struct YencSink {
    QStream *out;
    unsigned char *block;
    PartResult *r;
    std::size_t fill = 0;

    void flush()
    {
        if (fill == 0)
            return;
        r->crc = UUCrc32(r->crc, block, fill);
        if (QWrite(block, fill, out) != fill)
            r->writeError = true;
        r->written += static_cast<int64_t>(fill);
        fill = 0;
    }
    // Decodes `n` bytes of input; room for them is made first.
    std::size_t decode(const unsigned char *data, std::size_t n, YencDecodeState &st, bool *stopped)
    {
        if (fill + n + 32 > kOutBlock)
            flush();
        std::size_t used = 0;
        fill += UUYencDecode(data, n, block + fill, &st, &used, stopped);
        return used;
    }
};

// Decodes the whole lines the read buffer holds up to `endPos`, or, when
// not one is whole there, one line in pieces. False at the end of input;
// *stopped when the decoder stopped at a "=y" line start.
bool decodeSpan(QStream *in, int64_t pos, int64_t endPos, YencSink &sink, YencDecodeState &st, bool *stopped)
{
    std::size_t avail = 0;
    const char *buf = QBuffered(in, &avail);
    std::size_t span = 0;
    if (buf != nullptr) {
        if (static_cast<int64_t>(avail) > endPos - pos)
            avail = static_cast<std::size_t>(endPos - pos);
        // Whole lines only, so that a line start always sees the byte
        // after it.
        const void *lastLf = memrchr(buf, '\n', avail);
        if (lastLf != nullptr)
            span = static_cast<std::size_t>(static_cast<const char *>(lastLf) - buf) + 1;
    }
    if (span > 0) {
        // span <= QSTREAM_BUFSIZE: it fits the emptied block whole.
        QSkip(in, sink.decode(reinterpret_cast<const unsigned char *>(buf), span, st, stopped));
        return true;
    }
    // A line longer than what the buffer holds: read in pieces.
    std::array<unsigned char, 4096> piece{};
    std::size_t n = 0;
    int c;
    while (n < piece.size() && (c = QGetc(in)) != QEOF) {
        piece[n++] = static_cast<unsigned char>(c);
        if (c == '\n')
            break;
    }
    if (n == 0)
        return false;
    std::size_t used = sink.decode(piece.data(), n, st, stopped);
    if (*stopped)
        QSeek(in, pos + static_cast<int64_t>(used));
    return true;
}

// The line the decoder stopped at: "=yend" ends the part (its keys into
// r->trailerKeys), "=ypart" gives the range, "=ybegin" of a next part ends
// this one unread; any other "=y" line is data after all. True when the
// part ends.
bool stopLine(QStream *in, std::array<char, 1024> &line, YencSink &sink, YencDecodeState &st)
{
    int64_t linePos = QTell(in);
    int n = readWholeLine(in, line.data(), static_cast<int>(line.size()));
    if (n < 0)
        return true;
    auto len = static_cast<std::size_t>(n);
    if (startsWith(line.data(), len, "=yend")) {
        UUYencParseKeys(line.data(), len, &sink.r->trailerKeys);
        sink.r->trailer = true;
        return true;
    }
    if (startsWith(line.data(), len, "=ypart")) {
        UUYencParseKeys(line.data(), len, &sink.r->range);
        st.lineStart = true;
        return false;
    }
    if (startsWith(line.data(), len, "=ybegin")) {
        QSeek(in, linePos);
        return true;
    }
    // The line was read past; decode it as data.
    st.lineStart = false;
    bool again = false;
    sink.decode(reinterpret_cast<const unsigned char *>(line.data()), len, st, &again);
    return false;
}

// Decodes the part that `scan` found into `out` at its current position.
void decodePart(QStream *in, const ScanRecord *scan, QStream *out, unsigned char *block, PartResult *r)
{
    const int64_t endPos = scan->startOffset + scan->length;
    std::array<char, 1024> line{};
    // Up to the "=ybegin" line, then an optional "=ypart".
    if (!findBeginLine(in, endPos, line, r))
        return;
    YencDecodeState st;
    YencSink sink{out, block, r};
    for (;;) {
        if (QError(out)) {
            r->writeError = true;
            break;
        }
        int64_t pos = QTell(in);
        if (pos >= endPos)
            break;
        if (UUPollAt(pos) != 0) {
            r->canceled = true;
            break;
        }
        bool stopped = false;
        if (!decodeSpan(in, pos, endPos, sink, st, &stopped))
            break;
        if (stopped && stopLine(in, line, sink, st))
            break;
    }
    sink.flush();
    if (st.escape)
        ++st.broken;
    r->broken = st.broken;
    r->readError = QError(in);
}

struct Placed {
    const PartRecord *part;
    int64_t begin; // offset in the file, from 0
};

const char *nameOf(const FileItem *item)
{
    return item->fileName != nullptr ? item->fileName : item->subjectName != nullptr ? item->subjectName : "";
}

// What is wrong with a decoded part, or null.
const char *partDamage(const PartResult &r, const ScanRecord *scan)
{
    if (!r.trailer)
        return "its =yend line is missing";
    if (r.broken != 0)
        return "it holds an escape cut by a line end";
    if (r.trailerKeys.pcrc32 >= 0 && static_cast<uint32_t>(r.trailerKeys.pcrc32) != r.crc)
        return "CRC-32 mismatch";
    if (r.trailerKeys.pcrc32 < 0 && r.trailerKeys.crc32 >= 0 && scan->partNumber <= 0 &&
        static_cast<uint32_t>(r.trailerKeys.crc32) != r.crc)
        return "CRC-32 mismatch";
    if (r.trailerKeys.size >= 0 && r.trailerKeys.size != r.written)
        return "size mismatch";
    if (scan->rangeBegin >= 1 && scan->rangeEnd >= scan->rangeBegin &&
        scan->rangeEnd - scan->rangeBegin + 1 != r.written)
        return "size mismatch";
    return nullptr;
}

void removeScratchName(FileItem *item)
{
    if (item->scratchFile != nullptr) {
        PlatRemove(item->scratchFile);
        ToolFree(item->scratchFile);
        item->scratchFile = nullptr;
    }
}

// zlib's crc32_combine: the CRC-32 of A followed by B from the CRCs of both
// and the length of B, by squaring the operator that appends zero bits.
uint32_t gf2Times(const uint32_t *mat, uint32_t vec)
{
    uint32_t sum = 0;
    for (; vec != 0; vec >>= 1, ++mat)
        if ((vec & 1) != 0)
            sum ^= *mat;
    return sum;
}

void gf2Square(uint32_t *square, const uint32_t *mat)
{
    for (int n = 0; n < 32; ++n)
        square[n] = gf2Times(mat, mat[n]);
}

uint32_t crcCombine(uint32_t crc1, uint32_t crc2, int64_t len2)
{
    if (len2 <= 0)
        return crc1;
    uint32_t even[32], odd[32];
    odd[0] = 0xEDB88320u;
    uint32_t row = 1;
    for (int n = 1; n < 32; ++n, row <<= 1)
        odd[n] = row;
    gf2Square(even, odd);
    gf2Square(odd, even);
    do {
        gf2Square(even, odd);
        if ((len2 & 1) != 0)
            crc1 = gf2Times(even, crc1);
        len2 >>= 1;
        if (len2 == 0)
            break;
        gf2Square(odd, even);
        if ((len2 & 1) != 0)
            crc1 = gf2Times(odd, crc1);
        len2 >>= 1;
    } while (len2 != 0);
    return crc1 ^ crc2;
}

// CRC-32 of the first `size` bytes of a file.
bool fileCrc(const char *path, int64_t size, uint32_t *crc)
{
    QStream *in = QOpen(path, "rb");
    if (in == nullptr)
        return false;
    *crc = 0;
    std::vector<unsigned char> buf(QSTREAM_BUFSIZE);
    while (size > 0) {
        std::size_t want = size < static_cast<int64_t>(buf.size()) ? static_cast<std::size_t>(size) : buf.size();
        std::size_t got = QRead(buf.data(), want, in);
        if (got == 0)
            break;
        *crc = UUCrc32(*crc, buf.data(), got);
        size -= static_cast<int64_t>(got);
    }
    bool ok = size == 0 && !QError(in);
    QClose(in);
    return ok;
}

} // namespace

namespace {

// The assembly of one yEnc file in its scratch file, part by part.
struct YencAssembly {
    FileItem *item;
    const char *name;
    QStream *out = nullptr;
    unsigned char *block = nullptr;
    int rc = RC_OK;
    bool damaged = false;
    int64_t fileEnd = 0;      // bytes of the file placed so far
    uint32_t runningCrc = 0;  // CRC-32 of those bytes while parts follow each other
    bool crcInOrder = true;
    int64_t expectedCrc = -1;
    bool crcDisagree = false; // parts that give different crc32 values
};

// Bytes no part gave between the parts placed so far and the next one, up
// to `upTo`: reported. Nothing is written for them: the next part is
// written at its offset, and what lies between is a hole of the scratch
// file (zero bytes that take no disk space), however large the range that
// a part claims.
void noteGap(YencAssembly &a, int64_t upTo)
{
    UU_REPORT_AT(UUOnItem(a.item), MSG_WARNING, UU_DIAG_YENC_BYTES_MISSING, a.name,
                 static_cast<long long>(a.fileEnd + 1), static_cast<long long>(upTo));
    a.damaged = true;
    a.crcInOrder = false;
}

// Decodes one copy of a part at `at` of the scratch file into `result`;
// sets a.rc when the assembly must stop.
void decodeCopy(YencAssembly &a, const PartRecord *copy, int64_t at, PartResult *result)
{
    const ScanRecord *scan = copy->scan;
    if (QSeek(a.out, at) != 0) {
        UU_REPORT(MSG_ERROR, UUMSG_TEMP_WRITE_ERROR, UUSaveErrno(errno));
        a.rc = RC_IO_ERROR;
        return;
    }
    QStream *in = nullptr;
    a.rc = UUOpenPartInput(scan->sourceName, &in);
    if (a.rc != RC_OK)
        return;
    session().progress.partNumber = static_cast<int16_t>(std::min(std::max(copy->partNumber, 1), UU_MAX_PART));
    session().progress.size = scan->length != 0 ? scan->length : -1;
    session().progress.startOffset = scan->startOffset;
    *result = PartResult{};
    if (QSeek(in, scan->startOffset) != 0) {
        result->readError = true;
    } else {
        QReadUpTo(in, scan->startOffset + scan->length);
        decodePart(in, scan, a.out, a.block, result);
    }
    int readErrno = in->savedErrno;
    UUClosePartInput(in, scan->sourceName);
    if (result->canceled) {
        UU_REPORT(MSG_NOTE, UUMSG_DECODE_CANCELED);
        a.rc = RC_CANCELED;
    } else if (result->writeError) {
        UU_REPORT(MSG_ERROR, UUMSG_TEMP_WRITE_ERROR, UUSaveErrno(a.out->savedErrno));
        a.rc = RC_IO_ERROR;
    } else if (result->readError) {
        UU_REPORT(MSG_ERROR, UUMSG_SOURCE_READ_ERROR, UUSaveErrno(readErrno != 0 ? readErrno : EIO));
        a.rc = RC_IO_ERROR;
    }
}

// The copies of one part number [first, end) (reposts), tried in turn until
// one checks out: a repost replaces nothing that has been verified.
void placePart(YencAssembly &a, const PartRecord *first, const PartRecord *end)
{
    const int number = first->partNumber;
    int64_t begin = first->scan->rangeBegin >= 1 ? first->scan->rangeBegin - 1 : a.fileEnd;
    if (begin > a.fileEnd) {
        noteGap(a, begin);
    } else if (begin < a.fileEnd) {
        a.crcInOrder = false; // overlapping ranges: the CRC is taken from the file
    }
    const char *problem = nullptr;
    const ScanRecord *tried = nullptr;
    PartResult result;
    for (const PartRecord *copy = first; copy != end; copy = copy->next) {
        const ScanRecord *scan = copy->scan;
        if (scan == nullptr || scan->sourceName == nullptr)
            continue;
        tried = scan;
        int64_t at = scan->rangeBegin >= 1 ? scan->rangeBegin - 1 : begin;
        decodeCopy(a, copy, at, &result);
        if (a.rc != RC_OK)
            return;
        begin = at;
        problem = partDamage(result, scan);
        if (result.trailerKeys.crc32 >= 0) {
            a.crcDisagree = a.crcDisagree || (a.expectedCrc >= 0 && a.expectedCrc != result.trailerKeys.crc32);
            a.expectedCrc = result.trailerKeys.crc32;
        }
        if (problem == nullptr)
            break;
        if (copy->next != end)
            UU_REPORT_AT(UUOnItem(a.item, number, scan->sourceName, scan->startOffset), MSG_NOTE,
                         UU_DIAG_YENC_PART_REPOST, a.name, number, problem);
    }
    if (problem != nullptr) {
        UU_REPORT_AT(UUOnItem(a.item, number, tried->sourceName, tried->startOffset), MSG_WARNING,
                     UU_DIAG_YENC_PART_DAMAGED, a.name, number, problem);
        a.damaged = true;
    }
    if (a.crcInOrder)
        a.runningCrc = crcCombine(a.runningCrc, result.crc, result.written);
    a.fileEnd = std::max(a.fileEnd, begin + result.written);
}

// The file's size as its lines state it: a size the parts' data does not
// reach is reported and never filled up (a 69-byte post may claim a
// terabyte); bytes past it are damage.
void checkFileSize(YencAssembly &a, int64_t fileSize)
{
    if (fileSize <= 0)
        return;
    if (a.fileEnd < fileSize) {
        UU_REPORT_AT(UUOnItem(a.item), MSG_WARNING, UU_DIAG_YENC_SIZE_SHORT, a.name,
                     static_cast<long long>(fileSize), static_cast<long long>(a.fileEnd));
        a.damaged = true;
    } else if (a.fileEnd > fileSize) {
        UU_REPORT_AT(UUOnItem(a.item), MSG_WARNING, UU_DIAG_YENC_SIZE_LONG, a.name,
                     static_cast<long long>(a.fileEnd), static_cast<long long>(fileSize));
        a.damaged = true;
    }
}

// The file's CRC-32 against its "=yend" lines: combined from the parts'
// while they followed each other, else taken from the scratch file. Some
// posters put each part's own CRC into crc32; values that differ from part
// to part cannot be the file's, and the parts were checked.
void checkFileCrc(YencAssembly &a)
{
    if (a.crcDisagree)
        UU_REPORT_AT(UUOnItem(a.item), MSG_NOTE, UU_DIAG_YENC_CRC_VARIES, a.name);
    // A file known to be damaged is not read again for its CRC: its holes
    // may be as large as the ranges its parts claim.
    if (a.rc != RC_OK || a.expectedCrc < 0 || a.crcDisagree || a.damaged)
        return;
    uint32_t crc = a.runningCrc;
    if (!a.crcInOrder && !fileCrc(a.item->scratchFile, a.fileEnd, &crc)) {
        UU_REPORT(MSG_ERROR, UUMSG_OPEN_FILE_FAILED, a.item->scratchFile,
                  UUSaveErrno(errno != 0 ? errno : EIO));
        a.rc = RC_IO_ERROR;
    } else if (crc != static_cast<uint32_t>(a.expectedCrc)) {
        UU_REPORT_AT(UUOnItem(a.item), MSG_WARNING, UU_DIAG_YENC_CRC_MISMATCH, a.name, static_cast<unsigned>(crc),
                     static_cast<unsigned>(a.expectedCrc));
        a.damaged = true;
    }
}

// The item's state after the assembly: a scratch file, a damaged one kept
// in desperate mode, or failed with the scratch file removed.
int settleYencItem(const YencAssembly &a)
{
    FileItem *item = a.item;
    if (a.rc != RC_OK || (a.damaged && session().desperateMode == 0)) {
        removeScratchName(item);
        item->state = (item->state & ~FS_HAS_SCRATCH) | FS_FAILED;
        return a.rc != RC_OK ? a.rc : RC_EARLY_EOF;
    }
    if (a.damaged) {
        // Desperate mode keeps what could be decoded; FS_FAILED stays as the
        // record that the file is not what was posted.
        UU_REPORT_AT(UUOnItem(item), MSG_WARNING, UU_DIAG_YENC_KEPT_DAMAGED, a.name);
        item->state |= FS_FAILED | FS_HAS_SCRATCH;
        return RC_OK;
    }
    item->state = (item->state & ~FS_FAILED) | FS_HAS_SCRATCH;
    return RC_OK;
}

} // namespace

int UUYencDecodeToScratch(FileItem *item)
{
    if (item == nullptr || item->parts == nullptr)
        return RC_BAD_VALUE;
    if ((item->state & FS_HAS_SCRATCH) != 0)
        return RC_OK;
    if ((item->state & FS_NO_DATA) != 0 || ((item->state & FS_COMPLETE) == 0 && session().desperateMode == 0))
        return RC_NO_DATA;
    removeScratchName(item);
    item->scratchFile = ToolScratchName();
    if (item->scratchFile == nullptr) {
        int err = errno != 0 ? errno : ENOSPC;
        UUSaveErrno(err);
        UU_REPORT_TEXT(MSG_ERROR, UU_DIAG_NO_TEMP_NAME, UU_TEXT(UUMSG_NO_TEMP_NAME) " in %s: %s", PlatScratchDir(),
                       PlatScratchFailure(err));
        return err == ENOMEM ? RC_NO_MEMORY : RC_IO_ERROR;
    }
    QStream *out = QOpen(item->scratchFile, "wb");
    if (out == nullptr) {
        int err = errno;
        UU_REPORT(MSG_ERROR, UUMSG_TARGET_WRITE_ERROR, item->scratchFile, UUSaveErrno(err));
        removeScratchName(item);
        return RC_IO_ERROR;
    }
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kOutBlock]);
    PartFacts facts;
    if (!block || !factsOf(item, &facts)) {
        QClose(out);
        removeScratchName(item);
        UU_REPORT(MSG_ERROR, UUMSG_OUT_OF_MEMORY, static_cast<int>(kOutBlock));
        return RC_NO_MEMORY;
    }

    YencAssembly a{item, nameOf(item)};
    a.out = out;
    a.block = block.get();
    UUStartProgress(PA_DECODING, a.name, std::min(std::max(facts.highest, 1), UU_MAX_PART), -1, 0);

    // Outside desperate mode a damaged file is not written: the assembly
    // ends at the first damage.
    for (const PartRecord *p = item->parts; p != nullptr && a.rc == RC_OK && (!a.damaged || session().desperateMode);) {
        const PartRecord *first = p;
        while (p != nullptr && p->partNumber == first->partNumber)
            p = p->next;
        placePart(a, first, p);
    }
    if (a.rc == RC_OK && (!a.damaged || session().desperateMode))
        checkFileSize(a, facts.fileSize);
    if (QClose(out) != 0 && a.rc == RC_OK) {
        UU_REPORT(MSG_ERROR, UUMSG_TEMP_WRITE_ERROR, UUSaveErrno(errno));
        a.rc = RC_IO_ERROR;
    }
    checkFileCrc(a);
    session().progress.action = PA_IDLE;
    return settleYencItem(a);
}

// ---------------------------------------------------------------------------
// Encoding

namespace {

// Output characters that are always escaped, and those escaped at a line's
// start (TAB, space, and "." that NNTP dot stuffing would double) or end
// (TAB, space, which transports strip).
struct EscapeTable {
    bool always[256];
    bool atStart[256];
    bool atEnd[256];
    constexpr EscapeTable() : always{}, atStart{}, atEnd{}
    {
        for (unsigned char c : {0x00, 0x0A, 0x0D, 0x3D})
            always[c] = atStart[c] = atEnd[c] = true;
        for (unsigned char c : {0x09, 0x20})
            atStart[c] = atEnd[c] = true;
        atStart[0x2E] = true;
    }
};
constexpr EscapeTable kEscape;

} // namespace

int UUYencEncodePart(QStream *out, QStream *in, const char *name, const YencPart &part, int lineLength)
{
    if (lineLength <= 0)
        lineLength = kYencLineBytes;
    const bool single = part.part == 0;
    int ok;
    if (single)
        ok = QPrintf(out, "=ybegin line=%d size=%lld name=%s%s", lineLength, static_cast<long long>(part.fileSize),
                     name, UULineEnd);
    else
        ok = QPrintf(out, "=ybegin part=%lld total=%lld line=%d size=%lld name=%s%s=ypart begin=%lld end=%lld%s",
                     static_cast<long long>(part.part), static_cast<long long>(part.total), lineLength,
                     static_cast<long long>(part.fileSize), name, UULineEnd,
                     static_cast<long long>(part.begin + 1), static_cast<long long>(part.begin + part.count),
                     UULineEnd);
    if (ok < 0)
        return RC_IO_ERROR;

    const std::size_t endLen = std::strlen(UULineEnd);
    std::array<unsigned char, 4096> inBuf{};
    // Each input byte makes at most two characters; a line end may follow
    // every character.
    std::vector<char> lineBuf;
    try {
        lineBuf.resize(2 * inBuf.size() * (1 + endLen) + 16);
    } catch (...) {
        return RC_NO_MEMORY;
    }
    uint32_t crc = 0;
    int64_t left = part.count;
    int col = 0;
    while (left > 0) {
        std::size_t want = left < static_cast<int64_t>(inBuf.size()) ? static_cast<std::size_t>(left) : inBuf.size();
        std::size_t got = QRead(inBuf.data(), want, in);
        if (got == 0)
            return QError(in) ? RC_IO_ERROR : RC_EARLY_EOF;
        crc = UUCrc32(crc, inBuf.data(), got);
        if (part.fileCrc != nullptr)
            *part.fileCrc = UUCrc32(*part.fileCrc, inBuf.data(), got);
        left -= static_cast<int64_t>(got);
        char *o = lineBuf.data();
        for (std::size_t i = 0; i < got; ++i) {
            auto c = static_cast<unsigned char>(inBuf[i] + 42);
            bool lastOfPart = left == 0 && i + 1 == got;
            bool escape = col == 0 ? kEscape.atStart[c]
                          : (col == lineLength - 1 || lastOfPart) ? kEscape.atEnd[c]
                                                                  : kEscape.always[c];
            if (escape) {
                *o++ = '=';
                *o++ = static_cast<char>(c + 64);
                col += 2;
            } else {
                *o++ = static_cast<char>(c);
                ++col;
            }
            if (col >= lineLength) {
                std::memcpy(o, UULineEnd, endLen);
                o += endLen;
                col = 0;
            }
        }
        auto n = static_cast<std::size_t>(o - lineBuf.data());
        if (QWrite(lineBuf.data(), n, out) != n)
            return RC_IO_ERROR;
    }
    if (col > 0 && QPuts(UULineEnd, out) != 0)
        return RC_IO_ERROR;
    const bool last = part.begin + part.count >= part.fileSize;
    if (single)
        ok = QPrintf(out, "=yend size=%lld crc32=%08x%s", static_cast<long long>(part.count),
                     static_cast<unsigned>(crc), UULineEnd);
    else if (last && part.fileCrc != nullptr)
        ok = QPrintf(out, "=yend size=%lld part=%lld pcrc32=%08x crc32=%08x%s", static_cast<long long>(part.count),
                     static_cast<long long>(part.part), static_cast<unsigned>(crc),
                     static_cast<unsigned>(*part.fileCrc), UULineEnd);
    else
        ok = QPrintf(out, "=yend size=%lld part=%lld pcrc32=%08x%s", static_cast<long long>(part.count),
                     static_cast<long long>(part.part), static_cast<unsigned>(crc), UULineEnd);
    return ok < 0 || QError(out) ? RC_IO_ERROR : RC_OK;
}
