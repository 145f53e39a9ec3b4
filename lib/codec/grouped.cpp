// Base64 and BinHex lines: groups of four characters for three bytes each,
// a short last group closed by padding ("=") or by BinHex's closing colon,
// and an incomplete group carried on to the next line.
#include <cstring>

#include "codec/codec.h"

namespace quell::codec {

namespace {

// What follows the whole groups of a Base64 line: nothing, an incomplete
// group going on in the next line, or a padded last group ("QQ==", "QUE=").
// Padding anywhere else ("QQ=", a stray "==") is what is left of a line
// cut inside its groups.
bool base64EndsWell(const char *rest, int n)
{
    while (n > 0 && (rest[n - 1] == ' ' || rest[n - 1] == '\t'))
        --n;
    bool padding = false;
    for (int i = 0; i < n && !padding; ++i)
        padding = rest[i] == '=';
    if (!padding)
        return true;
    if (n != 4 || rest[3] != '=' || g_b64Table[static_cast<unsigned char>(rest[0])] < 0 ||
        g_b64Table[static_cast<unsigned char>(rest[1])] < 0)
        return false;
    return rest[2] == '=' || g_b64Table[static_cast<unsigned char>(rest[2])] >= 0;
}

// Base64 and BinHex: groups of four characters, a padded last group, and
// up to three characters of an incomplete group carried to the next line.
int decodeGrouped(const char *s, int lim, unsigned char *out, const int16_t *table, char pad, Carry &carry)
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
    carry.shortPad = pad == '=' && !base64EndsWell(s + p, lim - p);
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

    carry.count = 0;
    while (carry.count < 3 && val(p + carry.count) >= 0) {
        carry.chars[carry.count] = s[p + carry.count];
        ++carry.count;
    }
    return o;
}

} // namespace

int decodeGroupedLine(const Codec &codec, const char *line, unsigned char *out, Carry &carry)
{
    const int16_t *table = codec.table;
    const char pad = codec.pad;
    int len = lineLength(line);
    if (len > kMaxLineChars)
        len = kMaxLineChars;

    if (carry.count == 0) {
        if (codec.encoding == ENC_BINHEX && line[0] == ':')
            return decodeGrouped(line + 1, len - 1, out, table, pad, carry);
        return decodeGrouped(line, len, out, table, pad, carry);
    }

    // Join the carried characters and the line; the buffer has room for 3
    // characters plus the longest line, and `len` is cut to that above.
    char *joined = carry.joined.data();
    const int carried = carry.count;
    std::memcpy(joined, carry.chars, static_cast<std::size_t>(carried));
    std::memcpy(joined + carried, line, static_cast<std::size_t>(len));
    joined[carried + len] = '\0';
    return decodeGrouped(joined, carried + len, out, table, pad, carry);
}

} // namespace quell::codec
