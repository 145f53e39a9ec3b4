// Target-name filters: turn a name found in a posting into one that is safe
// and valid on the target file system.
#include "internal.h"

namespace {

constexpr int kBaseMax = 8;
constexpr int kExtMax = 3;

// 8 base characters, the dot, 3 extension characters and the terminator.
char g_shortName[kBaseMax + 1 + kExtMax + 1];

inline char spaceToUnderscore(char c)
{
    return c == ' ' ? '_' : c;
}

} // namespace

char *UUStripPathFilter(void * /*opaque*/, const char *name)
{
    return ToolFileNamePart(name);
}

char *UUShortNameFilter(void * /*opaque*/, const char *name)
{
    if (name == nullptr)
        return nullptr;
    const char *p = ToolFileNamePart(name);
    char *out = g_shortName;

    for (int n = 0; n < kBaseMax && *p != '\0' && *p != '.'; ++n)
        *out++ = spaceToUnderscore(*p++);
    // The rest of an overlong base is dropped.
    while (*p != '\0' && *p != '.')
        ++p;
    if (out == g_shortName)
        *out++ = '_';

    if (*p == '.') {
        *out++ = '.';
        const char *rest = p + 1;
        if (ToolStrCaseCmp(rest, "tar.gz") == 0) {
            for (const char *t = "tgz"; *t != '\0'; ++t)
                *out++ = *t;
        } else {
            const char *dot = ToolCharFindLast(rest, '.');
            const char *ext = dot != nullptr ? dot + 1 : rest;
            for (int n = 0; n < kExtMax && ext[n] != '\0'; ++n)
                *out++ = spaceToUnderscore(ext[n]);
        }
    }
    *out = '\0';
    return g_shortName;
}
