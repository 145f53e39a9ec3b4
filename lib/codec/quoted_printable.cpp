// Quoted-printable text: the "=" escapes of a line (hexadecimal bytes and
// soft line breaks).
#include <cstring>

#include "codec/codec.h"

namespace quell::codec {

namespace {

inline int hexValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Nothing but blanks and TABs up to the line end.
bool onlyBlanksFollow(const char *p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    return *p == '\n' || *p == '\r' || *p == '\0';
}

} // namespace

// Decodes `line` into `out` up to its last escape and returns the bytes
// written. *rest: the text after it, whose trailing blanks and line end are
// the caller's to drop; *softBreak: the line ended in a soft line break.
int decodeQuotedEscapes(const char *line, unsigned char *out, const char **rest, bool *softBreak)
{
    int o = 0;
    const char *p = line;
    *softBreak = false;
    // Up to each "=": copied; the "=" itself is a byte, a soft line
    // break or, when neither, itself.
    for (const char *eq; (eq = std::strchr(p, '=')) != nullptr;) {
        std::size_t n = static_cast<std::size_t>(eq - p);
        std::memcpy(out + o, p, n);
        o += static_cast<int>(n);
        int hi = hexValue(static_cast<unsigned char>(eq[1]));
        int lo = hi >= 0 ? hexValue(static_cast<unsigned char>(eq[2])) : -1;
        if (lo >= 0) {
            out[o++] = static_cast<unsigned char>(hi << 4 | lo);
            p = eq + 3;
        } else if (onlyBlanksFollow(eq + 1)) {
            // Blanks and TABs after the "=" are transport noise.
            *softBreak = true;
            p = eq + 1 + std::strlen(eq + 1);
            break;
        } else {
            out[o++] = '=';
            p = eq + 1;
        }
    }
    *rest = p;
    return o;
}

} // namespace quell::codec
