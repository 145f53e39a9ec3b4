// The numbered message strings of the library. Modules report with
// UUMessageString(n) so that the texts stay in one place.
#include "internal.h"

static const char kModuleId[] = "uustring.cpp 1.0";

namespace {

struct NumberedString {
    int number;
    const char *text;
};

// Numbers run from 1 without gaps; the entry numbered 0 ends the table.
constexpr NumberedString kStrings[] = {
    {1, "Could not open source file %s: %s"},
    {2, "Could not open target file %s for writing: %s"},
    {3, "Could not open file %s: %s"},
    {4, "Could not stat file %s: %s"},
    {5, "Read error on source file: %s"},
    {6, "Error reading from %s: %s"},
    {7, "I/O error on target file %s: %s"},
    {8, "Write error on target file %s: %s"},
    {9, "Write error on temp file: %s"},
    {10, "Could not remove temp file %s: %s (ignored)"},
    {11, "Out of memory allocating %d bytes"},
    {12, "Target file %s exists and overwriting is not allowed"},
    {13, "Could not change name of %s to %s"},
    {14, "Error while encoding %s: %s"},
    {15, "Could not stat input, encoding to one part only"},
    {16, "Parameter check failed in %s"},
    {17, "BinHex encoded file %s ended prematurely (%ld bytes left)"},
    {18, "Decode operation canceled"},
    {19, "Encode operation canceled"},
    {20, "Scanning canceled"},
    {21, "Loaded from %s: '%s' (%s): %s part %d %s %s %s"},
    {22, "No encoded data found in %s"},
    {23, "Oops, could not find decoded file?"},
    {24, "Stripped setuid/setgid bits from target file %s mode %d"},
    {25, "Data looks suspicious. Decoded file might be corrupt."},
    {26, "Could not get name for temporary file"},
    {27, "BinHex file: data/resource fork sizes %ld/%ld"},
    {28, "BinHex file: both forks non-empty, decoding data fork"},
    {29, "Parts of '%s' merged with parts of '%s' (%d)"},
    {30, "Multipart message without boundary ignored"},
    {31, "Boundary expected on Multipart message but found EOF"},
    {32, "Multipart message nested too deep"},
    {33, "Handling partial multipart message as plain text"},
    {34, "BinHex encoded file %s is damaged: %s"},
    {35, "File %s was written before in this run, writing %s instead"},
    {0, nullptr},
};

} // namespace

// Finds the text by a linear walk over the table, so a lookup costs up to 35 comparisons, and it
// never returns null: callers get either the entry's text or a fixed fallback.
const char *UUMessageString(int number)
{
    // The walk stops at the entry numbered 0, so asking for 0 can never match. A number past the
    // table, such as 36, walks all 35 entries, reaches that end entry and falls through to the
    // error report.
    for (const NumberedString *entry = kStrings; entry->number != 0; ++entry) {
        // The first entry with the number wins, so a repeated number would hide any later entry
        // with it.
        if (entry->number == number)
            return entry->text;
    }
    // An unknown number is reported as an error here, and the caller still gets a printable text
    // back instead of null.
    UU_REPORT(MSG_ERROR, "Could not retrieve string no %d", number);
    return "oops";
}
