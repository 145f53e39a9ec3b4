// Decoding a file's parts into a scratch file: each part read from its
// input at its offset through the body decoders, the file's state settled
// after it (decoded, kept in desperate mode, or failed), damage reported,
// and BinHex's fork cut out.
#include <cerrno>

#include "assemble/assembly.h"
#include "codec/yenc.h"
#include "decode/decode.h"
#include "decode/decoder.h"
#include "session/library.h"

static const char kModuleId[] = "uunconc.cpp 1.0";

namespace quell::decode {

// No scratch file could be made: a missing or read-only scratch directory
// is the usual reason, and the message says which directory and why.
int scratchNameFailed()
{
    int err = errno != 0 ? errno : ENOSPC;
    UUSaveErrno(err);
    UU_REPORT_TEXT(MSG_ERROR, UU_DIAG_NO_TEMP_NAME, UU_TEXT(UUMSG_NO_TEMP_NAME) " in %s: %s", PlatScratchDir(),
                   PlatScratchFailure(err));
    return err == ENOMEM ? RC_NO_MEMORY : RC_IO_ERROR;
}

void removeScratch(char *&name)
{
    if (name != nullptr) {
        PlatRemove(name);
        ToolFree(name);
        name = nullptr;
    }
}

void markFailed(FileItem *item)
{
    removeScratch(item->scratchFile);
    item->state = (item->state & ~FS_HAS_SCRATCH) | FS_FAILED;
}

namespace {

int16_t clampPart(int n)
{
    return static_cast<int16_t>(n < 1 ? 1 : (n > UU_MAX_PART ? UU_MAX_PART : n));
}

// Opens a fresh scratch file for the item's decoded data.
int openScratchOutput(FileItem *item, bool text, QStream **out)
{
    item->scratchFile = ToolScratchName();
    if (item->scratchFile == nullptr) {
        return scratchNameFailed();
    }
    *out = QOpen(item->scratchFile, text ? "wt" : "wb");
    if (*out == nullptr) {
        int err = errno;
        UU_REPORT(MSG_ERROR, UUMSG_TARGET_WRITE_ERROR, item->scratchFile, UUSaveErrno(err));
        removeScratch(item->scratchFile);
        return RC_IO_ERROR;
    }
    return RC_OK;
}

void startDecodeProgress(const FileItem *item)
{
    const PartRecord *last = item->parts;
    while (last->next != nullptr)
        last = last->next;
    const char *name = item->fileName != nullptr ? item->fileName : item->scratchFile;
    UUStartProgress(PA_DECODING, name != nullptr ? name : "", clampPart(last->partNumber), -1, 0);
}


// Keeps what the body decoder found in part `part`, read from `source`.
void describeBodyDamage(const char *source, int part)
{
    if (decoder().damage.kind == DamageKind::None || decoder().damageFound.code != 0)
        return;
    int code = 0;
    switch (decoder().damage.kind) {
    case DamageKind::Gap:
        code = UU_DIAG_DATA_LINE_LOST;
        break;
    case DamageKind::BadLine:
        code = UU_DIAG_DATA_BAD_CHARACTERS;
        break;
    case DamageKind::OddWidth:
        code = UU_DIAG_DATA_ODD_WIDTH;
        break;
    case DamageKind::ShortLine:
        code = UU_DIAG_DATA_SHORT_LINE;
        break;
    case DamageKind::Dropped:
        code = UU_DIAG_DATA_LINES_DROPPED;
        break;
    case DamageKind::None:
        return;
    }
    const BodyDamage &damage = decoder().damage;
    decoder().damageFound = DamageFound{code, source, damage.offset, part, damage.length, damage.width};
}

// The signs of a cut at the end of Base64 data: an incomplete last group,
// or data without its padding where the message ends without its closing
// boundary.
void judgeBase64End(int state)
{
    if (decoder().damageFound.code != 0 || decoder().lastSource == nullptr)
        return;
    int code = 0;
    if (decoder().carry.count != 0 || decoder().carry.shortPad)
        code = UU_DIAG_DATA_CUT_IN_GROUP;
    else if (state == DS_IN_DATA && decoder().lastOpen)
        code = UU_DIAG_DATA_NO_CLOSING_BOUNDARY;
    else if (state == DS_IN_DATA && decoder().beginBase64)
        code = UU_DIAG_DATA_NO_END_LINE;
    if (code != 0)
        decoder().damageFound = DamageFound{code, decoder().lastSource, decoder().lastEnd, decoder().lastPart, 0, 0};
}

// Decodes one part from its input at its offset into `out`.
int decodePartInto(const PartRecord *part, QStream *out, int *state, int encoding)
{
    const ScanRecord *scan = part->scan;
    QStream *in = nullptr;
    int rc = UUOpenPartInput(scan->sourceName, &in);
    if (rc != RC_OK)
        return rc;
    session().progress.partNumber = clampPart(part->partNumber);
    session().progress.size = scan->length != 0 ? scan->length : -1;
    session().progress.percent = 0;
    session().progress.startOffset = scan->startOffset;
    if (QSeek(in, scan->startOffset) != 0) {
        int err = errno;
        UU_REPORT(MSG_ERROR, UUMSG_SOURCE_READ_ERROR, UUSaveErrno(err));
        rc = RC_IO_ERROR;
    } else {
        // A part is often a short stretch of a large spool: no reading ahead
        // past its end.
        if (scan->length > 0)
            QReadUpTo(in, scan->startOffset + scan->length);
        rc = UUDecodeBody(in, out, state, scan->startOffset + scan->length, encoding, scan->flags);
        describeBodyDamage(scan->sourceName, part->partNumber);
        decoder().lastSource = scan->sourceName;
        decoder().lastPart = part->partNumber;
        decoder().lastEnd = QTell(in);
        decoder().lastOpen = (scan->flags & SF_OPEN_END) != 0;
    }
    UUClosePartInput(in, scan->sourceName);
    return rc;
}

// Decodes the parts in order until the data ends, a part fails or the
// numbering has a gap (which ends the data that can be trusted).
int decodeParts(const FileItem *item, QStream *out, int *state)
{
    int rc = RC_OK;
    for (const PartRecord *part = item->parts, *prev = nullptr; part != nullptr; prev = part, part = part->next) {
        if (prev != nullptr && part->partNumber != prev->partNumber + 1)
            break;
        if (part->scan == nullptr || part->scan->sourceName == nullptr)
            continue;
        rc = decodePartInto(part, out, state, item->encoding);
        if (*state == DS_DONE || rc != RC_OK)
            break;
    }
    return rc;
}

// The item's state after decoding: a scratch file, a kept partial one in
// desperate mode, or failed.
int settleDecodedItem(FileItem *item, int rc, int state)
{
    if (rc == RC_OK && state == DS_DONE) {
        item->state = (item->state & ~FS_FAILED) | FS_HAS_SCRATCH;
    } else if (rc == RC_OK && session().desperateMode != 0) {
        // Desperate mode keeps what was decoded of data that never reached
        // its end; the item stays marked as failed, so that nobody takes
        // the scratch file for the whole file.
        item->state |= FS_HAS_SCRATCH | FS_FAILED;
    } else {
        markFailed(item);
        if (rc == RC_OK)
            rc = RC_EARLY_EOF;
    }
    return rc;
}

// Data with a sure sign of damage is no decoded file: it fails like a
// damaged BinHex file, and desperate mode keeps it marked as failed.
int settleDamage(FileItem *item, int rc)
{
    const DamageFound &d = decoder().damageFound;
    if (d.code == 0 || item->scratchFile == nullptr)
        return rc;
    const char *name = item->fileName != nullptr      ? item->fileName
                       : item->subjectName != nullptr ? item->subjectName
                                                      : "???";
    const int level = session().desperateMode != 0 ? MSG_WARNING : MSG_ERROR;
    const char *encoding = codec::codecFor(item->encoding).name;
    const UUWhere where = UUOnItem(item, d.part, d.source, d.offset);
    const auto at = static_cast<long long>(d.offset);
    switch (d.code) {
    case UU_DIAG_DATA_LINE_LOST:
        UU_REPORT_AT(where, level, UU_DIAG_DATA_LINE_LOST, encoding, name, at, d.source);
        break;
    case UU_DIAG_DATA_BAD_CHARACTERS:
        UU_REPORT_AT(where, level, UU_DIAG_DATA_BAD_CHARACTERS, encoding, name, at, d.source);
        break;
    case UU_DIAG_DATA_ODD_WIDTH:
        UU_REPORT_AT(where, level, UU_DIAG_DATA_ODD_WIDTH, encoding, name, at, d.source, d.length, d.width);
        break;
    case UU_DIAG_DATA_SHORT_LINE:
        UU_REPORT_AT(where, level, UU_DIAG_DATA_SHORT_LINE, encoding, name, at, d.source);
        break;
    case UU_DIAG_DATA_LINES_DROPPED:
        UU_REPORT_AT(where, level, UU_DIAG_DATA_LINES_DROPPED, encoding, name, at, d.source);
        break;
    case UU_DIAG_DATA_CUT_IN_GROUP:
        UU_REPORT_AT(where, level, UU_DIAG_DATA_CUT_IN_GROUP, encoding, name, at, d.source);
        break;
    case UU_DIAG_DATA_NO_CLOSING_BOUNDARY:
        UU_REPORT_AT(where, level, UU_DIAG_DATA_NO_CLOSING_BOUNDARY, encoding, name, at, d.source);
        break;
    default:
        UU_REPORT_AT(where, level, UU_DIAG_DATA_NO_END_LINE, encoding, name, at, d.source);
        break;
    }
    if (session().desperateMode == 0) {
        markFailed(item);
        if (rc == RC_OK)
            rc = RC_EARLY_EOF;
    } else {
        item->state |= FS_FAILED;
    }
    return rc;
}

} // namespace

} // namespace quell::decode

