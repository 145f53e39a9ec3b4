// Library front: options, handlers, messages, progress polls, start-up and
// shut-down, and the public operations that scan, list and write files.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

// Identifies this module in UU_REPORT calls; UUReport prints it before the message only when
// OPT_DEBUG_MESSAGES is nonzero.
static const char kModuleId[] = "libfront.cpp 1.0";

namespace {

// Integer options keep these values from program load on; UUStartUp does not
// touch them, so a program may set options before it starts the library.
constexpr LibraryState defaultState()
{
    // Value-initialised, so every other integer option, pointer and handler starts at zero or
    // null; only showNotes and allowOverwrite start on.
    LibraryState s{};
    s.showNotes = 1;
    s.allowOverwrite = 1;
    return s;
}

// Handed out through OPT_VERSION_TEXT, copied into the caller's buffer.
constexpr const char *kVersionText = "0.5pl13";

// Indexed by return code: UUErrorText returns the entry at the code's position, so the order must
// follow the RC_ values.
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

// Indexed by message level; UUReport looks here only for a level from 0 to MSG_PANIC and uses an
// empty prefix otherwise.
constexpr const char *kLevelPrefix[] = {
    "", "Note: ", "Warning: ", "ERROR: ", "FATAL ERROR: ", "PANIC: ",
};

// Size of both the work message buffer and g_stoppedMessage; UUReport writes at most this many
// bytes, the final zero included.
constexpr int kMessageBufferSize = 1024;

// Messages reported while the library is stopped (for instance by an option
// call before UUStartUp) are formatted here instead of the work buffer.
char g_stoppedMessage[kMessageBufferSize];

// The work buffers in allocation order with their sizes.
struct BufferSlot {
    // Member pointer into WorkBuffers, null for the three held-line slots, which bufferRef
    // resolves by index instead.
    char *WorkBuffers::*member;
    std::size_t size;
};

// Order matters: bufferRef maps indices 15 to 17 onto held[0] to held[2], so an entry inserted
// before them would shift that mapping.
constexpr BufferSlot kBufferTable[] = {
    {&WorkBuffers::message, 1024},
    {&WorkBuffers::path, 1024},
    {&WorkBuffers::copy, 1024},
    {&WorkBuffers::field, 1024},
    {&WorkBuffers::decodeOut, 768},
    {&WorkBuffers::piece, 512},
    {&WorkBuffers::decodeLine, 512},
    {&WorkBuffers::textLine, 512},
    {&WorkBuffers::carry, 512},
    {&WorkBuffers::subject, 512},
    {&WorkBuffers::scanLine, 256},
    {&WorkBuffers::value, 256},
    {&WorkBuffers::param, 256},
    {&WorkBuffers::binhexHead, 256},
    {&WorkBuffers::binhexLine, 256},
    {nullptr, 256}, // held[0]
    {nullptr, 256}, // held[1]
    {nullptr, 256}, // held[2]
    {&WorkBuffers::expand, 256},
    {&WorkBuffers::encodeIn, 256},
    {&WorkBuffers::encodeLine, 256},
    {&WorkBuffers::seqName, 256},
    {&WorkBuffers::textName, 128},
};
// Pins the table length that the held-slot indices in bufferRef rely on.
static_assert(sizeof kBufferTable / sizeof kBufferTable[0] == 23, "the library has 23 work buffers");

// Resolves a table slot to the pointer it stands for; the three held-line
// buffers form an array and have no member pointer of their own.
char *&bufferRef(std::size_t index)
{
    static_assert(15 + 3 <= 23);
    if (index >= 15 && index < 18)
        return uu.buf.held[index - 15];
    // Only reached for slots with a member pointer; the held slots, whose member is null, returned
    // above.
    return uu.buf.*(kBufferTable[index].member);
}

// Frees every buffer and nulls its pointer, so a repeated call or a later start-up frees nothing
// twice; slots never allocated are null and free ignores them.
void freeBuffers()
{
    for (std::size_t i = 0; i < sizeof kBufferTable / sizeof kBufferTable[0]; ++i) {
        char *&p = bufferRef(i);
        std::free(p);
        p = nullptr;
    }
}

void freeStringOptions()
{
    // Nulled after release, so UUQueryOption then copies from null and a later UUChangeOption
    // frees nothing twice.
    std::free(uu.targetDir);
    uu.targetDir = nullptr;
    std::free(uu.outputExtension);
    uu.outputExtension = nullptr;
}

} // namespace

