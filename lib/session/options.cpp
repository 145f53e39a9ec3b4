// Options and handlers: the option table that UUQueryOption reads and
// UUChangeOption sets, the handlers a program installs, the name filter's
// call, and the texts the library answers with (its version, the error
// texts, the names of the encodings).
#include <cstdlib>
#include <cstring>

#include "session/library.h"

namespace {

// OPT_VERSION_TEXT copies this text into the caller's buffer, cut to the buffer's size.
constexpr const char *kVersionText = QUELL_VERSION_TEXT;

// Indexed directly by the return code, so the order must match the codes: "OK" sits at 0 and
// "Operation Canceled" at 9.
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

} // namespace

// Indexed by encoding number. Slots 5 and 6 share the name "Text", so this name alone does not
// tell those two encodings apart.
const char *const UUEncodingName[8] = {
    "", "UUdata", "Base64", "XXdata", "Binhex", "Text", "Text", "yEnc",
};

// ---------------------------------------------------------------------------
// Options

int UUQueryOption(int option, int *value, char *buffer, int size)
{
    // Integer options are both stored through value and returned. String options and the progress
    // copy return 0 and fill buffer instead. An unknown option returns -1.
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
    // Query-only: UUChangeOption has no case for this option or for OPT_NAMED_TEXT_SKIPPED, so
    // setting them yields RC_BAD_VALUE.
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
        // The size must equal the record's size exactly, so a larger buffer is refused as well.
        // The caller gets a snapshot that later progress updates do not touch.
        if (buffer == nullptr || size != static_cast<int>(sizeof(ProgressInfo)))
            return -1;
        std::memcpy(buffer, &session().progress, sizeof(ProgressInfo));
        return 0;
    default:
        return -1;
    }
    // value may be null when the caller only wants the return value.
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
        // The old string is freed before the new copy replaces it, so the session owns exactly one
        // copy. Callers keep ownership of text.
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
    // With ten entries, codes 0 to 9 map to a text. Code 10 or -1 yields "Unknown Error".
    if (code < 0 || code >= static_cast<int>(sizeof kErrorTexts / sizeof kErrorTexts[0]))
        return "Unknown Error";
    return kErrorTexts[code];
}

// ---------------------------------------------------------------------------
// Handlers

int UUSetMessageHandler(void *opaque, UUMessageHandler handler)
{
    // The opaque pointer is stored next to the handler so that it can be passed back as the first
    // argument on each call.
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
    // UUProgressPoll skips the handler until the scaled time since the last call exceeds this
    // interval. An interval of 0 or less makes every poll call the handler. A null handler makes
    // polls return 0.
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
    // Passing a null handler turns filtering off, and UUFilterName then hands names back
    // unchanged.
    session().nameFilter = handler;
    session().nameFilterOpaque = opaque;
    return RC_OK;
}

char *UUFilterName(const char *name)
{
    // Without a filter, the result is the caller's own pointer with const cast away. With a
    // filter, whatever the filter returns is passed on unchecked.
    if (session().nameFilter == nullptr)
        return const_cast<char *>(name);
    return session().nameFilter(session().nameFilterOpaque, name);
}
