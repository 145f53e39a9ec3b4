// The encodings, one record each (`codecFor`), and what decodes their
// lines: the line classifier, the line decoders of UU and XX (length-coded),
// of Base64 and BinHex (groups of four), the one-pass decoders of clean
// lines, and the escapes of quoted-printable text. yEnc has its own engine
// (codec/yenc.h); its record only names it.
#ifndef QUELL_CODEC_CODEC_H
#define QUELL_CODEC_CODEC_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "quell.h"
#include "codec/line_encoder.h"
#include "codec/tables.h"

namespace quell::codec {

// Line-decoder carry: the characters of an incomplete group that ended the
// last Base64 or BinHex line, prepended to the next line. `shortPad`: the
// last Base64 line held padding out of place (see base64EndsWell).
// `joined`: the carried characters and the next line together (3 characters
// plus the longest line fit).
struct Carry {
    char chars[3];
    int count;
    bool shortPad;
    std::array<char, 512> joined;
};
static_assert(3 + kMaxLineChars + 1 <= sizeof(Carry::joined), "a carry joined with the longest line fits");

struct Codec;

// Whether `line`, `len` characters up to its line end, is a data line of
// the encoding. `asked`: the caller asked for this encoding, which forgives
// transport noise at the line end. `binhexState`: BinHex's place in its data
// (0: before the opening colon), read and updated; the others ignore it.
using LineCheck = bool (*)(const char *line, int len, bool asked, int *binhexState);
// Decodes one data line into `out` (at most 192 bytes) and returns the
// bytes; Base64 and BinHex carry an incomplete last group in `carry`.
using LineDecoder = int (*)(const Codec &codec, const char *line, unsigned char *out, Carry &carry);
// Encodes `n` bytes of `in` into one line at `line`, line end included, and
// returns its length (codec/line_encoder.cpp).
using LineEncoder = std::size_t (*)(const unsigned char *in, std::size_t n, int encoding, char *line);

// The characters of an alphabet: one for each six-bit value.
constexpr std::size_t kAlphabetSize = 64;

// One encoding: what the decoder, the scanner and the encoder ask of it.
struct Codec {
    int encoding;            // its ENC_ code, the record's index
    const char *name;        // as messages name it (UUEncodingName)
    bool lengthCoded;        // UU, XX: each line's first character says how many bytes it holds
    bool grouped;            // Base64, BinHex: groups of four characters, going on across lines
    bool text;               // plain and quoted-printable text: copied line by line
    bool runLengthCoded;     // BinHex: the decoded bytes hold runs (0x90) to expand
    char fullLine;           // UU 'M', XX 'h': the length character of a full line (45 bytes)
    char pad;                // Base64 '=', BinHex ':': what closes a short last group
    const char *alphabet;    // the 64 characters by value (UUAlphabetTable), or null
    const int16_t *table;    // six-bit value of each byte, -1 for none, or null
    const GroupTables *groups; // the same at their place in a group (UU, XX, Base64), or null
    LineCheck checkLine;     // the classifier's check for this encoding, or null
    LineDecoder decodeLine;  // the line decoder, or null
    LineEncoder encodeLine;  // the line encoder, or null
};

// The classifier's checks (codec/classify.cpp).
bool checkBinHex(const char *line, int len, bool asked, int *state);
bool checkBase64Line(const char *line, int len, bool asked, int *binhexState);
bool checkUULine(const char *line, int len, bool asked, int *binhexState);
bool checkXXLine(const char *line, int len, bool asked, int *binhexState);

// The line decoders: UU and XX (codec/length_coded.cpp), Base64 and BinHex
// (codec/grouped.cpp).
int decodeLengthCodedLine(const Codec &codec, const char *line, unsigned char *out, Carry &carry);
int decodeGroupedLine(const Codec &codec, const char *line, unsigned char *out, Carry &carry);

inline constexpr Codec kCodecs[] = {
    {0, "", false, false, false, false, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {ENC_UU, "UUdata", true, false, false, false, 'M', 0, UUAlphabetTable[ENC_UU], g_uuTable, &g_uuGroups,
     checkUULine, decodeLengthCodedLine, line_encoder::buildLine},
    {ENC_BASE64, "Base64", false, true, false, false, 0, '=', UUAlphabetTable[ENC_BASE64], g_b64Table,
     &g_b64Groups, checkBase64Line, decodeGroupedLine, line_encoder::buildLine},
    {ENC_XX, "XXdata", true, false, false, false, 'h', 0, UUAlphabetTable[ENC_XX], g_xxTable, &g_xxGroups,
     checkXXLine, decodeLengthCodedLine, line_encoder::buildLine},
    {ENC_BINHEX, "Binhex", false, true, false, true, 0, ':', UUAlphabetTable[ENC_BINHEX], g_bhTable, nullptr,
     checkBinHex, decodeGroupedLine, nullptr},
    {ENC_PLAIN, "Text", false, false, true, false, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {ENC_QP, "Text", false, false, true, false, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {ENC_YENC, "yEnc", false, false, false, false, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};
static_assert(std::size(kCodecs) == ENC_YENC + 1, "a record for each encoding, indexed by its code");

// The record of an encoding; an unknown code gets the empty record 0.
constexpr const Codec &codecFor(int encoding)
{
    return encoding > 0 && encoding < static_cast<int>(std::size(kCodecs)) ? kCodecs[encoding] : kCodecs[0];
}

// The one-pass decoders of clean lines in a confirmed run
// (codec/clean_lines.cpp, codec/length_coded.cpp).
int decodeCleanLengthCoded(const char *line, const Codec &codec, unsigned char *out, bool vector, int *groupsEnd);
int decodeCleanLine(const char *line, const Codec &codec, const Carry &carry, unsigned char *out);
int decodeBufferedLine(const char *line, std::size_t avail, const Codec &codec, const Carry &carry,
                       unsigned char *out, std::size_t *len);

// Quoted-printable (codec/quoted_printable.cpp): the "=" escapes of a line.
int decodeQuotedEscapes(const char *line, unsigned char *out, const char **rest, bool *softBreak);

} // namespace quell::codec

int UUClassifyLine(const char *line, int encoding, int *binhexState);
// The body decoder's one-pass check and decode of a clean UU or XX line, as
// a confirmed run takes it: the bytes the line carries, or -1 when the line
// is not clean and goes the general way. `vector` false forces the portable
// decoder (the two give the same results; tests compare them). The decoder
// reads whole groups and vectors whatever the line's length: the
// UU_CLEAN_LINE_READ bytes from `line` must be readable. `out` needs
// UU_CLEAN_LINE_OUT bytes.
int UUDecodeCleanLine(const char *line, int encoding, unsigned char *out, bool vector);
constexpr int UU_CLEAN_LINE_READ = 97;
constexpr int UU_CLEAN_LINE_OUT = 80;
// Whether UUDecodeCleanLine uses the vector instructions on this processor.
bool UUVectorLineDecoder();

#endif