using namespace quell::decode;
namespace codec = quell::codec;

int UUDecodeToScratch(FileItem *item)
{
    if (!session().started)
        return RC_BAD_VALUE;
    if (item != nullptr && item->encoding == ENC_YENC)
        return UUYencDecodeToScratch(item);
    if (item == nullptr || item->parts == nullptr)
        return RC_BAD_VALUE;
    if ((item->state & FS_HAS_SCRATCH) != 0)
        return RC_OK;
    if ((item->state & FS_NO_DATA) != 0 ||
        ((item->state & FS_NO_BEGIN) != 0 && session().desperateMode == 0))
        return RC_NO_DATA;
    // A name left over from an earlier attempt names no decoded data.
    removeScratch(item->scratchFile);

    const int encoding = item->encoding;
    const bool text = codec::codecFor(encoding).text;
    QStream *out = nullptr;
    if (int rc = openScratchOutput(item, text, &out); rc != RC_OK)
        return rc;

    int state = DS_BEFORE_BEGIN;
    if (encoding == ENC_BASE64 || text ||
        ((item->state & FS_NO_BEGIN) != 0 && session().desperateMode != 0))
        state = DS_IN_DATA;

    UULineToBytes(nullptr, nullptr, 0);
    UUWriteExpanded(nullptr, 0, nullptr);
    UUDecodeBody(nullptr, nullptr, nullptr, 0, 0, 0);
    decoder().damageFound = DamageFound{};
    decoder().lastSource = nullptr;
    decoder().lastPart = 0;
    startDecodeProgress(item);

    int rc = decodeParts(item, out, &state);
    if (rc == RC_OK && encoding == ENC_BASE64)
        judgeBase64End(state);
    // These end where their parts end.
    if (state == DS_IN_DATA && (encoding == ENC_BASE64 || text))
        state = DS_DONE;

    // Buffered data reaches the disk only now; a failed flush is a failed write.
    if (QClose(out) != 0) {
        int err = errno;
        if (rc == RC_OK) {
            UU_REPORT(MSG_ERROR, UUMSG_TEMP_WRITE_ERROR, UUSaveErrno(err));
            rc = RC_IO_ERROR;
        }
    }
    rc = settleDecodedItem(item, rc, state);
    if (rc == RC_OK)
        rc = settleDamage(item, rc);
    if (encoding == ENC_BINHEX && item->scratchFile != nullptr)
        rc = cutOutFork(item, rc);
    session().progress.action = PA_IDLE;
    return rc;
}