// constinit fixes the defaults before any dynamic initialisation, so options set before UUStartUp
// are never overwritten by it.
constinit LibraryState uu = defaultState();

// Indexed by encoding code; entry 0 is empty and the last two codes share the name "Text".
const char *const UUEncodingName[7] = {
    "", "UUdata", "Base64", "XXdata", "Binhex", "Text", "Text",
};

// ---------------------------------------------------------------------------
// Options

int UUQueryOption(int option, int *value, char *buffer, int size)
{
    // Integer options leave the switch with `result` for the common return below; string and
    // progress queries return 0 from their own case.
    int result;
    switch (option) {
    case OPT_FAST_MODE: result = uu.fastMode; break;
    case OPT_DISTRUST_SUBJECT: result = uu.distrustSubject; break;
    case OPT_BRACKET_ORDER: result = uu.bracketOrder; break;
    case OPT_SHOW_NOTES: result = uu.showNotes; break;
    case OPT_DESPERATE_MODE: result = uu.desperateMode; break;
    case OPT_SKIP_REPLIES: result = uu.skipReplies; break;
    case OPT_ALLOW_OVERWRITE: result = uu.allowOverwrite; break;
    case OPT_IGNORE_FILE_MODE: result = uu.ignoreFileMode; break;
    case OPT_DEBUG_MESSAGES: result = uu.debugMessages; break;
    // Read-only: UUChangeOption has no case for it and refuses it with RC_BAD_VALUE.
    case OPT_LAST_ERRNO: result = uu.lastErrno; break;
    case OPT_TEXT_PARTS: result = uu.textParts; break;
    case OPT_FRINGE_TEXT: result = uu.fringeText; break;
    case OPT_DASH_LINES: result = uu.dashLines; break;
    case OPT_VERSION_TEXT:
        ToolStrCopyN(buffer, kVersionText, size);
        return 0;
    case OPT_TARGET_DIR:
        ToolStrCopyN(buffer, uu.targetDir, size);
        return 0;
    case OPT_OUTPUT_EXTENSION:
        ToolStrCopyN(buffer, uu.outputExtension, size);
        return 0;
    case OPT_PROGRESS_COPY:
        // Demands the exact structure size, so a caller built with another ProgressInfo layout
        // gets -1 instead of a partial copy.
        if (buffer == nullptr || size != static_cast<int>(sizeof(ProgressInfo)))
            return -1;
        std::memcpy(buffer, &uu.progress, sizeof(ProgressInfo));
        return 0;
    default:
        return -1;
    }
    // The value is returned as well, so `value` may be null.
    if (value != nullptr)
        *value = result;
    return result;
}

int UUChangeOption(int option, int value, const char *text)
{
    switch (option) {
    case OPT_FAST_MODE: uu.fastMode = value; break;
    case OPT_DISTRUST_SUBJECT: uu.distrustSubject = value; break;
    case OPT_BRACKET_ORDER: uu.bracketOrder = value; break;
    case OPT_SHOW_NOTES: uu.showNotes = value; break;
    case OPT_DESPERATE_MODE: uu.desperateMode = value; break;
    case OPT_SKIP_REPLIES: uu.skipReplies = value; break;
    case OPT_ALLOW_OVERWRITE: uu.allowOverwrite = value; break;
    case OPT_IGNORE_FILE_MODE: uu.ignoreFileMode = value; break;
    case OPT_DEBUG_MESSAGES: uu.debugMessages = value; break;
    case OPT_TEXT_PARTS: uu.textParts = value; break;
    case OPT_FRINGE_TEXT: uu.fringeText = value; break;
    case OPT_DASH_LINES: uu.dashLines = value; break;
    case OPT_TARGET_DIR:
        std::free(uu.targetDir);
        uu.targetDir = ToolStrDup(text);
        break;
    case OPT_OUTPUT_EXTENSION:
        std::free(uu.outputExtension);
        uu.outputExtension = ToolStrDup(text);
        break;
    default:
        // Unknown and read-only options, OPT_LAST_ERRNO, OPT_VERSION_TEXT and OPT_PROGRESS_COPY
        // among them, change nothing.
        return RC_BAD_VALUE;
    }
    return RC_OK;
}

