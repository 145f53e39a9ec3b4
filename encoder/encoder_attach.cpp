// Attach mode: the message on standard input becomes a multipart/mixed
// message on standard output. Its text is the first body part (or, for a
// message that is multipart already, its parts are copied), and every file
// follows as a body part of its own, before the closing delimiter.
#include "encoder_attach.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <sys/random.h>
#include <unistd.h>

#include "quell.h"
#include "text/tools.h"
#include "encode/mime_names.h"

namespace {

// Longest boundary taken over from the input (RFC 2046 allows 70).
constexpr std::size_t kMaxBoundary = 70;

// Header lines are read in pieces of this size (an overlong line is joined
// from its pieces).
constexpr std::size_t kHeaderPiece = 1024;

// Body lines are copied in pieces of up to 255 characters, NUL bytes
// included.
constexpr std::size_t kBodyPiece = 256;

// What the input's header said, and what of it waits for the text part.
struct InputHeader {
    bool seen = false;          // the input began with a header
    bool mimeSeen = false;      // it had a Mime-Version field
    bool subjectSeen = false;   // it had a Subject field
    bool multipart = false;     // it declared multipart with a boundary we can use
    bool bodyFollows = false;   // input remains after the header, or there was no header
    std::string savedType;      // the input's own Content-Type, for the text part
    std::string savedEncoding;  // the input's Content-Transfer-Encoding, for the text part
    std::string firstLine;      // without a header: the first body line, already read
    char boundary[kMaxBoundary + 1] = {};
};

// Physical input line (pieces of an overlong line joined), with its line feed
// unless the input ended without one. False at the end of the input.
bool readWholeLine(QStream *in, std::string *line)
{
    char buf[kHeaderPiece];
    line->clear();
    std::size_t len = 0;
    while (QReadLineLength(buf, sizeof buf, in, &len) != nullptr) {
        line->append(buf, len);
        if (!line->empty() && line->back() == '\n')
            return true;
    }
    return !line->empty();
}

bool isBlankLine(const std::string &s) { return s.empty() || s[0] == '\n' || s[0] == '\r'; }

// The first line of the input is a header when its first word ends in a colon,
// or when it is a mailbox "From " line.
bool looksLikeHeader(const std::string &s)
{
    if (ToolStrCaseCmpN(s.c_str(), "From ", 5) == 0)
        return true;
    std::size_t i = 0;
    while (i < s.size() && s[i] != ':' && !UUIsSpace(static_cast<unsigned char>(s[i])))
        ++i;
    return i > 0 && i < s.size() && s[i] == ':';
}

// Writes a line as read, NUL bytes included.
void putLine(const std::string &s, QStream *out) { QWrite(s.data(), s.size(), out); }

void ensureLineEnd(std::string *s)
{
    if (s->empty() || s->back() != '\n')
        s->push_back('\n');
}

// A multipart Content-Type is kept only with a boundary we can use;
// otherwise it is dropped and the message gets a boundary of its own.
void takeMultipartType(const std::string &field, InputHeader *header, QStream *out)
{
    const char *at = ToolStrCaseFind(field.c_str(), "boundary=");
    const char *value = at != nullptr ? EncParamValue(at) : nullptr;
    std::size_t len = value != nullptr ? std::strlen(value) : 0;
    if (len == 0 || len > kMaxBoundary)
        return;
    std::memcpy(header->boundary, value, len + 1);
    header->multipart = true;
    putLine(field, out);
}

// The subject given with -s: never raw, for a line end in it would start
// header fields (or the body) of its own.
void writeSubject(const char *subject, QStream *out)
{
    std::string text = quell::mimeHeaderText(subject);
    QPrintf(out, "Subject: %s\n", text.c_str());
}

// One header field (its first line and its continuation lines): copied,
// replaced, or saved for the text part.
void handleField(const std::string &field, const char *subject, InputHeader *header, QStream *out)
{
    if (ToolHasPrefixNoCase(field.c_str(), "Subject:")) {
        header->subjectSeen = true;
        if (subject != nullptr)
            writeSubject(subject, out);
        else
            putLine(field, out);
    } else if (ToolHasPrefixNoCase(field.c_str(), "Mime-Version:")) {
        header->mimeSeen = true;
        putLine(field, out);
    } else if (ToolHasPrefixNoCase(field.c_str(), "Content-Type:")) {
        if (ToolStrCaseFind(field.c_str(), "multipart") != nullptr)
            takeMultipartType(field, header, out);
        else
            header->savedType = field;
    } else if (ToolHasPrefixNoCase(field.c_str(), "Content-Transfer-Encoding:")) {
        header->savedEncoding = field;
    } else {
        putLine(field, out);
    }
}

// Reads the input's header, if it has one, up to the blank line that ends
// it. A field is taken whole with its continuation lines, so that a folded
// Content-Type is kept, dropped or saved as a whole.
void readHeader(QStream *in, QStream *out, const char *subject, InputHeader *header)
{
    std::string line, field;
    bool have = readWholeLine(in, &line);
    if (!have)
        return;
    if (isBlankLine(line) || !looksLikeHeader(line)) {
        // No header: the line read belongs to the body. A first line that is
        // blank is body text too.
        header->firstLine = line;
        header->bodyFollows = true;
        return;
    }
    header->seen = true;
    while (have && !isBlankLine(line)) {
        field = line;
        while ((have = readWholeLine(in, &line)) && (line[0] == ' ' || line[0] == '\t'))
            field += line;
        ensureLineEnd(&field);
        handleField(field, subject, header, out);
    }
    header->bodyFollows = have && QPeek(in) != QEOF;
}

// The fields that make the output a MIME multipart message, and the blank
// line that ends its header. A message that is not multipart already has
// its boundary chosen by then.
void writeMimeHeader(const char *subject, InputHeader *header, QStream *out)
{
    if (!header->mimeSeen)
        QPrintf(out, "Mime-Version: 1.0\n");
    if (!header->multipart)
        QPrintf(out, "Content-Type: multipart/mixed; boundary=\"%s\"\n", header->boundary);
    if (!header->subjectSeen && subject != nullptr)
        writeSubject(subject, out);
    QPuts("\n", out);
}

// Follows a text given in pieces and says whether it is UTF-8 beyond
// ASCII: a sequence cut by a piece's end is finished with the next piece.
struct Utf8Tracker {
    std::string carry; // the start of a sequence the last piece cut
    bool valid = true;
    bool beyond = false;

