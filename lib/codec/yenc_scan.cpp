// yEnc: the scanner's pass over a part, from its "=ybegin" line up to its
// "=yend" line.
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
// Scanner

namespace quell::yenc {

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

} // namespace quell::yenc

using quell::yenc::readWholeLine;
using quell::yenc::startsWith;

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
