// The texts of the library's messages: one literal per message number
// (UU_TEXT_UUMSG_...), and one per diagnostic code of the messages without
// a number (UU_TEXT_UU_DIAG_...).
//
// Modules report with UU_REPORT(level, UUMSG_... or UU_DIAG_..., arguments)
// (session/library.h): the name gives the message's diagnostic code and,
// through UU_TEXT, its text as a literal at the call, so that the format
// attribute of UUReportAt lets the compiler check every argument against
// it.
// UUMessageString (messages.cpp) answers from a table built from the same
// literals.
#ifndef QUELL_UUMESSAGES_H
#define QUELL_UUMESSAGES_H

#include "quell.h"

// Pasting turns a bare message name into its literal: UU_TEXT(UUMSG_READ_ERROR) becomes
// UU_TEXT_UUMSG_READ_ERROR. The argument must therefore be the name itself, never a variable.
// UU_REPORT passes that same name on as the diagnostic code.
#define UU_TEXT(number) UU_TEXT_##number

// The conversions in each literal fix what every call must pass after it. Here openInput gives the
// shown name, then the errno text from UUSaveErrno. Changing a placeholder changes every call that
// uses the message.
#define UU_TEXT_UUMSG_OPEN_SOURCE_FAILED "Could not open source file %s: %s"
#define UU_TEXT_UUMSG_OPEN_TARGET_FAILED "Could not open target file %s for writing: %s"
#define UU_TEXT_UUMSG_OPEN_FILE_FAILED "Could not open file %s: %s"
#define UU_TEXT_UUMSG_STAT_FAILED "Could not stat file %s: %s"
#define UU_TEXT_UUMSG_SOURCE_READ_ERROR "Read error on source file: %s"
#define UU_TEXT_UUMSG_READ_ERROR "Error reading from %s: %s"
#define UU_TEXT_UUMSG_TARGET_IO_ERROR "I/O error on target file %s: %s"
#define UU_TEXT_UUMSG_TARGET_WRITE_ERROR "Write error on target file %s: %s"
#define UU_TEXT_UUMSG_TEMP_WRITE_ERROR "Write error on temp file: %s"
// UUShutDown reports this at MSG_WARNING and goes on removing the remaining marked files.
#define UU_TEXT_UUMSG_TEMP_REMOVE_FAILED "Could not remove temp file %s: %s (ignored)"
// %d takes an int, so callers cast byte counts, as registerForRemoval does with
// sizeof(RemovalNode).
#define UU_TEXT_UUMSG_OUT_OF_MEMORY "Out of memory allocating %d bytes"
#define UU_TEXT_UUMSG_TARGET_EXISTS "Target file %s exists and overwriting is not allowed"
#define UU_TEXT_UUMSG_RENAME_FAILED "Could not change name of %s to %s"
#define UU_TEXT_UUMSG_ENCODE_ERROR "Error while encoding %s: %s"
#define UU_TEXT_UUMSG_INPUT_SIZE_UNKNOWN "Could not stat input, encoding to one part only"
#define UU_TEXT_UUMSG_PARAMETER_CHECK_FAILED "Parameter check failed in %s"
// %ld takes a long, so the count of bytes left must be passed as long.
#define UU_TEXT_UUMSG_BINHEX_ENDED_EARLY "BinHex encoded file %s ended prematurely (%ld bytes left)"
#define UU_TEXT_UUMSG_DECODE_CANCELED "Decode operation canceled"
#define UU_TEXT_UUMSG_ENCODE_CANCELED "Encode operation canceled"
#define UU_TEXT_UUMSG_SCAN_CANCELED "Scanning canceled"
// fileRecord passes, in order, the input, subject, subject name, file name, part number, "begin"
// or "", "end" or "", and the encoding name. Absent flags leave empty fields between the spaces.
#define UU_TEXT_UUMSG_PART_LOADED "Loaded from %s: '%s' (%s): %s part %d %s %s %s"
#define UU_TEXT_UUMSG_NO_ENCODED_DATA "No encoded data found in %s"
#define UU_TEXT_UUMSG_DECODED_FILE_MISSING "Oops, could not find decoded file?"
// %d shows the mode in decimal: octal 04755 appears as 2541.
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
// freeTargetName passes the taken target first, then the free name it chose.
#define UU_TEXT_UUMSG_NAME_ALREADY_WRITTEN "File %s was written before in this run, writing %s instead"

