// Names as mail clients send them: RFC 2047 encoded words, RFC 2231
// parameters and charset conversion to UTF-8. Every routine works on a
// view of one header field (at most 1023 characters) and returns a string
// of bounded size; nothing here reads past its input.
#include "names/sent_names.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#if __has_include(<iconv.h>)
#include <iconv.h>
#define QUELL_HAVE_ICONV 1
#endif

#include "session/library.h"
#include "encode/encoder.h"
#include "text/tools.h"

namespace quell::name {

namespace {

bool isBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lowerAscii(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void appendUtf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Windows-1252 0x80..0x9F. The five unassigned positions keep their C1
// code points, as web browsers read them.
constexpr std::array<uint16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// ISO-8859-15 differs from ISO-8859-1 in eight positions.
uint32_t latin9CodePoint(unsigned char b)
{
    switch (b) {
    case 0xA4: return 0x20AC;
    case 0xA6: return 0x0160;
    case 0xA8: return 0x0161;
    case 0xB4: return 0x017D;
    case 0xB8: return 0x017E;
    case 0xBC: return 0x0152;
    case 0xBD: return 0x0153;
    case 0xBE: return 0x0178;
    default: return b;
    }
}

enum class Charset { Utf8, Ascii, Latin1, Latin9, Cp1252, Other };

Charset charsetOf(std::string_view name)
{
    struct Known {
        std::string_view name;
        Charset charset;
    };
    constexpr Known kKnown[] = {
        {"utf-8", Charset::Utf8},           {"utf8", Charset::Utf8},
        {"us-ascii", Charset::Ascii},       {"ascii", Charset::Ascii},
        {"ansi_x3.4-1968", Charset::Ascii}, {"", Charset::Ascii},
        {"iso-8859-1", Charset::Latin1},    {"iso8859-1", Charset::Latin1},
        {"iso_8859-1", Charset::Latin1},    {"latin1", Charset::Latin1},
        {"latin-1", Charset::Latin1},       {"l1", Charset::Latin1},
        {"iso-8859-15", Charset::Latin9},   {"iso8859-15", Charset::Latin9},
        {"iso_8859-15", Charset::Latin9},   {"latin9", Charset::Latin9},
        {"latin-9", Charset::Latin9},       {"windows-1252", Charset::Cp1252},
        {"cp1252", Charset::Cp1252},        {"x-cp1252", Charset::Cp1252},
    };
    for (const Known &k : kKnown)
        if (equalsCase(name, k.name))
            return k.charset;
    return Charset::Other;
}

#ifdef QUELL_HAVE_ICONV
// A charset name iconv may be asked about: a short run of the characters
// charset names are made of.
bool isPlausibleCharsetName(std::string_view name)
{
    if (name.empty() || name.size() > 40)
        return false;
    for (char c : name)
        if (!(UUIsAlnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':'))
            return false;
    return true;
}

// Through iconv; false when iconv does not know the charset.
bool convertWithIconv(std::string_view bytes, std::string_view charset, std::string &out)
{
    if (!isPlausibleCharsetName(charset))
        return false;
    std::string from(charset);
    iconv_t cd = iconv_open("UTF-8", from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string input(bytes);
    char *in = input.data();
    std::size_t inLeft = input.size();
    // A UTF-8 character takes at most four bytes, whatever it came from.
    std::string buffer(input.size() * 4 + 4, '\0');
    char *outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG || outLeft == 0)
            break;
        // A byte iconv cannot convert is kept as it is.
        *outPtr++ = *in++;
        --inLeft;
        --outLeft;
    }
    iconv_close(cd);
    out.append(buffer.data(), static_cast<std::size_t>(outPtr - buffer.data()));
    return true;
}
#endif

// One parsed encoded word: its charset (language suffix dropped), the
// decoded bytes, and where it ends in the text.
struct EncodedWord {
    std::string_view charset;
    std::string bytes;
    std::size_t end = 0;
};

bool decodeBase64(std::string_view text, std::string &out)
{
    const std::string_view base64(UUAlphabet(ENC_BASE64), 64);
    uint32_t acc = 0;
    int bits = 0;
    std::size_t digits = 0;
    std::size_t padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        std::size_t v = base64.find(c);
        if (v == std::string_view::npos || padding != 0)
            return false;
        ++digits;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // A single digit left over carries no whole byte: not base64.
    return digits % 4 != 1 && padding <= 2;
}

void decodeQ(std::string_view text, std::string &out)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
}

// Parses the encoded word that starts at `start` ("=?"); false when it is
// not a complete, well-formed word.
bool parseWord(std::string_view text, std::size_t start, EncodedWord &word)
{
    std::size_t charsetBegin = start + 2;
    std::size_t q1 = text.find('?', charsetBegin);
    if (q1 == std::string_view::npos || q1 == charsetBegin || q1 + 2 >= text.size() || text[q1 + 2] != '?')
        return false;
    std::string_view charset = text.substr(charsetBegin, q1 - charsetBegin);
    for (char c : charset)
        if (isBlankChar(c) || c == '=')
            return false;
    char encoding = lowerAscii(text[q1 + 1]);
    if (encoding != 'b' && encoding != 'q')
        return false;
    std::size_t payloadBegin = q1 + 3;
    std::size_t close = text.find("?=", payloadBegin);
    if (close == std::string_view::npos)
        return false;
    std::string_view payload = text.substr(payloadBegin, close - payloadBegin);
    for (char c : payload)
        if (isBlankChar(c))
            return false;
    // RFC 2231 adds a language to the charset: "UTF-8*en".
    if (std::size_t star = charset.find('*'); star != std::string_view::npos)
        charset = charset.substr(0, star);
    word.charset = charset;
    word.bytes.clear();
    if (encoding == 'b') {
        if (!decodeBase64(payload, word.bytes))
            return false;
    } else {
        decodeQ(payload, word.bytes);
    }
    word.end = close + 2;
    return true;
}

// Reads a parameter value at `pos` (just behind its "="): a quoted string
// with backslash escapes, or the text up to the next ";" with trailing
// blanks dropped. `pos` moves behind it.
std::string readValue(std::string_view field, std::size_t &pos)
{
    std::string value;
    while (pos < field.size() && isBlankChar(field[pos]))
        ++pos;
    if (pos < field.size() && field[pos] == '"') {
        ++pos;
        while (pos < field.size() && field[pos] != '"') {
            if (field[pos] == '\\' && pos + 1 < field.size())
                ++pos;
            value += field[pos++];
        }
        if (pos < field.size())
            ++pos;
        return value;
    }
    while (pos < field.size() && field[pos] != ';')
        value += field[pos++];
    while (!value.empty() && isBlankChar(value.back()))
        value.pop_back();
    return value;
}

// Calls visit(attribute, value) for each "attribute=value" parameter behind
// the field's first ";".
template <typename Visit>
void forEachParam(std::string_view field, Visit visit)
{
    std::size_t pos = field.find(';');
    while (pos != std::string_view::npos && pos < field.size()) {
        while (pos < field.size() && (field[pos] == ';' || isBlankChar(field[pos])))
            ++pos;
        std::size_t attrBegin = pos;
        while (pos < field.size() && field[pos] != '=' && field[pos] != ';')
            ++pos;
        std::string_view attribute = field.substr(attrBegin, pos - attrBegin);
        while (!attribute.empty() && isBlankChar(attribute.back()))
            attribute.remove_suffix(1);
        if (pos >= field.size() || field[pos] == ';')
            continue;
        ++pos; // the "="
        std::string value = readValue(field, pos);
        visit(attribute, value);
    }
}

// Percent-decoding of an RFC 2231 value; a "%" not followed by two hex
// digits stays as it is.
void appendPercentDecoded(std::string_view text, std::string &out)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
}

