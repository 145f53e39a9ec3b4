// The body decoder of UU, XX, Base64 and BinHex data: reads a part's body
// line by line, finds where its data begins and ends, decodes it into the
// scratch file, and judges the signs of damage on the way.
#include <algorithm>
#include <cstring>

#include "decode/decode.h"
#include "decode/decoder.h"
#include "session/library.h"

static const char kModuleId[] = "uunconc.cpp 1.0";

namespace quell::decode {

using codec::g_b64Table;
using codec::g_lineLength;
using codec::g_uuTable;
using codec::g_xxTable;
using codec::isBlankOrTab;
using codec::lineLength;
using codec::valueAt;

// ---------------------------------------------------------------------------
// Steps the body decoders share

// The part goes on while the input position is before its end, or the end
// is not trusted (fast mode without an exact length).
bool partContinues(QStream *in, int64_t endPos, int flags, bool openEnd)
{
    if ((flags & SF_FAST) != 0 || (openEnd && endPos == -1))
        return true;
    if ((flags & SF_EXACT_LENGTH) == 0 && session().fastMode != 0)
        return true;
    return QTell(in) < endPos;
}

int readError(QStream *in)
{
    UU_REPORT(MSG_ERROR, UUMSG_SOURCE_READ_ERROR, UUSaveErrno(in->savedErrno));
    return RC_IO_ERROR;
}

int tempWriteError(QStream *out)
{
    UU_REPORT(MSG_ERROR, UUMSG_TEMP_WRITE_ERROR, UUSaveErrno(out->savedErrno));
    return RC_IO_ERROR;
}

int canceled()
{
    UU_REPORT(MSG_NOTE, UUMSG_DECODE_CANCELED);
    return RC_CANCELED;
}

// ---------------------------------------------------------------------------
// Part body decoders

namespace {

bool startsWith(const char *s, const char *prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The settings of one UUDecodeBody call that its steps share, with the
// encoding's record and the decoder's state taken once for the call.
struct BodyCall {
    QStream *in;
    QStream *out;
    int *state;
    int encoding;
    const codec::Codec &codec;
    bool lengthCoded; // UU or XX: each line says how many bytes it holds
    bool exact;       // the part's length is known exactly: no markers
    DecodeStage &stage;
};

void noteDamage(DecodeStage &stage, DamageKind kind, int64_t offset, int length = 0, int width = 0)
{
    if (stage.damage.kind == DamageKind::None)
        stage.damage = BodyDamage{kind, offset, length, width};
}

// Per-call bookkeeping of UUDecodeBody.
struct BodyRun {
    bool confirmed = false; // four valid lines in a row were seen
    int held = 0;           // valid lines held back while not confirmed
    int blockLines = 0;     // lines decoded one at a time since the last empty line
    int goodCount = 0;
    int badCount = 0;
    bool warned = false;    // the suspicious-data warning was given
    long writes = 0;
    bool dashSeen = false;  // Base64: a "--" line
    bool typeSeen = false;  // Base64: a "Content-Type" line
    int lastClass = 0;
    // Damage signs. The lines after a begin line, and the lines held or
    // written in a MIME Base64 body, are known to be data; so is a confirmed
    // run. A line that is not data met inside known data is a gap: data
    // decoded after it shows a line lost.
    bool trustHeld = false;
    bool continued = false;  // UU, XX: the data of an earlier part goes on here
    bool afterBegin = false; // a begin line came: the lines after it are data
    int64_t lineStart = 0;   // input offset of the line being looked at
    int64_t gapAt = -1;      // offset of the first gap line, -1: none
    int width = 0;           // Base64: the length of the run's first line
    int64_t oddAt = -1;      // Base64: a line of another width, -1: none
    int oddLength = 0;
    int pieceLength = 0;     // characters of a long line read so far in pieces
    bool filledBuffer = false; // the last line read filled the line buffer
    bool restOfLine = false;   // this piece goes on from a line that filled it
};

// Writes one decoded step: BinHex through the run-length expander, the
// others as they are.
int writeStep(const BodyCall &call, const unsigned char *bytes, int count, BodyRun &run)
{
    QStream *out = call.out;
    if (count <= 0)
        return RC_OK;
    if (run.gapAt >= 0)
        noteDamage(call.stage, DamageKind::Gap, run.gapAt);
    if (call.codec.runLengthCoded) {
        if (UUWriteExpanded(bytes, count, out) != count)
            return tempWriteError(out);
    } else if (QWrite(bytes, static_cast<std::size_t>(count), out) != static_cast<std::size_t>(count) ||
               QError(out)) {
        return tempWriteError(out);
    }
    ++run.writes;
    return RC_OK;
}

// Decodes the held lines, then `line` if given, and writes them in one step.
int flushHeld(const BodyCall &call, const char *line, BodyRun &run)
{
    const codec::Codec &codec = call.codec;
    unsigned char *bytes = call.stage.decodeOut.data();
    int n = 0;
    for (int i = 0; i < run.held; ++i)
        n += codec.decodeLine(codec, call.stage.held[i].data(), bytes + n, call.stage.carry);
    if (line != nullptr)
        n += codec.decodeLine(codec, line, bytes + n, call.stage.carry);
    run.held = 0;
    return writeStep(call, bytes, n, run);
}

// Where the data stands after a data line of the call's encoding whose
// first character is `first`; `padded`: a Base64 line holds "=", its last.
int stateAfterLine(const BodyCall &call, char first, bool padded)
{
    if (call.lengthCoded)
        return first == call.codec.fullLine ? DS_IN_DATA : DS_AFTER_SHORT;
    if (call.encoding == ENC_BASE64)
        return padded ? DS_DONE : DS_IN_DATA;
    // The line that closed the BinHex data, a lone ":" included.
    return call.stage.bodyBinhexState == 0 ? DS_DONE : DS_IN_DATA;
}

// The bookkeeping and the write for a clean line of a confirmed run, its
// `n` bytes decoded into `bytes`; `first` is the line's first character.
int writeCleanLine(const BodyCall &call, const unsigned char *bytes, int n, char first, BodyRun &run)
{
    if (run.gapAt >= 0)
        noteDamage(call.stage, DamageKind::Gap, run.gapAt);
    run.lastClass = call.encoding;
    ++run.blockLines;
    ++run.goodCount;
    int rc = writeStep(call, bytes, n, run);
    *call.state = stateAfterLine(call, first, false); // a clean Base64 line holds no '='
    return rc;
}

// The clean lines of a confirmed UU, XX or Base64 run, decoded straight
// from the input buffer: each takes the steps of a clean line in the
// confirmed branch of bodyLine (none of the checks before that branch
// can match a clean line in the data state), without being copied first.
// Stops at the first line that is not clean or not whole in the buffer,
// and leaves it to be read as usual. Returns the lines done, or -1 with
// `rc` set when the body must end with it (canceled or a write failed).
int decodeCleanRun(const BodyCall &call, int64_t endPos, int flags, BodyRun &run, int &rc)
{
    QStream *in = call.in;
    const int *state = call.state;
    DecodeStage &stage = call.stage;
    unsigned char *bytes = stage.decodeOut.data();
    int lines = 0;
    std::size_t avail = 0;
    std::size_t len = 0;
    const char *p;
    while (*state == DS_IN_DATA && partContinues(in, endPos, flags, true) &&
           (p = QBuffered(in, &avail)) != nullptr) {
        const int n = codec::decodeBufferedLine(p, avail, call.codec, stage.carry, bytes, &len);
        if (n < 0)
            break;
        // A Base64 line of another length goes the general way, which
        // judges it.
        if (call.encoding == ENC_BASE64 && static_cast<int>(len) - 1 != run.width)
            break;
        if (run.oddAt >= 0)
            noteDamage(stage, DamageKind::OddWidth, run.oddAt, run.oddLength, run.width);
        if (call.encoding == ENC_UU && !stage.graveSeen && std::memchr(p, '`', len) != nullptr)
            stage.graveSeen = true;
        run.lineStart = QTell(in);
        QSkip(in, len);
        ++lines;
        if (UUCountAndPoll(QTell(in)) != 0) {
            rc = canceled();
            return -1;
        }
        rc = writeCleanLine(call, bytes, n, p[0], run);
        if (rc != RC_OK)
            return -1;
    }
    return lines;
}

// What a body line does to the decoding loop.
enum class LineStep { Next, EndOfData, Stop };

// A blank line may end the data; a long run decoded line by line must
// prove itself again after one.
void blankLine(const BodyCall &call, BodyRun &run)
{
    if (*call.state == DS_IN_DATA && call.lengthCoded)
        *call.state = DS_AFTER_SHORT;
    if (run.blockLines > 5) {
        run.held = 0;
        run.confirmed = false;
    }
    run.blockLines = 0;
}

// Text lines that mark data where the length is not known exactly: a
// "BEGIN --- CUT HERE" line starts data over, a Base64 "--" line after data
// and a boundary or type line ends it. True when the line was such a mark.
bool markLine(const BodyCall &call, const char *line, BodyRun &run)
{
    if (line[0] == 'B' && !run.confirmed && startsWith(line, "BEGIN") && std::strstr(line, "CUT HERE") != nullptr) {
        run.held = 0;
        run.confirmed = false;
        run.blockLines = 0;
        run.gapAt = -1;
        return true;
    }
    if (call.encoding == ENC_BASE64 && line[0] == '-' && line[1] == '-') {
        if ((run.writes > 0 || run.held > 0) && (run.dashSeen || run.typeSeen)) {
            *call.state = DS_DONE;
            run.blockLines = run.goodCount = run.badCount = 0;
        } else {
            run.typeSeen = false;
            run.dashSeen = true;
        }
        return true;
    }
    if ((line[0] == 'C' || line[0] == 'c') && ToolHasPrefixNoCase(line, "Content-Type"))
        run.typeSeen = true;
    return false;
}

// A line before the data. True when the line is done with: a begin line
// (the data starts after it) or a line to skip; false for a BinHex line,
// which starts the data and is decoded as its first line.
bool beforeBeginLine(const BodyCall &call, char *line, BodyRun &run)
{
    if (startsWith(line, "begin ") || ToolHasPrefixNoCase(line, "<pre>begin ")) {
        // A begin line longer than the line buffer arrives in pieces (a cut
        // piece fills the buffer without a line feed): the rest is the tail
        // of the name, never data.
        while (std::memchr(line, '\n', kReadSize - 1) == nullptr && !QEof(call.in) &&
               ToolReadLine(line, kReadSize, call.in) != nullptr) {
        }
        *call.state = DS_IN_DATA;
        run.trustHeld = run.afterBegin = true;
        return true;
    }
    int probe = 0;
    if (call.encoding != ENC_BINHEX || line[0] != ':' || UUClassifyLine(line, ENC_BINHEX, &probe) != ENC_BINHEX)
        return true;
    call.stage.bodyBinhexState = 0;
    *call.state = DS_IN_DATA;
    run.blockLines = run.held = run.goodCount = run.badCount = 0;
    run.confirmed = false;
    return false;
}

// A UU or XX line whose text runs on past its length character's count and
// its one forgiven character, with a blank in that tail: words, as in a news
// batch's "#! rnews 1234" or a header, never data.
bool wordsPastLength(const char *line, const codec::Codec &codec)
{
    const int n = valueAt(codec.table, line, 0);
    if (n < 0)
        return false;
    const int expected = g_lineLength[n];
    int len = lineLength(line);
    while (len > expected && isBlankOrTab(line[len - 1]))
        --len;
    return len > expected + 1 &&
           std::memchr(line + expected, ' ', static_cast<std::size_t>(len - expected)) != nullptr;
}

// Whether the UU data writes 0 as a blank: blanks inside its lines (this
// one's first `chars` included) and never a "`".
bool writesZeroAsBlank(const DecodeStage &stage, const char *line, std::size_t chars)
{
    const bool blank = stage.blankSeen || (chars > 1 && std::memchr(line + 1, ' ', chars - 1) != nullptr);
    const bool grave = stage.graveSeen || std::memchr(line, '`', chars) != nullptr;
    return blank && !grave;
}

// The line's encoding by the general checks, the repair of lines damaged by
// HTML mail readers included.
int classifyBodyLine(const BodyCall &call, char *line, BodyRun &run)
{
    // A MIME Base64 body is Base64 from its first line: its lines are asked
    // for as Base64 (blanks and TABs after the remainder of a long line
    // read in pieces included).
    const int asked = run.confirmed || (run.trustHeld && call.encoding == ENC_BASE64) ? call.encoding : 0;
    int cls = UUClassifyLine(line, asked, &call.stage.bodyBinhexState);
    if (cls == 0) {
        const auto before = static_cast<std::size_t>(lineLength(line));
        cls = UUClassifyRepaired(call.in, line, asked, &call.stage.bodyBinhexState);
        // A blank put back at the end stands for a lost trailing blank. Only
        // data shown to write 0 as a blank (never as "`") can lose one; in
        // any other the line lost a character of its data.
        const std::size_t after = std::strlen(line);
        if (cls == ENC_UU && call.encoding == ENC_UU && after > before && line[after - 1] == ' ' &&
            valueAt(g_uuTable, line, 0) > 0 && !writesZeroAsBlank(call.stage, line, after - 1))
            noteDamage(call.stage, DamageKind::ShortLine, run.lineStart);
    }
    // UU and XX lines can pass an earlier check of another encoding: full
    // lines may consist of Base64 characters only, and xxencoded lines pass
    // the UU check (its table maps the lower-case letters too). Dropping
    // them lost the data of whole files.
    if (call.lengthCoded && cls != 0 && cls != call.encoding &&
        UUClassifyLine(line, call.encoding, &call.stage.bodyBinhexState) == call.encoding)
        cls = call.encoding;
    if (call.lengthCoded && cls == call.encoding && wordsPastLength(line, call.codec))
        cls = 0;
    return cls;
}

// A data line: written at once in a confirmed run, else held back until
// four lines in a row make the run confirmed, then written with the held.
int takeDataLine(const BodyCall &call, const char *line, BodyRun &run)
{
    if (run.gapAt >= 0 && (run.confirmed || run.trustHeld || run.continued))
        noteDamage(call.stage, DamageKind::Gap, run.gapAt);
    if (run.confirmed) {
        unsigned char *bytes = call.stage.decodeOut.data();
        int n = call.codec.decodeLine(call.codec, line, bytes, call.stage.carry);
        ++run.blockLines;
        ++run.goodCount;
        return writeStep(call, bytes, n, run);
    }
    if (run.held == 3) {
        run.confirmed = true;
        if (run.goodCount > 10 && (run.badCount == 1 || run.badCount == 2) && !run.warned) {
            UU_REPORT(MSG_WARNING, UUMSG_DATA_SUSPICIOUS);
            run.warned = true;
        }
        run.badCount = 0;
        run.goodCount = 3;
        return flushHeld(call, line, run);
    }
    auto &held = call.stage.held[run.held++];
    ToolStrCopyN(held.data(), line, static_cast<int>(held.size()));
    return RC_OK;
}

// The characters of a line's text, trailing blanks and TABs not counted.
int textLength(const char *line)
{
    int n = lineLength(line);
    while (n > 0 && isBlankOrTab(line[n - 1]))
        --n;
    return n;
}

// A full UU line cut short to a few characters: upper case, digits and
// signs only. Words start with a capital but go on in lower case ("Mike").
bool isShortUUPiece(const char *line, int n)
{
    if (n < 2 || line[0] != 'M')
        return false;
    for (int i = 1; i < n; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c <= 0x20 || c > 0x60)
            return false;
    }
    return true;
}

// A full UU or XX line (61 characters, 62 with a check character) whose
// length character was mangled with up to two more: all other characters
// are from the alphabet. A blank counts as one only in UU data that writes
// 0 as a blank; text of that width has blanks between its words.
bool isFullLineMangled(const BodyCall &call, const char *line, int n)
{
    if (n != 61 && n != 62)
        return false;
    const bool blankSeen = call.stage.blankSeen;
    int outside = 0;
    for (int i = 0; i < n && outside <= 3; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const bool in = call.encoding == ENC_UU ? (c > 0x20 && c <= 0x60) || (c == ' ' && blankSeen)
                                                : g_xxTable[c] >= 0;
        outside += in ? 0 : 1;
    }
    return outside > 0 && outside <= 3;
}

// A line that is not data but reads like a data line with some characters
// changed: at least `least` characters, no blank inside, and at least three
// of four characters from the encoding's alphabet (Base64) or the length
// character of a full line (UU, XX). Inside data known to be Base64
// (`inData`) any such line no wider than the data is one: a short last
// line with two of its four characters mangled has only half left, and
// text there has words. Boundary-like "--" lines and rules of one
// repeated character ("____") are text.
bool looksLikeDamagedData(const BodyCall &call, const char *line, const BodyRun &run, int least, bool inData)
{
    const int n = textLength(line);
    if (n >= 2 && call.encoding == ENC_UU && (inData || run.continued) && isShortUUPiece(line, n))
        return true;
    if (call.lengthCoded && least < 8)
        least = 8; // a short word after the data ("Mike") is text
    if (n < least || std::memchr(line, ' ', static_cast<std::size_t>(n)) != nullptr ||
        std::memchr(line, '\t', static_cast<std::size_t>(n)) != nullptr)
        return false;
    if (call.encoding == ENC_BASE64) {
        if (run.width != 0 && n > run.width)
            return false;
        if (inData) {
            const bool dashes = line[0] == '-' && line[1] == '-';
            bool rule = true;
            for (int i = 1; i < n && rule; ++i)
                rule = line[i] == line[0];
            return !dashes && !rule;
        }
        int good = 0;
        for (int i = 0; i < n; ++i)
            good += valueAt(g_b64Table, line, i) >= 0 || line[i] == '=' ? 1 : 0;
        return 4 * good >= 3 * n;
    }
    // A full line cut short, or one holding bytes outside the printable range.
    if (line[0] == call.codec.fullLine && n <= 62)
        return true;
    return isFullLineMangled(call, line, n);
}

// A full UU or XX line cut short (its length character says more).
bool isCutLine(const BodyCall &call, const char *line)
{
    const int n = valueAt(call.codec.table, line, 0);
    return n >= 0 && textLength(line) < g_lineLength[n];
}

// A whole Base64 line of `logical` characters: the first sets the run's
// width; one of another width is damage once data follows it.
void judgeWidth(DecodeStage &stage, BodyRun &run, int logical)
{
    run.pieceLength = 0;
    if (run.oddAt >= 0)
        noteDamage(stage, DamageKind::OddWidth, run.oddAt, run.oddLength, run.width);
    if (run.width == 0) {
        run.width = logical;
    } else if (logical > run.width) {
        // Encoders write lines of one length and a shorter last one: the
        // lines before were cut.
        noteDamage(stage, DamageKind::OddWidth, run.lineStart, logical, run.width);
    } else if (logical != run.width) {
        run.oddAt = run.lineStart;
        run.oddLength = logical;
    }
}

// The damage signs of a line of UU, XX or Base64 data (`data`: the line is
// data) or of a line that is not (see BodyRun).
void judgeLine(const BodyCall &call, const char *line, bool data, BodyRun &run)
{
    DecodeStage &stage = call.stage;
    if (!data) {
        // Where the data goes on from an earlier part, held full lines are
        // its data.
        const bool inData = run.confirmed || run.afterBegin || (run.trustHeld && (run.held > 0 || run.writes > 0)) ||
                            (run.continued && run.held > 0 && stage.held[0][0] == call.codec.fullLine);
        if (!inData) {
            // Before its data a MIME Base64 body holds its header lines, a
            // part of a posting some text; a line there that reads like
            // damaged data is such. A MIME Base64 body is data from its
            // first line on: any word without blanks there (its only line
            // mangled, "/EU*") is.
            // The rest of a line too long for the line buffer (a long
            // header field) goes on from what came before it.
            const bool mimeBody = run.trustHeld && call.encoding == ENC_BASE64 && std::strchr(line, ':') == nullptr;
            if ((mimeBody || run.continued) && !run.restOfLine &&
                looksLikeDamagedData(call, line, run, mimeBody ? 4 : 8, mimeBody))
                noteDamage(stage, call.lengthCoded && isCutLine(call, line) ? DamageKind::ShortLine : DamageKind::BadLine,
                           run.lineStart);
            // Lines taken for data before it were not known to be data.
            run.width = 0;
            run.oddAt = -1;
            return;
        }
        if (run.gapAt < 0)
            run.gapAt = run.lineStart;
        if (looksLikeDamagedData(call, line, run, 2, true))
            noteDamage(stage, call.lengthCoded && isCutLine(call, line) ? DamageKind::ShortLine : DamageKind::BadLine,
                       run.lineStart);
        return;
    }
    if (call.encoding == ENC_UU) {
        if (!stage.graveSeen && std::strchr(line, '`') != nullptr)
            stage.graveSeen = true;
        const int16_t n = valueAt(g_uuTable, line, 0);
        const int chars = n >= 0 ? std::min(g_lineLength[n], static_cast<int16_t>(textLength(line))) : 0;
        if (!stage.blankSeen && chars > 1 && std::memchr(line + 1, ' ', static_cast<std::size_t>(chars - 1)) != nullptr)
            stage.blankSeen = true;
    }
    if (call.encoding != ENC_BASE64)
        return;
    // A line longer than the line buffer arrives in pieces: its length is
    // theirs together.
    const int n = textLength(line);
    if (lineLength(line) == kReadSize - 1) {
        run.pieceLength = std::min(run.pieceLength + n, 1 << 30); // lines of gigabytes stay in range
        return;
    }
    judgeWidth(stage, run, run.pieceLength + n);
}

// One line read by the general path, in the order of the checks: blank
// lines, the poll, marks, the begin line, the end line, a clean line of a
// confirmed run, then the general check and the data line.
LineStep bodyLine(const BodyCall &call, char *line, BodyRun &run, int &rc)
{
    const int encoding = call.encoding;
    if (line[0] == '\n' || line[0] == '\r') {
        // The line end of a line that filled the line buffer.
        if (run.pieceLength > 0)
            judgeWidth(call.stage, run, run.pieceLength);
        blankLine(call, run);
        return LineStep::Next;
    }
    if (UUCountAndPoll(QTell(call.in)) != 0) {
        rc = canceled();
        return LineStep::Stop;
    }
    if (!call.exact && markLine(call, line, run))
        return LineStep::Next;
    if (*call.state == DS_BEFORE_BEGIN && beforeBeginLine(call, line, run))
        return LineStep::Next;
    if (*call.state == DS_AFTER_SHORT && call.lengthCoded && startsWith(line, "end")) {
        *call.state = DS_DONE;
        return LineStep::Next;
    }
    if (encoding == ENC_BASE64 && run.held > 0 && line[0] == '-' && line[1] == '-')
        return LineStep::EndOfData;
    // uuencode -m: "begin-base64 MODE NAME", the data, "====".
    if (encoding == ENC_BASE64 && line[0] == 'b' && startsWith(line, "begin-base64 ")) {
        call.stage.beginBase64 = true;
        run.trustHeld = run.afterBegin = true;
        return LineStep::Next;
    }
    if (encoding == ENC_BASE64 && call.stage.beginBase64 && startsWith(line, "====") && textLength(line) == 4) {
        *call.state = DS_DONE;
        return LineStep::Next;
    }
    if (run.confirmed) {
        unsigned char *bytes = call.stage.decodeOut.data();
        const int n = codec::decodeCleanLine(line, call.codec, call.stage.carry, bytes);
        if (n >= 0) {
            if (encoding != ENC_BINHEX)
                judgeLine(call, line, true, run);
            rc = writeCleanLine(call, bytes, n, line[0], run);
            return rc != RC_OK ? LineStep::Stop : LineStep::Next;
        }
    }
    const int cls = classifyBodyLine(call, line, run);
    run.lastClass = cls;
    if (encoding != ENC_BINHEX)
        judgeLine(call, line, cls == encoding, run);
    if (cls != encoding) {
        run.held = 0;
        run.confirmed = false;
        run.blockLines = 0;
        run.dashSeen = false;
        ++run.badCount;
        return LineStep::Next;
    }
    rc = takeDataLine(call, line, run);
    *call.state = stateAfterLine(call, line[0], encoding == ENC_BASE64 && std::strchr(line, '=') != nullptr);
    return rc != RC_OK ? LineStep::Stop : LineStep::Next;
}

// Lines still held are data only if the data ended right after them. A
// part of one to three Base64 lines and nothing else (the last part of an
// encoding often is one) was taken for data by the scanner: its lines are
// the data, not text after it.
int finishHeld(const BodyCall &call, BodyRun &run)
{
    const int state = *call.state;
    if (run.held > 0 &&
        (state == DS_DONE || (state == DS_IN_DATA && call.encoding == ENC_BASE64 && run.lastClass == ENC_BASE64 &&
                              (call.exact || run.dashSeen || run.writes == 0))))
        return flushHeld(call, nullptr, run);
    // Full UU or XX lines dropped after the begin line or after a gap in
    // the data are lost data: the data goes on in the next part.
    if (run.held > 0 && call.lengthCoded && (state == DS_IN_DATA || state == DS_AFTER_SHORT) &&
        (run.afterBegin || run.gapAt >= 0) && call.stage.held[0][0] == call.codec.fullLine)
        noteDamage(call.stage, DamageKind::Dropped, run.lineStart);
    return RC_OK;
}

} // namespace

} // namespace quell::decode

