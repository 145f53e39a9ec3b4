// Scanner, header layer: reading a header field with its continuation
// lines, telling mail and MIME headers apart, extracting parameters and
// storing the fields the library uses.
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "names/sent_names.h"
#include "scan/scan.h"
#include "assemble/assembly.h"
#include "scan/scanner.h"

namespace {

// The header layer's state in the session: the buffers a header field is
// joined in and its values are extracted into.
struct HeadersStage {
    char field[UU_BUF_LARGE] = {}; // header field being joined (UUReadHeaderField)
    char piece[UU_BUF_LINE] = {};  // one continuation line of a header field (255 used)
    char value[UU_BUF_SMALL] = {}; // header value being extracted
    char param[UU_BUF_SMALL] = {}; // parameter value being extracted (UUExtractParam)
};

HeadersStage &headers() { return session().stage<HeadersStage>(quell::Stage::Headers); }

// Lines that begin with one of these are mail or news headers. "From " with
// a space is the separator line of a mail folder.
constexpr std::string_view kMailHeaders[] = {
    "From ",          "Return-Path:",  "Received:",           "Reply-To:",
    "From:",          "Sender:",       "Resent-Reply-To:",    "Resent-From:",
    "Resent-Sender:", "Date:",         "Resent-Date:",        "To:",
    "Resent-To:",     "Cc:",           "Bcc:",                "Resent-bcc:",
    "Message-ID:",    "Resent-Message-Id:", "In-Reply-To:",   "References:",
    "Keywords:",      "Subject:",      "Comments:",           "Delivery-Date:",
    "Posted-Date:",   "Received-Date:", "Precedence:",        "Path:",
    "Newsgroups:",    "Organization:", "Lines:",              "NNTP-Posting-Host:",
};

constexpr std::string_view kMimeHeaders[] = {
    "Mime-Version:",       "Content-Transfer-Encoding:", "Content-Type:",
    "Content-Disposition:", "Content-Description:",      "Content-Length:",
};

// The header names grouped by their first letter (folded), each with the
// list it belongs to: a line is compared only with the names that begin
// like it, and most data lines with none.
struct HeaderName {
    std::string_view text;
    int kind; // 1: mail or news header, 2: MIME header
};
struct LetterGroup {
    std::array<HeaderName, 16> names{};
    int count = 0;
};

constexpr std::array<LetterGroup, 26> makeGroups()
{
    std::array<LetterGroup, 26> groups{};
    auto add = [&groups](std::string_view h, int kind) {
        int c = static_cast<unsigned char>(h[0]);
        int letter = c >= 'a' ? c - 'a' : c - 'A';
        LetterGroup &g = groups[static_cast<std::size_t>(letter)];
        g.names[static_cast<std::size_t>(g.count++)] = HeaderName{h, kind};
    };
    for (std::string_view h : kMailHeaders)
        add(h, 1);
    for (std::string_view h : kMimeHeaders)
        add(h, 2);
    return groups;
}
constexpr std::array<LetterGroup, 26> kGroups = makeGroups();

// Field sizes: the field buffer holds 1023 characters, a continuation piece
// is read with size 255, values and parameters hold 255 characters.
constexpr std::size_t kFieldMax = 1023;
constexpr int kFieldReadSize = 1023;
constexpr int kPieceReadSize = 255;
constexpr std::size_t kValueMax = 255;

bool isLineEnd(int c) { return c == '\n' || c == '\r'; }

// Removes trailing whitespace; true when a line end was among it.
bool trimTrailing(char *s, std::size_t &len)
{
    bool lineEnd = false;
    while (len > 0 && UUIsSpace(static_cast<unsigned char>(s[len - 1]))) {
        if (isLineEnd(s[len - 1]))
            lineEnd = true;
        s[--len] = '\0';
    }
    return lineEnd;
}

// Characters that end an unquoted parameter value.
bool isParamStop(int c)
{
    return c == '\0' || UUIsSpace(c) || std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr;
}

bool isTokenChar(int c) { return UUIsAlnum(c) || c == '_'; }

// The plain value of a header field behind its name: leading whitespace
// skipped, up to the end, a line end, the delimiter or 255 characters,
// trailing whitespace removed. A delimiter of '\0' means none. Null when
// the copy cannot be allocated.
char *copyValue(const char *field, std::size_t nameLen, int delimiter)
{
    const char *p = field + nameLen;
    while (UUIsSpace(static_cast<unsigned char>(*p)))
        ++p;
    char *value = headers().value;
    std::size_t n = 0;
    while (n < kValueMax && *p != '\0' && !isLineEnd(*p) && *p != delimiter)
        value[n++] = *p++;
    value[n] = '\0';
    trimTrailing(value, n);
    return ToolStrDup(value);
}

// Stores a plain value unless the field is already set. False only when
// memory ran out.
bool storeValue(char *&slot, const char *field, std::size_t nameLen, int delimiter)
{
    if (slot != nullptr)
        return true;
    slot = copyValue(field, nameLen, delimiter);
    return slot != nullptr;
}

// How an unquoted parameter value ends: at the first character RFC 2045
// does not allow in a token, or, as mail readers take a boundary, only at
// ";", whitespace or the end of the field.
enum class ValueEnd { AtSpecial, AtSemicolonOrSpace };

bool endsValue(int c, ValueEnd end)
{
    if (end == ValueEnd::AtSpecial)
        return isParamStop(c);
    return c == '\0' || c == ';' || UUIsSpace(c);
}

// The one parameter value reader: `p` stands on the value (behind "=" and
// its blanks). A quoted value runs to its closing quote, a backslash
// passing the character behind it; an unquoted one to `end`. At most 255
// characters, in the parameter buffer.
char *readParamValue(const char *p, ValueEnd end)
{
    char *out = headers().param;
    std::size_t n = 0;
    if (*p == '"') {
        ++p;
        while (*p != '\0' && *p != '"' && n < kValueMax) {
            if (*p == '\\') {
                ++p;
                if (*p == '\0')
                    break;
            }
            out[n++] = *p++;
        }
    } else {
        while (!endsValue(static_cast<unsigned char>(*p), end) && n < kValueMax)
            out[n++] = *p++;
    }
    out[n] = '\0';
    return out;
}

// Skips blanks, "=" and blanks; null when no "=" follows.
const char *skipEquals(const char *p)
{
    while (UUIsSpace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p != '=')
        return nullptr;
    ++p;
    while (UUIsSpace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// The value of the first occurrence of `name` in the field, or null.
const char *paramAt(const char *field, const char *name)
{
    const char *p = ToolStrCaseFind(field, name);
    return p != nullptr ? UUExtractParam(p) : nullptr;
}

// The boundary parameter as mail readers take it: an unquoted value runs up
// to ";", whitespace or the end of the field, so that "boundary==_x" gives
// "=_x" (the general rule would stop at the "=" and give an empty boundary,
// which every "--" line would match). Null when there is none or it is
// empty: a multipart message without a usable boundary.
const char *boundaryAt(const char *field)
{
    const char *p = ToolStrCaseFind(field, "boundary");
    if (p == nullptr || (p = skipEquals(p + 8)) == nullptr)
        return nullptr;
    const char *v = readParamValue(p, ValueEnd::AtSemicolonOrSpace);
    return *v != '\0' ? v : nullptr;
}

// Decoded text may carry what a header line cannot: line ends, NUL and
// other control characters become `replacement`, so that no name or
// subject holds one whatever the filter.
void replaceControls(std::string &text, char replacement)
{
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = replacement;
}

// The file name a field gives the way mail clients send it, beyond what
// the plain reader found (`plain`, may be null): an RFC 2231 value of
// `param` ("filename*=utf-8''R%C3%A9sum%C3%A9.pdf", or its sections) wins,
// and RFC 2047 encoded words in a plain value are decoded, both to UTF-8.
// Null when there is nothing beyond `plain`, or no memory for it.
char *sentName(const char *field, const char *param, const char *plain)
{
    try {
        std::string name;
        if (quell::name::extendedParam(field, param, name) && !name.empty()) {
            replaceControls(name, '_');
            return ToolStrDup(name.c_str());
        }
        if (plain == nullptr)
            return nullptr;
        // The plain reader stops at 255 characters: a longer name is read
        // whole, so that the name filter cuts it once, between characters
        // and keeping its extension.
        bool cut = std::strlen(plain) >= kValueMax;
        if (!cut && !quell::name::hasEncodedWord(plain))
            return nullptr;
        // The whole value: a long name's words reach past 255 characters.
        std::string whole;
        if (!quell::name::plainParam(field, param, whole) || whole.size() < std::strlen(plain))
            whole = plain;
        if (!quell::name::hasEncodedWord(whole))
            return whole.size() > std::strlen(plain) ? ToolStrDup(whole.c_str()) : nullptr;
        name = quell::name::decodeWords(whole);
        replaceControls(name, '_');
        return name.empty() ? nullptr : ToolStrDup(name.c_str());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// Sets the file name from a field: the name as sent, else the plain value.
// With `keep`, a name already set stays. Without memory for the copy the
// field gives no name.
void storeFileName(HeaderInfo *info, const char *field, const char *param, bool keep)
{
    if (keep && info->fileName != nullptr)
        return;
    const char *plain = paramAt(field, "name");
    char *name = sentName(field, param, plain);
    if (name == nullptr && plain == nullptr)
        return;
    std::free(info->fileName);
    info->fileName = name != nullptr ? name : ToolStrDup(plain);
}

// Subject and sender with their encoded words decoded: the value is read
// whole from the field and the text cut to 255 bytes between characters.
bool storeDecodedValue(char *&slot, const char *field, std::size_t nameLen)
{
    if (slot != nullptr)
        return true;
    slot = copyValue(field, nameLen, '\0');
    if (slot == nullptr)
        return false;
    if (!quell::name::hasEncodedWord(slot))
        return true;
    try {
        std::string_view value(field + nameLen);
        while (!value.empty() && UUIsSpace(static_cast<unsigned char>(value.front())))
            value.remove_prefix(1);
        value = value.substr(0, value.find_first_of("\r\n"));
        std::string text = quell::name::decodeWords(value);
        replaceControls(text, ' ');
        while (!text.empty() && UUIsSpace(static_cast<unsigned char>(text.back())))
            text.pop_back();
        text.resize(quell::name::utf8Cut(text, kValueMax));
        if (char *decoded = ToolStrDup(text.c_str())) {
            std::free(slot);
            slot = decoded;
        }
    } catch (const std::bad_alloc &) {
        // The plain value stays.
    }
    return true;
}

void replaceString(char *&slot, const char *value)
{
    std::free(slot);
    slot = ToolStrDup(value);
}

// A part number or total as a plain integer reader takes it. Values that do
// not fit a part number count as none.
int partNumberValue(const char *s)
{
    while (UUIsBlank(static_cast<unsigned char>(*s)))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    int value = scan::boundedDigits(s, 0);
    return negative ? 0 : value;
}

// A total of parts. A total too large for a part number is kept as
// UU_TOTAL_BEYOND: the file it belongs to can never be complete, and
// dropping the total would let a short file pass for a whole one.
int partTotalValue(const char *s)
{
    while (UUIsBlank(static_cast<unsigned char>(*s)))
        ++s;
    if (*s == '-')
        return 0;
    if (*s == '+')
        ++s;
    return scan::boundedDigits(s, UU_TOTAL_BEYOND);
}

} // namespace

int UULineIsBlank(const char *line)
{
    if (line == nullptr)
        return 0;
    while (UUIsSpace(static_cast<unsigned char>(*line)))
        ++line;
    return *line == '\0' ? 1 : 0;
}

int UUClassifyHeader(const char *line)
{
    if (line == nullptr)
        return 0;
    int c = UUToLower(static_cast<unsigned char>(line[0]));
    if (c < 'a' || c > 'z')
        return 0;
    // Every name is letters and hyphens up to its ':' (or the space of
    // "From "), so a line whose first other character is neither cannot
    // match any: this turns away nearly all data lines at once.
    const char *p = line + 1;
    while (UUIsAlpha(static_cast<unsigned char>(*p)) || *p == '-')
        ++p;
    if (*p != ':' && *p != ' ')
        return 0;
    // A mail header wins over a MIME header of the same beginning.
    int kind = 0;
    const LetterGroup &g = kGroups[static_cast<std::size_t>(c - 'a')];
    for (int i = 0; i < g.count && kind != 1; ++i) {
        const HeaderName &h = g.names[static_cast<std::size_t>(i)];
        if ((kind == 0 || h.kind == 1) && ToolHasPrefixNoCase(line, h.text))
            kind = h.kind;
    }
    return kind;
}

char *UUReadHeaderField(QStream *in, const char *firstLine)
{
    if (!session().started)
        return nullptr;
    HeadersStage &state = headers();
    char *field = state.field;
    if (firstLine != nullptr) {
        ToolStrCopyN(field, firstLine, static_cast<int>(kFieldMax + 1));
    } else {
        if (in == nullptr || QEof(in) || QError(in))
            return nullptr;
        field[kFieldMax] = '\0';
        if (ToolReadLine(field, kFieldReadSize, in) == nullptr)
            return nullptr;
    }
    std::size_t len = std::strlen(field);
    bool endsLine = trimTrailing(field, len);
    if (len == 0 || in == nullptr)
        return field;

    char *piece = state.piece;
    for (;;) {
        if (QEof(in))
            break;
        int c = QGetc(in);
        if (c == QEOF)
            break;
        // A line that does not start with a blank is the next field.
        if (endsLine && !UUIsBlank(c)) {
            QUngetc(c, in);
            break;
        }
        while (UUIsBlank(c))
            c = QGetc(in);
        if (c != QEOF)
            QUngetc(c, in);
        if (endsLine && len < kFieldMax) {
            field[len++] = ' ';
            field[len] = '\0';
        }
        if (QEof(in))
            break;
        int64_t pos = QTell(in);
        piece[kPieceReadSize] = '\0';
        if (ToolReadLine(piece, kPieceReadSize, in) == nullptr)
            break;
        // A line of blanks ends the block; it stays in the stream.
        if (UULineIsBlank(piece)) {
            QSeek(in, pos);
            break;
        }
        std::size_t pieceLen = std::strlen(piece);
        std::size_t take = pieceLen;
        if (take > kFieldMax - len)
            take = kFieldMax - len;
        std::memcpy(field + len, piece, take);
        len += take;
        field[len] = '\0';
        // Whether the line ended is a property of the piece read, not of the
        // part of it that still fitted: a full field keeps recognising (and
        // dropping) its continuation lines without swallowing the next field.
        endsLine = pieceLen > 0 && isLineEnd(piece[pieceLen - 1]);
        trimTrailing(field, len);
    }
    return field;
}

char *UUExtractParam(const char *position)
{
    // The value is built in a work buffer that exists only while the
    // library runs.
    if (!session().started)
        return nullptr;
    if (position == nullptr)
        return nullptr;
    const char *p = position;
    while (isTokenChar(static_cast<unsigned char>(*p)))
        ++p;
    p = skipEquals(p);
    return p != nullptr ? readParamValue(p, ValueEnd::AtSpecial) : nullptr;
}

HeaderInfo *UUStoreHeaderField(HeaderInfo *info, const char *field)
{
    if (!session().started)
        return nullptr;
    if (info == nullptr || field == nullptr)
        return info;
    struct Plain {
        const char *name;
        std::size_t len;
        char *HeaderInfo::*slot;
    };
    static constexpr Plain kPlain[] = {
        {"From:", 5, &HeaderInfo::from},
        {"Subject:", 8, &HeaderInfo::subject},
        {"To:", 3, &HeaderInfo::to},
        {"Date:", 5, &HeaderInfo::date},
        {"Mime-Version:", 13, &HeaderInfo::mimeVersion},
        {"Message-ID:", 11, &HeaderInfo::messageId},
    };
    for (const Plain &h : kPlain) {
        if (!ToolHasPrefixNoCase(field, std::string_view(h.name, h.len)))
            continue;
        bool decoded = h.slot == &HeaderInfo::subject || h.slot == &HeaderInfo::from;
        bool stored = decoded ? storeDecodedValue(info->*h.slot, field, h.len) : storeValue(info->*h.slot, field, h.len, '\0');
        return stored ? info : nullptr;
    }

    if (ToolHasPrefixNoCase(field, "Content-Type:")) {
        if (info->contentType != nullptr)
            return info;
        // Parameters first: each name's first occurrence anywhere in the
        // field counts, even inside another word.
        if (const char *v = boundaryAt(field))
            replaceString(info->boundary, v);
        storeFileName(info, field, "name", false);
        if (const char *v = paramAt(field, "id"))
            replaceString(info->partialId, v);
        if (const char *v = paramAt(field, "number"))
            info->partNumber = partNumberValue(v);
        if (const char *v = paramAt(field, "total"))
            info->partTotal = partTotalValue(v);
        return storeValue(info->contentType, field, 13, ';') ? info : nullptr;
    }
    if (ToolHasPrefixNoCase(field, "Content-Transfer-Encoding:"))
        return storeValue(info->transferEncoding, field, 26, ';') ? info : nullptr;
    if (ToolHasPrefixNoCase(field, "Content-Disposition:")) {
        const char *value = field + 20;
        while (*value == ' ' || *value == '\t')
            ++value;
        if (ToolHasPrefixNoCase(value, "attachment"))
            info->attachment = 1;
        if (!storeValue(info->disposition, field, 20, ';'))
            return nullptr;
        storeFileName(info, field, "filename", true);
    }
    return info;
}

int UUReadHeaderBlock(QStream *in, HeaderInfo *info)
{
    if (in == nullptr)
        return 0;
    while (!QEof(in)) {
        const char *field = UUReadHeaderField(in, nullptr);
        if (field == nullptr || field[0] == '\0' || isLineEnd(field[0]))
            break;
        UUStoreHeaderField(info, field);
    }
    return 0;
}

namespace quell::scan {

const char *contentTypeBoundary(QStream *in, const char *line)
{
    const char *field = UUReadHeaderField(in, line);
    return field != nullptr ? paramAt(field, "boundary") : nullptr;
}

} // namespace quell::scan