// Messages without a number, by diagnostic code.
#define UU_TEXT_UU_DIAG_UNKNOWN_MESSAGE "Could not retrieve string no %d"
// Messages without a UUMSG_ number are named by their UU_DIAG_ code in UU_REPORT_AT, which pastes
// that name the same way.
#define UU_TEXT_UU_DIAG_PART_FILES_TAKEN "Part files %s* are taken in this run, writing %s* instead"
#define UU_TEXT_UU_DIAG_PART_FILE_WRITTEN "Wrote part file %s"
// noteLeadingCharacter passes the sent name, its first character and the name it was written as.
#define UU_TEXT_UU_DIAG_NAME_LEADING_CHARACTER "File name %s begins with '%c': written as %s"
// Damaged data: the encoding's name, the file's name, then what was found
// at which byte of which input.
#define UU_TEXT_DATA_DAMAGED "%s file %s is damaged: "
// String-literal joining puts UU_TEXT_DATA_DAMAGED in front. Each damage text therefore takes the
// encoding name and file name first, then the byte offset as long long (%lld) and the input's
// name.
#define UU_TEXT_UU_DIAG_DATA_LINE_LOST \
    UU_TEXT_DATA_DAMAGED "a line is lost: the line at byte %lld of %s is not data, and data follows it"
#define UU_TEXT_UU_DIAG_DATA_BAD_CHARACTERS \
    UU_TEXT_DATA_DAMAGED "the line at byte %lld of %s holds characters outside the alphabet; its bytes are lost"
// After the common arguments this text takes two ints: the odd line's width, then the width of the
// lines around it.
#define UU_TEXT_UU_DIAG_DATA_ODD_WIDTH                                                                    \
    UU_TEXT_DATA_DAMAGED "the line at byte %lld of %s has %d characters where the lines around it have %d; " \
                         "bytes are lost there"
#define UU_TEXT_UU_DIAG_DATA_SHORT_LINE \
    UU_TEXT_DATA_DAMAGED "the line at byte %lld of %s is shorter than its length character says; bytes are lost there"
#define UU_TEXT_UU_DIAG_DATA_LINES_DROPPED \
    UU_TEXT_DATA_DAMAGED "the data lines before byte %lld of %s are too few to tell from text, and are lost"
#define UU_TEXT_UU_DIAG_DATA_CUT_IN_GROUP \
    UU_TEXT_DATA_DAMAGED "the data ends inside a group of four characters at byte %lld of %s: it was cut there"
#define UU_TEXT_UU_DIAG_DATA_NO_CLOSING_BOUNDARY \
    UU_TEXT_DATA_DAMAGED "the data stops at byte %lld of %s, where the message ends without its closing boundary"
#define UU_TEXT_UU_DIAG_DATA_NO_END_LINE \
    UU_TEXT_DATA_DAMAGED "the data stops at byte %lld of %s without its \"====\" line"
// The missing range comes as two long long byte offsets, first and last.
#define UU_TEXT_UU_DIAG_YENC_BYTES_MISSING "yEnc file %s: bytes %lld to %lld are missing, left as zero bytes"
#define UU_TEXT_UU_DIAG_YENC_PART_REPOST "yEnc file %s: part %d is damaged (%s), trying its repost"
#define UU_TEXT_UU_DIAG_YENC_PART_DAMAGED "yEnc file %s: part %d is damaged: %s"
#define UU_TEXT_UU_DIAG_YENC_SIZE_SHORT "yEnc file %s: its size is %lld bytes, its parts hold %lld"
#define UU_TEXT_UU_DIAG_YENC_SIZE_LONG "yEnc file %s: %lld bytes decoded where the file has %lld"
// This text takes only the file name, with no value to compare.
#define UU_TEXT_UU_DIAG_YENC_CRC_VARIES \
    "yEnc file %s: the parts give different crc32 values; the file's CRC-32 is not checked"
// %08x takes unsigned ints, shown as eight hex digits with leading zeros: the computed CRC first,
// then the one from the =yend line.
#define UU_TEXT_UU_DIAG_YENC_CRC_MISMATCH "yEnc file %s: CRC-32 of the file is %08x, its =yend line says %08x"
#define UU_TEXT_UU_DIAG_YENC_KEPT_DAMAGED "yEnc file %s is damaged; kept as decoded (desperate mode)"

#endif
