// Library front: options, handlers, messages, progress polls, start-up and
// shut-down, and the public operations that scan, list and write files.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "session/library.h"
#include "assemble/records.h"
#include "assemble/assembly.h"
#include "scan/scanner.h"
#include "decode/decoder.h"
#include "encode/encoder.h"
#include "names/sent_names.h"

static const char kModuleId[] = "libfront.cpp 1.0";

namespace {


constexpr const char *kVersionText = QUELL_VERSION_TEXT;

constexpr const char *kErrorTexts[] = {
    "OK",
    "File I/O Error",
    "Not Enough Memory",
    "Illegal Value",
    "No Data found",
    "Unexpected End of File",
    "Unsupported function",
    "File exists",
    "Continue -- no error",
    "Operation Canceled",
};

constexpr const char *kLevelPrefix[] = {
    "", "Note: ", "Warning: ", "ERROR: ", "FATAL ERROR: ", "PANIC: ",
};

constexpr int kMessageBufferSize = UU_BUF_LARGE;

// Where the last UUListItem lookup ended. Items are only appended while
// they live, and removing one goes through UUCheckForget or UUFreeFileItem,
// which clear this; a different head means a different list.
struct ListPosition {
    const FileItem *head = nullptr;
    FileItem *item = nullptr;
    int index = 0;
};

// The operations' state in the session: what this run has read and
// written, and where the last list lookup ended.
struct FrontStage {
    // Every input scanned since start-up, by file identity: a decoded file must
    // never be written over one of them. A set keeps the check cheap when tens
    // of thousands of inputs were scanned.
    std::set<PlatFileKey> scannedInputs;

    // Every target this run has written, by file identity: a later file of the
    // same run that maps to the same name gets a free name instead of writing
    // over it.
    std::set<PlatFileKey> writtenTargets;
    // The next "~N" to try for each target name that was taken, so that a spool
    // with thousands of image001.png does not try every earlier number again.
    std::map<std::string, int> nextFreeNumber;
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
    ListPosition listPosition;
    // Messages reported while the library is stopped (for instance by an
    // option call before UUStartUp) are formatted here instead of the work
    // buffer.
    char stoppedMessage[kMessageBufferSize] = {};
    // Diagnostics of the part being scanned that no record has taken yet
    // (UUTakePendingDiagnostics); freed with the session at the latest.
    struct PendingDiagnostics {
        const UUDiagnostic *list = nullptr;
        int count = 0;
        PendingDiagnostics() = default;
        PendingDiagnostics(const PendingDiagnostics &) = delete;
        PendingDiagnostics &operator=(const PendingDiagnostics &) = delete;
        ~PendingDiagnostics() { UUFreeDiagnostics(list, count); }
    } pending;
};

FrontStage &front() { return session().stage<FrontStage>(quell::Stage::Front); }

} // namespace

const char *const UUEncodingName[8] = {
    "", "UUdata", "Base64", "XXdata", "Binhex", "Text", "Text", "yEnc",
};

// ---------------------------------------------------------------------------
// Options

int UUQueryOption(int option, int *value, char *buffer, int size)
{
    int result;
    switch (option) {
    case OPT_FAST_MODE: result = session().fastMode; break;
    case OPT_DISTRUST_SUBJECT: result = session().distrustSubject; break;
    case OPT_BRACKET_ORDER: result = session().bracketOrder; break;
    case OPT_SHOW_NOTES: result = session().showNotes; break;
    case OPT_DESPERATE_MODE: result = session().desperateMode; break;
    case OPT_SKIP_REPLIES: result = session().skipReplies; break;
    case OPT_ALLOW_OVERWRITE: result = session().allowOverwrite; break;
    case OPT_IGNORE_FILE_MODE: result = session().ignoreFileMode; break;
    case OPT_DEBUG_MESSAGES: result = session().debugMessages; break;
    case OPT_LAST_ERRNO: result = session().lastErrno; break;
    case OPT_TEXT_PARTS: result = session().textParts; break;
    case OPT_FRINGE_TEXT: result = session().fringeText; break;
    case OPT_DASH_LINES: result = session().dashLines; break;
    case OPT_TODAYS_MAIL: result = session().todaysMail; break;
    case OPT_NAMED_TEXT_SKIPPED: result = session().namedTextSkipped; break;
    case OPT_VERSION_TEXT:
        ToolStrCopyN(buffer, kVersionText, size);
        return 0;
    case OPT_TARGET_DIR:
        ToolStrCopyN(buffer, session().targetDir, size);
        return 0;
    case OPT_OUTPUT_EXTENSION:
        ToolStrCopyN(buffer, session().outputExtension, size);
        return 0;
    case OPT_PROGRESS_COPY:
        if (buffer == nullptr || size != static_cast<int>(sizeof(ProgressInfo)))
            return -1;
        std::memcpy(buffer, &session().progress, sizeof(ProgressInfo));
        return 0;
    default:
        return -1;
    }
    if (value != nullptr)
        *value = result;
    return result;
}

