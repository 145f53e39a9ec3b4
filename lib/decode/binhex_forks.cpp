// BinHex forks: the decoded BinHex stream holds a header, the data fork and
// the resource fork, each with its CRC; the fork kept is cut out of it into
// a scratch file of its own, and a stream cut short or failing a CRC is
// reported as damaged.
#include <cerrno>
#include <cstdint>

#include "decode/decode.h"
#include "session/library.h"

static const char kModuleId[] = "uunconc.cpp 1.0";

namespace quell::decode {

namespace {

uint32_t bigEndian32(const unsigned char *b)
{
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// CRC-16 of BinHex 4.0 (CCITT polynomial 0x1021, start value 0), kept over
// the header and each fork; the stored value follows each of them.
uint16_t binhexCrc(uint16_t crc, const unsigned char *bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Reads a stored CRC; false when the stream ends before it.
bool readStoredCrc(QStream *in, uint16_t *stored)
{
    unsigned char b[2];
    if (QRead(b, 2, in) != 2)
        return false;
    *stored = static_cast<uint16_t>(b[0] << 8 | b[1]);
    return true;
}

void reportDamage(FileItem *item, const char *what)
{
    const char *name = item->fileName != nullptr      ? item->fileName
                       : item->subjectName != nullptr ? item->subjectName
                                                      : "???";
    UU_REPORT_AT(UUOnItem(item), session().desperateMode != 0 ? MSG_WARNING : MSG_ERROR, UUMSG_BINHEX_DAMAGED, name,
                 what);
}

// The scratch file holds the expanded BinHex stream: name, header, data
// fork, resource fork, each of the three followed by its CRC. Keeps the data
// fork, or the resource fork when the data fork is empty, in a second
// scratch file that replaces the first. *damaged is set when the stream is
// shorter than its header says or a CRC of the header or of the kept fork
// does not match: a cut posting must not pass for the file.
// What the header of a BinHex stream says of the fork to cut out.
struct ForkHeader {
    int64_t nameLen = 0;       // the name's length byte, or QEOF
    int64_t headerMissing = 0; // bytes the header lacks, 0 when whole
    int64_t count = 0;         // bytes of the fork
    bool crcBad = false;       // the header's CRC does not match
};

// Opens the scratch file to read and the second scratch file to write.
int openForkStreams(const FileItem *item, const char *second, QStream **in, QStream **out)
{
    *in = QOpen(item->scratchFile, "rb");
    if (*in == nullptr) {
        int err = errno;
        UU_REPORT(MSG_ERROR, UUMSG_OPEN_FILE_FAILED, item->scratchFile, UUSaveErrno(err));
        return RC_IO_ERROR;
    }
    *out = QOpen(second, "wb");
    if (*out == nullptr) {
        int err = errno;
        UU_REPORT(MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, second, UUSaveErrno(err));
        QClose(*in);
        return RC_IO_ERROR;
    }
    return RC_OK;
}

// Header: name length, name, version, type, creator, flags, the two fork
// lengths and the header CRC. A stream too short for it has no fork to
// give. Leaves `in` at the start of the fork to cut out.
ForkHeader readForkHeader(QStream *in)
{
    ForkHeader fork;
    fork.nameLen = QGetc(in);
    // Name length byte, up to 255 name bytes, 21 more header bytes.
    unsigned char header[1 + 255 + 21 + 2];
    if (fork.nameLen == QEOF) {
        fork.headerMissing = 22;
        return fork;
    }
    const int64_t nameLen = fork.nameLen;
    header[0] = static_cast<unsigned char>(nameLen);
    const std::size_t rest = static_cast<std::size_t>(nameLen) + 21;
    std::size_t got = QRead(header + 1, rest, in);
    if (got != rest) {
        fork.headerMissing = static_cast<int64_t>(rest - got);
        return fork;
    }
    const unsigned char *lengths = header + nameLen + 12;
    const int64_t dataLen = bigEndian32(lengths);
    const int64_t rsrcLen = bigEndian32(lengths + 4);
    const uint16_t storedHeaderCrc = static_cast<uint16_t>(header[nameLen + 20] << 8 | header[nameLen + 21]);
    fork.crcBad = binhexCrc(0, header, static_cast<std::size_t>(nameLen) + 20) != storedHeaderCrc;
    UU_REPORT(MSG_MESSAGE, UUMSG_BINHEX_FORK_SIZES, static_cast<long>(dataLen), static_cast<long>(rsrcLen));
    int64_t start;
    if (dataLen == 0) {
        start = nameLen + 24;
        fork.count = rsrcLen;
    } else {
        if (rsrcLen != 0)
            UU_REPORT(MSG_NOTE, UUMSG_BINHEX_BOTH_FORKS);
        start = nameLen + 22;
        fork.count = dataLen;
    }
    QSeek(in, start);
    return fork;
}

// Copies up to `*count` bytes of the fork, taking their CRC; `*count` is
// left at the bytes the stream fell short by.
int copyFork(const FileItem *item, QStream *in, QStream *out, const char *second, int64_t *count, uint16_t *crc)
{
    char *block = decoder().forkBlock.data();
    while (!QEof(in) && *count != 0) {
        if (UUCountAndPoll(QTell(in)) != 0)
            return canceled();
        std::size_t want = *count < 1024 ? static_cast<std::size_t>(*count) : 1024;
        std::size_t got = QRead(block, want, in);
        if (QError(in) || (got == 0 && !QEof(in))) {
            UUSaveErrno(in->savedErrno);
            session().progress.action = PA_IDLE;
            UU_REPORT(MSG_ERROR, UUMSG_SOURCE_READ_ERROR, item->scratchFile);
            return RC_IO_ERROR;
        }
        if (got > 0 && (QWrite(block, got, out) != got || QError(out))) {
            session().progress.action = PA_IDLE;
            UU_REPORT(MSG_ERROR, UUMSG_TARGET_WRITE_ERROR, second, UUSaveErrno(out->savedErrno));
            return RC_IO_ERROR;
        }
        *crc = binhexCrc(*crc, reinterpret_cast<const unsigned char *>(block), got);
        *count -= static_cast<int64_t>(got);
    }
    return RC_OK;
}

// Whether the fork came out short or fails a CRC, reported as it is found.
bool forkDamaged(FileItem *item, QStream *in, const ForkHeader &fork, int64_t missing, uint16_t crc)
{
    if (fork.headerMissing != 0)
        missing = fork.headerMissing;
    if (missing != 0) {
        const char *name = item->fileName != nullptr      ? item->fileName
                           : item->subjectName != nullptr ? item->subjectName
                                                          : "???";
        UU_REPORT_AT(UUOnItem(item), MSG_WARNING, UUMSG_BINHEX_ENDED_EARLY, name, static_cast<long>(missing));
        return true;
    }
    uint16_t stored = 0;
    if (fork.crcBad) {
        reportDamage(item, "CRC error in the header");
        return true;
    }
    if (!readStoredCrc(in, &stored)) {
        reportDamage(item, "the CRC of its data is missing");
        return true;
    }
    if (stored != crc) {
        reportDamage(item, "CRC error in its data");
        return true;
    }
    return false;
}

int extractFork(FileItem *item, bool *damaged)
{
    *damaged = false;
    char *second = ToolScratchName();
    if (second == nullptr) {
        return scratchNameFailed();
    }
    QStream *in = nullptr;
    QStream *out = nullptr;
    if (openForkStreams(item, second, &in, &out) != RC_OK) {
        removeScratch(second);
        return RC_IO_ERROR;
    }
    const ForkHeader fork = readForkHeader(in);

    UUStartProgress(PA_COPYING, nullptr, 1, fork.count, fork.nameLen + 22);

    int64_t count = fork.count;
    uint16_t crc = 0;
    if (int rc = copyFork(item, in, out, second, &count, &crc); rc != RC_OK) {
        QClose(in);
        QClose(out);
        removeScratch(second);
        return rc;
    }
    *damaged = forkDamaged(item, in, fork, count, crc);

    QClose(in);
    if (QClose(out) != 0) {
        int err = errno;
        session().progress.action = PA_IDLE;
        UU_REPORT(MSG_ERROR, UUMSG_TARGET_WRITE_ERROR, second, UUSaveErrno(err));
        removeScratch(second);
        return RC_IO_ERROR;
    }
    if (PlatRemove(item->scratchFile) != 0) {
        int err = errno;
        UU_REPORT(MSG_WARNING, UUMSG_TEMP_REMOVE_FAILED, item->scratchFile, UUSaveErrno(err));
    }
    ToolFree(item->scratchFile);
    item->scratchFile = second;
    return RC_OK;
}

} // namespace

// The scratch file of BinHex holds header and both forks; it must not pass
// for the decoded file when the fork cannot be cut out.
int cutOutFork(FileItem *item, int rc)
{
    bool damaged = false;
    int forkRc = extractFork(item, &damaged);
    if (forkRc != RC_OK) {
        markFailed(item);
        rc = forkRc;
    } else if (damaged && session().desperateMode == 0) {
        // Short or failing its CRC: it fails like data without its end.
        markFailed(item);
        if (rc == RC_OK)
            rc = RC_EARLY_EOF;
    } else if (damaged) {
        // Desperate mode keeps it, marked as failed.
        item->state |= FS_FAILED;
    }
    return rc;
}

} // namespace quell::decode
