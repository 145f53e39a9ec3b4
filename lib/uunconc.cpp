// Decoding engine: the decoding tables, the line classifier and the line
// decoder, the repair of lines damaged by HTML mail readers, the part body
// decoders and the decoding of a file's parts into a scratch file.
#include <cstdint>
#include <cstring>

#include "internal.h"

static const char kModuleId[] = "uunconc.cpp 1.0";

// ---------------------------------------------------------------------------
// Decoding tables

namespace {

// The four alphabets, position v encoding the six-bit value v. The encoder
// keeps the same alphabets; a test holds the two copies together.
constexpr char kUUAlphabet[] =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kXXAlphabet[] =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr char kBinHexAlphabet[] =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
static_assert(sizeof kUUAlphabet == 65 && sizeof kBase64Alphabet == 65 &&
              sizeof kXXAlphabet == 65 && sizeof kBinHexAlphabet == 65);

// Six-bit value of each byte, -1 for a byte without one. The UU table also
// accepts the space for 0 and the lower-case range, which old encoders and
// mangling gateways produce.
int16_t g_uuTable[256];
int16_t g_xxTable[256];
int16_t g_b64Table[256];
int16_t g_bhTable[256];

// Characters of a complete UU or XX line that carries n bytes, the length
// character included: 1 + 4 * ceil(n / 3).
int16_t g_lineLength[64];

// Bytes that end the text of a line for the classifier and the decoders.
bool g_isLineEnd[256];

// The longest line the callers read (ToolReadLine with size 255). Longer
// lines are cut to this length, which also bounds what one call writes:
// 3 carried characters plus 254 give at most 64 groups, 192 bytes.
constexpr int kMaxLineChars = 254;

// Line-decoder carry: the characters of an incomplete group that ended the
// last Base64 or BinHex line, prepended to the next line.
struct Carry {
    char chars[3];
    int count;
};
Carry g_carry = {{0, 0, 0}, 0};

inline int lineLength(const char *line)
{
    const auto *p = reinterpret_cast<const unsigned char *>(line);
    int n = 0;
    while (!g_isLineEnd[p[n]])
        ++n;
    return n;
}

inline int16_t valueAt(const int16_t *table, const char *s, int i)
{
    return table[static_cast<unsigned char>(s[i])];
}

} // namespace

void UUBuildDecodeTables()
{
    for (int i = 0; i < 256; ++i) {
        g_uuTable[i] = g_xxTable[i] = g_b64Table[i] = g_bhTable[i] = -1;
        g_isLineEnd[i] = false;
    }
    g_isLineEnd[0] = g_isLineEnd['\n'] = g_isLineEnd['\r'] = true;

    for (int c = 0x20; c <= 0x5F; ++c)
        g_uuTable[c] = static_cast<int16_t>(c - 0x20);
    for (int c = 0x60; c <= 0x7F; ++c)
        g_uuTable[c] = static_cast<int16_t>(c - 0x60);
    g_uuTable[0x60] = g_uuTable[0x20];
    g_uuTable[0x7E] = g_uuTable[0x5E];

    g_lineLength[0] = 1;
    for (int n = 1; n < 64; ++n)
        g_lineLength[n] = static_cast<int16_t>(4 * ((n + 2) / 3) + 1);

    for (int v = 0; v < 64; ++v) {
        g_b64Table[static_cast<unsigned char>(kBase64Alphabet[v])] = static_cast<int16_t>(v);
        g_xxTable[static_cast<unsigned char>(kXXAlphabet[v])] = static_cast<int16_t>(v);
        g_bhTable[static_cast<unsigned char>(kBinHexAlphabet[v])] = static_cast<int16_t>(v);
    }
    g_carry.count = 0;
}

// ---------------------------------------------------------------------------
// Line classifier