int UUChangeOption(int option, int value, const char *text)
{
    switch (option) {
    case OPT_FAST_MODE: session().fastMode = value; break;
    case OPT_DISTRUST_SUBJECT: session().distrustSubject = value; break;
    case OPT_BRACKET_ORDER: session().bracketOrder = value; break;
    case OPT_SHOW_NOTES: session().showNotes = value; break;
    case OPT_DESPERATE_MODE: session().desperateMode = value; break;
    case OPT_SKIP_REPLIES: session().skipReplies = value; break;
    case OPT_ALLOW_OVERWRITE: session().allowOverwrite = value; break;
    case OPT_IGNORE_FILE_MODE: session().ignoreFileMode = value; break;
    case OPT_DEBUG_MESSAGES: session().debugMessages = value; break;
    case OPT_TEXT_PARTS: session().textParts = value; break;
    case OPT_FRINGE_TEXT: session().fringeText = value; break;
    case OPT_DASH_LINES: session().dashLines = value; break;
    case OPT_TODAYS_MAIL: session().todaysMail = value; break;
    case OPT_TARGET_DIR:
        std::free(session().targetDir);
        session().targetDir = ToolStrDup(text);
        break;
    case OPT_OUTPUT_EXTENSION:
        std::free(session().outputExtension);
        session().outputExtension = ToolStrDup(text);
        break;
    default:
        return RC_BAD_VALUE;
    }
    return RC_OK;
}

const char *UUErrorText(int code)
{
    if (code < 0 || code >= static_cast<int>(sizeof kErrorTexts / sizeof kErrorTexts[0]))
        return "Unknown Error";
    return kErrorTexts[code];
}

// ---------------------------------------------------------------------------
// Handlers

int UUSetMessageHandler(void *opaque, UUMessageHandler handler)
{
    session().messageHandler = handler;
    session().messageOpaque = opaque;
    return RC_OK;
}

int UUSetDiagnosticHandler(void *opaque, UUDiagnosticHandler handler)
{
    session().diagnosticHandler = handler;
    session().diagnosticOpaque = opaque;
    return RC_OK;
}

int UUSetProgressHandler(void *opaque, UUProgressHandler handler, long intervalMs)
{
    session().progressHandler = handler;
    session().progressOpaque = opaque;
    session().progressInterval = intervalMs;
    return RC_OK;
}

int UUSetFileHandler(void *opaque, UUFileHandler handler)
{
    session().fileHandler = handler;
    session().fileOpaque = opaque;
    return RC_OK;
}

int UUSetNameFilter(void *opaque, UUNameFilter handler)
{
    session().nameFilter = handler;
    session().nameFilterOpaque = opaque;
    return RC_OK;
}

char *UUFilterName(const char *name)
{
    if (session().nameFilter == nullptr)
        return const_cast<char *>(name);
    return session().nameFilter(session().nameFilterOpaque, name);
}

// ---------------------------------------------------------------------------
// Messages and progress

namespace {

// Bytes of the character at the start of `text`: a whole UTF-8 sequence,
// else one byte.
std::size_t characterLength(std::string_view text)
{
    std::size_t n = ToolUtf8Length(text);
    return n != 0 ? n : 1;
}

} // namespace

namespace {

// Diagnostics kept on records. A record keeps this many at most: a
// damaged spool must not grow its records without bound.
constexpr int kMaxKeptDiagnostics = 64;

// Appends a copy of `d` (strings included) to the list; without memory the
// record simply does not keep it (the handlers had it).
void keepDiagnostic(const UUDiagnostic *&list, int &count, const UUDiagnostic &d)
{
    if (count >= kMaxKeptDiagnostics)
        return;
    auto *grown = static_cast<UUDiagnostic *>(
        std::realloc(const_cast<UUDiagnostic *>(list), sizeof(UUDiagnostic) * static_cast<std::size_t>(count + 1)));
    if (grown == nullptr)
        return;
    list = grown;
    char *input = d.input != nullptr ? ToolStrDup(d.input) : nullptr;
    char *text = ToolStrDup(d.text != nullptr ? d.text : "");
    if ((d.input != nullptr && input == nullptr) || text == nullptr) {
        std::free(input);
        std::free(text);
        return;
    }
    grown[count] = UUDiagnostic{d.code, d.level, input, d.offset, d.partNumber, text};
    ++count;
}

// Hands the message (`msg`, its text from `textStart` on) to the handlers
// and keeps its record where `where` says.
void deliverMessage(const UUWhere &where, int code, int level, const char *msg, std::size_t textStart,
                    bool toHandlers, bool keep)
{
    const UUDiagnostic d{code, level, where.input, where.offset, where.part, msg + textStart};
    if (keep) {
        if (where.scan != nullptr)
            keepDiagnostic(where.scan->diagnostics, where.scan->diagnosticCount, d);
        if (where.item != nullptr)
            keepDiagnostic(where.item->diagnostics, where.item->diagnosticCount, d);
        if (where.scanPending)
            keepDiagnostic(front().pending.list, front().pending.count, d);
    }
    if (!toHandlers)
        return;
    if (session().messageHandler != nullptr)
        session().messageHandler(session().messageOpaque, msg, level);
    if (session().diagnosticHandler != nullptr)
        session().diagnosticHandler(session().diagnosticOpaque, &d);
}

// The formatting of every message of the library and of the program's
// own (UUReport).
int reportMessage(const char *module, int line, const UUWhere &where, int code, int level, const char *format,
                  va_list ap) QUELL_PRINTF_LIKE(6, 0);
int reportMessage(const char *module, int line, const UUWhere &where, int code, int level, const char *format,
                  va_list ap)
{
    const bool toHandlers = (session().messageHandler != nullptr || session().diagnosticHandler != nullptr) &&
                            !(level <= MSG_NOTE && session().showNotes == 0);
    const bool keep = level >= MSG_NOTE && (where.scan != nullptr || where.item != nullptr || where.scanPending);
    if (!toHandlers && !keep)
        return 0;
    char *msg = session().buf.message != nullptr ? session().buf.message : front().stoppedMessage;
    const char *prefix = level >= 0 && level <= MSG_PANIC ? kLevelPrefix[level] : "";
    int used;
    if (session().debugMessages != 0)
        used = std::snprintf(msg, kMessageBufferSize, "%s(%d): %s", module != nullptr ? module : "", line, prefix);
    else
        used = std::snprintf(msg, kMessageBufferSize, "%s", prefix);
    if (used < 0) {
        used = 0;
        msg[0] = '\0';
    }
    // An overlong message is cut at the end of the buffer.
    if (used < kMessageBufferSize - 1)
        std::vsnprintf(msg + used, static_cast<std::size_t>(kMessageBufferSize - used), format, ap);
    msg[kMessageBufferSize - 1] = '\0';
    // Where the text begins after the prefix (the prefix holds no control
    // characters: it is the same length in the escaped form).
    const std::size_t textStart = std::min(static_cast<std::size_t>(used), std::strlen(msg));
    // Names and subjects in a message come from the input: their control
    // characters reach the handler as visible escapes, never as they are.
    std::string_view text(msg);
    bool clean = true;
    for (std::size_t i = 0; clean && i < text.size(); i += characterLength(text.substr(i)))
        clean = ToolControlLength(text.substr(i), false) == 0;
    if (clean) {
        deliverMessage(where, code, level, msg, textStart, toHandlers, keep);
        return 0;
    }
    try {
        std::string shown = ToolPrintable(text);
        deliverMessage(where, code, level, shown.c_str(), textStart, toHandlers, keep);
    } catch (const std::bad_alloc &) {
        // Without memory for the escapes, each control character becomes
        // as many "?" as it has bytes.
        for (std::size_t i = 0; i < text.size();) {
            std::size_t n = ToolControlLength(text.substr(i), false);
            if (n == 0)
                n = characterLength(text.substr(i));
            else
                std::memset(msg + i, '?', n);
            i += n;
        }
        deliverMessage(where, code, level, msg, textStart, toHandlers, keep);
    }
    return 0;
}

} // namespace

