// The line encoder of uuencode, xxencode and Base64: every three input bytes
// become four characters of the encoding's alphabet, a line of them at a
// time (45 bytes a line, 57 for Base64), the length character first where
// the encoding has one. Library-internal.
#ifndef QUELL_CODEC_LINE_ENCODER_H
#define QUELL_CODEC_LINE_ENCODER_H

#include <cstddef>

#include "quell.h"

// Alphabets indexed by encoding code; null for codes without one.
const char *UUAlphabet(int encoding);

namespace quell::line_encoder {

// The encodings the line encoder writes: uuencode, Base64 and xxencode.
bool isEncodable(int encoding);

// Whether each line starts with a character giving its length (uuencode
// and xxencode), and a zero-length line and "end" close the data.
bool hasLengthChar(int encoding);

// Encodes `n` bytes (1..57) of `in` into one line at `line` (room for 78
// characters: the length character, 76 and the line end), line end
// included; returns the line's length. Only for the encodings isEncodable
// accepts.
std::size_t buildLine(const unsigned char *in, std::size_t n, int encoding, char *line);

// The error of a stream that failed: the one it saved, else errno, else EIO.
int failedErrno(const QStream *s);

} // namespace quell::line_encoder

#endif
