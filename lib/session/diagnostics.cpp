// Reports: the one place that formats the library's messages and hands
// them to the message and diagnostic handlers, the diagnostic records kept
// on scan records and file items (and on the part being scanned until its
// record takes them), and the errno a report names.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "session/library.h"

namespace {

constexpr const char *kLevelPrefix[] = {
    "", "Note: ", "Warning: ", "ERROR: ", "FATAL ERROR: ", "PANIC: ",
};

constexpr int kMessageBufferSize = UU_BUF_LARGE;

// The reports' state in the session.
struct DiagnosticsStage {
    // Every message is formatted here, also one reported while the library
    // is stopped (for instance by an option call before UUStartUp).
    char message[kMessageBufferSize] = {};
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

DiagnosticsStage &diagnostics() { return session().stage<DiagnosticsStage>(quell::Stage::Diagnostics); }

} // namespace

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
            keepDiagnostic(diagnostics().pending.list, diagnostics().pending.count, d);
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
    char *msg = diagnostics().message;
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
        UUMoveDiagnostics(diagnostics().pending.list, diagnostics().pending.count, rec->diagnostics,
                          rec->diagnosticCount);
}

void UUDropPendingDiagnostics()
{
    auto &pending = diagnostics().pending;
    UUFreeDiagnostics(pending.list, pending.count);
    pending.list = nullptr;
    pending.count = 0;
}

const char *UUSaveErrno(int err)
{
    session().lastErrno = err;
    return std::strerror(err);
}