int UUReport(const char *module, int line, int level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    reportMessage(module, line, UUWhere{}, UU_DIAG_NONE, level, format, ap);
    va_end(ap);
    return 0;
}

int UUReportAt(const char *module, int line, const UUWhere &where, int code, int level, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    reportMessage(module, line, where, code, level, format, ap);
    va_end(ap);
    return 0;
}

namespace {

void freeDiagnosticStrings(const UUDiagnostic *list, int count)
{
    for (int i = 0; i < count; ++i) {
        std::free(const_cast<char *>(list[i].input));
        std::free(const_cast<char *>(list[i].text));
    }
}

} // namespace

void UUFreeDiagnostics(const UUDiagnostic *list, int count)
{
    freeDiagnosticStrings(list, count);
    std::free(const_cast<UUDiagnostic *>(list));
}

void UUMoveDiagnostics(const UUDiagnostic *&from, int &fromCount, const UUDiagnostic *&to, int &toCount)
{
    if (fromCount == 0 || from == nullptr) {
        UUFreeDiagnostics(from, fromCount);
    } else if (toCount == 0 || to == nullptr) {
        UUFreeDiagnostics(to, toCount);
        to = from;
        toCount = fromCount;
    } else {
        // The strings move with their records; what does not fit is freed.
        const int moved = std::min(fromCount, std::max(0, kMaxKeptDiagnostics - toCount));
        auto *grown = moved == 0 ? nullptr
                                 : static_cast<UUDiagnostic *>(std::realloc(
                                       const_cast<UUDiagnostic *>(to),
                                       sizeof(UUDiagnostic) * static_cast<std::size_t>(toCount + moved)));
        int taken = 0;
        if (grown != nullptr) {
            std::memcpy(grown + toCount, from, sizeof(UUDiagnostic) * static_cast<std::size_t>(moved));
            to = grown;
            toCount += moved;
            taken = moved;
        }
        freeDiagnosticStrings(from + taken, fromCount - taken);
        std::free(const_cast<UUDiagnostic *>(from));
    }
    from = nullptr;
    fromCount = 0;
}

void UUTakePendingDiagnostics(ScanRecord *rec)
{
    if (rec != nullptr)
        UUMoveDiagnostics(front().pending.list, front().pending.count, rec->diagnostics, rec->diagnosticCount);
}

void UUDropPendingDiagnostics()
{
    auto &pending = front().pending;
    UUFreeDiagnostics(pending.list, pending.count);
    pending.list = nullptr;
    pending.count = 0;
}

void UUStartProgress(int action, const char *name, int partCount, int64_t size, int64_t startOffset)
{
    if (name != nullptr) {
        // A longer path keeps its last 255 characters: the file name at its
        // end is what tells the user most.
        constexpr std::size_t room = sizeof session().progress.name - 1;
        std::size_t len = std::strlen(name);
        if (len > room)
            name += len - room;
        ToolStrCopyN(session().progress.name, name, sizeof session().progress.name);
    }
    session().progress.partNumber = 0;
    session().progress.partCount = static_cast<int16_t>(partCount);
    session().progress.size = size != 0 ? size : -1;
    session().progress.percent = 0;
    session().progress.startOffset = startOffset;
    session().progress.action = static_cast<int16_t>(action);
}