// Splits "charset'language'value"; without the two apostrophes the whole
// text is the value and the charset is unknown.
std::string_view splitCharset(std::string_view text, std::string_view &charset)
{
    std::size_t first = text.find('\'');
    std::size_t second = first == std::string_view::npos ? first : text.find('\'', first + 1);
    if (second == std::string_view::npos) {
        charset = {};
        return text;
    }
    charset = text.substr(0, first);
    return text.substr(second + 1);
}

// A section number of at most two digits below kMaxSections; -1 otherwise.
int sectionNumber(std::string_view digits)
{
    if (digits.empty() || digits.size() > 2)
        return -1;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n < kMaxSections ? n : -1;
}

struct Section {
    bool present = false;
    bool encoded = false;
    std::string value;
};

} // namespace

bool hasEncodedWord(std::string_view text) { return text.find("=?") != std::string_view::npos; }

std::string toUtf8(std::string_view bytes, std::string_view charset)
{
    std::string out;
    switch (charsetOf(charset)) {
    case Charset::Utf8:
    case Charset::Ascii:
        out.assign(bytes);
        return out;
    case Charset::Latin1:
        for (char c : bytes)
            appendUtf8(out, static_cast<unsigned char>(c));
        return out;
    case Charset::Latin9:
        for (char c : bytes)
            appendUtf8(out, latin9CodePoint(static_cast<unsigned char>(c)));
        return out;
    case Charset::Cp1252:
        for (char c : bytes) {
            auto b = static_cast<unsigned char>(c);
            appendUtf8(out, b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : b);
        }
        return out;
    case Charset::Other:
        break;
    }
#ifdef QUELL_HAVE_ICONV
    if (convertWithIconv(bytes, charset, out))
        return out;
#endif
    out.assign(bytes);
    return out;
}

