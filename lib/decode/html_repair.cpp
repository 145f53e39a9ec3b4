// The repair of lines damaged by HTML mail readers: entities and anchors
// put into data that looked like markup or an address, and a trailing
// blank lost in transport.
#include <cstring>

#include "codec/codec.h"
#include "decode/decoder.h"
#include "session/library.h"

namespace {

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
            if (ToolHasPrefixNoCase(src, "&amp;")) {
                *dst++ = '&';
                src += 5;
            } else if (ToolHasPrefixNoCase(src, "&lt;")) {
                *dst++ = '<';
                src += 4;
            } else if (ToolHasPrefixNoCase(src, "&gt;")) {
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
            bool anchor = *src == '<' && (ToolHasPrefixNoCase(src, "<a href=") ||
                                          ToolHasPrefixNoCase(src, "<ahref=")) &&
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
    if (len > quell::codec::kMaxLineChars)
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
