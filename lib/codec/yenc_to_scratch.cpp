// yEnc: decoding every part of a file at its offset into a scratch file,
// with the parts' and the file's sizes and CRC-32 checked.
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

using quell::yenc::factsOf;
using quell::yenc::PartFacts;
using quell::yenc::readWholeLine;
using quell::yenc::startsWith;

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
