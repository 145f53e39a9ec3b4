// How the encoder writes a file's real name (today's mail conventions): as
// MIME parameters that every reader can take (RFC 2045 quoted strings,
// RFC 2231 extended values, RFC 2047 encoded words), and as the base of
// part-file names that stay within the file system's name length.
// Library-internal.
#ifndef QUELL_UUENCODE_NAME_H
#define QUELL_UUENCODE_NAME_H

#include <cstddef>
#include <string>
#include <string_view>

namespace quell {

// Whether every byte of `name` is printable ASCII (space to tilde).
bool isPlainAsciiName(std::string_view name);

// `name` with every byte that is not part of a valid UTF-8 sequence
// replaced by "_" (the headers below declare UTF-8).
std::string validUtf8Name(std::string_view name);

// The Content-Type parameter naming a file: name="..." as an RFC 2045
// quoted string; for a name that is not plain ASCII, the quoted string
// holds RFC 2047 "B" encoded words of UTF-8 (at most 75 characters each,
// whole characters in each), as mail clients write and read it.
std::string mimeNameParameter(std::string_view name);

// The Content-Disposition parameter naming a file: filename="..." for a
// plain ASCII name, else the RFC 2231 extended value filename*=UTF-8''...
// with every byte outside the attribute characters percent-encoded.
std::string mimeFilenameParameter(std::string_view name);

// Unstructured header text (a subject) as a header line may carry it:
// control characters become spaces; text that is not plain ASCII, or that
// looks like an encoded word, becomes RFC 2047 "B" encoded words of UTF-8
// (bytes outside valid UTF-8 as "_"), folded onto continuation lines.
std::string mimeHeaderText(std::string_view text);

// Cuts the file name `name` (no directory) to at most `max` bytes on a UTF-8
// boundary, keeping its extension (from the last dot, when that is short)
// and cutting the stem before it.
void fitNameLength(std::string *name, std::size_t max);

} // namespace quell

#endif