const char *UUErrorText(int code)
{
    // Negative codes and codes past the ten entries, for example 10, fall back to the generic
    // text.
    if (code < 0 || code >= static_cast<int>(sizeof kErrorTexts / sizeof kErrorTexts[0]))
        return "Unknown Error";
    return kErrorTexts[code];
}

// ---------------------------------------------------------------------------
// Handlers

int UUSetMessageHandler(void *opaque, UUMessageHandler handler)
{
    // A null handler silences every message: UUReport then returns before formatting anything.
    uu.messageHandler = handler;
    uu.messageOpaque = opaque;
    return RC_OK;
}

int UUSetProgressHandler(void *opaque, UUProgressHandler handler, long intervalMs)
{
    uu.progressHandler = handler;
    uu.progressOpaque = opaque;
    // Milliseconds between handler calls; zero or less makes UUProgressPoll call the handler on
    // every poll.
    uu.progressInterval = intervalMs;
    return RC_OK;
}

int UUSetFileHandler(void *opaque, UUFileHandler handler)
{
    uu.fileHandler = handler;
    uu.fileOpaque = opaque;
    return RC_OK;
}

int UUSetNameFilter(void *opaque, UUNameFilter handler)
{
    uu.nameFilter = handler;
    uu.nameFilterOpaque = opaque;
    return RC_OK;
}

char *UUFilterName(const char *name)
{
    // With no filter installed the name passes through unchanged.
    if (uu.nameFilter == nullptr)
        return const_cast<char *>(name);
    return uu.nameFilter(uu.nameFilterOpaque, name);
}

// ---------------------------------------------------------------------------
// Messages and progress

int UUReport(const char *module, int line, int level, const char *format, ...)
{
    if (uu.messageHandler == nullptr)
        return 0;
    // Note-level messages and below are dropped when OPT_SHOW_NOTES is 0; warnings and errors
    // still go out.
    if (level <= MSG_NOTE && uu.showNotes == 0)
        return 0;
    // Outside a started library the work buffer is null, so the static buffer takes the message.
    char *msg = uu.buf.message != nullptr ? uu.buf.message : g_stoppedMessage;
    const char *prefix = level >= 0 && level <= MSG_PANIC ? kLevelPrefix[level] : "";
    int used;
    // Debug form, e.g. "libfront.cpp 1.0(842): Warning: " followed by the message text.
    if (uu.debugMessages != 0)
        used = std::snprintf(msg, kMessageBufferSize, "%s(%d): %s", module != nullptr ? module : "", line, prefix);
    else
        used = std::snprintf(msg, kMessageBufferSize, "%s", prefix);
    // A negative result is a formatting failure; the message then starts empty instead of at an
    // undefined offset.
    if (used < 0) {
        used = 0;
        msg[0] = '\0';
    }
    // An overlong message is cut at the end of the buffer.
    if (used < kMessageBufferSize - 1) {
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(msg + used, static_cast<std::size_t>(kMessageBufferSize - used), format, ap);
        va_end(ap);
    }
    // Terminates the text whether vsnprintf ran, was cut or was skipped.
    msg[kMessageBufferSize - 1] = '\0';
    uu.messageHandler(uu.messageOpaque, msg, level);
    return 0;
}