int UUProgressPoll()
{
    if (session().progressHandler == nullptr)
        return 0;
    int64_t now = PlatNow();
    int64_t elapsed = session().progressInterval > 0 ? (now - session().lastProgressTime) * 1000 : 1;
    if (session().lastProgressTime != 0 && elapsed <= session().progressInterval)
        return 0;
    session().lastProgressTime = now;
    return session().progressHandler(session().progressOpaque, &session().progress);
}

int UUPollAt(int64_t position)
{
    int64_t divisor = session().progress.size / 100 + 1;
    if (divisor <= 0)
        divisor = 1;
    int64_t percent = (position - session().progress.startOffset) / divisor;
    if (percent < 0)
        percent = 0;
    if (percent > 100)
        percent = 100;
    session().progress.percent = static_cast<int16_t>(percent);
    return UUProgressPoll();
}

const char *UUSaveErrno(int err)
{
    session().lastErrno = err;
    return std::strerror(err);
}

namespace {

// Why a target that exists and is no regular file is not written: the
// system text for a directory, a short explanation otherwise (errno saved).
const char *notRegularReason(const char *path)
{
    if (PlatIsDirectory(path))
        return UUSaveErrno(EISDIR);
    UUSaveErrno(EEXIST);
    return "it is not a regular file";
}

} // namespace

int UUCheckTargetKind(const char *path, FileItem *item)
{
    PlatTargetKind existing = PlatTargetKindOf(path);
    if (session().allowOverwrite == 0 && existing != PLAT_TARGET_NONE) {
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_TARGET_EXISTS, path);
        return RC_EXISTS;
    }
    if (existing == PLAT_TARGET_OTHER) {
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, path, notRegularReason(path));
        return RC_IO_ERROR;
    }
    return RC_OK;
}

// ---------------------------------------------------------------------------
// Start-up and shut-down

int UUStartUp()
{
    session().progress.name[0] = '\0';
    session().progress.action = PA_IDLE;
    session().removalList = nullptr;
    // String options do not carry over into a run; whatever was set before
    // start-up is released here rather than leaked.
    session().freeStringOptions();
    session().pollCounter = 0;
    session().namedTextSkipped = 0;
    UUScanReset();
    UUCheckReset();
    UUEncodeReset();

    // A second start-up without a shut-down must not leak the old buffers.
    if (!session().allocateBuffers()) {
        session().started = false;
        return RC_NO_MEMORY;
    }
    UUBuildDecodeTables();
    session().started = true;
    return RC_OK;
}

int UUShutDown()
{
    FileItem *item = session().fileList;
    session().fileList = nullptr;
    while (item != nullptr) {
        FileItem *next = item->next;
        UUFreeFileItem(item);
        item = next;
    }

    quell::Session::RemovalNode *node = session().removalList;
    session().removalList = nullptr;
    while (node != nullptr) {
        quell::Session::RemovalNode *next = node->next;
        if (PlatRemove(node->path) != 0) {
            int err = errno;
            UU_REPORT(MSG_WARNING, UUMSG_TEMP_REMOVE_FAILED, node->path, UUSaveErrno(err));
        }
        std::free(node->path);
        std::free(node);
        node = next;
    }

    for (const auto &rescanned : front().rescannedInputs)
        PlatRemove(rescanned.first.c_str());
    for (const auto &copy : front().decompressedCopies)
        PlatRemove(copy.c_str());
    std::map<std::string, std::string>().swap(front().decompressedInputs);
    std::vector<std::string>().swap(front().decompressedCopies);
    std::map<std::string, int>().swap(front().rescannedInputs);
    std::set<int64_t>().swap(front().rescanTried);
    front().rescanPending = false;

    session().freeStringOptions();
    std::set<PlatFileKey>().swap(front().scannedInputs);
    std::set<PlatFileKey>().swap(front().writtenTargets);
    std::map<std::string, int>().swap(front().nextFreeNumber);
    UUScanCleanup();
    UUCheckCleanup();
    session().freeBuffers();

    // The scratch files and marked inputs are gone now; only then may the
    // interrupt handler forget their names.
    PlatUntrackAll();
    // No thread of the library outlives it.
    PlatStopWorker();
    session().progress.action = PA_IDLE;
    session().started = false;
    return RC_OK;
}

int UUKeepMarkedInputs()
{
    quell::Session::RemovalNode *node = session().removalList;
    session().removalList = nullptr;
    while (node != nullptr) {
        quell::Session::RemovalNode *next = node->next;
        PlatUntrackPath(node->path);
        std::free(node->path);
        std::free(node);
        node = next;
    }
    return RC_OK;
}

// ---------------------------------------------------------------------------
// Scanning, listing and writing