    void feed(std::string_view piece)
    {
        if (!valid)
            return;
        std::string joined;
        if (!carry.empty()) {
            joined = carry;
            joined.append(piece);
            piece = joined;
            carry.clear();
        }
        for (std::size_t i = 0; i < piece.size();) {
            std::size_t len = ToolUtf8Length(piece.substr(i));
            if (len == 0) {
                // Up to three bytes at the end may be the start of a
                // sequence the next piece finishes.
                if (piece.size() - i < 4) {
                    carry.assign(piece.substr(i));
                    return;
                }
                valid = false;
                return;
            }
            beyond = beyond || len > 1;
            i += len;
        }
    }
    // Valid UTF-8 throughout, with a byte above 0x7F.
    bool utf8BeyondAscii() const { return valid && carry.empty() && beyond; }
};

// The text of a single-part input, spooled to a scratch file so that the
// boundary can be checked against each of its lines before the header that
// declares it is written. Lines are stored as the copy writes them (line
// ends as "\n").
struct TextSpool {
    char *path = nullptr;
    QStream *stream = nullptr; // open for reading once filled
    int savedErrno = 0;        // why it could not be had
    Utf8Tracker text;          // whether the text is UTF-8 beyond ASCII

    TextSpool() = default;
    TextSpool(const TextSpool &) = delete;
    TextSpool &operator=(const TextSpool &) = delete;
    ~TextSpool()
    {
        if (stream != nullptr)
            QClose(stream);
        if (path != nullptr) {
            PlatRemove(path);
            PlatUntrackPath(path);
            std::free(path);
        }
    }
};

// Copies the rest of the input (after the first line, when there was no
// header) into the spool. False (errno in the spool) when the scratch file
// cannot be made, written or read back.
bool spoolText(QStream *in, const InputHeader &header, TextSpool *spool)
{
    spool->path = ToolScratchName();
    QStream *w = spool->path != nullptr ? QOpen(spool->path, "wb") : nullptr;
    if (w == nullptr) {
        spool->savedErrno = errno;
        return false;
    }
    if (!header.seen) {
        putLine(header.firstLine, w);
        spool->text.feed(header.firstLine);
    }
    char piece[kBodyPiece];
    std::size_t pieceLen = 0;
    while (QReadLineLength(piece, sizeof piece, in, &pieceLen) != nullptr) {
        QWrite(piece, pieceLen, w);
        spool->text.feed(std::string_view(piece, pieceLen));
    }
    bool written = !QError(w);
    int err = w->savedErrno;
    if (QClose(w) != 0 || !written) {
        spool->savedErrno = err != 0 ? err : errno;
        return false;
    }
    spool->stream = QOpen(spool->path, "rb");
    if (spool->stream == nullptr) {
        spool->savedErrno = errno;
        return false;
    }
    return true;
}

// The spooled text becomes the first body part, under the input's own
// type and encoding; a text without a type of its own is text/plain,
// declared UTF-8 when it is. False (reported) when the spool cannot be read
// back.
bool copyTextPart(TextSpool *spool, QStream *out, const InputHeader &header)
{
    QPrintf(out, "--%s\n", header.boundary);
    if (!header.savedType.empty())
        QPuts(header.savedType.c_str(), out);
    else if (spool->text.utf8BeyondAscii())
        QPuts("Content-Type: text/plain; charset=utf-8\n", out);
    else
        QPuts("Content-Type: text/plain\n", out);
    QPuts(header.savedEncoding.empty() ? "Content-Transfer-Encoding: 8bit\n" : header.savedEncoding.c_str(),
          out);
    QPuts("\n", out);
    QSeek(spool->stream, 0);
    QCopy(spool->stream, out, SIZE_MAX);
    QPuts("\n", out);
    if (!QError(spool->stream))
        return true;
    std::fprintf(stderr, "error: could not read the message text back from %s: %s\n", spool->path,
                 std::strerror(spool->stream->savedErrno != 0 ? spool->stream->savedErrno : EIO));
    return false;
}

// The parts of a multipart input are copied up to its closing delimiter;
// the attachments take its place, and the epilogue is dropped.
void copyMultipartBody(QStream *in, QStream *out, const InputHeader &header)
{
    std::string closing = std::string("--") + header.boundary + "--";
    char piece[kBodyPiece];
    std::size_t pieceLen = 0;
    bool lineStart = true;
    while (QReadLineLength(piece, sizeof piece, in, &pieceLen) != nullptr) {
        if (lineStart && pieceLen >= closing.size() && std::memcmp(piece, closing.c_str(), closing.size()) == 0)
            break;
        QWrite(piece, pieceLen, out);
        lineStart = pieceLen > 0 && piece[pieceLen - 1] == '\n';
    }
}

// Appends each file as a body part; returns how many could not be attached.
// A failed file leaves its delimiter and whatever was written before the
// failure, and the next file follows.
int attachEach(std::span<const char *const> files, int encoding, const char *boundary, QStream *out)
{
    int failed = 0;
    for (const char *file : files) {
        QPrintf(out, "--%s\n", boundary);
        int rc = UUEncodeMulti(out, nullptr, file, encoding, nullptr, nullptr, 0);
        QPuts("\n", out);
        if (rc == RC_OK)
            continue;
        ++failed;
        int err = 0;
        UUQueryOption(OPT_LAST_ERRNO, &err, nullptr, 0);
        std::fprintf(stderr, "error while attaching %s: %s %s\n", file, UUErrorText(rc),
                     rc == RC_IO_ERROR ? std::strerror(err) : "");
    }
    return failed;
}

// Standard input and output as streams; false after reporting when they
// cannot be had.
bool openStandardStreams(QStream **in, QStream **out)
{
    *in = QFromFd(0, false);
    std::fflush(stdout);
    *out = QFromFd(1, true);
    if (*in != nullptr && *out != nullptr)
        return true;
    std::fprintf(stderr, "error: %s\n", std::strerror(ENOMEM));
    if (*in != nullptr)
        QClose(*in);
    if (*out != nullptr)
        QClose(*out);
    return false;
}

// Flushes standard output: a message that did not reach it whole is a
// failure of its own, whatever the files did.
int finishOutput(QStream *out, int result)
{
    if (QFlush(out) != 0 || QError(out)) {
        std::fprintf(stderr, "error: could not write to standard output: %s\n",
                     std::strerror(out->savedErrno != 0 ? out->savedErrno : EIO));
        return ATTACH_OUTPUT_FAILED;
    }
    return result;
}

} // namespace

