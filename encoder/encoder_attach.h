// Attach mode of quellout: a message read from standard input goes to
// standard output as a MIME multipart/mixed message with files attached.
#ifndef QUELL_ENCODER_ATTACH_H
#define QUELL_ENCODER_ATTACH_H

#include <cstddef>
#include <span>

#include "text/tools.h"

// What EncAttachFiles returns.
enum AttachResult {
    ATTACH_OK = 0,
    ATTACH_FILE_FAILED = 2,   // at least one file could not be attached
    ATTACH_REFUSED = 3,       // asked to mail or post, which this system cannot do
    ATTACH_OUTPUT_FAILED = 4, // standard output could not be written
};

// Value of the first name=value parameter at or after `p`, in a static buffer
// that the next call overwrites; null when there is none.
char *EncParamValue(const char *p);

// Length of the boundary attach mode gives a message: "==QLN_=_" and 32
// hexadecimal digits of random bytes ("=_" never occurs in quoted-printable
// text, and the random part cannot be foreseen by whoever wrote the text).
constexpr std::size_t ENC_BOUNDARY_SIZE = 40;

// Fills `bytes` from the kernel's random generator.
void EncRandomBytes(unsigned char *bytes, std::size_t count);

// Writes a new boundary into `boundary` (ENC_BOUNDARY_SIZE + 1 bytes), made
// from bytes of `fill`, that no line of `text` (read from its start; null
// for none) begins with after "--": while one does, another is drawn. False
// when the text could not be read.
bool EncChooseBoundary(QStream *text, void (*fill)(unsigned char *, std::size_t), char *boundary);

// Copies the message on standard input to standard output as a
// multipart/mixed message with `files` attached in the given encoding.
// `subject` (or null) replaces the message's subject. A `destination` (mail
// recipients when `isMail`, else newsgroups) is refused: nothing is read or
// written.
int EncAttachFiles(const char *destination, const char *subject, int isMail, int encoding,
                   std::span<const char *const> files);

#endif
