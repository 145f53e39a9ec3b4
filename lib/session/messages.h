// The texts of the numbered messages, one literal per message number.
//
// Modules report with UU_REPORT(level, UU_TEXT(UUMSG_...), arguments): the
// text is then a literal at the call, and the format attribute of UUReport
// lets the compiler check every argument against it. UUMessageString
// (uustring.cpp) answers from a table built from the same literals.
#ifndef QUELL_UUMESSAGES_H
#define QUELL_UUMESSAGES_H

#include "quell.h"

#define UU_TEXT(number) UU_TEXT_##number

#define UU_TEXT_UUMSG_OPEN_SOURCE_FAILED "Could not open source file %s: %s"
#define UU_TEXT_UUMSG_OPEN_TARGET_FAILED "Could not open target file %s for writing: %s"
#define UU_TEXT_UUMSG_OPEN_FILE_FAILED "Could not open file %s: %s"
#define UU_TEXT_UUMSG_STAT_FAILED "Could not stat file %s: %s"
#define UU_TEXT_UUMSG_SOURCE_READ_ERROR "Read error on source file: %s"
#define UU_TEXT_UUMSG_READ_ERROR "Error reading from %s: %s"
#define UU_TEXT_UUMSG_TARGET_IO_ERROR "I/O error on target file %s: %s"
#define UU_TEXT_UUMSG_TARGET_WRITE_ERROR "Write error on target file %s: %s"
#define UU_TEXT_UUMSG_TEMP_WRITE_ERROR "Write error on temp file: %s"
#define UU_TEXT_UUMSG_TEMP_REMOVE_FAILED "Could not remove temp file %s: %s (ignored)"
#define UU_TEXT_UUMSG_OUT_OF_MEMORY "Out of memory allocating %d bytes"
#define UU_TEXT_UUMSG_TARGET_EXISTS "Target file %s exists and overwriting is not allowed"
#define UU_TEXT_UUMSG_RENAME_FAILED "Could not change name of %s to %s"
#define UU_TEXT_UUMSG_ENCODE_ERROR "Error while encoding %s: %s"
#define UU_TEXT_UUMSG_INPUT_SIZE_UNKNOWN "Could not stat input, encoding to one part only"
#define UU_TEXT_UUMSG_PARAMETER_CHECK_FAILED "Parameter check failed in %s"
#define UU_TEXT_UUMSG_BINHEX_ENDED_EARLY "BinHex encoded file %s ended prematurely (%ld bytes left)"
#define UU_TEXT_UUMSG_DECODE_CANCELED "Decode operation canceled"
#define UU_TEXT_UUMSG_ENCODE_CANCELED "Encode operation canceled"
#define UU_TEXT_UUMSG_SCAN_CANCELED "Scanning canceled"
#define UU_TEXT_UUMSG_PART_LOADED "Loaded from %s: '%s' (%s): %s part %d %s %s %s"
#define UU_TEXT_UUMSG_NO_ENCODED_DATA "No encoded data found in %s"
#define UU_TEXT_UUMSG_DECODED_FILE_MISSING "Oops, could not find decoded file?"
#define UU_TEXT_UUMSG_SETID_BITS_STRIPPED "Stripped setuid/setgid bits from target file %s mode %d"
#define UU_TEXT_UUMSG_DATA_SUSPICIOUS "Data looks suspicious. Decoded file might be corrupt."
#define UU_TEXT_UUMSG_NO_TEMP_NAME "Could not get name for temporary file"
#define UU_TEXT_UUMSG_BINHEX_FORK_SIZES "BinHex file: data/resource fork sizes %ld/%ld"
#define UU_TEXT_UUMSG_BINHEX_BOTH_FORKS "BinHex file: both forks non-empty, decoding data fork"
#define UU_TEXT_UUMSG_PARTS_MERGED "Parts of '%s' merged with parts of '%s' (%d)"
#define UU_TEXT_UUMSG_MULTIPART_NO_BOUNDARY "Multipart message without boundary ignored"
#define UU_TEXT_UUMSG_MULTIPART_EARLY_EOF "Boundary expected on Multipart message but found EOF"
#define UU_TEXT_UUMSG_MULTIPART_TOO_DEEP "Multipart message nested too deep"
#define UU_TEXT_UUMSG_PARTIAL_AS_TEXT "Handling partial multipart message as plain text"
#define UU_TEXT_UUMSG_BINHEX_DAMAGED "BinHex encoded file %s is damaged: %s"
#define UU_TEXT_UUMSG_NAME_ALREADY_WRITTEN "File %s was written before in this run, writing %s instead"

#endif