namespace {

// BinHex: an opening colon on the first line, then alphabet characters up
// to the closing colon. Continuation lines are only trusted when long.
bool checkBinHex(const char *line, int len, bool asked, int *state)
{
    if (*state == 0 && line[0] != ':')
        return false;
    int p = *state == 0 ? 1 : 0;
    while (p < len && valueAt(g_bhTable, line, p) >= 0)
        ++p;
    bool closes = false;
    if (p < len && line[p] == ':') {
        closes = true;
        ++p;
    }
    if (asked || (len >= 60 && len - p <= 10))
        while (p < len && line[p] == ' ')
            ++p;
    if (p < len || !(closes || len >= 40))
        return false;
    *state = closes ? 0 : 1;
    return true;
}

bool checkBase64(const char *line, int len, bool asked)
{
    int p = 0;
    while (p < len && valueAt(g_b64Table, line, p) >= 0)
        ++p;
    if (p == len)
        return true;
    if (line[p] == '=') {
        ++p;
        if (p < len && line[p] == '=')
            ++p;
        if (asked)
            while (p < len && line[p] == ' ')
                ++p;
        return p == len;
    }
    // Trailing blanks are common after a mail gateway: forgiven when asked
    // for, or on a long line where they are only a short tail.
    if (asked || (len >= 60 && len - p - 1 <= 10)) {
        while (p < len && line[p] == ' ')
            ++p;
        return p == len;
    }
    return false;
}

// UU and XX share the length check; `xx` selects the XX variant.
bool checkLengthCoded(const char *line, int len, bool asked, bool xx)
{
    const int16_t *table = xx ? g_xxTable : g_uuTable;
    int n = valueAt(table, line, 0);
    if (n < 0)
        return false;
    int expected = g_lineLength[n];
    int actual = len == expected + 1 ? len - 1 : len;

    // The last group may have been written with only the characters it
    // needs: two for one byte, three for two.
    if (actual != expected &&
        ((n % 3 == 1 && expected - actual == 2) || (n % 3 == 2 && expected - actual == 1)))
        expected = actual;

    const char first = line[0];
    if (actual != expected) {
        if ((!xx && first == 'M') || first == 'h' || actual < expected || actual > 61)
            return false;
    }
    if (!xx && (actual != expected || UUIsLower(first)) && !asked &&
        std::memchr(line, ' ', static_cast<std::size_t>(len)) != nullptr)
        return false;

    // Bytes of 0x80 and above have no value in either table.
    const int count = xx ? actual : expected;
    int16_t all = 0;
    for (int i = 0; i < count; ++i)
        all = static_cast<int16_t>(all | valueAt(table, line, i));
    return all >= 0;
}

} // namespace

int UUClassifyLine(const char *line, int encoding, int *binhexState)
{
    if (line == nullptr || static_cast<unsigned char>(line[0]) >= 0x80)
        return 0;
    const int len = lineLength(line);
    if (len == 0)
        return 0;
    int localState = 0;
    int *state = binhexState != nullptr ? binhexState : &localState;

    // Asked for one of the four, only that check runs: a failure of the
    // encoding asked for is final, and each of them is last in its order.
    switch (encoding) {
    case ENC_UU:
        return checkLengthCoded(line, len, true, false) ? ENC_UU : 0;
    case ENC_XX:
        return checkLengthCoded(line, len, true, true) ? ENC_XX : 0;
    case ENC_BASE64:
        return checkBase64(line, len, true) ? ENC_BASE64 : 0;
    case ENC_BINHEX:
        return checkBinHex(line, len, true, state) ? ENC_BINHEX : 0;
    default:
        break;
    }
    const bool asked = encoding != 0;
    if (checkBinHex(line, len, asked, state))
        return ENC_BINHEX;
    if (checkBase64(line, len, asked))
        return ENC_BASE64;
    if (checkLengthCoded(line, len, asked, false))
        return ENC_UU;
    if (checkLengthCoded(line, len, asked, true))
        return ENC_XX;
    return 0;
}

// ---------------------------------------------------------------------------
// Line decoder

