// Target-name filters: turn a name found in a posting into one that is safe
// and valid on the target file system.
#include <cstring>
#include <string_view>

#include "session/library.h"
#include "names/sent_names.h"

namespace {

constexpr int kBaseMax = 8;
constexpr int kExtMax = 3;

// Names on today's file systems hold at most 255 bytes.
constexpr std::size_t kLongNameMax = 255;

// The filters' results in the session.
struct NamesStage {
    char shortName[kBaseMax + 1 + kExtMax + 1] = {}; // 8 base characters, the dot, 3 extension characters
    char longName[kLongNameMax + 1] = {};
};

NamesStage &names() { return session().stage<NamesStage>(quell::Stage::Names); }

// The name the long-name filter gives a name that leaves nothing.
constexpr char kUnnamed[] = "unnamed";

bool isUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Copies one character of an 8.3 name from `p` to `out` and returns the
// position behind it. A space or a control character becomes "_"; so does
// a character outside ASCII, taken whole (its lead byte and up to three
// continuation bytes), so that no 8.3 name holds a byte of 0x80 or above.
const char *copyShortChar(const char *p, char *&out)
{
    auto c = static_cast<unsigned char>(*p++);
    if (c < 0x80) {
        *out++ = c <= ' ' || c == 0x7F ? '_' : static_cast<char>(c);
        return p;
    }
    *out++ = '_';
    if (!isUtf8Continuation(c))
        for (int n = 0; n < 3 && isUtf8Continuation(static_cast<unsigned char>(*p)); ++n)
            ++p;
    return p;
}

// The part behind the last "/" or "\\".
const char *lastComponent(const char *name)
{
    const char *cut = name;
    for (const char *p = name; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            cut = p + 1;
    return cut;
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
    char *out = names().shortName;

    for (int n = 0; n < kBaseMax && *p != '\0' && *p != '.'; ++n)
        p = copyShortChar(p, out);
    // A name that begins with "-" would be taken for an option.
    if (names().shortName[0] == '-')
        names().shortName[0] = '_';
    // The rest of an overlong base is dropped.
    while (*p != '\0' && *p != '.')
        ++p;
    if (out == names().shortName)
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
            for (int n = 0; n < kExtMax && *ext != '\0'; ++n)
                ext = copyShortChar(ext, out);
        }
    }
    *out = '\0';
    return names().shortName;
}

char *UULongNameFilter(void * /*opaque*/, const char *name)
{
    if (name == nullptr)
        return nullptr;
    std::string_view sent = lastComponent(name);
    if (sent.find_first_not_of(" \t") == std::string_view::npos || sent == "." || sent == "..")
        sent = kUnnamed;

    // Cut to 255 bytes between characters, keeping the extension.
    quell::name::NameCut cut = quell::name::cutFileName(sent, kLongNameMax);

    char *out = names().longName;
    for (std::string_view part : {cut.stem, cut.extension}) {
        while (!part.empty()) {
            // Control characters (C0, DEL, C1, bidirectional controls that
            // would show the name reordered) have no place in a file name,
            // nor have bytes outside valid UTF-8: each becomes one "_".
            std::size_t n = ToolControlLength(part, false);
            if (n != 0) {
                *out++ = '_';
            } else if ((n = ToolUtf8Length(part)) == 0) {
                *out++ = '_';
                n = 1;
            } else {
                std::memcpy(out, part.data(), n);
                out += n;
            }
            part.remove_prefix(n);
        }
    }
    *out = '\0';
    // A name that begins with "." would be hidden (and could stand in for
    // a start-up file such as .bashrc), one that begins with "-" would be
    // taken for an option.
    if (names().longName[0] == '.' || names().longName[0] == '-')
        names().longName[0] = '_';
    return names().longName;
}
