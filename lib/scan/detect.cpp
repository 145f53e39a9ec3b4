// Scanner, encoded-data detection: reads one body and finds out whether it
// holds encoded data, of which kind, under which name, and where it ends.
//
// The body is read in two passes. The main pass classifies every line until
// four lines in a row agree on an encoding; from then on the data pass reads
// each line once and looks only at its first characters for what ends the
// data (a blank line, the boundary, "end", "begin ", headers, BinHex's
// closing colon). That keeps a scan of a large posting near the cost of one
// sequential read.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "scan/scan.h"
#include "codec/codec.h"
#include "codec/yenc.h"
#include "session/library.h"
#include "assemble/assembly.h"
#include "scan/scanner.h"
#include "decode/decoder.h"

static const char kModuleId[] = "uuscan_detect.cpp 1.0";

namespace {

// Lines of one encoding needed in a row before it counts as recognised.
constexpr int kRecognisedRun = 3;

bool isNameChar(int c)
{
    return UUIsAlnum(c) || c == '.' || c == '_' || c == '-' || c == '!' || c == '@' || c == '$';
}

// A decimal number as a plain integer reader takes it; a value too large for
// a part number gives `beyond`.
int readBoundedNumber(const char *s, int beyond)
{
    while (UUIsSpace(static_cast<unsigned char>(*s)))
        ++s;
    return scan::boundedDigits(s, beyond);
}

// Numbers that do not fit a part number count as none.
int readPartNumber(const char *s) { return readBoundedNumber(s, 0); }

// A total of parts; one too large for a part number is kept as
// UU_TOTAL_BEYOND, so that the file can never pass for complete.
int readPartTotal(const char *s) { return readBoundedNumber(s, UU_TOTAL_BEYOND); }

char *dupRange(const char *start, std::size_t n)
{
    auto *copy = static_cast<char *>(std::malloc(n + 1));
    if (copy != nullptr) {
        std::memcpy(copy, start, n);
        copy[n] = '\0';
    }
    return copy;
}

void replaceName(ScanRecord *rec, char *name)
{
    std::free(rec->fileName);
    rec->fileName = name;
}

// A name found in the body becomes the file name when there is none yet;
// it replaces one only if it looks like a real file name.
void offerName(ScanRecord *rec, const char *start, std::size_t n)
{
    if (n == 0)
        return;
    bool better = n > 5 && std::memchr(start, '.', n) != nullptr;
    if (rec->fileName == nullptr || better)
        replaceName(rec, dupRange(start, n));
}

std::size_t nameRun(const char *p)
{
    std::size_t n = 0;
    while (isNameChar(static_cast<unsigned char>(p[n])))
        ++n;
    return n;
}

// "begin" line: mode in octal digits (8 and 9 taken at face value), then the
// file name up to the end of the line. `skip` is the length of the keyword
// ("begin", "<pre>begin", "begin-base64").
void parseModeAndName(ScanRecord *rec, const char *line, std::size_t skip)
{
    const char *p = line + skip;
    while (UUIsBlank(static_cast<unsigned char>(*p)))
        ++p;
    int mode = 0;
    while (UUIsDigit(static_cast<unsigned char>(*p)))
        mode = (mode * 8 + (*p++ - '0')) & 0xFFFF;
    while (UUIsBlank(static_cast<unsigned char>(*p)))
        ++p;
    std::size_t n = std::strlen(p);
    while (n > 0 && UUIsSpace(static_cast<unsigned char>(p[n - 1])))
        --n;
    replaceName(rec, dupRange(p, n));
    rec->fileMode = mode;
}

void parseBeginLine(ScanRecord *rec, const char *line, bool pre)
{
    parseModeAndName(rec, line, pre ? 10 : 5);
    rec->hasBegin = 1;
}

// "_=_ Part 002 of file name.ext" or "_=_ Part 002 of 005 of file
// name.ext": the encoder's part marker.
void parsePartMarker(ScanRecord *rec, const char *line)
{
    rec->partNumber = readPartNumber(line + 8);
    const char *afterNumber = line + 8;
    while (UUIsSpace(static_cast<unsigned char>(*afterNumber)))
        ++afterNumber;
    while (UUIsDigit(static_cast<unsigned char>(*afterNumber)))
        ++afterNumber;
    if (ToolHasPrefixNoCase(afterNumber, " of ") && UUIsDigit(static_cast<unsigned char>(afterNumber[4])))
        rec->partTotal = readPartTotal(afterNumber + 4);
    if (const char *p = ToolStrCaseFind(line, "of file ")) {
        p += 8;
        while (UUIsSpace(static_cast<unsigned char>(*p)))
            ++p;
        // Today's names hold blanks and any character: the encoder writes
        // the name as the rest of the line.
        std::size_t n = nameRun(p);
        if (session().todaysMail != 0)
            for (n = std::strlen(p); n > 0 && UUIsSpace(static_cast<unsigned char>(p[n - 1]));)
                --n;
        offerName(rec, p, n);
    }
}

// "name=" in a Content-Type line inside a plain body.
void parseNameParam(ScanRecord *rec, const char *p)
{
    while (UUIsSpace(static_cast<unsigned char>(*p)))
        ++p;
    for (char quote : {'"', '\''}) {
        if (p[0] == quote && p[1] != '\0') {
            if (const char *close = std::strchr(p + 2, quote)) {
                replaceName(rec, dupRange(p + 1, static_cast<std::size_t>(close - p - 1)));
                return;
            }
        }
    }
    offerName(rec, p, nameRun(p));
}

// "id=" in a Content-Type line inside a plain body.
void parseIdParam(ScanRecord *rec, const char *p)
{
    const char *start;
    const char *stop;
    if (*p == '"') {
        start = p + 1;
        stop = std::strchr(start, '"');
        if (stop == nullptr)
            return;
    } else {
        start = stop = p;
        while (UUIsPrint(static_cast<unsigned char>(*stop)) && *stop != ' ' && *stop != ';')
            ++stop;
    }
    if (stop == start || *stop == '\0')
        return;
    std::free(rec->partialId);
    rec->partialId = dupRange(start, static_cast<std::size_t>(stop - start));
}

// The value of a "Content-Type" line in a plain body: after the first colon,
// up to whitespace or a semicolon.
void parseBodyContentType(ScanRecord *rec, const char *line)
{
    const char *p = std::strchr(line, ':');
    if (p == nullptr)
        return;
    ++p;
    while (UUIsSpace(static_cast<unsigned char>(*p)))
        ++p;
    std::size_t n = 0;
    while (p[n] != '\0' && !UUIsSpace(static_cast<unsigned char>(p[n])) && p[n] != ';')
        ++n;
    if (n == 0)
        return;
    std::free(rec->contentType);
    rec->contentType = dupRange(p, n);
}

// The line of no bytes that ends uuencoded ("`") or xxencoded ("+") data
// before its "end" line: the encoding it ends, or 0.
int emptyLineEncoding(const char *line)
{
    if (line[1] != '\n' && line[1] != '\0')
        return 0;
    return line[0] == '`' ? ENC_UU : line[0] == '+' ? ENC_XX : 0;
}

// Whether the piece the line reader gave ends its line: a line longer than
// the buffer comes in pieces, and only the last one ends in a line feed (or
// the input).
bool endsItsLine(const char *line, QStream *in)
{
    std::size_t n = std::strlen(line);
    return (n > 0 && line[n - 1] == '\n') || QEof(in);
}

// The first line of an ASCII-armored block: "-----BEGIN PGP SIGNATURE-----",
// "-----BEGIN OPENSSH PRIVATE KEY-----", "-----BEGIN CERTIFICATE-----",
// "---- BEGIN SSH2 PUBLIC KEY ----". A clearsigned message's text
// ("-----BEGIN PGP SIGNED MESSAGE-----") is no armor: it is read as text.
bool armorBegins(const char *line)
{
    if (scan::hasPrefix(line, "---- BEGIN SSH2 ", 16))
        return true;
    if (!scan::hasPrefix(line, "-----BEGIN ", 11) || scan::hasPrefix(line, "-----BEGIN PGP SIGNED MESSAGE", 29))
        return false;
    std::size_t n = std::strlen(line);
    while (n > 0 && UUIsSpace(static_cast<unsigned char>(line[n - 1])))
        --n;
    return n > 16 && std::strncmp(line + n - 5, "-----", 5) == 0;
}

bool armorEnds(const char *line)
{
    return scan::hasPrefix(line, "-----END ", 9) || scan::hasPrefix(line, "---- END SSH2 ", 14);
}

// Whether the UU line `line` (`len` characters without blanks at its end)
// is one with the blanks for zero at its end put back.
bool paddedUULine(const char *line, std::size_t len)
{
    char padded[128];
    const int16_t n = line[0] == ' ' ? 0 : static_cast<int16_t>(line[0] - ' ');
    if (n < 0 || n > 63)
        return false;
    const std::size_t full = 1 + static_cast<std::size_t>((n + 2) / 3) * 4;
    if (len >= full || full >= sizeof padded)
        return false;
    std::memcpy(padded, line, len);
    std::memset(padded + len, ' ', full - len);
    padded[full] = '\0';
    return UUClassifyLine(padded, ENC_UU, nullptr) == ENC_UU;
}

// Whether `line` is a UU or XX data line by its own length character: it
// holds exactly the characters that many bytes take (the last group may be
// short, one character may follow), all of the alphabet. Blanks and TABs at
// the line end are transport noise; a UU line may also have lost the blanks
// that old encoders wrote for zero at its end.
bool lengthCodedLine(const char *line)
{
    std::size_t len = std::strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r' || line[len - 1] == ' ' || line[len - 1] == '\t'))
        --len;
    if (len == 0)
        return false;
    for (int enc : {ENC_UU, ENC_XX}) {
        if (UUClassifyLine(line, enc, nullptr) != enc && !(enc == ENC_UU && paddedUULine(line, len)))
            continue;
        const char *alphabet = quell::codec::codecFor(enc).alphabet;
        const auto *at = static_cast<const char *>(std::memchr(alphabet, line[0], quell::codec::kAlphabetSize));
        int bytes;
        if (enc == ENC_UU && line[0] == ' ')
            bytes = 0; // old encoders wrote a space for the value 0
        else if (at != nullptr)
            bytes = static_cast<int>(at - alphabet);
        else
            continue;
        std::size_t full = 1 + static_cast<std::size_t>((bytes + 2) / 3) * 4;
        std::size_t tight = full - (bytes % 3 == 1 ? 2 : bytes % 3 == 2 ? 1 : 0);
        if (len == full || len == full + 1 || len == tight)
            return true;
        if (enc == ENC_UU && len + 2 >= tight && len < full)
            return true;
    }
    return false;
}

// Whether the subject marks the message as a posting of a file: it gives
// a part number ("data.bin (2/3)") or names a file ("f.bin": a name whose
// extension begins with a letter). A Base64 run in a text body counts as
// data only with such a sign.
bool subjectMarksFile(const char *subject)
{
    if (subject == nullptr)
        return false;
    const char *spanStart = nullptr;
    const char *spanEnd = nullptr;
    if (UUPartNumberFromSubject(subject, &spanStart, &spanEnd) > 0)
        return true;
    char *name = UUNameFromSubject(subject, spanStart, spanEnd);
    if (name == nullptr)
        return false;
    const char *dot = std::strrchr(name, '.');
    bool named = dot != nullptr && dot != name && UUIsAlpha(static_cast<unsigned char>(dot[1]));
    std::free(name);
    return named;
}

// State of one call of the detector.
struct Detect {
    QStream *in;
    const char *boundary;
    int mimeMessage;
    int watchHeaders;
    ScanRecord *rec;
    int *errorCode;
    scan::Buffers &buf;      // the scanner's buffers, the line buffer among them