namespace {

// UU and XX: the length character says how many bytes the line carries;
// the characters of the last group beyond them are dropped.
int decodeLengthCoded(const char *line, unsigned char *out, const int16_t *table)
{
    int n = valueAt(table, line, 0);
    if (n <= 0)
        return 0;
    const int dataChars = g_lineLength[n] - 1;
    const int len = lineLength(line);
    const char *s = line + 1;
    int o = 0;

    // Fast path: the line holds every character of its groups.
    if (len - 1 >= dataChars) {
        const int fullGroups = (n / 3 < dataChars / 4) ? n / 3 : dataChars / 4;
        for (int g = 0; g < fullGroups; ++g, s += 4) {
            int a = table[static_cast<unsigned char>(s[0])];
            int b = table[static_cast<unsigned char>(s[1])];
            int c = table[static_cast<unsigned char>(s[2])];
            int d = table[static_cast<unsigned char>(s[3])];
            if ((a | b | c | d) < 0)
                break;
            out[o++] = static_cast<unsigned char>(a << 2 | b >> 4);
            out[o++] = static_cast<unsigned char>(b << 4 | c >> 2);
            out[o++] = static_cast<unsigned char>(c << 6 | d);
        }
    }

    // Careful path for the rest: missing or invalid characters count as 0.
    int pos = static_cast<int>(s - (line + 1));
    while (o < n && pos < dataChars) {
        int v[4];
        for (int k = 0; k < 4; ++k) {
            int i = pos + k;
            int val = i < len - 1 ? table[static_cast<unsigned char>(line[1 + i])] : 0;
            v[k] = val < 0 ? 0 : val;
        }
        unsigned char bytes[3] = {static_cast<unsigned char>(v[0] << 2 | v[1] >> 4),
                                  static_cast<unsigned char>(v[1] << 4 | v[2] >> 2),
                                  static_cast<unsigned char>(v[2] << 6 | v[3])};
        for (int k = 0; k < 3 && o < n; ++k)
            out[o++] = bytes[k];
        pos += 4;
    }
    return o;
}

// Base64 and BinHex: groups of four characters, a padded last group, and
// up to three characters of an incomplete group carried to the next line.
int decodeGrouped(const char *s, int lim, unsigned char *out, const int16_t *table, char pad)
{
    int p = 0;
    int o = 0;
    while (p + 4 <= lim) {
        int a = table[static_cast<unsigned char>(s[p])];
        int b = table[static_cast<unsigned char>(s[p + 1])];
        int c = table[static_cast<unsigned char>(s[p + 2])];
        int d = table[static_cast<unsigned char>(s[p + 3])];
        if ((a | b | c | d) < 0)
            break;
        out[o++] = static_cast<unsigned char>(a << 2 | b >> 4);
        out[o++] = static_cast<unsigned char>(b << 4 | c >> 2);
        out[o++] = static_cast<unsigned char>(c << 6 | d);
        p += 4;
    }

    auto val = [&](int i) { return i < lim ? table[static_cast<unsigned char>(s[i])] : -1; };
    auto chr = [&](int i) { return i < lim ? s[i] : '\0'; };
    int a = val(p), b = val(p + 1);
    if (a >= 0 && b >= 0) {
        int c = val(p + 2);
        if (chr(p + 2) == pad) {
            out[o++] = static_cast<unsigned char>(a << 2 | b >> 4);
            p += 2;
        } else if (c >= 0 && chr(p + 3) == pad) {
            out[o++] = static_cast<unsigned char>(a << 2 | b >> 4);
            out[o++] = static_cast<unsigned char>(b << 4 | c >> 2);
            p += 3;
        }
    }

    g_carry.count = 0;
    while (g_carry.count < 3 && val(p + g_carry.count) >= 0) {
        g_carry.chars[g_carry.count] = s[p + g_carry.count];
        ++g_carry.count;
    }
    return o;
}

} // namespace

int UULineToBytes(const char *line, unsigned char *out, int encoding)
{
    if (line == nullptr || out == nullptr) {
        g_carry.count = 0;
        return 0;
    }
    switch (encoding) {
    case ENC_UU:
        return decodeLengthCoded(line, out, g_uuTable);
    case ENC_XX:
        return decodeLengthCoded(line, out, g_xxTable);
    case ENC_BASE64:
    case ENC_BINHEX:
        break;
    default:
        return 0;
    }

    const int16_t *table = encoding == ENC_BASE64 ? g_b64Table : g_bhTable;
    const char pad = encoding == ENC_BASE64 ? '=' : ':';
    int len = lineLength(line);
    if (len > kMaxLineChars)
        len = kMaxLineChars;

    if (g_carry.count == 0) {
        if (encoding == ENC_BINHEX && line[0] == ':')
            return decodeGrouped(line + 1, len - 1, out, table, pad);
        return decodeGrouped(line, len, out, table, pad);
    }

    // Join the carried characters and the line; the buffer has room for 3
    // characters plus the longest line, and `len` is cut to that above.
    char *joined = uu.buf.carry;
    char local[3 + kMaxLineChars + 1];
    if (joined == nullptr)
        joined = local;
    const int carried = g_carry.count;
    std::memcpy(joined, g_carry.chars, static_cast<std::size_t>(carried));
    std::memcpy(joined + carried, line, static_cast<std::size_t>(len));
    joined[carried + len] = '\0';
    return decodeGrouped(joined, carried + len, out, table, pad);
}

// ---------------------------------------------------------------------------
// HTML repair

