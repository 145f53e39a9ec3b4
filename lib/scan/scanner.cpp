// Scanner, part scanner: walks an input file message by message and MIME
// body part by body part and returns one ScanRecord per part.
//
// One call covers one stretch of the input: a message body, a body part, a
// preamble or an epilogue. Where the scanner stands in the structure of the
// current message is kept between calls in the scan state; multipart
// messages nested inside body parts save the state of their enclosing
// message on a stack of fixed depth.
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "scan/scan.h"
#include "codec/codec.h"
#include "session/library.h"
#include "assemble/records.h"
#include "scan/scanner.h"
#include "decode/decoder.h"

static const char kModuleId[] = "uuscan.cpp 1.0";

namespace {

// Where the scanner stands in the current message.
enum Phase {
    SS_MESSAGE = 1,  // before a message, or in a plain (non-MIME) message
    SS_BODY = 2,     // in the body of a message that is not multipart
    SS_PREAMBLE = 3, // in a multipart message, before its first boundary
    SS_PART = 4,     // just behind a boundary line: a body part begins
    SS_EPILOGUE = 5, // behind the closing boundary line
};

// One scan state block; the nesting stack saves whole blocks.
struct ScanState {
    int atMessageStart;  // the next thing to read is a message's header block
    int mimeMessage;     // the message being walked is a MIME message
    int phase;           // Phase
    char *sourceId;      // owned copy of the input's identifier
    HeaderInfo msg;      // headers of the message (or of the part that opened this level)
};

// Multipart messages nested deeper than this inside body parts are
// reported (message 32); with today's mail conventions, where forwards of
// forwards and digests nest deeply as a matter of course, deeper still.
constexpr int kMaxDepth = 3;
constexpr int kMaxDepthTodaysMail = 16;
// They are walked all the same, up to this many levels, so that the files in
// them keep their bytes and names; only beyond it is a nested multipart read
// as one leaf. The bound keeps a crafted input from growing the stack.
constexpr int kStackCapacity = 1000;

// ---------------------------------------------------------------------------
// Searches that ran to the end of the input.
//
// A multipart message whose boundary never comes is searched for it up to the
// end of the input, and then read again as a plain body; a mail folder of
// such messages would search the rest of the folder once per message. A
// search that fails remembers the lines on its way that could have ended a
// search for any boundary (lines beginning with "--"), each under its last
// position. A later search that reaches a line start behind the start of the
// remembered one reads the same lines from there on, so it needs to look
// only at those remembered lines: when none of them begins with its boundary,
// it fails there as it would at the end of the input (a body part's search
// may also end at a "Content-Type:" line that repeats the boundary, which
// fails it just the same). When one may end it, it reads on as usual, so
// results never depend on what was remembered. Only lines that end with a
// line end resynchronise: a cut piece of a long line may begin elsewhere than
// the other search's piece. Fast mode does not set the stream back after a
// failed search, so it always reads to the end.
class FailedSearch {
public:
    // A search begins: what the last one collected is dropped.
    void begin() { collected_.clear(); }

    // The search read `line`, which began at `pos`. Throws std::bad_alloc.
    void saw(const char *line, int64_t pos)
    {
        if (line[0] == '-' && line[1] == '-')
            keepLast(collected_, line + 2, pos);
    }

    // True when a search for `boundary` in `in` that has just read `line`
    // and stands at `pos` cannot find its boundary line: no remembered line
    // at or behind `pos` begins with "--" and the boundary.
    bool failsFrom(const QStream *in, int64_t pos, const char *line, const char *boundary) const
    {
        if (!remember_ || session().fastMode || boundary == nullptr || in != in_ || from_ < 0 || pos < from_ || !endsLine(line))
            return false;
        // A boundary line only has to begin with its boundary, and a
        // boundary may be a prefix of others: every remembered line that
        // begins with it is looked at.
        std::string_view b(boundary);
        for (auto it = known_.lower_bound(b); it != known_.end() && std::string_view(it->first).substr(0, b.size()) == b;
             ++it) {
            if (it->second >= pos)
                return false;
        }
        return true;
    }

    // The search that began at `start` in `in` failed without read errors
    // or a stop. Throws std::bad_alloc.
    void failed(const QStream *in, int64_t start)
    {
        if (in != in_) {
            // Another stream: what was known is about other bytes.
            Lines().swap(known_);
            from_ = -1;
            in_ = in;
        }
        if (from_ >= 0 && start >= from_)
            return; // what was known covers this search already
        // Lines remembered from the later start stay: one too many only
        // makes a search read on as usual.
        for (auto &e : collected_)
            keepLast(known_, e.first, e.second);
        from_ = start;
    }

    // Off, a search never ends early (a test switch: results must not
    // depend on it).
    void setRemember(bool on) { remember_ = on; }

    // A new input, or the same input again.
    void forget()
    {
        Lines().swap(known_);
        Lines().swap(collected_);
        in_ = nullptr;
        from_ = -1;
    }

private:
    // The text behind "--" of each line, with its last position.
    using Lines = std::map<std::string, int64_t, std::less<>>;

    static void keepLast(Lines &m, std::string_view key, int64_t pos)
    {
        auto it = m.find(key);
        if (it == m.end())
            m.emplace(std::string(key), pos);
        else if (it->second < pos)
            it->second = pos;
    }

    static bool endsLine(const char *line)
    {
        std::size_t n = std::strlen(line);
        return n > 0 && line[n - 1] == '\n';
    }

    bool remember_ = true;
    const QStream *in_ = nullptr;
    int64_t from_ = -1; // the earliest start of a failed search; -1: none
    Lines known_;
    Lines collected_;
};

// ---------------------------------------------------------------------------
// The scanner's state in the session.

struct ScanStage {
    ScanState state{};
    HeaderInfo part{};                  // headers of the body part or enclosed message being read
    ScanState stack[kStackCapacity]{};  // enclosing messages, innermost on top
    int depth = 0;
    bool tooDeepReported = false;       // the current message was reported as nested too deep
    long long textParts = 0;            // generated text part names so far
    std::array<char, 128> textName{};   // the last of them, "%04d.txt"
    scan::Buffers buffers;              // line and BinHex buffers (scan.h)
    // Preambles stop at boundary lines only; body parts also at
    // "Content-Type:" lines that repeat a boundary, and read such fields
    // whole, which changes where lines begin: the two kinds of search keep
    // separate records.
    FailedSearch failedPreamble;
    FailedSearch failedPart;

    ScanStage() = default;
    ScanStage(const ScanStage &) = delete;
    ScanStage &operator=(const ScanStage &) = delete;
    // A thread that ends without UUShutDown frees what its scan holds.
    ~ScanStage() { release(); }

    // Leaves every enclosing message.
    void popAll()
    {
        tooDeepReported = false;
        while (depth > 0) {
            ScanState &level = stack[--depth];
            UUClearHeaderInfo(&level.msg);
            std::free(level.sourceId);
            level = ScanState{};
        }
    }

    // Frees the headers and identifiers the scan holds.
    void release()
    {
        popAll();
        UUClearHeaderInfo(&state.msg);
        UUClearHeaderInfo(&part);
        std::free(state.sourceId);
        state = ScanState{};
    }
};

ScanStage &scanner() { return session().stage<ScanStage>(quell::Stage::Scan); }

} // namespace

scan::Buffers &scan::buffers() { return scanner().buffers; }

