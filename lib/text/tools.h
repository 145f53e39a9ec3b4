// Text and line utilities of the codec library (tools.cpp) and its
// locale-independent character classes. Shared by the library's modules
// and by the programs built in this tree; not part of the public interface.
#ifndef QUELL_TOOLS_H
#define QUELL_TOOLS_H

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/platform.h"

void ToolFree(void *block);
char *ToolStrDup(const char *s);
void *ToolMemDup(const void *block, int count);
char *ToolStrCopyN(char *dst, const char *src, int size);
int ToolStrCaseCmp(const char *a, const char *b);
int ToolStrCaseCmpN(const char *a, const char *b, int count);
char *ToolStrFind(const char *s, const char *sub);
char *ToolStrCaseFind(const char *s, const char *sub);
char *ToolStrFindLast(const char *s, const char *sub);
char *ToolStrCaseFindLast(const char *s, const char *sub);
char *ToolFindAnyOf(const char *s, const char *set);
char *ToolCharFindLast(const char *s, int c);
char *ToolFileNamePart(const char *path);
char *ToolUpperCase(char *s);
char *ToolLowerCase(char *s);
char *ToolTokenize(char *s, const char *delims);
int ToolWildMatch(const char *text, const char *pattern);
char *ToolReadLine(char *buf, int size, QStream *in);
char *ToolThreeDigits(int n);
char *ToolScratchName();

// Length of the valid UTF-8 sequence (RFC 3629: no overlong forms, no
// surrogates, at most U+10FFFF) at the start of `s`; 0 when none starts
// there or `s` is empty.
std::size_t ToolUtf8Length(std::string_view s);

// Length of the control character at the start of `s` that no terminal may
// receive as it is: a C0 control (tab and line feed only when `keepLayout`
// is false), DEL, a C1 control as a byte of its own or as UTF-8 (U+0080 to
// U+009F), or a bidirectional control (U+202A to U+202E, U+2066 to
// U+2069). 0 when `s` starts with anything else or is empty.
std::size_t ToolControlLength(std::string_view s, bool keepLayout);

// `text` as it may be printed: every control character of
// ToolControlLength turned into a visible escape, "\x1b" for a byte and
// "\u202e" for a UTF-8 character. With `keepLayout`, tabs and line feeds
// stay. A null text is empty.
std::string ToolPrintable(std::string_view text, bool keepLayout = false);
inline std::string ToolPrintable(const char *text, bool keepLayout = false)
{
    return ToolPrintable(std::string_view(text != nullptr ? text : ""), keepLayout);
}

// ASCII-only character classes, independent of the locale.
inline bool UUIsUpper(int c) { return c >= 'A' && c <= 'Z'; }
inline bool UUIsLower(int c) { return c >= 'a' && c <= 'z'; }
inline bool UUIsAlpha(int c) { return UUIsUpper(c) || UUIsLower(c); }
inline bool UUIsDigit(int c) { return c >= '0' && c <= '9'; }
inline bool UUIsAlnum(int c) { return UUIsAlpha(c) || UUIsDigit(c); }
inline bool UUIsBlank(int c) { return c == ' ' || c == '\t'; }
inline bool UUIsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool UUIsXDigit(int c) { return UUIsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool UUIsPrint(int c) { return c >= 0x20 && c < 0x7F; }
inline int UUToLower(int c) { return UUIsUpper(c) ? c + 32 : c; }
inline int UUToUpper(int c) { return UUIsLower(c) ? c - 32 : c; }

// True when `s` begins with `prefix`, ignoring the case of ASCII letters.
// Stops at the terminator of `s`, so `s` may be shorter than the prefix.
// Given a literal, the compiler counts the prefix's length.
inline bool ToolHasPrefixNoCase(const char *s, std::string_view prefix)
{
    for (char p : prefix) {
        int a = static_cast<unsigned char>(*s);
        if (UUToLower(a) != UUToLower(static_cast<unsigned char>(p)))
            return false;
        if (a == 0)
            return true;
        ++s;
    }
    return true;
}

#endif