namespace {

bool startsWithNoCase(const char *s, const char *prefix)
{
    for (; *prefix != '\0'; ++s, ++prefix)
        if (UUToLower(static_cast<unsigned char>(*s)) != UUToLower(static_cast<unsigned char>(*prefix)))
            return false;
    return true;
}

// Removes the line end in place and returns the remaining length.
std::size_t chopLineEnd(char *line)
{
    std::size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = '\0';
    return n;
}

} // namespace

int UUHtmlDamage(const char *line)
{
    if (line == nullptr)
        return 0;
    std::size_t n = std::strlen(line);
    if (n < 3 || std::memchr(line, '<', n) == nullptr)
        return 0;

    const char *open = ToolStrCaseFind(line, "<a href=");
    if (open != nullptr) {
        const char *close = ToolStrCaseFind(line, "</a>");
        if (close != nullptr && close > open)
            return 2;
    }
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        --n;
    if (n < 3)
        return 0;
    if (line[n - 1] == ' ')
        --n;
    if (n >= 2 && line[n - 2] == '<' && UUToLower(static_cast<unsigned char>(line[n - 1])) == 'a')
        return 1;
    return 0;
}

int UUUndoHtml(char *line)
{
    if (line == nullptr)
        return 0;
    bool changed = false;

    // Entities: every "&" counts as a change, replaced or not.
    if (std::strchr(line, '&') != nullptr) {
        char *src = line;
        char *dst = line;
        while (*src != '\0') {
            if (*src != '&') {
                *dst++ = *src++;
                continue;
            }
            changed = true;
            if (startsWithNoCase(src, "&amp;")) {
                *dst++ = '&';
                src += 5;
            } else if (startsWithNoCase(src, "&lt;")) {
                *dst++ = '<';
                src += 4;
            } else if (startsWithNoCase(src, "&gt;")) {
                *dst++ = '>';
                src += 4;
            } else {
                *dst++ = *src++;
            }
        }
        *dst = '\0';
    }

    // Anchors around data that looked like an address: keep the text inside.
    if (std::strchr(line, '<') != nullptr) {
        char *src = line;
        char *dst = line;
        while (*src != '\0') {
            bool anchor = *src == '<' && (startsWithNoCase(src, "<a href=") ||
                                          startsWithNoCase(src, "<ahref=")) &&
                          (ToolStrFind(src, "</a>") != nullptr || ToolStrFind(src, "</A>") != nullptr);
            if (!anchor) {
                *dst++ = *src++;
                continue;
            }
            char *text = std::strchr(src, '>');
            if (text == nullptr || text[1] != '<') {
                // An ordinary link. What was rewritten so far stays; a tail
                // that moved would be garbage, so the line ends there.
                if (dst != src)
                    *dst = '\0';
                return 0;
            }
            ++text;
            char *end = ToolStrCaseFind(text, "</a>");
            if (end == nullptr)
                end = text + std::strlen(text);
            std::size_t n = static_cast<std::size_t>(end - text);
            std::memmove(dst, text, n);
            dst += n;
            src = *end != '\0' ? end + 4 : end;
            changed = true;
        }
        *dst = '\0';
    }
    return changed ? 1 : 0;
}

int UUClassifyRepaired(QStream *in, char *line, int encoding, int *binhexState)
{
    if (line == nullptr)
        return 0;
    int result = 0;
    int rounds = 42;
    int kind = UUHtmlDamage(line);

    while (kind != 0 && rounds-- > 0) {
        if (kind == 1) {
            // The anchor's tag goes on in the next line: join the two.
            std::size_t len = chopLineEnd(line);
            int room = 255 - static_cast<int>(len);
            if (in == nullptr || room < 2 || ToolReadLine(line + len, room, in) == nullptr)
                break;
        }
        if (UUUndoHtml(line)) {
            result = UUClassifyLine(line, encoding, binhexState);
            if (result == 0)
                kind = UUHtmlDamage(line);
        } else {
            kind = 0;
        }
        if (result != 0)
            break;
    }
    if (result == 0 && UUUndoHtml(line))
        result = UUClassifyLine(line, encoding, binhexState);
    if (result != 0)
        return result;

    // Transport may have eaten the trailing space of a UU line. Only a UU
    // answer counts; any other must not leave its mark on the BinHex state.
    std::size_t len = chopLineEnd(line);
    if (len > kMaxLineChars)
        return 0;
    int saved = binhexState != nullptr ? *binhexState : 0;
    line[len] = ' ';
    line[len + 1] = '\0';
    result = UUClassifyLine(line, encoding, binhexState);
    if (result == ENC_UU)
        return result;
    line[len] = '\0';
    if (binhexState != nullptr)
        *binhexState = saved;
    return 0;
}