void EncRandomBytes(unsigned char *bytes, std::size_t count)
{
    std::size_t have = 0;
    while (have < count) {
        ssize_t got = getrandom(bytes + have, count - have, 0);
        if (got > 0) {
            have += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            break;
        }
    }
    // Without the kernel's generator, process id, clock and an address are
    // mixed: a boundary that is less of a secret is still checked against
    // the text.
    static uint64_t counter = 0;
    uint64_t v = (static_cast<uint64_t>(::getpid()) << 32) ^ static_cast<uint64_t>(PlatNow()) ^
                 reinterpret_cast<uintptr_t>(&counter) ^ (++counter * 0x9E3779B97F4A7C15ULL);
    for (; have < count; ++have) {
        v ^= v >> 29;
        v *= 0xBF58476D1CE4E5B9ULL;
        bytes[have] = static_cast<unsigned char>(v >> 32);
    }
}

bool EncChooseBoundary(QStream *text, void (*fill)(unsigned char *, std::size_t), char *boundary)
{
    static const char kHex[] = "0123456789abcdef";
    constexpr std::size_t kRandomBytes = (ENC_BOUNDARY_SIZE - 8) / 2;
    for (;;) {
        unsigned char random[kRandomBytes];
        fill(random, sizeof random);
        std::memcpy(boundary, "==QLN_=_", 8);
        for (std::size_t i = 0; i < kRandomBytes; ++i) {
            boundary[8 + 2 * i] = kHex[random[i] >> 4];
            boundary[9 + 2 * i] = kHex[random[i] & 15];
        }
        boundary[ENC_BOUNDARY_SIZE] = '\0';
        if (text == nullptr)
            return true;
        // A line that begins with "--" and the boundary would end the part
        // early for every reader: another boundary is drawn.
        if (QSeek(text, 0) != 0)
            return false;
        char delimiter[ENC_BOUNDARY_SIZE + 3];
        std::snprintf(delimiter, sizeof delimiter, "--%s", boundary);
        constexpr std::size_t delimiterLen = ENC_BOUNDARY_SIZE + 2;
        char piece[kBodyPiece];
        std::size_t pieceLen = 0;
        bool lineStart = true;
        bool clash = false;
        while (!clash && QReadLineLength(piece, sizeof piece, text, &pieceLen) != nullptr) {
            clash = lineStart && pieceLen >= delimiterLen && std::memcmp(piece, delimiter, delimiterLen) == 0;
            lineStart = pieceLen > 0 && piece[pieceLen - 1] == '\n';
        }
        if (QError(text))
            return false;
        if (!clash)
            return true;
    }
}

