// Scanning inputs: UUScanInput opens an input (decompressing it into a
// scratch file where it holds compressed data), files the records the
// scanner finds in it, looks into text bodies sent encoded, and under
// today's mail conventions scans what complete items hold of further input.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "session/library.h"
#include "session/inputs.h"
#include "assemble/records.h"
#include "assemble/assembly.h"
#include "scan/scanner.h"
#include "decode/decoder.h"
#include "write/write.h"

static const char kModuleId[] = "libfront.cpp 1.0";

namespace {

// The inputs' state in the session: the rescans of scratch files and the
// decompressed copies of inputs.
struct InputsStage {
    // Scratch files scanned as inputs of their own, with their rescan depth, and
    // the items (by serial) that were decoded for it once already.
    std::map<std::string, int> rescannedInputs;
    // Inputs that held compressed data, by the name their parts carry, and
    // the scratch file that holds what they decompressed to: parts are read
    // from there. The scratch files live until shut-down.
    std::map<std::string, std::string> decompressedInputs;
    // Every such scratch file made, removed at shut-down.
    std::vector<std::string> decompressedCopies;
    std::set<int64_t> rescanTried;
    // An input since the last walk gave a part that may complete such an item.
    bool rescanPending = false;
};

InputsStage &inputs() { return session().stage<InputsStage>(quell::Stage::Inputs); }

inline const char *orEmpty(const char *s)
{
    return s != nullptr ? s : "";
}

inline bool isEmpty(const char *s)
{
    return s == nullptr || *s == '\0';
}

// Registers an input file for removal at shut-down, and with the interrupt
// handler, which must be able to remove it as well.
void registerForRemoval(const char *path)
{
    auto *node = static_cast<quell::Session::RemovalNode *>(std::malloc(sizeof(quell::Session::RemovalNode)));
    if (node == nullptr) {
        UU_REPORT(MSG_WARNING, UUMSG_OUT_OF_MEMORY, static_cast<int>(sizeof(quell::Session::RemovalNode)));
        return;
    }
    node->path = ToolStrDup(path);
    if (node->path == nullptr) {
        std::free(node);
        UU_REPORT(MSG_WARNING, UUMSG_OUT_OF_MEMORY, static_cast<int>(std::strlen(path) + 1));
        return;
    }
    node->next = session().removalList;
    session().removalList = node;
    PlatTrackPath(path);
}

// Ends a scan early: lists are made current and the input is closed.
int endScan(QStream *in, int rc)
{
    UURecheckList();
    session().progress.action = PA_IDLE;
    QClose(in);
    return rc;
}

// What becomes of one record the scanner returned.
enum class Filed {
    WithData,    // filed as a part with encoded data
    WithoutData, // filed as a part without encoded data (a subject, a name)
    Dropped,     // not filed: text without -t, nothing to name, refused
    Failed,      // filing failed; the scan ends with the code
};

// Text is filed only with -t, as a message/partial piece, or (today's mail
// conventions) as a named attachment.
bool isDroppedText(const ScanRecord *rec)
{
    return quell::codec::codecFor(rec->encoding).text && session().textParts == 0 &&
           (rec->flags & SF_MIME) == 0 && !(session().todaysMail != 0 && (rec->flags & SF_NAMED_BODY) != 0);
}

// Prepares the record as a part and files it. Takes the record.
Filed fileRecord(const char *path, ScanRecord *rec, int &failure)
{
    if (isDroppedText(rec)) {
        // A message that names its file is one under today's mail
        // conventions.
        if ((rec->flags & SF_NAMED_BODY) != 0 && session().todaysMail == 0 && session().namedTextSkipped < INT_MAX)
            ++session().namedTextSkipped;
        UUFreeScanRecord(rec);
        return Filed::Dropped;
    }
    if (isEmpty(rec->subject) && isEmpty(rec->partialId) && isEmpty(rec->fileName) && rec->encoding == 0) {
        UUFreeScanRecord(rec);
        return Filed::Dropped;
    }
    int prc = RC_OK;
    PartRecord *part = UUPreparePart(rec, &prc);
    if (part == nullptr) {
        if (prc != RC_NO_DATA)
            UU_REPORT(MSG_ERROR, UUMSG_READ_ERROR, path,
                      prc == RC_IO_ERROR ? std::strerror(session().lastErrno) : UUErrorText(prc));
        UUFreeScanRecord(rec);
        return Filed::Dropped;
    }
    int encoding = rec->encoding;
    UU_REPORT_AT(UUAtInput(rec->sourceName, rec->startOffset, part->partNumber), MSG_MESSAGE, UUMSG_PART_LOADED, path,
                 orEmpty(rec->subject), orEmpty(part->subjectName), orEmpty(rec->fileName), part->partNumber,
                 rec->hasBegin ? "begin" : "", rec->hasEnd ? "end" : "",
                 quell::codec::codecFor(encoding).name);
    int arc = UUAddPartToList(part);
    if (arc != RC_OK) {
        UUFreePartChain(part);
        if (arc == RC_NO_DATA)
            return Filed::Dropped;
        failure = arc;
        return Filed::Failed;
    }
    return encoding != 0 ? Filed::WithData : Filed::WithoutData;
}

// Opens an input to scan; null after reporting why it cannot be (under
// the name `shown`).
QStream *openInput(const char *path, const char *shown, int64_t &size)
{
    QStream *in = QOpen(path, "rb");
    if (in == nullptr) {
        int err = errno;
        UU_REPORT(MSG_ERROR, UUMSG_OPEN_SOURCE_FAILED, shown, UUSaveErrno(err));
        return nullptr;
    }
    size = 0;
    errno = 0;
    if (!QStat(in, &size, nullptr)) {
        // Status of something that is not a regular file is not usable either.
        int err = errno != 0 ? errno : EINVAL;
        UU_REPORT(MSG_ERROR, UUMSG_STAT_FAILED, shown, UUSaveErrno(err));
        QClose(in);
        return nullptr;
    }
    return in;
}

// Decompresses the input `in` (of `kind`) into a scratch file, which its
// parts are read from from now on, and returns that file opened for
// reading in place of `in` (closed here). Damaged compressed data leaves
// what came before it to be scanned: `damage` says what was wrong.
// Null after reporting when nothing can be read.
QStream *decompressInput(const char *path, const char *sourceId, QStream *in, QCompression kind,
                         int64_t &size, std::string &damage)
{
    if (!QCompressionBuiltIn(kind)) {
        UU_REPORT(MSG_ERROR, UUMSG_READ_ERROR, path,
                  kind == Q_GZIP    ? "gzip data, which this build cannot read"
                  : kind == Q_BZIP2 ? "bzip2 data, which this build cannot read"
                  : kind == Q_XZ    ? "xz data, which this build cannot read"
                                    : "zstd data, which this build cannot read");
        UUSaveErrno(ENOTSUP);
        QClose(in);
        return nullptr;
    }
    char *name = PlatScratchName();
    if (name == nullptr) {
        int err = errno;
        UU_REPORT(MSG_ERROR, UUMSG_NO_TEMP_NAME);
        UUSaveErrno(err);
        QClose(in);
        return nullptr;
    }
    std::unique_ptr<char, decltype(&std::free)> owned(name, &std::free);
    auto fail = [&](const char *what, int err) -> QStream * {
        UU_REPORT(MSG_ERROR, UUMSG_READ_ERROR, what, UUSaveErrno(err));
        PlatRemove(name);
        PlatUntrackPath(name);
        return nullptr;
    };
    QStream *out = QOpen(name, "wb");
    if (out == nullptr) {
        int err = errno;
        QClose(in);
        return fail(name, err);
    }
    const char *reason = "";
    int rc = QDecompress(in, kind, out, &reason);
    int inErr = QError(in) ? UUStreamErrno(in) : 0;
    int outErr = QError(out) ? UUStreamErrno(out) : 0;
    QClose(in);
    if (QClose(out) != 0 && outErr == 0)
        outErr = errno != 0 ? errno : EIO;
    if (inErr != 0)
        return fail(path, inErr);
    if (outErr != 0)
        return fail(name, outErr);
    try {
        if (rc != 0)
            damage = std::string(QCompressionName(kind)) + " data: " + reason;
        inputs().decompressedCopies.emplace_back(name);
        inputs().decompressedInputs[sourceId] = name;
    } catch (const std::bad_alloc &) {
        return fail(path, ENOMEM);
    }
    QStream *plain = QOpen(name, "rb");
    if (plain == nullptr || !QStat(plain, &size, nullptr)) {
        int err = errno != 0 ? errno : EIO;
        if (plain != nullptr)
            QClose(plain);
        UU_REPORT(MSG_ERROR, UUMSG_READ_ERROR, name, UUSaveErrno(err));
        return nullptr;
    }
    return plain;
}

// Inputs scanned for what a scratch file holds (a joined message/partial
// series, BinHex sent in Base64, a text body sent in Base64 or
// quoted-printable) may hold such things again; a fixed depth bounds the
// chain, so crafted input cannot make the scan loop.
constexpr int kMaxRescanDepth = 4;

// How many rescans lie between an input and the inputs the caller gave.
int inputDepth(const InputsStage &state, const char *path)
{
    if (path == nullptr)
        return 0;
    auto it = state.rescannedInputs.find(path);
    return it != state.rescannedInputs.end() ? it->second : 0;
}

int scanOneInput(const char *path, const char *identifier, int deleteFlag, int &found, const char *shown = nullptr,
                 bool onlyFiles = false);

// A record that holds an encoded file (not text, not a bare subject).
bool holdsEncodedFile(const ScanRecord *rec)
{
    return rec->encoding != 0 && !quell::codec::codecFor(rec->encoding).text;
}

// A text body sent in Base64 or quoted-printable, to be scanned decoded
// once its input is scanned: either a record that is no file of its own
// (owned here), or the item it was filed as.
struct TextBody {
    ScanRecord *rec = nullptr;
    FileItem *item = nullptr;
    const ScanRecord *filed = nullptr; // the record the item was filed with
};

// The text bodies of one input; records never looked into are freed.
struct TextBodies {
    std::vector<TextBody> list;
    TextBodies() = default;
    TextBodies(const TextBodies &) = delete;
    TextBodies &operator=(const TextBodies &) = delete;
    ~TextBodies()
    {
        for (TextBody &b : list)
            UUFreeScanRecord(b.rec);
    }
};

// Decodes `item` to a scratch file and scans that for encoded files only
// (its text and whatever else it holds is the body's, not a file of its
// own); `found` counts them. A scratch file that gave none is removed at
// once; one that did is an input until shut-down, as its records point
// into it.
int scanDecodedBody(InputsStage &state, FileItem *item, int depth, int &found)
{
    found = 0;
    int rc = UUDecodeToScratch(item);
    if (rc != RC_OK || item->scratchFile == nullptr)
        return RC_OK; // reported; the body stays what it was
    std::string path;
    std::string shown; // messages name the message the body came in
    try {
        path = item->scratchFile;
        const ScanRecord *body = item->parts != nullptr ? item->parts->scan : nullptr;
        if (body != nullptr && body->sourceName != nullptr)
            shown = std::string("the text body in ") + body->sourceName;
        state.rescannedInputs.emplace(path, depth + 1);
    } catch (const std::bad_alloc &) {
        return RC_OK; // the scratch file goes with the item
    }
    std::free(item->scratchFile);
    item->scratchFile = nullptr;
    item->state &= ~FS_HAS_SCRATCH;
    rc = scanOneInput(path.c_str(), nullptr, 0, found, shown.empty() ? nullptr : shown.c_str(), true);
    if (found == 0) {
        PlatRemove(path.c_str());
        state.rescannedInputs.erase(path);
    }
    return rc;
}

// The record of a message that is not multipart begins with the message's
// header block (a text file is written with it); the body is looked into
// from behind it. False when the input cannot be read.
bool skipHeaderBlock(ScanRecord *rec)
{
    QStream *in = nullptr;
    if (UUOpenPartInput(rec->sourceName, &in) != RC_OK || in == nullptr)
        return false;
    bool ok = QSeek(in, rec->startOffset) == 0;
    const int64_t end = rec->startOffset + rec->length;
    char line[256];
    bool header = false;
    while (ok && QTell(in) < end && ToolReadLine(line, sizeof line, in) != nullptr) {
        const bool blank = UULineIsBlank(line) != 0;
        if (blank && header) {
            const int64_t body = std::min(QTell(in), end);
            rec->length = end - body;
            rec->startOffset = body;
            break;
        }
        header = header || !blank;
    }
    ok = ok && !QError(in);
    UUClosePartInput(in, rec->sourceName);
    return ok;
}

// Scans the text bodies of an input decoded. A body that was no file stays
// none; one filed as a file (a Base64 body by default) is dropped when it
// held files, unless text parts are wanted. `found` grows by the files.
int scanTextBodies(InputsStage &state, const char *path, TextBodies &bodies, int &found)
{
    const int depth = inputDepth(state, path);
    for (TextBody &b : bodies.list) {
        if (depth >= kMaxRescanDepth)
            break;
        int inner = 0;
        int rc = RC_OK;
        if (b.rec != nullptr) {
            auto *part = static_cast<PartRecord *>(std::calloc(1, sizeof(PartRecord)));
            auto *item = static_cast<FileItem *>(std::calloc(1, sizeof(FileItem)));
            if (part == nullptr || item == nullptr || ((b.rec->flags & SF_WHOLE) == 0 && !skipHeaderBlock(b.rec))) {
                std::free(part);
                std::free(item);
                continue;
            }
            part->scan = b.rec;
            part->partNumber = 1;
            item->parts = part;
            item->encoding = b.rec->encoding;
            item->scanFlags = b.rec->flags;
            item->size = -1;
            b.rec = nullptr; // the item owns it now
            rc = scanDecodedBody(state, item, depth, inner);
            UUFreeFileItem(item);
        } else {
            // Only an item that is still the body alone.
            FileItem *item = b.item;
            if (item->parts == nullptr || item->parts->next != nullptr || item->parts->scan != b.filed)
                continue;
            rc = scanDecodedBody(state, item, depth, inner);
            // What the body held may have joined it (a subject name shared
            // with the message it forwards): then it stays.
            if (inner > 0 && session().textParts == 0 && item->parts->next == nullptr)
                UURemoveItem(item, item->prev);
        }
        found += inner;
        if (rc != RC_OK)
            return rc;
    }
    return RC_OK;
}

// Scans one input; `found` counts the records with encoded data. Messages
// call the input `shown` (null: its path). With `onlyFiles` (a text body's
// decoded scratch file) only records with encoded data are filed.
int scanOneInput(const char *path, const char *identifier, int deleteFlag, int &found, const char *shown, bool onlyFiles)
{
    if (shown == nullptr)
        shown = path;
    InputsStage &state = inputs();
    int64_t size = 0;
    QStream *in = openInput(path, shown, size);
    if (in == nullptr)
        return RC_IO_ERROR;
    if (deleteFlag != 0 && identifier == nullptr)
        registerForRemoval(path);
    UUNoteScannedInput(in);

    const char *sourceId = identifier != nullptr ? identifier : path;
    // Compressed data is scanned as what it decompresses to.
    std::string damage;
    if (QCompression kind = QCompressionOf(in); kind != Q_PLAIN) {
        in = decompressInput(shown, sourceId, in, kind, size, damage);
        if (in == nullptr)
            return RC_IO_ERROR;
        if (!damage.empty())
            UU_REPORT(MSG_ERROR, UUMSG_READ_ERROR, shown, damage.c_str());
    } else {
        // The same name may have held compressed data before: its parts
        // from then keep their copy, this scan's parts read the input.
        state.decompressedInputs.erase(sourceId);
    }

    UUStartProgress(PA_SCANNING, path, 1, size, 0);

    // Every input is scanned from a fresh state, also one given twice.
    UUScanForgetSource();
    found = 0;
    TextBodies bodies;
    while (!QEof(in) && !QError(in)) {
        if (QPeek(in) == QEOF)
            break;
        int rc = RC_OK;
        ScanRecord *rec = UUScanNextPart(in, sourceId, &rc);
        if (rec == nullptr) {
            if (rc == RC_OK || rc == RC_NO_DATA || rc == RC_CONTINUE)
                continue;
            if (rc != RC_CANCELED)
                UU_REPORT(MSG_ERROR, UUMSG_READ_ERROR, shown, std::strerror(session().lastErrno));
            return endScan(in, rc);
        }
        if (QError(in)) {
            UUFreeScanRecord(rec);
            UU_REPORT(MSG_ERROR, UUMSG_READ_ERROR, shown, UUSaveErrno(UUStreamErrno(in)));
            return endScan(in, RC_IO_ERROR);
        }
        // Text without -t does not count as a record of its own in fast mode.
        bool stopAfterThis = session().fastMode != 0 && rc != RC_CONTINUE && !isDroppedText(rec);
        // Only parts of such items make the list worth a walk for rescans.
        if (rec->partialId != nullptr ||
            (rec->contentType != nullptr && ToolStrCaseFind(rec->contentType, "mac-binhex40") != nullptr))
            state.rescanPending = true;
        // A text body is looked into; inside another one it is text, not a
        // file of its own.
        const bool textBody = (rec->flags & SF_TEXT_BODY) != 0;
        if (textBody && ((rec->flags & SF_NO_FILE) != 0 || isDroppedText(rec) || onlyFiles)) {
            try {
                bodies.list.push_back(TextBody{rec, nullptr, nullptr});
            } catch (const std::bad_alloc &) {
                UUFreeScanRecord(rec);
            }
            continue;
        }
        if (onlyFiles && !holdsEncodedFile(rec)) {
            UUFreeScanRecord(rec);
            continue;
        }
        int failure = RC_OK;
        Filed filed = fileRecord(shown, rec, failure);
        if (filed == Filed::Failed)
            return endScan(in, failure);
        if (filed == Filed::WithData)
            ++found;
        FileItem *last = UULastItem();
        if (textBody && filed == Filed::WithData && last != nullptr && last->parts != nullptr &&
            last->parts->scan == rec) {
            try {
                bodies.list.push_back(TextBody{nullptr, last, rec});
            } catch (const std::bad_alloc &) {
            }
        }
        if (stopAfterThis)
            break;
    }
    // A read error that ended the loop is a failure, not an end of input.
    if (QError(in)) {
        UU_REPORT(MSG_ERROR, UUMSG_READ_ERROR, shown, UUSaveErrno(UUStreamErrno(in)));
        return endScan(in, RC_IO_ERROR);
    }
    QClose(in);
    if (int rc = scanTextBodies(state, path, bodies, found); rc != RC_OK) {
        session().progress.action = PA_IDLE;
        UURecheckList();
        return rc;
    }
    if (session().fastMode == 0 && found == 0 && !onlyFiles && damage.empty())
        UU_REPORT(MSG_NOTE, UUMSG_NO_ENCODED_DATA, shown);
    session().progress.action = PA_IDLE;
    UURecheckList();
    if (!damage.empty()) {
        // What came before the damage was scanned and stays.
        UUSaveErrno(EBADMSG);
        return RC_IO_ERROR;
    }
    return RC_OK;
}

// With today's mail conventions some complete items are not files but hold
// input of their own: the enclosed message of a message/partial series when
// it is multipart (mpack always sends one), and BinHex sent in Base64. Such
// an item is decoded to a scratch file, the scratch file is scanned as a
// further input (its records point into it), and the item is dropped. What
// a scratch file holds may again be such an item, within kMaxRescanDepth.

bool holdsFurtherInput(const FileItem *item)
{
    if ((item->state & FS_COMPLETE) == 0 || item->parts == nullptr || item->contentType == nullptr)
        return false;
    if (item->encoding == ENC_BASE64)
        return ToolStrCaseFind(item->contentType, "mac-binhex40") != nullptr;
    return item->partialId != nullptr && ToolStrCaseFind(item->contentType, "multipart") != nullptr;
}

// How many rescans lie between an item and the inputs the caller gave.
int rescanDepth(const InputsStage &state, const FileItem *item)
{
    const ScanRecord *rec = item->parts->scan;
    return rec != nullptr ? inputDepth(state, rec->sourceName) : 0;
}

// Decodes `item` to a scratch file and scans that. The item is dropped once
// the scratch file gave encoded data (`dropped`); else it stays as it was.
int rescanItem(InputsStage &state, FileItem *item, int depth, bool &dropped)
{
    dropped = false;
    try {
        if (!state.rescanTried.insert(item->serial).second)
            return RC_OK;
    } catch (const std::bad_alloc &) {
        return RC_OK;
    }
    int rc = UUDecodeToScratch(item);
    if (rc != RC_OK || item->scratchFile == nullptr)
        return RC_OK; // the item is written (or reported) as any other
    try {
        state.rescannedInputs.emplace(item->scratchFile, depth + 1);
    } catch (const std::bad_alloc &) {
        return RC_OK;
    }
    // The scratch file is an input now; it lives until shut-down. Its
    // name means nothing to the user: messages name what it came from.
    std::string shown;
    try {
        const char *subject = item->parts->scan != nullptr ? item->parts->scan->subject : nullptr;
        if (item->partialId != nullptr)
            shown = std::string("message/partial series '") +
                    (subject != nullptr ? subject : item->subjectName != nullptr ? item->subjectName : "") + "'";
        else
            shown = std::string("the data of ") + (item->fileName != nullptr ? item->fileName : "");
    } catch (const std::bad_alloc &) {
        shown.clear();
    }
    char *path = item->scratchFile;
    item->scratchFile = nullptr;
    item->state &= ~FS_HAS_SCRATCH;
    int found = 0;
    rc = scanOneInput(path, nullptr, 0, found, shown.empty() ? nullptr : shown.c_str());
    std::free(path);
    if (rc == RC_OK && found > 0) {
        UURemoveItem(item, item->prev);
        dropped = true;
    }
    return rc;
}

// Items a rescan appends to the list are walked as well; a rescan that
// gave parts of further such items (which may complete one walked before)
// makes for another walk. Each item is tried once, so the walks end.
int rescanEnclosed()
{
    if (session().todaysMail == 0)
        return RC_OK;
    InputsStage &state = inputs();
    while (state.rescanPending) {
        state.rescanPending = false;
        for (FileItem *item = session().fileList; item != nullptr;) {
            int depth = holdsFurtherInput(item) ? rescanDepth(state, item) : kMaxRescanDepth;
            if (depth >= kMaxRescanDepth) {
                item = item->next;
                continue;
            }
            FileItem *prev = item->prev;
            bool dropped = false;
            int rc = rescanItem(state, item, depth, dropped);
            if (rc != RC_OK)
                return rc;
            item = dropped ? (prev != nullptr ? prev->next : session().fileList) : item->next;
        }
    }
    return RC_OK;
}

} // namespace

const char *UUDecompressedCopy(const char *sourceName)
{
    if (sourceName == nullptr)
        return nullptr;
    auto it = inputs().decompressedInputs.find(sourceName);
    return it != inputs().decompressedInputs.end() ? it->second.c_str() : nullptr;
}

int UUScanInput(const char *path, const char *identifier, int deleteFlag)
{
    if (!session().started || path == nullptr)
        return RC_BAD_VALUE;
    int found = 0;
    int rc = scanOneInput(path, identifier, deleteFlag, found);
    if (rc != RC_OK)
        return rc;
    return rescanEnclosed();
}

void UUInputsCleanup()
{
    InputsStage &state = inputs();
    for (const auto &rescanned : state.rescannedInputs)
        PlatRemove(rescanned.first.c_str());
    for (const auto &copy : state.decompressedCopies)
        PlatRemove(copy.c_str());
    std::map<std::string, std::string>().swap(state.decompressedInputs);
    std::vector<std::string>().swap(state.decompressedCopies);
    std::map<std::string, int>().swap(state.rescannedInputs);
    std::set<int64_t>().swap(state.rescanTried);
    state.rescanPending = false;
}
