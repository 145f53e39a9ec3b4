// yEnc: the keywords of the "=ybegin", "=ypart" and "=yend" lines.
#include "codec/yenc.h"

#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// Keyword lines

namespace {

// Reads the leading decimal digits up to end and returns -1 when there are none, or when one more
// digit could pass INT64_MAX, so "size=" with no digits reads as -1.
int64_t decimalValue(const char *p, const char *end)
{
    int64_t v = 0;
    bool any = false;
    for (; p < end && UUIsDigit(static_cast<unsigned char>(*p)); ++p) {
        any = true;
        if (v > (INT64_MAX - 9) / 10)
            return -1; // no real size or offset is that large
        v = v * 10 + (*p - '0');
    }
    return any ? v : -1;
}

// Reads up to eight hex digits after an optional "0x", so "0x1A" gives 26. More than eight digits
// give -1, so any result fits 32 bits. The prefix is skipped only when something follows it.
int64_t hexValue(const char *p, const char *end)
{
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    int64_t v = 0;
    int digits = 0;
    for (; p < end && UUIsXDigit(static_cast<unsigned char>(*p)); ++p) {
        if (++digits > 8)
            return -1;
        int c = static_cast<unsigned char>(*p);
        v = v * 16 + (UUIsDigit(c) ? c - '0' : UUToLower(c) - 'a' + 10);
    }
    return digits > 0 ? v : -1;
}

// The text before '=' must match the key in full, ignoring case: "sizes=" does not match "size".
bool keyIs(const char *p, const char *eq, const char *key)
{
    std::size_t n = std::strlen(key);
    return static_cast<std::size_t>(eq - p) == n && ToolStrCaseCmpN(p, key, static_cast<int>(n)) == 0;
}

} // namespace

// Keys come as key=value tokens between blanks. A token without '=' is passed over, an unknown key
// is ignored, and a repeated key keeps its last value. A CR or LF ends the scan.
void UUYencParseKeys(const char *line, std::size_t length, YencKeys *keys)
{
    *keys = YencKeys{};
    const char *end = line + length;
    const char *p = line;
    // Past the "=yxxx" word.
    while (p < end && *p != ' ' && *p != '\t')
        ++p;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        const char *tokenEnd = p;
        while (tokenEnd < end && *tokenEnd != ' ' && *tokenEnd != '\t' && *tokenEnd != '\r' && *tokenEnd != '\n')
            ++tokenEnd;
        const char *eq = static_cast<const char *>(std::memchr(p, '=', static_cast<std::size_t>(tokenEnd - p)));
        if (eq == nullptr) {
            p = tokenEnd;
            if (p < end && (*p == '\r' || *p == '\n'))
                break;
            continue;
        }
        const char *value = eq + 1;
        // "name=" takes the rest of the line, blanks included, minus trailing blanks and line
        // ends, so no key after it is read.
        if (keyIs(p, eq, "name")) {
            const char *e = end;
            while (e > value && (e[-1] == '\r' || e[-1] == '\n' || e[-1] == ' ' || e[-1] == '\t'))
                --e;
            keys->name = value;
            keys->nameLength = static_cast<std::size_t>(e - value);
            return;
        }
        if (keyIs(p, eq, "part"))
            keys->part = decimalValue(value, tokenEnd);
        else if (keyIs(p, eq, "total"))
            keys->total = decimalValue(value, tokenEnd);
        else if (keyIs(p, eq, "line"))
            keys->line = decimalValue(value, tokenEnd);
        else if (keyIs(p, eq, "size"))
            keys->size = decimalValue(value, tokenEnd);
        else if (keyIs(p, eq, "begin"))
            keys->begin = decimalValue(value, tokenEnd);
        else if (keyIs(p, eq, "end"))
            keys->end = decimalValue(value, tokenEnd);
        else if (keyIs(p, eq, "crc32"))
            keys->crc32 = hexValue(value, tokenEnd);
        else if (keyIs(p, eq, "pcrc32"))
            keys->pcrc32 = hexValue(value, tokenEnd);
        p = tokenEnd;
    }
}