namespace {

constexpr int kPathBufferSize = UU_BUF_LARGE;
constexpr int kCopyBlock = 1024;
// UUShowInfo reads lines of at most 510 characters.
constexpr int kInfoLineSize = 511;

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

// Without memory the check below cannot see this input; nothing else
// depends on the set.
void rememberInput(const QStream *in)
{
    PlatFileKey key;
    if (QFileKey(in, &key))
        UUKeepFileKey(front().scannedInputs, key);
}

// True when `path` names an input that was scanned.
bool isScannedInput(const char *path)
{
    return UUHoldsFile(front().scannedInputs, path);
}

// Without memory a later file of the same name cannot be told from one
// written before the run; it then follows the overwrite option.
void rememberWritten(const char *path)
{
    UUKeepFile(front().writtenTargets, path);
}

bool isWrittenTarget(const char *path)
{
    return UUHoldsFile(front().writtenTargets, path);
}

// Free names: "name~N.ext", N counting from 1. Under the 8.3 filter the base
// is cut so that base and "~N" keep to 8 characters ("IMAGE0~1.PNG"). With
// today's mail conventions the form is the one desktops use, "name (N).ext",
// and under the long-name filter the base is cut between UTF-8 characters
// so that the name keeps to 255 bytes.
constexpr int kMaxFreeNameTries = 9999;
constexpr std::size_t kLongNameMax = 255;

bool freeNameCandidate(const char *target, int n, char *out, std::size_t size)
{
    const char *name = ToolFileNamePart(target);
    const std::size_t dirLen = static_cast<std::size_t>(name - target);
    const char *dot = std::strrchr(name, '.');
    if (dot == name)
        dot = nullptr; // a leading dot starts the name, not an extension
    std::size_t baseLen = dot != nullptr ? static_cast<std::size_t>(dot - name) : std::strlen(name);
    const bool shortNames = session().nameFilter == UUShortNameFilter;
    char suffix[16];
    int suffixLen = std::snprintf(suffix, sizeof suffix, session().todaysMail != 0 && !shortNames ? " (%d)" : "~%d", n);
    if (shortNames) {
        std::size_t room = suffixLen < 8 ? static_cast<std::size_t>(8 - suffixLen) : 0;
        if (baseLen > room)
            baseLen = room;
    } else if (session().nameFilter == UULongNameFilter) {
        std::size_t extLen = dot != nullptr ? std::strlen(dot) : 0;
        std::size_t fixed = static_cast<std::size_t>(suffixLen) + extLen;
        std::size_t room = fixed < kLongNameMax ? kLongNameMax - fixed : 0;
        baseLen = quell::name::utf8Cut(std::string_view(name, baseLen), room);
    }
    int len = std::snprintf(out, size, "%.*s%.*s%s%s", static_cast<int>(dirLen), target, static_cast<int>(baseLen),
                            name, suffix, dot != nullptr ? dot : "");
    return len > 0 && static_cast<std::size_t>(len) < size;
}

// Error number behind a stream's error indicator (EIO when none was kept).
int streamErrno(const QStream *s)
{
    return s != nullptr && s->savedErrno != 0 ? s->savedErrno : EIO;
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
    return (rec->encoding == ENC_PLAIN || rec->encoding == ENC_QP) && session().textParts == 0 &&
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
                 encoding >= 0 && encoding <= ENC_YENC ? UUEncodingName[encoding] : "");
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
    int inErr = QError(in) ? streamErrno(in) : 0;
    int outErr = QError(out) ? streamErrno(out) : 0;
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
        front().decompressedCopies.emplace_back(name);
        front().decompressedInputs[sourceId] = name;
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
int inputDepth(const char *path)
{
    if (path == nullptr)
        return 0;
    auto it = front().rescannedInputs.find(path);
    return it != front().rescannedInputs.end() ? it->second : 0;
}

int scanOneInput(const char *path, const char *identifier, int deleteFlag, int &found, const char *shown = nullptr,
                 bool onlyFiles = false);

// A record that holds an encoded file (not text, not a bare subject).
bool holdsEncodedFile(const ScanRecord *rec)
{
    return rec->encoding != 0 && rec->encoding != ENC_PLAIN && rec->encoding != ENC_QP;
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
int scanDecodedBody(FileItem *item, int depth, int &found)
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
        front().rescannedInputs.emplace(path, depth + 1);
    } catch (const std::bad_alloc &) {
        return RC_OK; // the scratch file goes with the item
    }
    std::free(item->scratchFile);
    item->scratchFile = nullptr;
    item->state &= ~FS_HAS_SCRATCH;
    rc = scanOneInput(path.c_str(), nullptr, 0, found, shown.empty() ? nullptr : shown.c_str(), true);
    if (found == 0) {
        PlatRemove(path.c_str());
        front().rescannedInputs.erase(path);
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
int scanTextBodies(const char *path, TextBodies &bodies, int &found)
{
    const int depth = inputDepth(path);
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
            rc = scanDecodedBody(item, depth, inner);
            UUFreeFileItem(item);
        } else {
            // Only an item that is still the body alone.
            FileItem *item = b.item;
            if (item->parts == nullptr || item->parts->next != nullptr || item->parts->scan != b.filed)
                continue;
            rc = scanDecodedBody(item, depth, inner);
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
    int64_t size = 0;
    QStream *in = openInput(path, shown, size);
    if (in == nullptr)
        return RC_IO_ERROR;
    if (deleteFlag != 0 && identifier == nullptr)
        registerForRemoval(path);
    rememberInput(in);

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
        front().decompressedInputs.erase(sourceId);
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
            UU_REPORT(MSG_ERROR, UUMSG_READ_ERROR, shown, UUSaveErrno(streamErrno(in)));
            return endScan(in, RC_IO_ERROR);
        }
        // Text without -t does not count as a record of its own in fast mode.
        bool stopAfterThis = session().fastMode != 0 && rc != RC_CONTINUE && !isDroppedText(rec);
        // Only parts of such items make the list worth a walk for rescans.
        if (rec->partialId != nullptr ||
            (rec->contentType != nullptr && ToolStrCaseFind(rec->contentType, "mac-binhex40") != nullptr))
            front().rescanPending = true;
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
        UU_REPORT(MSG_ERROR, UUMSG_READ_ERROR, shown, UUSaveErrno(streamErrno(in)));
        return endScan(in, RC_IO_ERROR);
    }
    QClose(in);
    if (int rc = scanTextBodies(path, bodies, found); rc != RC_OK) {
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
int rescanDepth(const FileItem *item)
{
    const ScanRecord *rec = item->parts->scan;
    return rec != nullptr ? inputDepth(rec->sourceName) : 0;
}

// Decodes `item` to a scratch file and scans that. The item is dropped once
// the scratch file gave encoded data (`dropped`); else it stays as it was.
int rescanItem(FileItem *item, int depth, bool &dropped)
{
    dropped = false;
    try {
        if (!front().rescanTried.insert(item->serial).second)
            return RC_OK;
    } catch (const std::bad_alloc &) {
        return RC_OK;
    }
    int rc = UUDecodeToScratch(item);
    if (rc != RC_OK || item->scratchFile == nullptr)
        return RC_OK; // the item is written (or reported) as any other
    try {
        front().rescannedInputs.emplace(item->scratchFile, depth + 1);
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
    while (front().rescanPending) {
        front().rescanPending = false;
        for (FileItem *item = session().fileList; item != nullptr;) {
            int depth = holdsFurtherInput(item) ? rescanDepth(item) : kMaxRescanDepth;
            if (depth >= kMaxRescanDepth) {
                item = item->next;
                continue;
            }
            FileItem *prev = item->prev;
            bool dropped = false;
            int rc = rescanItem(item, depth, dropped);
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
    auto it = front().decompressedInputs.find(sourceName);
    return it != front().decompressedInputs.end() ? it->second.c_str() : nullptr;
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

namespace {


} // namespace

void UUListForgetPosition()
{
    front().listPosition = ListPosition{};
}

FileItem *UUListItem(int index)
{
    if (index < 0)
        return nullptr;
    FileItem *item = session().fileList;
    int at = 0;
    if (front().listPosition.item != nullptr && front().listPosition.head == session().fileList && front().listPosition.index <= index) {
        item = front().listPosition.item;
        at = front().listPosition.index;
    }
    while (item != nullptr && at < index) {
        item = item->next;
        ++at;
    }
    if (item != nullptr)
        front().listPosition = ListPosition{session().fileList, item, index};
    return item;
}

int UUSetTargetName(FileItem *item, const char *name)
{
    if (item == nullptr || name == nullptr)
        return RC_BAD_VALUE;
    char *copy = UUTargetNameCopy(name);
    if (copy == nullptr) {
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_RENAME_FAILED, orEmpty(item->fileName), name);
        return RC_NO_MEMORY;
    }
    std::free(item->fileName);
    item->fileName = copy;
    return RC_OK;
}

int UUDropScratch(FileItem *item)
{
    if (item == nullptr)
        return RC_BAD_VALUE;
    if (item->scratchFile != nullptr) {
        if (PlatRemove(item->scratchFile) != 0) {
            int err = errno;
            UU_REPORT_AT(UUOnItem(item), MSG_WARNING, UUMSG_TEMP_REMOVE_FAILED, item->scratchFile, UUSaveErrno(err));
        }
        std::free(item->scratchFile);
        item->scratchFile = nullptr;
    }
    item->state &= ~FS_HAS_SCRATCH;
    return RC_OK;
}

namespace {

// The target path in session().buf.path: given, or composed from the target
// directory and the filtered name, and moved to a free name. A path that
// does not fit is refused: cutting it would write somewhere else.
// UUFreeTargetName for the target of `item`, which keeps what is reported.
int freeTargetName(char *target, int size, FileItem *item);

int composeTargetPath(FileItem *item, const char *target)
{
    char *path = session().buf.path;
    int len;
    if (target != nullptr) {
        len = std::snprintf(path, kPathBufferSize, "%s", target);
    } else {
        const char *name = UUFilterName(item->fileName != nullptr ? item->fileName : "unknown.xxx");
        // Whatever the filter left, the name must not lead out of the
        // target directory.
        name = ToolFileNamePart(name != nullptr ? name : "unknown.xxx");
        len = std::snprintf(path, kPathBufferSize, "%s%s", orEmpty(session().targetDir), name);
    }
    if (len < 0 || len >= kPathBufferSize) {
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, path, UUSaveErrno(ENAMETOOLONG));
        return RC_BAD_VALUE;
    }
    if (target == nullptr)
        return freeTargetName(path, kPathBufferSize, item);
    return RC_OK;
}

// A name that begins with "." (hidden, such as .bashrc) or "-" (taken for
// an option) is written with "_" in its place by the name filters; the
// note names both.
void noteLeadingCharacter(FileItem *item, const char *path)
{
    if (item->fileName == nullptr)
        return;
    const char *sent = ToolFileNamePart(item->fileName);
    const char *written = ToolFileNamePart(path);
    if ((sent[0] == '.' || sent[0] == '-') && written[0] == '_')
        UU_REPORT_AT(UUOnItem(item), MSG_NOTE, UU_DIAG_NAME_LEADING_CHARACTER, sent, sent[0], written);
}

// Whether `path` may take the target. The target path itself is never
// opened: whatever sits there (a link planted by someone else, a device, a
// FIFO) would receive the data. The file is written next to it and renamed
// into place when whole.
int checkTargetPath(FileItem *item, const char *path)
{
    int rc = UUCheckTargetKind(path, item);
    if (rc != RC_OK)
        return rc;
    // A file this run wrote is never written over by a later one; the
    // caller picks a free name first (UUFreeTargetName).
    if (isWrittenTarget(path)) {
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, path, "it was written before in this run");
        return RC_EXISTS;
    }
    // A posting named like the mail folder it came in must not replace it:
    // the folder and every part still to be decoded from it would be lost.
    if (isScannedInput(path)) {
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, path, "it is an input file");
        return RC_EXISTS;
    }
    return RC_OK;
}

// Copies the scratch file into the target's temporary file in blocks of
// kCopyBlock bytes, each counted for the progress polls. The blocks from
// one poll up to the next move in one QCopy, which lets the kernel copy
// them; the count and the polls stay as they are block by block.
int copyScratch(FileItem *item, QStream *scratch, QStream *out, const char *path)
{
    int64_t position = 0;
    while (!QEof(scratch)) {
        if (UUCountAndPoll(position) != 0) {
            UU_REPORT(MSG_NOTE, UUMSG_DECODE_CANCELED);
            return RC_CANCELED;
        }
        uint64_t blocks = UULinesToPoll();
        std::size_t want = static_cast<std::size_t>(blocks) * kCopyBlock;
        std::size_t got = QCopy(scratch, out, want);
        if (QError(out)) {
            UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_TARGET_WRITE_ERROR, path, UUSaveErrno(streamErrno(out)));
            return RC_IO_ERROR;
        }
        if (QError(scratch) || (got < want && !QEof(scratch))) {
            UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_READ_ERROR, orEmpty(item->scratchFile),
                         UUSaveErrno(streamErrno(scratch)));
            return RC_IO_ERROR;
        }
        // Block reads after the first: the full ones, and at the end the
        // one that met it.
        session().pollCounter += got < want ? got / kCopyBlock : blocks - 1;
        position += static_cast<int64_t>(got);
    }
    return RC_OK;
}

// Buffered data reaches the disk only here: a failing close is a write
// error like any other. The file gets its mode only when whole, and then
// takes the target's name. `out` is closed whatever happens.
int commitTarget(FileItem *item, QStream *out, const char *temp, const char *path)
{
    if (PlatFinishTemp(out, session().ignoreFileMode != 0 ? 0666 : item->fileMode) != 0) {
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_TARGET_WRITE_ERROR, path, UUSaveErrno(errno));
        return RC_IO_ERROR;
    }
    if (PlatCommitTemp(temp, path, session().allowOverwrite != 0) != 0) {
        int err = errno;
        if (err == EEXIST && session().allowOverwrite == 0) {
            UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_TARGET_EXISTS, path);
            return RC_EXISTS;
        }
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, path, UUSaveErrno(err));
        return RC_IO_ERROR;
    }
    return RC_OK;
}

