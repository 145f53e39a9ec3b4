// Helpers shared by the scanner's source files (uuscan, uuscan_header,
// uuscan_detect). Not part of the library interface.
#ifndef QUELL_UUSCAN_INTERNAL_H
#define QUELL_UUSCAN_INTERNAL_H

#include <array>
#include <cstddef>
#include <cstring>

#include "session/library.h"
#include "assemble/assembly.h"
#include "scan/scanner.h"
#include "decode/decoder.h"

// The scanner's helpers live in the library's own namespace: nothing it
// exports can meet a program's names.
namespace quell::scan {

// Lines are read into the scanner's line buffer (Buffers::line, 256 bytes)
// with this size, so a line holds at most 254 characters plus its line feed.
constexpr int kLineSize = 255;

// Size of the BinHex header buffer: the name length byte and the name.
constexpr int kBinhexHeadSize = 256;

// The scanner's work buffers, kept in its state in the session (ScanStage,
// scanner.cpp) and zero-filled with it. The line buffer is shared by the
// part scanner and the detector: the line that ended a body is left in it
// for the part scanner to look at.
struct Buffers {
    std::array<char, kLineSize + 1> line{};                  // the line being looked at
    std::array<unsigned char, kBinhexHeadSize> binhexHead{}; // BinHex header bytes collected by the detector
    std::array<unsigned char, 256> binhexLine{};             // decoded bytes of one BinHex line (detector)
};
static_assert(sizeof(Buffers::binhexLine) >= 192, "a BinHex line decodes to at most 192 bytes");

// This session's scanner buffers (scanner.cpp). Taken once per call of
// the scanner or the detector, not per line.
Buffers &buffers();

// Header-run thresholds: a run of this many header lines starts the next
// message; fewer suffice in the cases the detector names.
constexpr int kHeaderRunLong = 3;
constexpr int kHeaderRunShort = 2;
// A header run is forgotten after this many other lines.
constexpr int kHeaderRunSpan = 10;
// A header block without a known header is given up after this many fields.
constexpr int kUnknownFieldLimit = 10;

// Octal 644, the mode of files whose encoding gives none.
constexpr int kDefaultMode = 0644;

// Exact prefix test over n characters; stops at the line's terminator.
inline bool hasPrefix(const char *s, const char *prefix, std::size_t n)
{
    // The first character settles almost every call without a library call.
    return n == 0 || (s[0] == prefix[0] && std::strncmp(s, prefix, n) == 0);
}

// "--" followed by the boundary, compared exactly over its length.
inline bool isBoundaryLine(const char *line, const char *boundary)
{
    return boundary != nullptr && line[0] == '-' && line[1] == '-' &&
           std::strncmp(line + 2, boundary, std::strlen(boundary)) == 0;
}

// A boundary line whose boundary is directly followed by "--".
inline bool isClosingBoundary(const char *line, const char *boundary)
{
    std::size_t n = std::strlen(boundary);
    return line[2 + n] == '-' && line[3 + n] == '-';
}

// The scanner's line reader: one line of at most 254 characters into the
// line buffer `line` (Buffers::line), or null at end of input or on a read
// error. After a failed read the buffer still holds a terminated string.
inline char *readLine(char *line, QStream *in)
{
    line[kLineSize] = '\0';
    return ToolReadLine(line, kLineSize, in);
}

// "Content-Type:" with the first two letters exactly as written; the
// cheap test that guards a boundary lookup in a body.
inline bool isContentTypeLine(const char *line)
{
    return line[0] == 'C' && line[1] == 'o' && ToolHasPrefixNoCase(line, "Content-Type:");
}

// Reads the whole "Content-Type:" field that starts with `line` and returns
// its boundary parameter (in the parameter buffer), or null.
const char *contentTypeBoundary(QStream *in, const char *line);

// The header-run rule: header lines that come close together show that the
// next message begins. Each header line extends the run; other lines are
// counted behind its first line, and more than kHeaderRunSpan of them make
// the run forgotten. The caller decides how long a run ends its body.
class HeaderRun {
public:
    // A header line that began at `pos`; returns the run's length.
    int header(int64_t pos)
    {
        if (length_ == 0) {
            first_ = pos;
            span_ = 0;
        }
        ++span_;
        return ++length_;
    }

    // Any other line. True while a run is being counted past it.
    bool other()
    {
        if (span_ > kHeaderRunSpan) {
            clear();
            return false;
        }
        if (length_ == 0)
            return false;
        ++span_;
        return true;
    }

    void clear() { length_ = span_ = 0; }

    // Where the run's first header line began.
    int64_t first() const { return first_; }

private:
    int length_ = 0; // header lines in the run
    int span_ = 0;   // lines since its first, that one included
    int64_t first_ = 0;
};

// The opening of the scanner's entry points: the caller's error code, or
// `local` when the caller passed none, is set to RC_OK and the line
// decoder's state is reset. When the library is not started, the caller's
// code (if any) is set to RC_BAD_VALUE and the result is null.
inline int *startCall(int *errorCode, int *local)
{
    if (errorCode == nullptr)
        errorCode = local;
    if (!session().started) {
        *errorCode = RC_BAD_VALUE;
        return nullptr;
    }
    *errorCode = RC_OK;
    UULineToBytes(nullptr, nullptr, 0);
    return errorCode;
}

// The value of the decimal digits at `s` (0 when there are none), or
// `beyond` as soon as it is larger than any part number can be.
inline int boundedDigits(const char *s, int beyond)
{
    long value = 0;
    for (; UUIsDigit(static_cast<unsigned char>(*s)); ++s) {
        value = value * 10 + (*s - '0');
        if (value > UU_MAX_PART)
            return beyond;
    }
    return static_cast<int>(value);
}

// The size of the input, for parts that reach to its end: the stream's
// file size, else the size the scan was started with, else the position.
int64_t inputSize(QStream *in);

// Whether failed boundary searches are remembered (on by default). The
// results are the same either way; tests compare the two.
void rememberFailedSearches(bool on);

} // namespace quell::scan

namespace scan = quell::scan;

#endif