char *EncParamValue(const char *p)
{
    static char value[256];
    if (p == nullptr)
        return nullptr;
    while (*p != '\0' && *p != '=')
        ++p;
    if (*p == '=')
        ++p;
    while (*p != '\0' && UUIsSpace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '\0')
        return nullptr;
    std::size_t n = 0;
    if (*p == '"') {
        for (++p; *p != '\0' && *p != '"' && *p != '\n' && *p != '\r' && n < sizeof value - 1; ++p) {
            if (*p == '\\') {
                if (p[1] == '\0')
                    break;
                ++p;
            }
            value[n++] = *p;
        }
    } else {
        static const char tspecials[] = "()<>@,;:\\\"/[]?=";
        for (; *p != '\0' && !UUIsSpace(static_cast<unsigned char>(*p)) &&
               std::strchr(tspecials, *p) == nullptr && n < sizeof value - 1;
             ++p)
            value[n++] = *p;
    }
    value[n] = '\0';
    return value;
}

int EncAttachFiles(const char *destination, const char *subject, int isMail, int encoding,
                   std::span<const char *const> files)
{
    if (destination != nullptr) {
        std::fprintf(stderr, "error: Your system does not support %s of files\n",
                     isMail ? "mailing" : "posting");
        return ATTACH_REFUSED;
    }
    QStream *in = nullptr, *out = nullptr;
    if (!openStandardStreams(&in, &out))
        return ATTACH_OUTPUT_FAILED;

    InputHeader header;
    readHeader(in, out, subject, &header);
    TextSpool spool;
    bool text = !header.multipart && header.bodyFollows;
    if (text && (!spoolText(in, header, &spool) ||
                 !EncChooseBoundary(spool.stream, EncRandomBytes, header.boundary))) {
        int err = spool.savedErrno != 0 ? spool.savedErrno
                  : spool.stream != nullptr && spool.stream->savedErrno != 0 ? spool.stream->savedErrno
                                                                              : EIO;
        std::fprintf(stderr, "error: could not keep the message text in a scratch file: %s\n", std::strerror(err));
        QClose(out);
        QClose(in);
        return ATTACH_OUTPUT_FAILED;
    }
    if (!header.multipart && !text)
        EncChooseBoundary(nullptr, EncRandomBytes, header.boundary);
    writeMimeHeader(subject, &header, out);
    if (header.multipart)
        copyMultipartBody(in, out, header);
    else if (text && !copyTextPart(&spool, out, header)) {
        QClose(out);
        QClose(in);
        return ATTACH_OUTPUT_FAILED;
    }

    int failed = attachEach(files, encoding, header.boundary, out);
    QPrintf(out, "--%s--\n\n", header.boundary);

    int result = finishOutput(out, failed != 0 ? ATTACH_FILE_FAILED : ATTACH_OK);
    QClose(out);
    QClose(in);
    return result;
}
