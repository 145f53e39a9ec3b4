// String and line routines shared by every module of the library.
//
// Every routine accepts null pointers and answers them with a fixed result,
// so that callers can pass optional strings straight through. Case folding
// is ASCII only: bytes of 0x80 and above never fold.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "session/library.h"

namespace {

// Folded value of one byte (A-Z to a-z, everything else unchanged).
inline int fold(char c)
{
    return UUToLower(static_cast<unsigned char>(c));
}

// True when `sub` (non-empty) matches `s` at its start, ignoring case.
bool caseMatchesAt(const char *s, const char *sub)
{
    for (; *sub != '\0'; ++s, ++sub) {
        if (*s == '\0' || fold(*s) != fold(*sub))
            return false;
    }
    return true;
}

// The first match of `sub` in `s` that `search` finds (s non-null, sub
// non-empty), with the answers every search gives before looking: none in
// a null string, the string itself for a null pattern, and an empty
// pattern matches a non-empty string at its start.
template <typename Search>
char *findFirst(const char *s, const char *sub, Search search)
{
    if (s == nullptr)
        return nullptr;
    if (sub == nullptr)
        return const_cast<char *>(s);
    if (*sub == '\0')
        return *s != '\0' ? const_cast<char *>(s) : nullptr;
    return const_cast<char *>(search(s, sub));
}

// The last match `search` finds; none for a null string or pattern, the
// string itself for an empty pattern.
template <typename Search>
char *findLast(const char *s, const char *sub, Search search)
{
    if (s == nullptr || sub == nullptr)
        return nullptr;
    if (*sub == '\0')
        return const_cast<char *>(s);
    const char *last = nullptr;
    // Resume one character after each match so overlapping occurrences count.
    for (const char *p = search(s, sub); p != nullptr; p = search(p + 1, sub))
        last = p;
    return const_cast<char *>(last);
}

// The first case-insensitive match of `sub` (non-empty) in `s`.
const char *caseSearch(const char *s, const char *sub)
{
    int first = fold(*sub);
    for (; *s != '\0'; ++s) {
        if (fold(*s) == first && caseMatchesAt(s + 1, sub + 1))
            return s;
    }
    return nullptr;
}

const char *plainSearch(const char *s, const char *sub) { return std::strstr(s, sub); }

// The tools' state in the session: the saved position of ToolTokenize
// (shared by its callers in one thread) and the text of ToolThreeDigits
// (wide enough for any int with "%03d").
struct ToolsStage {
    char *tokenPos = nullptr;
    char threeDigits[16] = {};
};

ToolsStage &tools() { return session().stage<ToolsStage>(quell::Stage::Tools); }

} // namespace

void ToolFree(void *block)
{
    if (block != nullptr)
        std::free(block);
}

char *ToolStrDup(const char *s)
{
    if (s == nullptr)
        return nullptr;
    std::size_t len = std::strlen(s) + 1;
    auto *copy = static_cast<char *>(std::malloc(len));
    if (copy != nullptr)
        std::memcpy(copy, s, len);
    return copy;
}

void *ToolMemDup(const void *block, int count)
{
    if (block == nullptr || count < 0)
        return nullptr;
    // malloc(0) may answer null; one byte keeps "empty copy" distinct from failure.
    void *copy = std::malloc(count > 0 ? static_cast<std::size_t>(count) : 1);
    if (copy != nullptr && count > 0)
        std::memcpy(copy, block, static_cast<std::size_t>(count));
    return copy;
}

char *ToolStrCopyN(char *dst, const char *src, int size)
{
    if (dst == nullptr || src == nullptr || size <= 0)
        return dst;
    const char *end = static_cast<const char *>(std::memchr(src, '\0', static_cast<std::size_t>(size - 1)));
    std::size_t len = end != nullptr ? static_cast<std::size_t>(end - src) : static_cast<std::size_t>(size - 1);
    std::memcpy(dst, src, len);
    dst[len] = '\0';
    return dst;
}

int ToolStrCaseCmp(const char *a, const char *b)
{
    if (a == nullptr || b == nullptr)
        return -1;
    while (*a != '\0' && fold(*a) == fold(*b)) {
        ++a;
        ++b;
    }
    return fold(*a) - fold(*b);
}

int ToolStrCaseCmpN(const char *a, const char *b, int count)
{
    if (a == nullptr || b == nullptr)
        return -1;
    for (; count > 0; --count, ++a, ++b) {
        int d = fold(*a) - fold(*b);
        if (d != 0)
            return d;
        if (*a == '\0')
            return 0;
    }
    return 0;
}

char *ToolStrFind(const char *s, const char *sub) { return findFirst(s, sub, plainSearch); }

char *ToolStrCaseFind(const char *s, const char *sub) { return findFirst(s, sub, caseSearch); }

char *ToolStrFindLast(const char *s, const char *sub) { return findLast(s, sub, plainSearch); }

char *ToolStrCaseFindLast(const char *s, const char *sub) { return findLast(s, sub, caseSearch); }