std::string decodeWords(std::string_view text)
{
    std::string out;
    std::string pending;             // bytes of adjacent words in one charset
    std::string_view pendingCharset; // their charset
    std::string gap;                 // blanks behind the last word
    bool afterWord = false;
    auto flush = [&]() {
        if (!pending.empty())
            out += toUtf8(pending, pendingCharset);
        pending.clear();
    };
    EncodedWord word;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '=' && i + 1 < text.size() && text[i + 1] == '?' && parseWord(text, i, word)) {
            // A character split between two words of one charset is joined
            // before conversion.
            if (!equalsCase(word.charset, pendingCharset))
                flush();
            pending += word.bytes;
            pendingCharset = word.charset;
            gap.clear();
            afterWord = true;
            i = word.end;
            continue;
        }
        if (afterWord && isBlankChar(text[i])) {
            gap += text[i++];
            continue;
        }
        flush();
        out += gap;
        gap.clear();
        afterWord = false;
        out += text[i++];
    }
    flush();
    out += gap;
    return out;
}

bool extendedParam(std::string_view field, std::string_view param, std::string &out)
{
    std::array<Section, kMaxSections> sections{};
    bool single = false;
    std::string singleValue;
    bool anySection = false;
    forEachParam(field, [&](std::string_view attribute, const std::string &value) {
        if (attribute.size() <= param.size() || !equalsCase(attribute.substr(0, param.size()), param) ||
            attribute[param.size()] != '*')
            return;
        std::string_view rest = attribute.substr(param.size() + 1);
        if (rest.empty()) {
            if (!single) {
                single = true;
                singleValue = value;
            }
            return;
        }
        bool encoded = rest.back() == '*';
        if (encoded)
            rest.remove_suffix(1);
        int n = sectionNumber(rest);
        if (n < 0 || sections[static_cast<std::size_t>(n)].present)
            return;
        sections[static_cast<std::size_t>(n)] = Section{true, encoded, value};
        anySection = true;
    });
    if (!single && !anySection)
        return false;

    std::string_view charset;
    std::string bytes;
    if (single) {
        std::string_view value = splitCharset(singleValue, charset);
        appendPercentDecoded(value, bytes);
    } else {
        // Only the first section names the charset; the sections are joined
        // in the order of their numbers.
        for (std::size_t n = 0; n < sections.size(); ++n) {
            const Section &s = sections[n];
            if (!s.present)
                continue;
            std::string_view value = s.value;
            if (s.encoded && n == 0)
                value = splitCharset(value, charset);
            if (s.encoded)
                appendPercentDecoded(value, bytes);
            else
                bytes += value;
        }
    }
    out = toUtf8(bytes, charset);
    return true;
}

bool plainParam(std::string_view field, std::string_view param, std::string &out)
{
    bool found = false;
    forEachParam(field, [&](std::string_view attribute, const std::string &value) {
        if (!found && equalsCase(attribute, param)) {
            found = true;
            out = value;
        }
    });
    return found;
}

NameCut cutFileName(std::string_view name, std::size_t max)
{
    // A longer "extension" is rather part of the name.
    constexpr std::size_t kKeptExtensionMax = 64;
    if (name.size() <= max)
        return {name, {}};
    std::size_t dot = name.rfind('.');
    std::size_t extLength = dot == std::string_view::npos || dot == 0 ? 0 : name.size() - dot;
    if (extLength > kKeptExtensionMax || extLength >= max)
        extLength = 0;
    std::string_view stem = name.substr(0, name.size() - extLength);
    return {stem.substr(0, utf8Cut(stem, max - extLength)), name.substr(name.size() - extLength)};
}

std::size_t utf8Cut(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    // Back over continuation bytes to the start of the sequence at the cut;
    // a sequence has at most three, so a longer run is no character and is
    // cut where the limit falls.
    std::size_t cut = limit;
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    return (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80 ? limit : cut;
}

} // namespace quell::name