using namespace quell::decode;
namespace codec = quell::codec;

int UUDecodeBody(QStream *in, QStream *out, int *state, int64_t endPos, int encoding, int flags)
{
    DecodeStage &stage = decoder();
    if (in == nullptr || out == nullptr) {
        stage.bodyBinhexState = 0;
        stage.damage = BodyDamage{};
        stage.graveSeen = stage.blankSeen = stage.beginBase64 = false;
        return RC_OK;
    }
    if (encoding == ENC_QP)
        return UUCopyQuotedBody(in, out, state, endPos, encoding, flags);
    if (encoding == ENC_PLAIN)
        return UUCopyPlainBody(in, out, state, endPos, encoding, flags);
    // The encodings whose data comes in lines of the line decoder.
    const codec::Codec &codec = codec::codecFor(encoding);
    if (state == nullptr || codec.decodeLine == nullptr)
        return RC_BAD_VALUE;

    const BodyCall call{in, out, state, encoding, codec, codec.lengthCoded, (flags & SF_EXACT_LENGTH) != 0, stage};
    // Before start-up no line is read: there is no data to find then (the
    // classifier finds none either).
    char *line = session().started ? stage.decodeLine.data() : nullptr;
    BodyRun run;
    // A MIME Base64 body is data from its first line.
    run.trustHeld = encoding == ENC_BASE64 && call.exact;
    run.continued = call.lengthCoded && (*state == DS_IN_DATA || *state == DS_AFTER_SHORT);
    int rc = RC_OK;
    while (!QEof(in) && *state != DS_DONE && partContinues(in, endPos, flags, true)) {
        if (run.confirmed && run.held == 0 && *state == DS_IN_DATA && encoding != ENC_BINHEX) {
            int fast = decodeCleanRun(call, endPos, flags, run, rc);
            if (fast < 0)
                return rc;
            if (fast > 0)
                continue;
        }
        run.lineStart = QTell(in);
        if (ToolReadLine(line, kReadSize, in) == nullptr) {
            if (QError(in))
                return readError(in);
            break;
        }
        run.restOfLine = run.filledBuffer;
        run.filledBuffer = lineLength(line) == kReadSize - 1;
        LineStep step = bodyLine(call, line, run, rc);
        if (step == LineStep::Stop)
            return rc;
        if (step == LineStep::EndOfData)
            break;
    }
    return finishHeld(call, run);
}