char *ToolFindAnyOf(const char *s, const char *set)
{
    if (s == nullptr)
        return nullptr;
    if (set == nullptr || *set == '\0')
        return const_cast<char *>(s);
    return const_cast<char *>(std::strpbrk(s, set));
}

char *ToolCharFindLast(const char *s, int c)
{
    if (s == nullptr || *s == '\0')
        return nullptr;
    char want = static_cast<char>(c);
    if (want == '\0')
        return nullptr;
    return const_cast<char *>(std::strrchr(s, want));
}

char *ToolFileNamePart(const char *path)
{
    if (path == nullptr)
        return nullptr;
    // A slash anywhere wins: only the last slash counts then, even if a
    // backslash follows it.
    const char *cut = std::strrchr(path, '/');
    if (cut == nullptr)
        cut = std::strrchr(path, '\\');
    return const_cast<char *>(cut != nullptr ? cut + 1 : path);
}

char *ToolUpperCase(char *s)
{
    if (s == nullptr)
        return nullptr;
    for (char *p = s; *p != '\0'; ++p)
        *p = static_cast<char>(UUToUpper(static_cast<unsigned char>(*p)));
    return s;
}

char *ToolLowerCase(char *s)
{
    if (s == nullptr)
        return nullptr;
    for (char *p = s; *p != '\0'; ++p)
        *p = static_cast<char>(UUToLower(static_cast<unsigned char>(*p)));
    return s;
}

char *ToolTokenize(char *s, const char *delims)
{
    if (delims == nullptr)
        return nullptr;
    if (s != nullptr)
        tools().tokenPos = s;
    if (tools().tokenPos == nullptr || *tools().tokenPos == '\0')
        return nullptr;
    char *p = tools().tokenPos + std::strspn(tools().tokenPos, delims);
    if (*p == '\0') {
        tools().tokenPos = p;
        return nullptr;
    }
    char *token = p;
    p += std::strcspn(p, delims);
    if (*p != '\0') {
        *p = '\0';
        tools().tokenPos = p + 1;
    } else {
        tools().tokenPos = p;
    }
    return token;
}

int ToolWildMatch(const char *text, const char *pattern)
{
    if (text == nullptr || pattern == nullptr)
        return 0;
    while (*text != '\0' && *pattern != '\0') {
        if (*pattern == '?') {
            ++text;
            ++pattern;
        } else if (*pattern == '*') {
            ++pattern;
            if (*pattern == '\0')
                return 1;
            // No backtracking: the first text character equal to the one
            // after the star is taken.
            while (*text != '\0' && *text != *pattern)
                ++text;
        } else {
            if (*text != *pattern)
                return 0;
            ++text;
            ++pattern;
        }
    }
    if (*text != '\0')
        return 0;
    // A single star left over matches the empty rest of the text.
    if (*pattern == '*' && pattern[1] == '\0')
        return 1;
    return *pattern == '\0' ? 1 : 0;
}

char *ToolReadLine(char *buf, int size, QStream *in)
{
    if (buf == nullptr || in == nullptr || size < 1)
        return nullptr;
    return QReadLine(buf, size, in);
}

char *ToolThreeDigits(int n)
{
    std::snprintf(tools().threeDigits, sizeof tools().threeDigits, "%03d", n);
    return tools().threeDigits;
}

char *ToolScratchName()
{
    // The platform layer creates the file exclusively, so the name cannot be
    // taken by anybody else between here and the first open.
    return PlatScratchName();
}

std::size_t ToolUtf8Length(std::string_view s)
{
    if (s.empty())
        return 0;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    return length;
}

std::size_t ToolControlLength(std::string_view s, bool keepLayout)
{
    if (s.empty())
        return 0;
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x20)
        return keepLayout && (c == '\t' || c == '\n') ? 0 : 1;
    if (c == 0x7F)
        return 1;
    if (c < 0x80)
        return 0;
    std::size_t n = ToolUtf8Length(s);
    if (n == 0)
        return c <= 0x9F ? 1 : 0; // a C1 control byte of its own
    auto b1 = static_cast<unsigned char>(s[1]);
    if (n == 2 && c == 0xC2 && b1 <= 0x9F)
        return 2;
    if (n == 3 && c == 0xE2) {
        auto b2 = static_cast<unsigned char>(s[2]);
        if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9))
            return 3;
    }
    return 0;
}

std::string ToolPrintable(std::string_view text, bool keepLayout)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = ToolControlLength(text.substr(i), keepLayout);
        if (n == 0) {
            // A whole character: its continuation bytes are no C1 controls.
            std::size_t whole = ToolUtf8Length(text.substr(i));
            if (whole == 0)
                whole = 1;
            out.append(text.substr(i, whole));
            i += whole;
            continue;
        }
        auto c = static_cast<unsigned char>(text[i]);
        char escape[8];
        if (n == 1) {
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
        } else {
            unsigned code = n == 2 ? (c & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu)
                                   : (c & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
                                         (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            std::snprintf(escape, sizeof escape, "\\u%04x", code);
        }
        out += escape;
        i += n;
    }
    return out;
}