// Writes the scratch file's bytes to `path` through a temporary file beside
// it. Created exclusively and tracked before anything is written, so that
// an interrupt at any moment leaves either the old target or the new one.
// Where the scratch file lies on the target's file system, the temporary
// file is a second name of it and nothing is copied. The scratch name goes
// at once then: the file is about to get the target's mode, and under its
// name in the shared scratch directory it would be open to others in a
// window a private target directory closes. A later try decodes again.
// Otherwise failures leave the scratch file for another try; the
// unfinished file goes.
int writeThroughTemp(FileItem *item, QStream *scratch, const char *path)
{
    char *tempPath = nullptr;
    QStream *out = PlatLinkTemp(path, item->scratchFile, scratch, &tempPath);
    bool linked = out != nullptr;
    if (linked) {
        UUDropScratch(item);
        // A link someone made while the scratch name was there would give
        // them the target's data once it has its mode: copied instead.
        if (!PlatLinkedAlone(out)) {
            QClose(out);
            PlatUnlinkTemp(tempPath, scratch);
            std::free(tempPath);
            tempPath = nullptr;
            linked = false;
        }
    }
    if (!linked)
        out = PlatCreateTemp(path, &tempPath);
    if (out == nullptr) {
        int err = errno;
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, path, UUSaveErrno(err));
        return RC_IO_ERROR;
    }
    std::unique_ptr<char, decltype(&std::free)> temp(tempPath, &std::free);
    int rc = linked ? RC_OK : copyScratch(item, scratch, out, path);
    if (rc != RC_OK)
        QClose(out);
    else
        rc = commitTarget(item, out, temp.get(), path);
    if (rc != RC_OK && linked)
        PlatUnlinkTemp(temp.get(), scratch);
    else if (rc != RC_OK)
        PlatDiscardTemp(temp.get());
    return rc;
}

} // namespace