    int candidate = 0;      // encoding the latest lines suggest
    int run = 0;            // lines in a row that suggested it
    scan::HeaderRun headers; // header lines of a next message
    bool inRun = false;     // other lines are being counted into a header run
    bool afterBlank = false;
    int afterEmpty = 0;     // encoding whose line of no bytes was the last line
    int dataLines = 0;      // lines in a row that are data of some encoding
    bool dashSeen = false;
    bool markerSeen = false; // a "_=_ Part" line announced the data
    bool base64Begin = false; // a "begin-base64" line named the data
    bool base64End = false;   // and its "====" line ended it
    bool typeSeen = false;
    bool paramsAllowed = false;
    bool nameDone = false;
    bool repeatStop = false; // ended at a Content-Type line that repeats the boundary
    bool fastStop = false;   // fast mode took the rest of the input
    bool armor = false;      // inside "-----BEGIN ...-----" up to its "-----END"
    bool lineGoesOn = false; // the last piece read is the head of a longer line
    int binhexState = 0;
    int headFill = 0;       // bytes in the BinHex header buffer
    ExpandState expand{};
};

enum class Step { Next, Stop, Go };

bool cancelled(Detect &d)
{
    if (UUCountAndPoll(QTell(d.in)) == 0)
        return false;
    UU_REPORT(MSG_NOTE, UUMSG_SCAN_CANCELED);
    *d.errorCode = RC_CANCELED;
    return true;
}

// A line that is no header, or any line when headers are not watched: a
// header run ends when too many such lines come between its lines.
void noteOtherLine(Detect &d) { d.inRun = d.watchHeaders && d.headers.other(); }

// Watches for the header lines of the next message. Returns true when the
// run is long enough to end the body; the stream is then set back to its
// first line. `needed` is the run length that ends the body.
bool headerWatch(Detect &d, const char *line, int64_t linePos, int needed)
{
    if (!d.watchHeaders || UUClassifyHeader(line) == HEADER_NONE) {
        noteOtherLine(d);
        return false;
    }
    // Its continuation lines belong to it.
    UUReadHeaderField(d.in, line);
    if (d.headers.header(linePos) < needed)
        return false;
    QSeek(d.in, d.headers.first());
    return true;
}

// Collects the decoded, expanded bytes of a BinHex header until the file
// name they begin with is complete.
void binhexName(Detect &d, const char *line)
{
    ScanRecord *rec = d.rec;
    unsigned char *head = d.buf.binhexHead.data();
    if (d.headFill == 0 || (d.headFill <= head[0] && d.headFill < scan::kBinhexHeadSize)) {
        unsigned char *bytes = d.buf.binhexLine.data();
        int count = UULineToBytes(line, bytes, ENC_BINHEX);
        int written = 0;
        UUExpandRuns(bytes, count, head + d.headFill, scan::kBinhexHeadSize - d.headFill, &d.expand, &written);
        d.headFill += written;
    }
    if (d.headFill == 0)
        return;
    int len = head[0];
    if (len == 0 || len >= 128) {
        d.nameDone = true;
    } else if (d.headFill > len) {
        rec->fileName = dupRange(reinterpret_cast<char *>(head + 1), static_cast<std::size_t>(len));
        d.nameDone = true;
    }
}

// The body ends before this line: the next message's headers, the
// boundary, or a "Content-Type:" field that repeats the boundary (a part
// whose closing boundary line is missing).
bool endsBody(Detect &d, const char *line, int64_t linePos)
{
    int needed = scan::kHeaderRunLong;
    if (!d.mimeMessage || d.rec->encoding != 0)
        needed = scan::kHeaderRunShort;
    if (d.rec->encoding != 0 && d.afterBlank)
        needed = 1;
    if (headerWatch(d, line, linePos, needed))
        return true;
    if (scan::isBoundaryLine(line, d.boundary)) {
        QSeek(d.in, linePos);
        return true;
    }
    if (d.boundary != nullptr && scan::isContentTypeLine(line)) {
        const char *value = scan::contentTypeBoundary(d.in, line);
        if (value != nullptr && std::strcmp(value, d.boundary) == 0) {
            d.repeatStop = true;
            QSeek(d.in, linePos);
            return true;
        }
    }
    return false;
}

// A "=ybegin" line that starts yEnc data names the line length, the size
// and the file ("line=", "size=", "name=", the name last); prose about yEnc
// ("=ybegin is the yEnc header") does not. A poster who left the name off
// the lines gives it in the subject (`"name.ext" yEnc (1/3)`). Of a line
// longer than the buffer the name may lie beyond what was read.
bool yencHeader(const char *line, QStream *in, const char *subject)
{
    YencKeys k;
    UUYencParseKeys(line, std::strlen(line), &k);
    if (k.line <= 0 || k.size < 0)
        return false;
    if ((k.name != nullptr && k.nameLength > 0) || !endsItsLine(line, in))
        return true;
    int total = 0;
    char *name = nullptr;
    UUYencSubjectPart(subject, &total, &name);
    bool named = name != nullptr;
    std::free(name);
    return named;
}

// yEnc data is read up to its "=yend" line at once; a second "=ybegin" or
// data found before starts the next part.
Step yencPart(Detect &d, const char *line, int64_t linePos)
{
    ScanRecord *rec = d.rec;
    if (rec->encoding != 0 || rec->hasBegin) {
        QSeek(d.in, linePos);
        return Step::Stop;
    }
    int rc = UUYencScanPart(d.in, rec, line, d.boundary, d.watchHeaders);
    if (rc != RC_OK) {
        *d.errorCode = rc;
        return Step::Stop;
    }
    d.candidate = d.run = 0;
    return Step::Next;
}

// Whether data follows the begin line just read: the next line (after the
// rest of a begin line longer than the buffer) decodes by its own length
// character, HTML damage mended. Prose that quotes a begin line ("begin 644
// is how uuencode starts") opens no file. The stream is set back.
bool dataFollows(Detect &d, const char *line)
{
    const int64_t back = QTell(d.in);
    char next[scan::kLineSize + 1];
    bool goesOn = !endsItsLine(line, d.in);
    const char *got;
    while ((got = ToolReadLine(next, scan::kLineSize, d.in)) != nullptr && goesOn)
        goesOn = !endsItsLine(next, d.in);
    bool data = got != nullptr && endsItsLine(next, d.in) &&
                (lengthCodedLine(next) || (UUUndoHtml(next) != 0 && lengthCodedLine(next)));
    QSeek(d.in, back);
    return data;
}

// A begin line; a begin line after data starts the next file. One that no
// data line follows is text.
Step beginLine(Detect &d, const char *line, int64_t linePos, bool pre)
{
    ScanRecord *rec = d.rec;
    if (rec->hasBegin || rec->hasEnd || rec->encoding == ENC_BASE64 || rec->encoding == ENC_BINHEX) {
        QSeek(d.in, linePos);
        return Step::Stop;
    }
    if (!dataFollows(d, line))
        return Step::Go;
    parseBeginLine(rec, line, pre);
    return Step::Next;
}

// "begin-base64 MODE NAME" (POSIX uuencode -m) opens Base64 data that ends
// at a "====" line; it names the file and gives its mode. A second one
// after data starts the next file.
Step base64BeginLine(Detect &d, const char *line, int64_t linePos)
{
    ScanRecord *rec = d.rec;
    if (rec->hasBegin || rec->hasEnd || rec->encoding != 0 || d.base64Begin) {
        QSeek(d.in, linePos);
        return Step::Stop;
    }
    parseModeAndName(rec, line, 12);
    d.base64Begin = true;
    d.candidate = d.run = 0;
    return Step::Next;
}

bool isBase64EndLine(const Detect &d, const char *line)
{
    return d.base64Begin && scan::hasPrefix(line, "====", 4) && (line[4] == '\0' || UUIsSpace(static_cast<unsigned char>(line[4])));
}

// A line that begins with "end": the end of UU or XX data. Step::Go when it
// is data after all (Base64).
Step endLine(Detect &d, int afterEmpty)
{
    ScanRecord *rec = d.rec;
    // "+" and "end" close xxencoded data whose lines all passed as Base64,
    // as runs of zero bytes do ("`" and "end" likewise close uuencoded
    // data); read as Base64 the part lost its end and the file could not be
    // decoded.
    if (afterEmpty != 0 && (rec->encoding == ENC_BASE64 || (rec->encoding == 0 && d.candidate == ENC_BASE64))) {
        rec->encoding = afterEmpty;
        rec->hasEnd = 1;
        return Step::Next;
    }
    if (rec->encoding == ENC_BASE64 && rec->hasBegin)
        rec->encoding = ENC_XX;
    if (rec->encoding == ENC_BASE64)
        return Step::Go;
    // Without a begin line, "end" closes data only after data: not after
    // text, nor after a lone "`" ("`" and "end" quoted in prose).
    if (rec->encoding == 0 && !rec->hasBegin && (d.run == 0 || d.candidate == 0 || (d.dataLines <= 1 && afterEmpty != 0)))
        return Step::Go;
    rec->hasEnd = 1;
    if (d.run != 0 && d.candidate != 0)
        rec->encoding = d.candidate;
    return Step::Next;
}

// MIME headers written into the body of a message that is not MIME: the
// type and its parameters, and dash lines around Base64 data.
Step bodyMimeHeaders(Detect &d, const char *line, int64_t linePos)
{
    ScanRecord *rec = d.rec;
    if (ToolHasPrefixNoCase(line, "Content-Type") || ToolHasPrefixNoCase(line, "X-Orcl-Content-Type")) {
        if (rec->encoding != 0) {
            QSeek(d.in, linePos);
            return Step::Stop;
        }
        parseBodyContentType(rec, line);
        d.typeSeen = d.paramsAllowed = true;
    }
    if (d.paramsAllowed) {
        if (const char *p = ToolStrCaseFind(line, "number=")) {
            p += 7;
            rec->partNumber = readPartNumber(*p == '"' ? p + 1 : p);
        }
        if (const char *p = ToolStrCaseFind(line, "total=")) {
            p += 6;
            rec->partTotal = readPartTotal(*p == '"' ? p + 1 : p);
        }
        if (const char *p = ToolStrCaseFind(line, "name="))
            parseNameParam(rec, p + 5);
        if (const char *p = ToolStrCaseFind(line, "id="))
            parseIdParam(rec, p + 3);
    }
    if (session().dashLines && line[0] == '-' && line[1] == '-') {
        if (d.run == 0 || (d.candidate != ENC_BASE64 && rec->encoding != ENC_BASE64)) {
            d.typeSeen = false;
        } else {
            if (d.candidate == ENC_BASE64 && rec->encoding == 0 && (d.dashSeen || d.typeSeen)) {
                rec->encoding = ENC_BASE64;
                d.run = d.candidate = 0;
            }
            d.dashSeen = true;
            return Step::Next;
        }
    }
    return Step::Go;
}

// Main-pass steps for one non-blank line, up to the classification.
// Step::Stop ends the body, Step::Next goes on with the next line, Step::Go
// classifies the line.
Step examineLine(Detect &d, char *line, int64_t linePos)
{
    ScanRecord *rec = d.rec;
    const int afterEmpty = d.afterEmpty;
    d.afterEmpty = emptyLineEncoding(line);
    if (endsBody(d, line, linePos))
        return Step::Stop;
    // Armored keys, signatures and certificates are Base64 that is no file.
    if (d.armor && !scan::hasPrefix(line, "begin ", 6) && !scan::hasPrefix(line, "=ybegin ", 8)) {
        d.armor = !armorEnds(line);
        return Step::Next;
    }
    d.armor = false;
    if (line[0] == '-' && armorBegins(line)) {
        d.armor = true;
        d.candidate = d.run = 0;
        return Step::Next;
    }
    if (line[0] == '=' && scan::hasPrefix(line, "=ybegin ", 8) && yencHeader(line, d.in, rec->subject))
        return yencPart(d, line, linePos);
    bool pre = false;
    if (scan::hasPrefix(line, "begin ", 6) || (pre = ToolHasPrefixNoCase(line, "<pre>begin ")))
        return beginLine(d, line, linePos, pre);
    if (scan::hasPrefix(line, "begin-base64 ", 13))
        return base64BeginLine(d, line, linePos);
    if (isBase64EndLine(d, line)) {
        d.base64End = true;
        return Step::Stop;
    }
    if (scan::hasPrefix(line, "end", 3) && rec->encoding != ENC_BINHEX) {
        Step step = endLine(d, afterEmpty);
        if (step != Step::Go)
            return step;
    }
    d.afterBlank = false;

    if (ToolHasPrefixNoCase(line, "_=_ Part ")) {
        if (rec->encoding != 0) {
            QSeek(d.in, linePos);
            return Step::Stop;
        }
        parsePartMarker(rec, line);
        d.markerSeen = true;
    }
    if (d.boundary == nullptr && !d.mimeMessage)
        return bodyMimeHeaders(d, line, linePos);
    return Step::Go;
}

// Classifies a line, mending HTML damage if it needs it.
int classify(Detect &d, char *line)
{
    // A "begin-base64" line names the encoding of the lines up to "====":
    // asked for as Base64, trailing blanks a gateway added are forgiven.
    if (d.base64Begin && !d.base64End && UUClassifyLine(line, ENC_BASE64, nullptr) == ENC_BASE64)
        return ENC_BASE64;
    int enc = UUClassifyLine(line, 0, &d.binhexState);
    if (enc == 0)
        enc = UUClassifyRepaired(d.in, line, 0, &d.binhexState);
    // After a begin line, lines that pass as Base64 are taken as UU or XX.
    if (enc == ENC_BASE64 && d.rec->hasBegin) {
        int again = UUClassifyLine(line, ENC_UU, &d.binhexState);
        if (again == 0)
            again = UUClassifyLine(line, ENC_XX, &d.binhexState);
        if (again != 0)
            enc = again;
    }
    return enc;
}

enum class PassEnd { Input, Error, Line };

// A UU or XX data line that none of the data pass's checks can stop, taken
// straight from the input buffer: it starts with none of the characters
// that begin a blank line, a boundary, "end", "begin " or a header, or with
// a letter that begins no header. True when the line was passed over;
// false leaves it to be read and checked as usual.
bool skipDataLine(Detect &d)
{
    std::size_t len;
    const char *p = QPeekLine(d.in, scan::kLineSize - 1, &len);
    if (p == nullptr)
        return false;
    switch (p[0]) {
    case '\0': case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case '-': case 'e': case 'b':
        return false;
    default:
        break;
    }
    if (d.watchHeaders && UUClassifyHeader(p) != HEADER_NONE)
        return false;
    noteOtherLine(d);
    QSkip(d.in, len);
    return true;
}

// The data pass: reads the recognised data up to whatever ends it. The line
// that ended it is left in the line buffer.
PassEnd dataPass(Detect &d)
{
    ScanRecord *rec = d.rec;
    bool uuLike = quell::codec::codecFor(rec->encoding).lengthCoded;
    bool binhex = rec->encoding == ENC_BINHEX;
    int afterEmpty = d.afterEmpty; // the line that completed the run may be one
    for (;;) {
        if (QEof(d.in))
            return PassEnd::Input;
        if (cancelled(d))
            return PassEnd::Error;
        if (uuLike && skipDataLine(d))
            continue;
        int64_t linePos = QTell(d.in);
        char *line = scan::readLine(d.buf.line.data(), d.in);
        if (line == nullptr || QError(d.in))
            return QError(d.in) ? PassEnd::Error : PassEnd::Input;
        if (UULineIsBlank(line))
            return PassEnd::Line;
        if (scan::isBoundaryLine(line, d.boundary)) {
            QSeek(d.in, linePos);
            return PassEnd::Line;
        }
        if (uuLike && scan::hasPrefix(line, "end", 3)) {
            rec->hasEnd = 1;
            return PassEnd::Line;
        }
        if (rec->encoding == ENC_BASE64) {
            // UU or XX data taken for Base64: see examineLine.
            if (afterEmpty != 0 && scan::hasPrefix(line, "end", 3)) {
                rec->encoding = afterEmpty;
                rec->hasEnd = 1;
                return PassEnd::Line;
            }
            afterEmpty = emptyLineEncoding(line);
        }
        if (scan::hasPrefix(line, "begin ", 6)) {
            QSeek(d.in, linePos);
            return PassEnd::Line;
        }
        if (isBase64EndLine(d, line)) {
            d.base64End = true;
            return PassEnd::Line;
        }
        if (headerWatch(d, line, linePos, scan::kHeaderRunShort))
            return PassEnd::Line;
        // After its first line BinHex data holds no colon but the closing
        // one, which may also stand alone on the last line.
        if (binhex && std::strchr(line, ':') != nullptr) {
            rec->hasEnd = 1;
            d.binhexState = 0; // whatever follows is outside the data
            return PassEnd::Line;
        }
    }
}

// Saves the stream's error number as the library's last error.
void saveStreamErrno(QStream *in) { UUSaveErrno(in->savedErrno != 0 ? in->savedErrno : errno); }

// A line that ended the data pass is looked at once more: a header line or
// the boundary ends the body.
enum class After { Stop, Go, Error };

// The run of lines has reached its encoding: the data pass reads the rest.
After recognised(Detect &d, int lineEnc, const char *line)
{
    d.rec->encoding = lineEnc;
    d.run = d.candidate = 0;
    if (session().fastMode && d.boundary == nullptr) {
        d.fastStop = true;
        return After::Stop;
    }
    d.headers.clear();
    PassEnd end = dataPass(d);
    if (end == PassEnd::Error)
        return After::Error;
    if (end == PassEnd::Input)
        return After::Go; // the main pass meets the end of input
    if (line[0] == '-' && line[1] == '-')
        d.dashSeen = true;
    if (d.base64End || UUClassifyHeader(line) != HEADER_NONE || scan::isBoundaryLine(line, d.boundary))
        return After::Stop;
    return After::Go;
}

// Counts a classified line into the run of lines of one encoding.
void countRun(Detect &d, int lineEnc)
{
    if (d.candidate == ENC_XX && lineEnc == ENC_BASE64) {
        ++d.run; // xxencoded lines often pass as Base64
    } else if (d.rec->encoding != 0) {
        d.run = lineEnc == d.rec->encoding ? d.run + 1 : 0;
    } else if (lineEnc != d.candidate) {
        d.candidate = lineEnc;
        d.run = 1;
    } else {
        ++d.run;
    }
}

// A BinHex line: the opening colon, the closing one, and the file name in
// the header.
void binhexLine(Detect &d, const char *line)
{
    ScanRecord *rec = d.rec;
    if (line[0] == ':')
        rec->hasBegin = 1;
    if (d.binhexState == 0) {
        rec->encoding = ENC_BINHEX;
        rec->hasEnd = 1;
    }
    if (!d.nameDone && rec->fileName == nullptr)
        binhexName(d, line);
}

// The main pass: classifies lines until a run of one encoding is long
// enough, then hands over to the data pass. False on a read error or cancel.
bool mainPass(Detect &d)
{
    char *line = d.buf.line.data();
    for (;;) {
        if (QEof(d.in))
            return true;
        int64_t linePos = QTell(d.in);
        if (scan::readLine(line, d.in) == nullptr || QError(d.in))
            return true;
        // A line longer than the buffer comes in pieces: the pieces after
        // the first start no line, and no line of any encoding looked for
        // here is that long (a key or a JSON value pasted into text is).
        const bool piece = d.lineGoesOn;
        d.lineGoesOn = !endsItsLine(line, d.in);
        if (piece) {
            noteOtherLine(d);
            d.dataLines = 0;
            if (!d.inRun)
                d.candidate = d.run = 0;
            continue;
        }
        if (UULineIsBlank(line)) {
            d.headers.clear();
            d.afterBlank = true;
            d.afterEmpty = 0;
            d.dataLines = 0;
            continue;
        }
        if (cancelled(d))
            return false;
        Step step = examineLine(d, line, linePos);
        if (step == Step::Stop)
            return true;
        if (step == Step::Next)
            continue;

        int lineEnc = d.lineGoesOn ? 0 : classify(d, line);
        d.dataLines = lineEnc == 0 ? 0 : d.dataLines + 1;
        if (lineEnc == 0) {
            if (!d.inRun) {
                d.candidate = d.run = 0;
                d.dashSeen = false;
            }
            continue;
        }
        if (lineEnc == ENC_BINHEX)
            binhexLine(d, line);
        if (d.run >= kRecognisedRun && (lineEnc == d.candidate || lineEnc == d.rec->encoding)) {
            After after = recognised(d, lineEnc, line);
            if (after == After::Error)
                return false;
            if (after == After::Stop)
                return true;
            continue;
        }
        countRun(d, lineEnc);
    }
}

// The encoding as the whole body shows it.
void settleEncoding(Detect &d)
{
    ScanRecord *rec = d.rec;
    // Fewer than four Base64 lines count as data when a dash line follows
    // them, or when a part marker announced them: the last part file of a
    // Base64 encoding often holds one line, and without it the file was
    // written short and reported as decoded.
    if (d.run != 0) {
        if (d.candidate == ENC_BASE64 && (d.dashSeen || d.markerSeen || d.base64Begin))
            rec->encoding = ENC_BASE64;
        else if (d.candidate == ENC_BINHEX)
            rec->encoding = ENC_BINHEX;
    }
    if (rec->encoding == ENC_BASE64 && rec->hasBegin && rec->hasEnd)
        rec->encoding = ENC_XX;
    if (rec->encoding == ENC_BASE64)
        rec->hasBegin = rec->hasEnd = 0;
    // Base64 in a text body (the caller gives the type; one that names
    // none is text/plain) is text: a pasted key or token, a hash, lines of
    // "MMMM". Unless something marks it as a file: a name, a part number
    // (part marker, message/partial parameters), a subject that numbers
    // or names a file, or MIME headers or dash lines written into the body.
    if (rec->encoding == ENC_BASE64 && ToolHasPrefixNoCase(rec->contentType != nullptr ? rec->contentType : "", "text/") &&
        !d.typeSeen && !d.dashSeen && !d.markerSeen && rec->fileName == nullptr && rec->partNumber == 0 &&
        rec->partialId == nullptr && !subjectMarksFile(rec->subject))
        rec->encoding = 0;
    if ((rec->encoding == ENC_BASE64 && !d.base64Begin) || rec->encoding == ENC_BINHEX)
        rec->fileMode = scan::kDefaultMode;
}

} // namespace

