// The decoder: the line decoder with the session's carry, HTML repair,
// BinHex run-length expansion, the body decoders, decoding a file's parts
// into a scratch file and the inputs parts are read from. The encodings'
// line classifier and decoders are the codec's (codec/codec.h).
#ifndef QUELL_DECODE_DECODER_H
#define QUELL_DECODE_DECODER_H

#include <cstdint>
#include "quell.h"
#include "codec/codec.h"

// BinHex run-length expander state.
struct ExpandState {
    unsigned char last; // the byte a run repeats
    unsigned pending;   // copies still owed; 0xFF00: the next byte is a count
};
constexpr unsigned EXPAND_AWAIT_COUNT = 0xFF00;

// Scan flag of a MIME body part whose closing boundary never came: the
// message may have been cut inside its data. Kept clear of the public SF_
// flags.
constexpr int SF_OPEN_END = 0x4000;

// Decoder states carried from part to part.
constexpr int DS_BEFORE_BEGIN = 1;
constexpr int DS_IN_DATA = 2;
constexpr int DS_AFTER_SHORT = 3;
constexpr int DS_DONE = 4;

// Start-up: builds the decoding tables (once for all threads) and forgets
// the carry of the line decoder.
void UUBuildDecodeTables();
// A call with a null line or output is intended: it empties the carry of
// an incomplete Base64/BinHex group, which a new body must not inherit.
int UULineToBytes(const char *line, unsigned char *out, int encoding);
int UUHtmlDamage(const char *line);
int UUUndoHtml(char *line);
int UUClassifyRepaired(QStream *in, char *line, int encoding, int *binhexState);
int UUExpandRuns(const unsigned char *in, int count, unsigned char *out, int capacity,
                 ExpandState *state, int *written);
// A call with a null buffer forgets the run-length state of the last file.
int UUWriteExpanded(const unsigned char *buf, int count, QStream *out);
// A call with null streams resets the BinHex state carried from part to
// part; UUDecodeToScratch makes it before the first part of a file.
int UUDecodeBody(QStream *in, QStream *out, int *state, int64_t endPos, int encoding, int flags);
int UUCopyQuotedBody(QStream *in, QStream *out, int *state, int64_t endPos, int encoding, int flags);
int UUCopyPlainBody(QStream *in, QStream *out, int *state, int64_t endPos, int encoding, int flags);
// Opens the input a part was scanned from, through the file handler when one
// is installed (which may hand back another path), and leaves the path
// opened for messages (UUPartInputPath). RC_OK with *in set, or the handler's
// code, or RC_IO_ERROR (reported). Close with UUClosePartInput, which gives
// the path back to the handler.
// The scratch file holding what the input of that source name
// decompressed to, or null when its data was not compressed.
const char *UUDecompressedCopy(const char *sourceName);
int UUOpenPartInput(const char *sourceName, QStream **in);
void UUClosePartInput(QStream *in, const char *sourceName);
// The path UUOpenPartInput opened last.
char *UUPartInputPath();

#endif