int UUWriteTarget(FileItem *item, const char *target)
{
    if (item == nullptr || !session().started)
        return RC_BAD_VALUE;
    int rc = UUDecodeToScratch(item);
    if (rc != RC_OK && !(rc == RC_EARLY_EOF && session().desperateMode != 0))
        return rc;
    if (item->scratchFile == nullptr) {
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_DECODED_FILE_MISSING);
        return RC_IO_ERROR;
    }
    if (int pathRc = composeTargetPath(item, target); pathRc != RC_OK)
        return pathRc;
    const char *path = session().buf.path;

    QStream *scratch = QOpen(item->scratchFile, "rb");
    if (scratch == nullptr) {
        int err = errno;
        UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_OPEN_FILE_FAILED, item->scratchFile, UUSaveErrno(err));
        return RC_IO_ERROR;
    }
    if ((item->fileMode & ~0777) != 0) {
        UU_REPORT_AT(UUOnItem(item), MSG_NOTE, UUMSG_SETID_BITS_STRIPPED, path, item->fileMode);
        item->fileMode &= 0777;
    }
    int64_t size = 0;
    rc = checkTargetPath(item, path);
    if (rc == RC_OK) {
        errno = 0;
        if (!QStat(scratch, &size, nullptr)) {
            int err = errno != 0 ? errno : EINVAL;
            UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_STAT_FAILED, item->scratchFile, UUSaveErrno(err));
            rc = RC_IO_ERROR;
        }
    }
    if (rc == RC_OK) {
        UUStartProgress(PA_COPYING, path, 1, size, 0);
        rc = writeThroughTemp(item, scratch, path);
        session().progress.action = PA_IDLE;
    }
    QClose(scratch);
    if (rc != RC_OK)
        return rc;
    rememberWritten(path);
    noteLeadingCharacter(item, path);
    UUDropScratch(item);
    item->state |= FS_DECODED;
    return RC_OK;
}