int UUDetectEncoded(QStream *in, const char * /*sourceId*/, int *errorCode, const char *boundary,
                    int mimeMessage, int watchHeaders, ScanRecord *rec)
{
    int localCode = RC_OK;
    errorCode = scan::startCall(errorCode, &localCode);
    if (errorCode == nullptr)
        return DETECT_FAILED;
    if (in == nullptr || rec == nullptr || QEof(in))
        return DETECT_FAILED;
    rec->startOffset = QTell(in);

    Detect d{in, boundary, mimeMessage, watchHeaders, rec, errorCode, scan::buffers(), 0, 0, {}};
    char *line = d.buf.line.data();
    line[0] = '\0';
    bool failed = !mainPass(d);
    settleEncoding(d);

    if (d.fastStop) {
        // The rest of the input is this part; it is not read.
        int64_t size = scan::inputSize(in);
        if (size > QTell(in))
            QSeek(in, size);
    }
    rec->length = QTell(in) - rec->startOffset;

    if (QError(in)) {
        *errorCode = RC_IO_ERROR;
        saveStreamErrno(in);
        return DETECT_FAILED;
    }
    if (failed || *errorCode != RC_OK)
        return DETECT_FAILED;

    if (d.repeatStop || (boundary != nullptr && scan::isBoundaryLine(line, boundary)))
        return DETECT_AT_BOUNDARY;
    if (UUClassifyHeader(line) != HEADER_NONE)
        return DETECT_NEXT_MESSAGE;
    return DETECT_BODY_GOES_ON;
}