namespace {

// ---------------------------------------------------------------------------
// Scan state transitions. The state moves only through these.

// The next message begins where the current stretch ended.
void nextMessage()
{
    if (scanner().depth == 0)
        scanner().tooDeepReported = false;
    scanner().state.mimeMessage = 0;
    scanner().state.atMessageStart = 1;
    scanner().state.phase = SS_MESSAGE;
    UUClearHeaderInfo(&scanner().state.msg);
}

// The same body goes on in the next call, read as a plain body.
void sameBody()
{
    scanner().state.atMessageStart = 0;
    scanner().state.mimeMessage = 0;
}

// What follows is read as the plain body of a message that is not MIME
// (a boundary that never came, data after a closing boundary).
void plainRest()
{
    sameBody();
    scanner().state.phase = SS_BODY;
}

// A body ends: at the next message's header lines, or the body goes on.
void endBody(int detectResult)
{
    if (detectResult == DETECT_NEXT_MESSAGE)
        nextMessage();
    else
        sameBody();
}

// The message's headers (or its first body lines) make it MIME; its body is
// walked from `phase` on.
void enterMimeBody(Phase phase)
{
    scanner().state.atMessageStart = 1;
    scanner().state.mimeMessage = 1;
    scanner().state.phase = phase;
}

// A boundary line was read: a body part follows, or the epilogue.
void passBoundary(const char *line, const char *boundary)
{
    scanner().state.phase = scan::isClosingBoundary(line, boundary) ? SS_EPILOGUE : SS_PART;
}

// Nesting: a multipart body part becomes the current message, its
// enclosing message is saved on the stack, and comes back when the
// enclosing boundary shows up in the nested message's epilogue.

// Enters the body part whose headers are in scanner().part. False when the
// identifier could not be copied (the level is entered all the same).
bool pushLevel()
{
    scanner().stack[scanner().depth] = scanner().state;
    scanner().state.msg = scanner().part;
    scanner().part = HeaderInfo{};
    scanner().state.phase = SS_PREAMBLE;
    // The saved level keeps its own copy of the identifier.
    scanner().state.sourceId = ToolStrDup(scanner().stack[scanner().depth].sourceId);
    ++scanner().depth;
    return scanner().state.sourceId != nullptr;
}

// Back to the enclosing message at its boundary `line`.
void popLevel(const char *line)
{
    UUClearHeaderInfo(&scanner().state.msg);
    std::free(scanner().state.sourceId);
    scanner().state = scanner().stack[--scanner().depth];
    scanner().stack[scanner().depth] = ScanState{};
    passBoundary(line, scanner().state.msg.boundary);
}

void popAll() { scanner().popAll(); }

// A new input file: whatever the last one left open is forgotten.
void newInput()
{
    nextMessage();
    popAll();
}

bool contains(const char *s, const char *sub) { return s != nullptr && ToolStrCaseFind(s, sub) != nullptr; }

bool isTextEncoding(int enc) { return quell::codec::codecFor(enc).text; }

// Everything one call of UUScanNextPart works with.
struct Call {
    QStream *in;
    const char *sourceId;
    int *ec;
    ScanRecord *rec;
    int64_t entryPos;       // where this call began
    char *line;             // the line buffer (scan::Buffers::line)
    bool oom = false;       // a value could not be copied
    bool cancelled = false; // the progress handler asked to stop
};

// Copies `src` into `dst` when it is set; a failed copy is remembered.
void copyInto(Call &c, char *&dst, const char *src)
{
    std::free(dst);
    dst = nullptr;
    if (src == nullptr)
        return;
    dst = ToolStrDup(src);
    if (dst == nullptr)
        c.oom = true;
}

void copyIfNull(Call &c, char *&dst, const char *src)
{
    if (dst == nullptr)
        copyInto(c, dst, src);
}

ScanRecord *discard(Call &c)
{
    UUFreeScanRecord(c.rec);
    c.rec = nullptr;
    return nullptr;
}

// A cancel ends the call; the detector reports its own.
ScanRecord *cancelCall(Call &c, bool report)
{
    if (report)
        UU_REPORT_AT(UUAtInput(c.sourceId, QTell(c.in)), MSG_NOTE, UUMSG_SCAN_CANCELED);
    *c.ec = RC_CANCELED;
    UUClearHeaderInfo(&scanner().part);
    popAll();
    return discard(c);
}

// A detector failure (read error or cancel): its code stands.
ScanRecord *detectorFailed(Call &c)
{
    sameBody();
    UUClearHeaderInfo(&scanner().part);
    if (*c.ec == RC_CANCELED)
        popAll();
    return discard(c);
}

// Hands the record back; a value that could not be copied shows in the code.
ScanRecord *deliver(Call &c)
{
    if (c.oom)
        *c.ec = RC_NO_MEMORY;
    ScanRecord *rec = c.rec;
    c.rec = nullptr;
    return rec;
}

void setContinue(Call &c)
{
    if (*c.ec == RC_OK)
        *c.ec = RC_CONTINUE;
}

// Reads the next line and counts it for progress. Null at the end of the
// input, on a read error, or when cancelled (c.cancelled).
char *nextLine(Call &c)
{
    char *line = scan::readLine(c.line, c.in);
    if (line == nullptr)
        return nullptr;
    if (UUCountAndPoll(QTell(c.in)) != 0) {
        c.cancelled = true;
        return nullptr;
    }
    return line;
}

// First bytes of the body lines that need a look: blank lines, boundaries
// and "Content-Type:" lines.
struct BodyStops {
    bool stop[256] = {};
    constexpr BodyStops()
    {
        const char firsts[] = " \t\n\v\f\r-C";
        stop[0] = true;
        for (std::size_t i = 0; i + 1 < sizeof firsts; ++i)
            stop[static_cast<unsigned char>(firsts[i])] = true;
    }
};
constexpr BodyStops kBodyStops;

// Body lines that can be neither blank, nor a boundary, nor a
// "Content-Type:" line, passed over straight in the input buffer and
// counted (`nonBlank` too) and polled like lines read by nextLine: at most
// up to the next line that polls. False leaves the next line to nextLine.
bool skipBodyLines(Call &c, int &nonBlank)
{
    std::size_t n = QSkipLines(c.in, kBodyStops.stop, scan::kLineSize - 1, UULinesToPoll());
    if (n == 0)
        return false;
    session().pollCounter += n - 1;
    if (UUCountAndPoll(QTell(c.in)) != 0) {
        c.cancelled = true;
        return true;
    }
    nonBlank += static_cast<int>(n);
    return true;
}

// Skips blank lines. Returns true when a non-blank line follows; it is then
// in the line buffer and the stream is set back to its start.
bool skipBlankLines(Call &c)
{
    for (;;) {
        int64_t pos = QTell(c.in);
        char *line = nextLine(c);
        if (line == nullptr)
            return false;
        if (!UULineIsBlank(line)) {
            QSeek(c.in, pos);
            return true;
        }
    }
}

void nameTextPart(Call &c) { copyInto(c, c.rec->fileName, UUNextTextPartName()); }

// The record check: a value that the part has but the record lacks can only
// mean that its copy failed.
void recordCheck(Call &c, const char *subjectSource)
{
    ScanRecord *rec = c.rec;
    if ((subjectSource != nullptr && rec->subject == nullptr) || rec->sourceName == nullptr)
        c.oom = true;
}

// A record for text outside the body parts of a multipart message: a whole
// part of `length` bytes, with the given flags besides.
void fillTextRecord(Call &c, int64_t length, int moreFlags = 0)
{
    ScanRecord *rec = c.rec;
    const HeaderInfo &msg = scanner().state.msg;
    copyInto(c, rec->subject, msg.subject);
    nameTextPart(c);
    copyInto(c, rec->sender, msg.from);
    copyInto(c, rec->date, msg.date);
    copyInto(c, rec->messageId, msg.messageId);
    copyInto(c, rec->partialId, msg.partialId);
    copyInto(c, rec->contentType, "text/plain");
    copyInto(c, rec->sourceName, c.sourceId);
    rec->fileMode = scan::kDefaultMode;
    rec->encoding = ENC_PLAIN;
    rec->partNumber = 1;
    rec->flags = SF_WHOLE | SF_EXACT_LENGTH | moreFlags;
    rec->length = length;
    if (rec->fileName == nullptr)
        c.oom = true;
    recordCheck(c, msg.subject);
}

void finishCommon(Call &c)
{
    ScanRecord *rec = c.rec;
    if (rec->sourceName == nullptr)
        copyInto(c, rec->sourceName, c.sourceId);
    if (rec->fileMode == 0)
        rec->fileMode = scan::kDefaultMode;
}

// ---------------------------------------------------------------------------
// Header blocks

// How a header block is read.
struct BlockRules {
    // Where its fields are stored; null: the block is only read past, line
    // by line.
    HeaderInfo *into;
    // A message's header block without a known header is given up after
    // kUnknownFieldLimit + 1 fields (the caller reads it again as a body);
    // a body part's or enclosed message's is given up at the next line and
    // set back to `start`, its first line.
    bool setBack;
    int64_t start;
    // A field that cannot be stored ends the block (RC_NO_MEMORY); else
    // the failure is only remembered (Call::oom) and reading goes on.
    bool failOnFullMemory;
    // A line that begins with "--" ends the block: a body part without
    // body, whose next boundary line follows its headers.
    bool dashEnds;
};

// What a header block held. Fields and known headers add up over the
// blocks read with one record (a message's second block).
struct HeaderBlock {
    int known = 0;
    int fields = 0;
    bool setBack = false;   // no header block: the stream was set back
    bool dashLine = false;  // ended at a line beginning with "--"
    bool failed = false;    // a field could not be stored (failOnFullMemory)
    int64_t fieldsEnd = 0;  // where the last field read ended
};

// Reads the header block whose first line `line` has just been read, up to
// a blank line, the end of the input, or what `rules` make end it. A last
// line without its line end is not a header line.
void readHeaderBlock(Call &c, char *line, const BlockRules &rules, HeaderBlock &block)
{
    block.fieldsEnd = rules.start;
    while (line != nullptr && !QEof(c.in) && !UULineIsBlank(line)) {
        if (UUClassifyHeader(line) != HEADER_NONE)
            ++block.known;
        if (rules.setBack && block.fields > scan::kUnknownFieldLimit && block.known == 0) {
            QSeek(c.in, rules.start);
            block.fieldsEnd = rules.start;
            block.setBack = true;
            return;
        }
        if (rules.into != nullptr && UUStoreHeaderField(rules.into, UUReadHeaderField(c.in, line)) == nullptr) {
            if (rules.failOnFullMemory) {
                *c.ec = RC_NO_MEMORY;
                block.failed = true;
                return;
            }
            c.oom = true;
        }
        if (rules.dashEnds && line[0] == '-' && line[1] == '-') {
            block.dashLine = true;
            return;
        }
        block.fieldsEnd = QTell(c.in);
        ++block.fields;
        if (!rules.setBack && block.fields > scan::kUnknownFieldLimit && block.known == 0)
            return;
        line = nextLine(c);
    }
}

// MIME headers that a blank line separated from the message headers.
bool startsSecondBlock(const char *line, const HeaderInfo &msg)
{
    if (ToolHasPrefixNoCase(line, "Mime-Version:"))
        return msg.mimeVersion == nullptr;
    if (ToolHasPrefixNoCase(line, "Content-Type:"))
        return msg.contentType == nullptr;
    if (ToolHasPrefixNoCase(line, "Content-Transfer-Encoding:"))
        return msg.mimeVersion == nullptr && msg.contentType == nullptr && msg.transferEncoding == nullptr;
    return false;
}

// Reads a message's header block and decides how its body is walked.
// False when the call ends without a record.
bool readMessageHeaders(Call &c, int64_t blockStart)
{
    HeaderInfo &msg = scanner().state.msg;
    UUClearHeaderInfo(&msg);
    popAll();
    const BlockRules rules{&msg, false, blockStart, true, false};
    HeaderBlock block;
    char *line = nextLine(c);
    if (line == nullptr) {
        if (c.cancelled)
            cancelCall(c, true);
        else
            discard(c);
        return false;
    }
    readHeaderBlock(c, line, rules, block);
    if (!block.failed && !c.cancelled && skipBlankLines(c) && startsSecondBlock(c.line, msg)) {
        readHeaderBlock(c, nextLine(c), rules, block);
        if (!block.failed && !c.cancelled)
            skipBlankLines(c);
    }
    if (c.cancelled) {
        cancelCall(c, true);
        return false;
    }
    if (block.failed) {
        discard(c);
        return false;
    }
    int known = block.known;

    // MIME without a Mime-Version header.
    if (msg.mimeVersion == nullptr &&
        ((contains(msg.contentType, "multipart") && msg.boundary != nullptr) ||
         (msg.contentType != nullptr && msg.fileName != nullptr && msg.transferEncoding != nullptr))) {
        msg.mimeVersion = ToolStrDup("1.0");
        if (msg.mimeVersion == nullptr) {
            *c.ec = RC_NO_MEMORY;
            discard(c);
            return false;
        }
        known = 1;
    }

    if (known == 0) {
        // No header block: the lines are read again as a body.
        QSeek(c.in, blockStart);
        sameBody();
        return true;
    }
    if (msg.mimeVersion == nullptr)
        return true; // a plain message
    if (contains(msg.contentType, "multipart") && msg.boundary != nullptr) {
        enterMimeBody(SS_PREAMBLE);
    } else {
        enterMimeBody(SS_BODY);
        if (contains(msg.contentType, "multipart")) {
            UU_REPORT_AT(UUInScan(c.sourceId, QTell(c.in)), MSG_WARNING, UUMSG_MULTIPART_NO_BOUNDARY);
            char *plain = ToolStrDup("text/plain");
            if (plain == nullptr) {
                *c.ec = RC_NO_MEMORY;
                discard(c);
                return false;
            }
            std::free(msg.contentType);
            msg.contentType = plain;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Next-message scan: reads a body whose encoding the headers gave, up to the
// header lines of the next message or the end of the input. With
// `textBody`, MIME headers of enclosed content do not count. Returns where
// the body ends; false when cancelled.
bool scanToNextMessage(Call &c, bool textBody, int64_t &endPos)
{
    scan::HeaderRun run;
    for (;;) {
        endPos = QTell(c.in);
        if (QEof(c.in) || QError(c.in))
            return true;
        char *line = nextLine(c);
        if (line == nullptr)
            return !c.cancelled;
        int kind = UUClassifyHeader(line);
        if (kind != HEADER_NONE)
            UUReadHeaderField(c.in, line);
        if (kind == HEADER_NONE || (textBody && kind == HEADER_MIME)) {
            run.other();
        } else if (run.header(endPos) == scan::kHeaderRunLong) {
            QSeek(c.in, run.first());
            endPos = run.first();
            return true;
        }
    }
}

// ---------------------------------------------------------------------------
// The end of a body

// The end-of-body step of a message body or a message/partial piece: the
// record takes the name from the headers, or a text part name, reaches to
// `endPos`, and the scan state moves on as the body's end says.
ScanRecord *finishBody(Call &c, const char *headerName, const char *subject, int64_t endPos, int result)
{
    ScanRecord *rec = c.rec;
    if (headerName != nullptr)
        copyInto(c, rec->fileName, headerName);
    else if (isTextEncoding(rec->encoding) && rec->fileName == nullptr)
        nameTextPart(c);
    copyIfNull(c, rec->subject, subject);
    copyInto(c, rec->partialId, scanner().state.msg.partialId);
    rec->length = endPos - rec->startOffset;
    finishCommon(c);
    endBody(result);
    return deliver(c);
}

// The flags of a body read to the next message, or to the end of the input
// in fast mode.
int bodyLengthFlags(int result)
{
    int flags = 0;
    if (result == DETECT_NEXT_MESSAGE || session().fastMode)
        flags |= SF_EXACT_LENGTH;
    if (session().fastMode)
        flags |= SF_FAST;
    return flags;
}

// Where a body read to the next message ends; in fast mode, at the end of
// the input.
int64_t bodyEnd(Call &c, int64_t endPos) { return session().fastMode ? scan::inputSize(c.in) : endPos; }

// ---------------------------------------------------------------------------
// Plain bodies

// A body that starts with a boundary line and a Content- header is a
// multipart message whose headers did not say so.
bool headerlessMultipart(Call &c)
{
    if (!skipBlankLines(c))
        return false;
    char *line = scan::readLine(c.line, c.in);
    if (line == nullptr || line[0] != '-' || line[1] != '-' || UULineIsBlank(line + 2) || QEof(c.in))
        return false;
    // A closing boundary line does not open a message.
    const char *last = ToolStrFindLast(line + 2, "--");
    if (last != nullptr && (last[2] == '\n' || last[2] == '\r'))
        return false;
    std::size_t n = 0;
    while (line[2 + n] != '\0' && !UUIsSpace(static_cast<unsigned char>(line[2 + n])))
        ++n;
    char *boundary = static_cast<char *>(std::malloc(n + 1));
    if (boundary == nullptr) {
        c.oom = true;
        return false;
    }
    std::memcpy(boundary, line + 2, n);
    boundary[n] = '\0';
    const char *field = UUReadHeaderField(c.in, nullptr);
    if (field == nullptr || !ToolHasPrefixNoCase(field, "Content-")) {
        std::free(boundary);
        return false;
    }
    std::free(scanner().state.msg.boundary);
    scanner().state.msg.boundary = boundary;
    return true;
}

ScanRecord *plainBody(Call &c)
{
    ScanRecord *rec = c.rec;
    HeaderInfo &msg = scanner().state.msg;
    if (!contains(msg.contentType, "multipart")) {
        int64_t pos = QTell(c.in);
        bool multipart = headerlessMultipart(c);
        if (c.cancelled)
            return cancelCall(c, true);
        QSeek(c.in, pos);
        if (c.oom) {
            *c.ec = RC_NO_MEMORY;
            return discard(c);
        }
        if (multipart) {
            enterMimeBody(SS_PREAMBLE);
            return discard(c);
        }
    }

    copyInto(c, rec->subject, msg.subject);
    copyInto(c, rec->sender, msg.from);
    copyInto(c, rec->date, msg.date);
    copyInto(c, rec->messageId, msg.messageId);
    copyInto(c, rec->disposition, msg.disposition);
    // A body that names no type is text (plain text, RFC 2045): the
    // detector is told so, and the record keeps no type of its own.
    copyInto(c, rec->contentType, msg.contentType != nullptr ? msg.contentType : "text/plain");
    int result = UUDetectEncoded(c.in, c.sourceId, c.ec, nullptr, scanner().state.mimeMessage, 1, rec);
    if (msg.contentType == nullptr && rec->contentType != nullptr && std::strcmp(rec->contentType, "text/plain") == 0)
        copyInto(c, rec->contentType, nullptr);
    if (result == DETECT_FAILED)
        return detectorFailed(c);

    if (rec->encoding == 0 && session().textParts) {
        // A message without encoded data is one text part, headers included.
        rec->startOffset = c.entryPos;
        rec->encoding = ENC_PLAIN;
        rec->partNumber = 1;
    }
    rec->flags = rec->encoding == ENC_PLAIN ? SF_WHOLE : 0;
    return finishBody(c, msg.fileName, msg.subject, QTell(c.in), result);
}

// ---------------------------------------------------------------------------
// Reading to a boundary line

// A "Content-Type:" line in a body whose boundary parameter repeats the
// boundary in force (or, with `anyLevel`, that of an enclosing message).
bool repeatsBoundary(Call &c, const char *line, bool anyLevel)
{
    if (!scan::isContentTypeLine(line))
        return false;
    const char *value = scan::contentTypeBoundary(c.in, line);
    if (value == nullptr)
        return false;
    if (scanner().state.msg.boundary != nullptr && std::strcmp(value, scanner().state.msg.boundary) == 0)
        return true;
    if (anyLevel)
        for (int i = 0; i < scanner().depth; ++i)
            if (scanner().stack[i].msg.boundary != nullptr && std::strcmp(value, scanner().stack[i].msg.boundary) == 0)
                return true;
    return false;
}

// Which "Content-Type:" fields that repeat a boundary end a search: a body
// part whose closing boundary line is missing runs into the next part's
// headers.
enum class Repeats { Ignored, ThisLevel, AnyLevel };

// How a search for the boundary line reads.
struct BoundaryRules {
    FailedSearch *memory; // failed searches are remembered here; null: not
    Repeats repeats;
    bool skipPlainLines;  // lines that can end nothing are passed over in the buffer
};

// Where a search ended.
enum class Reach {
    Boundary,    // at a boundary line (left in the line buffer)
    Repeat,      // at a "Content-Type:" field that repeats a boundary
    End,         // at the end of the input, a read error, or a cancel
    KnownToFail, // where a remembered failed search shows it cannot succeed
};

struct BoundarySearch {
    int64_t start = 0;    // where the search began
    int64_t endPos = 0;   // the end of the last line before the one that ended it
    int nonBlank = 0;     // non-blank lines before it
    bool remember = true; // the search can be remembered if it fails
    Reach reach = Reach::End;
    const char *line = nullptr;
};

// Reads lines up to the boundary line of `boundary`, or whatever else the
// rules let end the search.
void readToBoundary(Call &c, const char *boundary, const BoundaryRules &rules, BoundarySearch &s)
{
    s.start = s.endPos = QTell(c.in);
    if (rules.memory != nullptr)
        rules.memory->begin();
    for (;;) {
        if (rules.skipPlainLines && skipBodyLines(c, s.nonBlank)) {
            if (c.cancelled)
                return;
            s.endPos = QTell(c.in);
            continue;
        }
        int64_t lineStart = QTell(c.in);
        char *line = nextLine(c);
        if (line == nullptr)
            return;
        s.line = line;
        try {
            if (rules.memory != nullptr && s.remember)
                rules.memory->saw(line, lineStart);
        } catch (...) {
            s.remember = false;
        }
        if (scan::isBoundaryLine(line, boundary)) {
            s.reach = Reach::Boundary;
            return;
        }
        // A field is read whole: the stream then stands behind its
        // continuation lines.
        bool field = rules.repeats != Repeats::Ignored && scan::isContentTypeLine(line);
        if (field && repeatsBoundary(c, line, rules.repeats == Repeats::AnyLevel)) {
            s.reach = Reach::Repeat;
            return;
        }
        if (!UULineIsBlank(line))
            ++s.nonBlank;
        s.endPos = QTell(c.in);
        if (!field && rules.memory != nullptr && rules.memory->failsFrom(c.in, s.endPos, line, boundary)) {
            s.reach = Reach::KnownToFail;
            return;
        }
    }
}

// A search that failed without a read error is remembered for later ones.
void rememberFailure(Call &c, FailedSearch &memory, const BoundarySearch &s)
{
    try {
        if (s.remember && !QError(c.in))
            memory.failed(c.in, s.start);
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------
// Multipart messages

// Something other than the expected boundary line ended a stretch. Outside
// fast mode the stretch is read again as a plain body by the next call.
ScanRecord *missingBoundary(Call &c, int64_t restart, bool keepLevels)
{
    UU_REPORT_AT(UUInScan(c.sourceId, QTell(c.in)), MSG_WARNING, UUMSG_MULTIPART_EARLY_EOF);
    plainRest();
    if (!keepLevels)
        popAll();
    if (!session().fastMode) {
        *c.ec = RC_CONTINUE;
        QSeek(c.in, restart);
    }
    return discard(c);
}

ScanRecord *preamble(Call &c)
{
    const char *boundary = scanner().state.msg.boundary;
    BoundarySearch s;
    readToBoundary(c, boundary, BoundaryRules{&scanner().failedPreamble, Repeats::Ignored, false}, s);
    if (c.cancelled)
        return cancelCall(c, true);
    c.rec->startOffset = s.start;
    // A boundary line without its line end at the end of the input does not
    // count.
    if (s.reach != Reach::Boundary || QEof(c.in) || QError(c.in)) {
        rememberFailure(c, scanner().failedPreamble, s);
        return missingBoundary(c, s.start, true);
    }
    passBoundary(s.line, boundary);

    if (session().fringeText && s.nonBlank > 0) {
        fillTextRecord(c, s.endPos - s.start);
        *c.ec = RC_CONTINUE;
        return deliver(c);
    }
    setContinue(c);
    return discard(c);
}

// The encoding a body part's headers give, or 0.
int partEncoding(const HeaderInfo &part)
{
    if (contains(part.transferEncoding, "base64"))
        return ENC_BASE64;
    if (contains(part.transferEncoding, "quoted-printable"))
        return ENC_QP;
    if (contains(part.transferEncoding, "7bit") || contains(part.transferEncoding, "8bit"))
        return ENC_PLAIN;
    if (contains(part.contentType, "message"))
        return ENC_PLAIN;
    return 0;
}

// With today's mail conventions a text part that carries a file name is an
// attachment (notes.txt, a patch, a signature), written without -t.
bool isNamedText(int enc)
{
    return session().todaysMail != 0 && isTextEncoding(enc) && (scanner().part.fileName != nullptr || scanner().part.attachment != 0);
}

// Counts a named text part passed over because today's mail conventions
// are off: with them it would have been a file.
void countSkippedNamedText()
{
    if (session().todaysMail == 0 && !session().textParts && (scanner().part.fileName != nullptr || scanner().part.attachment != 0) &&
        session().namedTextSkipped < INT_MAX)
        ++session().namedTextSkipped;
}

// With today's mail conventions a text part without a file name that is not
// marked as an attachment is a message body (a UTF-8 body is often sent in
// Base64): it is text, left to -t, whatever its transfer encoding.
bool isAnonymousBody(const HeaderInfo &h)
{
    return session().todaysMail != 0 && !session().textParts && h.fileName == nullptr && h.attachment == 0 &&
           contains(h.contentType, "text/");
}

// The header part of Apple Mail's multipart/appledouble (RFC 1740): Finder
// information and the resource fork, named like the data fork that follows
// it. It is no file here, as the resource fork of BinHex is none: the data
// fork alone takes the name.
bool isAppleDoubleHeader()
{
    return contains(scanner().part.contentType, "application/applefile") && contains(scanner().state.msg.contentType, "appledouble");
}

// A text/plain message body sent in Base64 or quoted-printable without a
// file name: a mail client's way of sending UTF-8 text, and sometimes of
// carrying a uuencoded, BinHex or yEnc file inside the text. The library
// scans it decoded for such files (fast mode reads too little to).
bool isEncodedTextBody(const HeaderInfo &h, int enc)
{
    return (enc == ENC_BASE64 || enc == ENC_QP) && !session().fastMode && h.fileName == nullptr && h.attachment == 0 &&
           (h.contentType == nullptr || contains(h.contentType, "text/plain"));
}

// A body part whose encoding the headers gave.
ScanRecord *buildKnownPart(Call &c, int enc, int nonBlank, int64_t endPos)
{
    ScanRecord *rec = c.rec;
    const bool namedText = isNamedText(enc);
    // A text part of blank lines is no file, unless it names itself one: an
    // empty attachment (empty.log) is written as the empty file it is.
    const bool namedFile = scanner().part.fileName != nullptr;
    const bool textBody = nonBlank > 0 && isEncodedTextBody(scanner().part, enc);
    bool noFile = false;
    if ((enc != ENC_BASE64 && !session().textParts && !namedText) || (isTextEncoding(enc) && nonBlank == 0 && !namedFile) ||
        isAnonymousBody(scanner().part) || isAppleDoubleHeader()) {
        // A message body is no file, but the files inside it are.
        noFile = textBody && !isAppleDoubleHeader();
        if (!noFile) {
            if (isTextEncoding(enc) && nonBlank != 0 && !isAppleDoubleHeader())
                countSkippedNamedText();
            UUClearHeaderInfo(&scanner().part);
            setContinue(c);
            return discard(c);
        }
    }
    rec->encoding = enc;
    if (scanner().part.fileName != nullptr)
        copyInto(c, rec->fileName, scanner().part.fileName);
    else if (isTextEncoding(enc) && !noFile)
        nameTextPart(c);
    copyInto(c, rec->subject, scanner().part.subject);
    copyInto(c, rec->sender, scanner().part.from);
    copyInto(c, rec->date, scanner().part.date);
    copyInto(c, rec->messageId, scanner().part.messageId);
    copyInto(c, rec->disposition, scanner().part.disposition);
    copyInto(c, rec->partialId, scanner().part.partialId);
    copyInto(c, rec->contentType, scanner().part.contentType);
    rec->fileMode = scan::kDefaultMode;
    copyInto(c, rec->sourceName, c.sourceId);
    rec->flags = SF_WHOLE | SF_EXACT_LENGTH | (namedText ? SF_NAMED_BODY : 0) | (textBody ? SF_TEXT_BODY : 0) |
                 (noFile ? SF_NO_FILE : 0);
    rec->partNumber = 1;
    rec->length = endPos - rec->startOffset;
    recordCheck(c, scanner().part.subject);
    setContinue(c);
    UUClearHeaderInfo(&scanner().part);
    return deliver(c);
}

// A body part whose data the detector found. False: nothing to return.
ScanRecord *buildDetectedPart(Call &c, int64_t endPos)
{
    ScanRecord *rec = c.rec;
    const bool namedText = rec->encoding == 0 && isNamedText(ENC_PLAIN);
    if (isAppleDoubleHeader()) {
        UUClearHeaderInfo(&scanner().part);
        return discard(c);
    }
    if (rec->encoding == 0) {
        if (!session().textParts && !namedText) {
            countSkippedNamedText();
            UUClearHeaderInfo(&scanner().part);
            return discard(c);
        }
        rec->encoding = ENC_PLAIN;
    }
    // With today's mail conventions the name in a BinHex header wins over
    // the part's (which names the encoded form, "Layout.sit.hqx").
    const bool binhexNamed = session().todaysMail != 0 && rec->encoding == ENC_BINHEX && rec->fileName != nullptr;
    if (scanner().part.fileName != nullptr && !binhexNamed)
        copyInto(c, rec->fileName, scanner().part.fileName);
    else if (isTextEncoding(rec->encoding) && rec->fileName == nullptr)
        nameTextPart(c);
    // A text part whose data turned out to be encoded is not text.
    if (contains(scanner().part.contentType, "text") && !isTextEncoding(rec->encoding))
        copyInto(c, rec->contentType, nullptr);
    else
        copyInto(c, rec->contentType, scanner().part.contentType);
    copyInto(c, rec->sender, scanner().part.from);
    copyInto(c, rec->date, scanner().part.date);
    copyInto(c, rec->messageId, scanner().part.messageId);
    copyInto(c, rec->disposition, scanner().part.disposition);
    copyInto(c, rec->subject, scanner().part.subject);
    rec->length = endPos - rec->startOffset;
    rec->flags = SF_WHOLE | SF_EXACT_LENGTH | (namedText ? SF_NAMED_BODY : 0);
    rec->partNumber = 1;
    finishCommon(c);
    recordCheck(c, scanner().part.subject);
    setContinue(c);
    UUClearHeaderInfo(&scanner().part);
    return deliver(c);
}

// A body part whose boundary never came: it is scanned again at once as
// plain data of a message that is not MIME.
ScanRecord *partFallback(Call &c, int enc)
{
    int64_t restart = c.rec->startOffset;
    UU_REPORT_AT(UUInScan(c.sourceId, QTell(c.in)), MSG_WARNING, UUMSG_MULTIPART_EARLY_EOF);
    plainRest();
    popAll();
    if (session().fastMode) {
        UUClearHeaderInfo(&scanner().part);
        return discard(c);
    }
    QSeek(c.in, restart);
    discard(c);
    c.rec = static_cast<ScanRecord *>(std::calloc(1, sizeof(ScanRecord)));
    if (c.rec == nullptr) {
        *c.ec = RC_NO_MEMORY;
        UUClearHeaderInfo(&scanner().part);
        return nullptr;
    }
    int result = UUDetectEncoded(c.in, c.sourceId, c.ec, nullptr, 1, 1, c.rec);
    if (result == DETECT_FAILED)
        return detectorFailed(c);
    endBody(result);
    int64_t endPos = QTell(c.in);
    ScanRecord *rec;
    if (enc != 0) {
        // The data decides the encoding when it shows one; else the headers do.
        int found = c.rec->encoding;
        c.rec->startOffset = restart;
        rec = buildKnownPart(c, found != 0 ? found : enc, 1, endPos);
    } else {
        rec = buildDetectedPart(c, endPos);
    }
    // The decoder judges data that may have been cut with the message.
    if (rec != nullptr)
        rec->flags |= SF_OPEN_END;
    return rec;
}

// A body part takes these from its message. False when memory ran out.
bool inheritMessageHeaders()
{
    const HeaderInfo &msg = scanner().state.msg;
    bool inherited = true;
    auto inherit = [&inherited](char *&dst, const char *src) {
        if (src != nullptr && (dst = ToolStrDup(src)) == nullptr)
            inherited = false;
    };
    inherit(scanner().part.mimeVersion, msg.mimeVersion);
    inherit(scanner().part.from, msg.from);
    inherit(scanner().part.subject, msg.subject);
    inherit(scanner().part.to, msg.to);
    inherit(scanner().part.date, msg.date);
    inherit(scanner().part.messageId, msg.messageId);
    return inherited;
}

// A multipart body part is entered as a nested message. True when the call
// ends here.
bool enterNestedPart(Call &c)
{
    if (!contains(scanner().part.contentType, "multipart"))
        return false;
    // Once per message, not once for every level past the bound.
    if (scanner().depth >= (session().todaysMail != 0 ? kMaxDepthTodaysMail : kMaxDepth) && !scanner().tooDeepReported) {
        UU_REPORT_AT(UUInScan(c.sourceId, QTell(c.in)), MSG_WARNING, UUMSG_MULTIPART_TOO_DEEP);
        scanner().tooDeepReported = true;
    }
    if (scanner().depth >= kStackCapacity)
        return false; // read as a leaf: the detector still finds its data
    if (scanner().part.boundary == nullptr) {
        UU_REPORT_AT(UUInScan(c.sourceId, QTell(c.in)), MSG_WARNING, UUMSG_MULTIPART_NO_BOUNDARY);
        return false;
    }
    if (!pushLevel())
        c.oom = true;
    if (c.oom)
        *c.ec = RC_NO_MEMORY;
    return true;
}

// A body part that is a message of its own: message/rfc822 (a forward), or
// a member of a multipart/digest without a type of its own.
bool enclosesMessage()
{
    if (scanner().part.contentType == nullptr)
        return contains(scanner().state.msg.contentType, "digest");
    return contains(scanner().part.contentType, "message") && contains(scanner().part.contentType, "rfc822");
}

// With today's mail conventions, a body part that is a message is read as
// the message it is: its header block takes the place of the part's
// headers (what it lacks it keeps from them), so that a multipart message
// is entered as a nested one and a single body is read like any body part,
// up to the enclosing boundary. A body without a header block stays the
// part's.
void readEnclosedMessage(Call &c)
{
    skipBlankLines(c);
    if (c.cancelled)
        return;
    const int64_t start = QTell(c.in);
    HeaderInfo enclosed{};
    HeaderBlock block;
    readHeaderBlock(c, nextLine(c), BlockRules{&enclosed, true, start, false, true}, block);
    if (c.cancelled || block.known == 0) {
        UUClearHeaderInfo(&enclosed);
        if (!c.cancelled)
            QSeek(c.in, start);
        return;
    }
    if (block.dashLine)
        QSeek(c.in, block.fieldsEnd);
    for (char *HeaderInfo::*field : {&HeaderInfo::from, &HeaderInfo::subject, &HeaderInfo::to, &HeaderInfo::date,
                                     &HeaderInfo::mimeVersion}) {
        if (enclosed.*field == nullptr) {
            enclosed.*field = scanner().part.*field;
            scanner().part.*field = nullptr;
        }
    }
    UUClearHeaderInfo(&scanner().part);
    scanner().part = enclosed;
}

// A body part whose headers gave its encoding: the body reaches up to the
// boundary line.
ScanRecord *knownEncodingPart(Call &c, int enc)
{
    const char *boundary = scanner().state.msg.boundary;
    BoundarySearch s;
    readToBoundary(c, boundary, BoundaryRules{&scanner().failedPart, Repeats::AnyLevel, true}, s);
    if (c.cancelled)
        return cancelCall(c, true);
    c.rec->startOffset = s.start;
    if (s.reach != Reach::Boundary) {
        if (s.reach == Reach::KnownToFail || (QEof(c.in) && !QError(c.in)))
            rememberFailure(c, scanner().failedPart, s);
        return partFallback(c, enc);
    }
    passBoundary(s.line, boundary);
    return buildKnownPart(c, enc, s.nonBlank, s.endPos);
}

// A body part without an encoding from its headers: the detector finds the
// data.
ScanRecord *detectedPart(Call &c)
{
    const char *boundary = scanner().state.msg.boundary;
    // The part's type tells the detector whether the body is text.
    copyInto(c, c.rec->contentType, scanner().part.contentType);
    if (UUDetectEncoded(c.in, c.sourceId, c.ec, boundary, 1, 0, c.rec) == DETECT_FAILED)
        return detectorFailed(c);
    BoundarySearch s;
    readToBoundary(c, boundary, BoundaryRules{nullptr, Repeats::ThisLevel, false}, s);
    if (c.cancelled)
        return cancelCall(c, true);
    if (s.reach != Reach::Boundary)
        return partFallback(c, 0);
    passBoundary(s.line, boundary);
    return buildDetectedPart(c, s.endPos);
}

ScanRecord *bodyPart(Call &c)
{
    UUClearHeaderInfo(&scanner().part);
    const int64_t restart = QTell(c.in);
    c.rec->startOffset = restart;
    if (!inheritMessageHeaders()) {
        popAll();
        sameBody();
        UUClearHeaderInfo(&scanner().part);
        *c.ec = RC_NO_MEMORY;
        return discard(c);
    }

    // The part's header block.
    char *line = nextLine(c);
    if (line == nullptr) {
        if (c.cancelled)
            return cancelCall(c, true);
        sameBody();
        popAll();
        UUClearHeaderInfo(&scanner().part);
        return discard(c);
    }
    HeaderBlock block;
    readHeaderBlock(c, line, BlockRules{&scanner().part, true, restart, false, true}, block);
    if (c.cancelled)
        return cancelCall(c, true);
    // A part without body: the next boundary line is read again.
    if (block.dashLine)
        QSeek(c.in, block.fieldsEnd);
    else if (session().todaysMail != 0 && enclosesMessage())
        readEnclosedMessage(c);
    if (c.cancelled)
        return cancelCall(c, true);

    if (enterNestedPart(c)) {
        setContinue(c);
        return discard(c);
    }
    int enc = partEncoding(scanner().part);
    // With today's mail conventions BinHex sent as it is (7bit or 8bit) is
    // left to the detector, which decodes it and takes the name from its
    // header.
    if (enc == ENC_PLAIN && session().todaysMail != 0 && contains(scanner().part.contentType, "mac-binhex40"))
        enc = 0;
    return enc != 0 ? knownEncodingPart(c, enc) : detectedPart(c);
}

// Encoded data after a message's closing boundary, at depth 0: a begin line
// with four data lines or its end line behind it, or BinHex up to its
// closing colon.
class TrailingData {
public:
    // Looks at the line that began at `pos`. True when data was found; it
    // begins at start().
    bool found(const char *line, int64_t pos)
    {
        if (scan::hasPrefix(line, "begin ", 6) || ToolHasPrefixNoCase(line, "<pre>begin ")) {
            start_ = pos;
            beginSeen_ = true;
            return false;
        }
        if (beginSeen_ && scan::hasPrefix(line, "end", 3))
            return true;
        int before = binhexState_;
        int enc = UUClassifyLine(line, 0, &binhexState_);
        if (enc == ENC_BINHEX) {
            if (before == 0)
                binhexStart_ = pos;
            if (binhexState_ == 0) {
                // BinHex data is handed on from its first line.
                start_ = binhexStart_;
                return true;
            }
        } else if (enc != 0 && beginSeen_) {
            return ++dataLines_ >= 4;
        }
        beginSeen_ = false;
        dataLines_ = 0;
        return false;
    }

    int64_t start() const { return start_; }

    explicit TrailingData(int64_t pos) : start_(pos), binhexStart_(pos) {}

private:
    int64_t start_;
    int64_t binhexStart_;
    bool beginSeen_ = false;
    int dataLines_ = 0;
    int binhexState_ = 0;
};

// Fast mode at depth 0: a glance at the first lines of an epilogue only;
// the rest is not read.
ScanRecord *glanceAtEpilogue(Call &c, int64_t start)
{
    bool text = false;
    for (int i = 0; i < 10 && !text; ++i) {
        char *line = scan::readLine(c.line, c.in);
        if (line == nullptr)
            break;
        text = !UULineIsBlank(line);
    }
    if (session().fringeText && text) {
        fillTextRecord(c, scan::inputSize(c.in) - start, SF_FAST);
        return deliver(c);
    }
    return discard(c);
}

ScanRecord *epilogue(Call &c)
{
    int64_t start = QTell(c.in);
    c.rec->startOffset = start;
    if (session().fastMode && scanner().depth == 0)
        return glanceAtEpilogue(c, start);

    // What ends the epilogue: the input, the enclosing message's boundary
    // (nested), the next message's headers or encoded data (outermost).
    enum class End { Input, Enclosing, Headers, Data };
    End why = End::Input;
    const char *enclosing = scanner().depth > 0 ? scanner().stack[scanner().depth - 1].msg.boundary : nullptr;
    int64_t endPos = start;
    int nonBlank = 0;
    int textBeforeRun = 0; // non-blank lines before the current header run
    scan::HeaderRun run;
    TrailingData data(start);
    char *line;
    while ((line = nextLine(c)) != nullptr) {
        if (scanner().depth > 0) {
            if (scan::isBoundaryLine(line, enclosing)) {
                why = End::Enclosing;
                break;
            }
        } else {
            if (UUClassifyHeader(line) == HEADER_NONE) {
                run.other();
            } else {
                UUReadHeaderField(c.in, line);
                int length = run.header(endPos);
                if (length == 1)
                    textBeforeRun = nonBlank;
                if (length == scan::kHeaderRunLong) {
                    why = End::Headers;
                    break;
                }
            }
            if (data.found(line, endPos)) {
                why = End::Data;
                break;
            }
        }
        if (!UULineIsBlank(line))
            ++nonBlank;
        endPos = QTell(c.in);
    }
    if (c.cancelled)
        return cancelCall(c, true);

    int64_t length = endPos - start;
    switch (why) {
    case End::Enclosing:
        popLevel(line);
        *c.ec = RC_CONTINUE;
        break;
    case End::Headers:
        nextMessage();
        length = run.first() - start;
        nonBlank = textBeforeRun;
        QSeek(c.in, run.first());
        break;
    case End::Data:
        plainRest();
        length = data.start() - start;
        QSeek(c.in, data.start());
        break;
    case End::Input:
        if (scanner().depth > 0)
            return missingBoundary(c, start, false);
        break;
    }

    if (session().fringeText && nonBlank > 0) {
        fillTextRecord(c, length);
        return deliver(c);
    }
    return discard(c);
}

// ---------------------------------------------------------------------------
// Single-part MIME messages and message/partial pieces

int headerEncoding(const HeaderInfo &h)
{
    if (contains(h.transferEncoding, "quoted-printable"))
        return ENC_QP;
    if (contains(h.transferEncoding, "base64"))
        return ENC_BASE64;
    if (contains(h.contentType, "multipart") || contains(h.contentType, "message"))
        return ENC_PLAIN;
    return 0;
}

// Reads past the header block of a message/rfc822 body. False when no line
// could be read.
bool skipEnclosedMessageHeaders(Call &c)
{
    skipBlankLines(c);
    int64_t first = QTell(c.in);
    char *line = scan::readLine(c.line, c.in);
    if (line == nullptr)
        return false;
    HeaderBlock block;
    readHeaderBlock(c, line, BlockRules{nullptr, false, first, false, false}, block);
    if (block.known == 0)
        QSeek(c.in, first);
    return true;
}

// The first piece of a message/partial begins with the headers of the
// enclosed message: they go into scanner().part and give the encoding. False when
// the scan was cancelled.
bool readEnclosedHeaders(Call &c)
{
    ScanRecord *rec = c.rec;
    const HeaderInfo &msg = scanner().state.msg;
    UUClearHeaderInfo(&scanner().part);
    skipBlankLines(c);
    if (c.cancelled)
        return false;
    int64_t firstLine = QTell(c.in);
    HeaderBlock block;
    readHeaderBlock(c, nextLine(c), BlockRules{&scanner().part, true, firstLine, false, false}, block);
    if (c.cancelled)
        return false;
    // With today's mail conventions the joined message is scanned again.
    if (contains(scanner().part.contentType, "multipart") && session().todaysMail == 0)
        UU_REPORT_AT(UUInScan(c.sourceId, QTell(c.in)), MSG_WARNING, UUMSG_PARTIAL_AS_TEXT);
    copyInto(c, rec->subject, scanner().part.subject != nullptr ? scanner().part.subject : msg.subject);
    copyInto(c, rec->sender, scanner().part.from != nullptr ? scanner().part.from : msg.from);
    copyInto(c, rec->date, scanner().part.date != nullptr ? scanner().part.date : msg.date);
    copyInto(c, rec->messageId, msg.messageId);
    copyInto(c, rec->disposition, scanner().part.disposition);
    copyInto(c, rec->contentType, scanner().part.contentType != nullptr ? scanner().part.contentType : "text/plain");
    return true;
}

ScanRecord *partialPiece(Call &c)
{
    ScanRecord *rec = c.rec;
    const HeaderInfo &msg = scanner().state.msg;
    rec->startOffset = QTell(c.in);
    bool first = msg.partNumber == 1;
    if (first && !readEnclosedHeaders(c))
        return cancelCall(c, true);
    int enc = first ? headerEncoding(scanner().part) : 0;
    rec->encoding = enc;

    int result = DETECT_BODY_GOES_ON;
    int64_t endPos = QTell(c.in);
    if (session().fastMode && (enc != 0 || !first)) {
        // Nothing more is read: the piece reaches to the end of the input.
    } else if (enc == 0) {
        result = UUDetectEncoded(c.in, c.sourceId, c.ec, nullptr, 1, 1, rec);
        if (result == DETECT_FAILED)
            return detectorFailed(c);
        if (rec->encoding == 0 && session().textParts)
            rec->encoding = ENC_PLAIN;
        endPos = QTell(c.in);
    } else {
        if (contains(scanner().part.contentType, "message") && contains(scanner().part.contentType, "rfc822") &&
            !skipEnclosedMessageHeaders(c)) {
            UUClearHeaderInfo(&scanner().part);
            return discard(c);
        }
        if (!scanToNextMessage(c, enc == ENC_PLAIN, endPos))
            return cancelCall(c, true);
        result = DETECT_NEXT_MESSAGE;
    }

    rec->partNumber = msg.partNumber;
    rec->partTotal = msg.partTotal;
    rec->flags = SF_MIME | bodyLengthFlags(result);
    const char *name = scanner().part.fileName != nullptr ? scanner().part.fileName : msg.fileName;
    ScanRecord *done = finishBody(c, name, msg.subject, bodyEnd(c, endPos), result);
    UUClearHeaderInfo(&scanner().part);
    return done;
}

ScanRecord *singlePart(Call &c)
{
    ScanRecord *rec = c.rec;
    const HeaderInfo &msg = scanner().state.msg;
    copyInto(c, rec->subject, msg.subject);
    copyInto(c, rec->sender, msg.from);
    copyInto(c, rec->date, msg.date);
    copyInto(c, rec->messageId, msg.messageId);
    copyInto(c, rec->disposition, msg.disposition);
    copyInto(c, rec->contentType, msg.contentType != nullptr ? msg.contentType : "text/plain");
    rec->encoding = headerEncoding(msg);

    int result = DETECT_BODY_GOES_ON;
    int64_t endPos = QTell(c.in);
    if (!session().fastMode) {
        if (!scanToNextMessage(c, false, endPos))
            return cancelCall(c, true);
        result = DETECT_NEXT_MESSAGE;
    }
    // The record covers the header block too (a text file is written with
    // it), which the library steps over to look into the body; a
    // quoted-printable body is looked into only where it is no file.
    const bool noFile = (rec->encoding == ENC_BASE64 && isAnonymousBody(msg)) ||
                        (rec->encoding == ENC_QP && !session().textParts && msg.fileName == nullptr);
    const bool textBody = isEncodedTextBody(msg, rec->encoding) && (noFile || rec->encoding == ENC_BASE64);
    if (noFile && !textBody) {
        endBody(result);
        return discard(c);
    }
    rec->flags = (msg.fileName != nullptr ? SF_NAMED_BODY : 0) | bodyLengthFlags(result) |
                 (textBody ? SF_TEXT_BODY : 0) | (noFile ? SF_NO_FILE : 0);
    return finishBody(c, msg.fileName, msg.subject, bodyEnd(c, endPos), result);
}

} // namespace

const char *UUNextTextPartName()
{
    ScanStage &stage = scanner();
    ++stage.textParts;
    std::snprintf(stage.textName.data(), stage.textName.size(), "%04lld.txt", stage.textParts);
    return stage.textName.data();
}

namespace {

ScanRecord *scanNextPart(QStream *in, const char *sourceId, int *errorCode)
{
    int localCode = RC_OK;
    errorCode = scan::startCall(errorCode, &localCode);
    if (errorCode == nullptr)
        return nullptr;
    if (in == nullptr || QEof(in))
        return nullptr;
    if (sourceId == nullptr)
        sourceId = "";

    auto *rec = static_cast<ScanRecord *>(std::calloc(1, sizeof(ScanRecord)));
    if (rec == nullptr) {
        *errorCode = RC_NO_MEMORY;
        return nullptr;
    }
    Call c{in, sourceId, errorCode, rec, QTell(in), scan::buffers().line.data()};
    rec->startOffset = c.entryPos;
    int64_t blockStart = c.entryPos;

    if (scanner().state.sourceId == nullptr || std::strcmp(scanner().state.sourceId, sourceId) != 0) {
        // A new input file: whatever the last one left open is forgotten.
        scanner().failedPreamble.forget();
        scanner().failedPart.forget();
        UUDropPendingDiagnostics();
        newInput();
        char *copy = ToolStrDup(sourceId);
        if (copy == nullptr) {
            *errorCode = RC_NO_MEMORY;
            return discard(c);
        }
        std::free(scanner().state.sourceId);
        scanner().state.sourceId = copy;
        skipBlankLines(c);
        if (c.cancelled)
            return cancelCall(c, true);
        blockStart = QTell(in);
    }
    if (QError(in) || QEof(in))
        return discard(c);

    if (scanner().state.atMessageStart && scanner().state.phase == SS_MESSAGE) {
        if (!readMessageHeaders(c, blockStart))
            return nullptr;
        if (QEof(in) || QError(in))
            return discard(c);
    }

    const HeaderInfo &msg = scanner().state.msg;
    if (scanner().state.mimeMessage) {
        switch (scanner().state.phase) {
        case SS_PREAMBLE:
            return preamble(c);
        case SS_EPILOGUE:
            return epilogue(c);
        case SS_PART:
            return bodyPart(c);
        default:
            break;
        }
        if (scanner().state.atMessageStart && scanner().state.phase == SS_BODY) {
            if (contains(msg.contentType, "message") && contains(msg.contentType, "partial"))
                return partialPiece(c);
            if (contains(msg.transferEncoding, "quoted-printable") || contains(msg.transferEncoding, "base64") ||
                contains(msg.contentType, "message"))
                return singlePart(c);
        }
    }
    return plainBody(c);
}

} // namespace

ScanRecord *UUScanNextPart(QStream *in, const char *sourceId, int *errorCode)
{
    ScanRecord *rec = scanNextPart(in, sourceId, errorCode);
    // What was reported of the part on the way (also by a call that read
    // the stretch before it was read again) stays with its record.
    UUTakePendingDiagnostics(rec);
    return rec;
}

void UUScanReset()
{
    UUScanCleanup();
    scanner().textParts = 0;
}

void scan::rememberFailedSearches(bool on)
{
    scanner().failedPreamble.setRemember(on);
    scanner().failedPart.setRemember(on);
}

int64_t scan::inputSize(QStream *in)
{
    int64_t size = 0;
    if (QStat(in, &size, nullptr))
        return size;
    if (session().progress.size > 0)
        return session().progress.size;
    return QTell(in);
}

void UUScanForgetSource()
{
    UUDropPendingDiagnostics();
    scanner().failedPreamble.forget();
    scanner().failedPart.forget();
    std::free(scanner().state.sourceId);
    scanner().state.sourceId = nullptr;
}

void UUScanCleanup()
{
    UUDropPendingDiagnostics();
    scanner().release();
    scanner().failedPreamble.forget();
    scanner().failedPart.forget();
}