int UUProgressPoll()
{
    if (uu.progressHandler == nullptr)
        return 0;
    int64_t now = PlatNow();
    // The difference of PlatNow readings is scaled by 1000 to compare with the millisecond
    // interval; without an interval it is 1, so the check below never holds.
    int64_t elapsed = uu.progressInterval > 0 ? (now - uu.lastProgressTime) * 1000 : 1;
    // A zero lastProgressTime means no call yet, so the first poll always reaches the handler.
    if (uu.lastProgressTime != 0 && elapsed <= uu.progressInterval)
        return 0;
    uu.lastProgressTime = now;
    return uu.progressHandler(uu.progressOpaque, &uu.progress);
}

int UUCountAndPoll(int64_t position)
{
    if (++uu.pollCounter % 50 != 0)
        return 0;
    // One hundredth of the size plus one: size 1000 gives 11, so 550 bytes past startOffset reads
    // as 50 percent; the +1 keeps sizes under 100 from dividing by zero.
    int64_t divisor = uu.progress.size / 100 + 1;
    if (divisor <= 0)
        divisor = 1;
    // Clamped to 0..100, as the position may lie before startOffset or past the recorded size.
    int64_t percent = (position - uu.progress.startOffset) / divisor;
    if (percent < 0)
        percent = 0;
    if (percent > 100)
        percent = 100;
    uu.progress.percent = static_cast<int16_t>(percent);
    return UUProgressPoll();
}

const char *UUSaveErrno(int err)
{
    // Kept for OPT_LAST_ERRNO; the returned text is strerror's.
    uu.lastErrno = err;
    return std::strerror(err);
}

// ---------------------------------------------------------------------------
// Start-up and shut-down

int UUStartUp()
{
    uu.progress.name[0] = '\0';
    uu.progress.action = PA_IDLE;
    uu.removalList = nullptr;
    // String options do not carry over into a run; whatever was set before
    // start-up is released here rather than leaked.
    freeStringOptions();
    uu.pollCounter = 0;
    UUScanReset();
    UUCheckReset();
    UUEncodeReset();

    // A second start-up without a shut-down must not leak the old buffers.
    freeBuffers();
    for (std::size_t i = 0; i < sizeof kBufferTable / sizeof kBufferTable[0]; ++i) {
        // calloc zero-fills, so every buffer starts as an empty string.
        char *p = static_cast<char *>(std::calloc(kBufferTable[i].size, 1));
        if (p == nullptr) {
            // A failed allocation releases all buffers taken so far and leaves the library
            // stopped.
            freeBuffers();
            uu.started = false;
            return RC_NO_MEMORY;
        }
        bufferRef(i) = p;
    }
    // Decode tables are built only once all buffers exist, and started is set last.
    UUBuildDecodeTables();
    uu.started = true;
    return RC_OK;
}

int UUShutDown()
{
    // The head is cleared first, so the list is already empty while its items are freed one by
    // one.
    FileItem *item = uu.fileList;
    uu.fileList = nullptr;
    while (item != nullptr) {
        FileItem *next = item->next;
        UUFreeFileItem(item);
        item = next;
    }

    LibraryState::RemovalNode *node = uu.removalList;
    uu.removalList = nullptr;
    while (node != nullptr) {
        LibraryState::RemovalNode *next = node->next;
        // A scratch file that cannot be removed only draws a warning; its node is freed anyway and
        // shutdown goes on.
        if (PlatRemove(node->path) != 0) {
            int err = errno;
            UU_REPORT(MSG_WARNING, UUMessageString(10), node->path, UUSaveErrno(err));
        }
        std::free(node->path);
        std::free(node);
        node = next;
    }

    freeStringOptions();
    // The stage cleanups run before freeBuffers, while the work buffers still exist.
    UUScanCleanup();
    UUCheckCleanup();
    freeBuffers();

    // The scratch files and marked inputs are gone now; only then may the
    // interrupt handler forget their names.
    PlatUntrackAll();
    uu.progress.action = PA_IDLE;
    // From here on UUReport formats into the static buffer again.
    uu.started = false;
    return RC_OK;
}
