// yEnc: the library's hooks for the 8-bit encoding of Usenet binaries
// (=ybegin / =ypart / =yend framing, bytes shifted by 42, "=" escapes).
// Library-internal; the scanner, part assembly, decoder and encoder call in
// here for every part and item whose encoding is ENC_YENC.
//
// A part is framed by "=ybegin" (part, total, line, size, name), an optional
// "=ypart" (the part's 1-based inclusive byte range begin..end) and "=yend"
// (size of the part, pcrc32 of the part, crc32 of the whole file). Each data
// byte is (c - 42) mod 256; "=" escapes the next one, which is (c - 106) mod
// 256; CR and LF are no data. Parts are placed by their byte ranges, so they
// may be scanned in any order and from any number of inputs.
//
// One file per concern: yenc_crc.cpp (CRC-32), yenc_keys.cpp (keyword
// lines), yenc_decode.cpp (the data decoder), yenc_scan.cpp (the scanner's
// pass over a part), yenc_parts.cpp (filing and completeness),
// yenc_to_scratch.cpp (decoding a file into a scratch file, with its
// checks), yenc_encode.cpp (the encoder's part framing).
#ifndef QUELL_UUYENC_H
#define QUELL_UUYENC_H

#include <cstddef>
#include <cstdint>

#include "session/library.h"

// CRC-32 as zlib and PNG compute it (reflected polynomial 0xEDB88320,
// initial and final XOR 0xFFFFFFFF): `crc` of the bytes so far (0 at the
// start), continued over `n` more.
uint32_t UUCrc32(uint32_t crc, const void *data, std::size_t n);

// The keywords of one "=ybegin", "=ypart" or "=yend" line; -1 where the
// line gives none.
struct YencKeys {
    int64_t part = -1;
    int64_t total = -1;
    int64_t line = -1;
    int64_t size = -1;
    int64_t begin = -1;
    int64_t end = -1;
    int64_t crc32 = -1;  // 0..0xFFFFFFFF when given
    int64_t pcrc32 = -1;
    const char *name = nullptr; // into the line; runs to its end
    std::size_t nameLength = 0; // without trailing blanks and line end
};

// Reads the keywords that follow the line's "=yxxx" word. The name is the
// last keyword: it takes the rest of the line, spaces included.
void UUYencParseKeys(const char *line, std::size_t length, YencKeys *keys);

// Decodes yEnc data lines. `src` holds `n` bytes; a line that starts with
// "=y" stops the decoding before it (*stopped set, *used its offset). CR and
// LF are no data; a line that starts with ".." starts with "." (NNTP dot
// stuffing); a "=" before a line end is dropped and counted in *broken.
// `dst` needs n + 32 bytes. The state (line start, pending escape) carries
// over from call to call. Returns the bytes written.
struct YencDecodeState {
    bool lineStart = true;
    bool escape = false;
    int64_t broken = 0; // escapes cut by a line end
};
std::size_t UUYencDecode(const unsigned char *src, std::size_t n, unsigned char *dst, YencDecodeState *state,
                         std::size_t *used, bool *stopped);
// The portable decoder alone, for tests that compare it with the vector one.
std::size_t UUYencDecodePortable(const unsigned char *src, std::size_t n, unsigned char *dst,
                                 YencDecodeState *state, std::size_t *used, bool *stopped);
// Whether UUYencDecode uses the vector instructions on this processor.
bool UUYencVectorDecoder();

// Scanner: `line` (read with the scanner's line reader from `linePos`) is
// an "=ybegin " line. Reads the part up to its "=yend" line and fills the
// record. Returns RC_OK, RC_CANCELED or RC_IO_ERROR.
int UUYencScanPart(QStream *in, ScanRecord *rec, const char *line, const char *boundary, int watchHeaders);

// Part assembly: the part record of a yEnc part (numbered and named by its
// own lines, else by the subject's "yEnc (n/m)" and quoted name), whether
// a part belongs to an item, and the item's completeness.
PartRecord *UUYencPreparePart(ScanRecord *scan, int *rc);
// What the parts of an item agree on, as filing's index of a long chain
// keeps it: the part total they state (0: none) and the CRC-32 the copies
// of the part's number state. With it UUYencFits does not walk the chain.
struct UUYencChainFacts {
    int total = 0;
    bool crcSeen = false;
    uint32_t crc = 0;
};
bool UUYencFits(const FileItem *item, const PartRecord *part, const UUYencChainFacts *facts);
void UUYencRecheck(FileItem *item, int kept);
// The part number and quoted file name of the posting convention
// `"name.ext" yEnc (3/42)`; 0 and null when the subject has none. The name
// is allocated.
int UUYencSubjectPart(const char *subject, int *total, char **name);

// Decoding: every part written at its offset into a scratch file, sizes and
// CRC-32 checked.
int UUYencDecodeToScratch(FileItem *item);

// Encoding: the yEnc framing and data for the encoder's entry points.
// `lineLength` characters a line (128 if 0).
struct YencPart {
    int64_t part;      // 1.., 0 for a file in one piece
    int64_t total;
    int64_t begin;     // first byte of the part in the file, from 0
    int64_t count;     // bytes of the part
    int64_t fileSize;
    uint32_t *fileCrc; // CRC-32 of the file so far; the last part writes it
};
int UUYencEncodePart(QStream *out, QStream *in, const char *name, const YencPart &part, int lineLength);

// Bytes of input one line of -NNN lines per part carries.
constexpr int kYencLineBytes = 128;

#endif