namespace {

int freeTargetName(char *target, int size, FileItem *item)
{
    if (!isWrittenTarget(target))
        return RC_OK;
    char *candidate = static_cast<char *>(std::malloc(static_cast<std::size_t>(size)));
    if (candidate == nullptr) {
        UU_REPORT(MSG_ERROR, UUMSG_OUT_OF_MEMORY, size);
        return RC_NO_MEMORY;
    }
    int first = 1;
    try {
        auto known = front().nextFreeNumber.find(target);
        if (known != front().nextFreeNumber.end())
            first = known->second;
    } catch (const std::bad_alloc &) {
    }
    for (int n = first; n <= kMaxFreeNameTries; ++n) {
        if (!freeNameCandidate(target, n, candidate, static_cast<std::size_t>(size)))
            break;
        if (PlatStat(candidate, nullptr, nullptr))
            continue;
        try {
            front().nextFreeNumber[target] = n + 1;
        } catch (const std::bad_alloc &) {
            // Only the search for the next free name gets longer.
        }
        UU_REPORT_AT(UUOnItem(item), MSG_NOTE, UUMSG_NAME_ALREADY_WRITTEN, target, candidate);
        std::memcpy(target, candidate, std::strlen(candidate) + 1);
        std::free(candidate);
        return RC_OK;
    }
    std::free(candidate);
    UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, target,
                 "it was written before in this run and no free name is left");
    return RC_EXISTS;
}

} // namespace

int UUFreeTargetName(char *target, int size)
{
    if (!session().started || target == nullptr || size <= 0 || std::memchr(target, '\0', static_cast<std::size_t>(size)) == nullptr)
        return RC_BAD_VALUE;
    return freeTargetName(target, size, nullptr);
}

int UUShowInfo(FileItem *item, void *opaque, UULineHandler handler)
{
    if (item == nullptr || handler == nullptr || !session().started || item->parts == nullptr ||
        item->parts->scan == nullptr || item->parts->scan->sourceName == nullptr)
        return RC_BAD_VALUE;
    const ScanRecord *scan = item->parts->scan;
    char *path = session().buf.path;

    QStream *in = nullptr;
    if (int rc = UUOpenPartInput(scan->sourceName, &in); rc != RC_OK)
        return rc;

    int rc = RC_OK;
    int64_t end = scan->startOffset + scan->length;
    if (QSeek(in, scan->startOffset) != 0) {
        UU_REPORT(MSG_ERROR, UUMSG_READ_ERROR, path, UUSaveErrno(errno != 0 ? errno : EINVAL));
        rc = RC_IO_ERROR;
    } else {
        char *line = session().buf.copy;
        int binhexState = 0;
        while (!QEof(in)) {
            if (session().fastMode == 0 && QTell(in) >= end)
                break;
            if (ToolReadLine(line, kInfoLineSize, in) == nullptr)
                break;
            int cls = UUClassifyLine(line, 0, &binhexState);
            if (item->encoding == ENC_BASE64 && cls == ENC_BASE64)
                break;
            if (item->encoding == ENC_BINHEX && binhexState != 0)
                break;
            if ((item->encoding == ENC_UU || item->encoding == ENC_XX) && std::strncmp(line, "begin ", 6) == 0)
                break;
            if (item->encoding == ENC_YENC && std::strncmp(line, "=ybegin ", 8) == 0)
                break;
            if (handler(opaque, line) != 0)
                break;
        }
        if (QError(in)) {
            UU_REPORT(MSG_ERROR, UUMSG_READ_ERROR, path, UUSaveErrno(streamErrno(in)));
            rc = RC_IO_ERROR;
        }
    }
    UUClosePartInput(in, scan->sourceName);
    return rc;
}
