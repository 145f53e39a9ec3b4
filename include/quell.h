/* quell codec library: the public interface.
 *
 * The records, codes, options, messages, handlers and operations through
 * which a program scans mail and news files for encoded data, lists and
 * decodes the files found, and encodes files. Valid C99 and C++; a program
 * includes this header only and links the library (libquell).
 *
 * Conventions: plain records and free functions; operations return one of
 * the RC_ codes and report failures through the message handler before
 * they return. The library allocates and frees every record and string it
 * hands out: a program reads records, it never frees or changes them.
 * Sizes and file offsets are 64-bit; the other integers are int but keep
 * the ranges of the file formats (part numbers 1..32767, 16-bit modes).
 * Threads: each thread that calls the library has a session of its own
 * (options, handlers, file list, and the state of every operation), made on
 * its first call and freed when the thread ends. Threads may therefore run
 * the library at the same time, each from its own UUStartUp to its own
 * UUShutDown on its own inputs and targets; records and streams are used
 * by the thread that got them. Options and handlers set in one thread do
 * not reach another.
 *
 * A typical decoder:
 *     UUStartUp();
 *     UUScanInput("mail.txt", NULL, 0);          for every input
 *     UUMergePass(0); UUMergePass(1); UUMergePass(99);
 *     for (i = 0; (item = UUListItem(i)) != NULL; ++i)
 *         if (item->state & FS_COMPLETE)
 *             UUWriteTarget(item, NULL);         decoded into OPT_TARGET_DIR
 *     UUShutDown();
 *
 * Streams. The encoding operations read and write QStream, the library's
 * buffered stream over a file descriptor; programs see it as an opaque
 * type and make one with UUStreamOpen (a path) or UUStreamFromFd (a
 * descriptor they keep: UUStreamClose flushes and frees the stream but
 * leaves the descriptor open). See examples/ for a complete program.
 */
#ifndef QUELL_H
#define QUELL_H

#include <stdint.h>

/* The library's version: QUELL_VERSION_MAJOR, _MINOR, _PATCH and
 * QUELL_VERSION_TEXT ("0.5pl13", what OPT_VERSION_TEXT reports), generated
 * from the build's project version and installed beside this header. */
#include "quell_version.h"

#if defined(__GNUC__) || defined(__clang__)
#define QUELL_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QUELL_PRINTF_LIKE(fmt, args)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Encodings (encoding of ScanRecord and FileItem) */
#define ENC_UU 1
#define ENC_BASE64 2
#define ENC_XX 3
#define ENC_BINHEX 4
#define ENC_PLAIN 5 /* text body without transfer encoding */
#define ENC_QP 6    /* quoted-printable text body */
#define ENC_YENC 7  /* yEnc (=ybegin / =ypart / =yend) */

/* Display names indexed by encoding code (0 is ""). */
extern const char *const UUEncodingName[8];

/* File state flags (state of FileItem) */
#define FS_PARTS_MISSING 0x01
#define FS_NO_BEGIN 0x02
#define FS_NO_END 0x04
#define FS_NO_DATA 0x08
#define FS_COMPLETE 0x10
#define FS_FAILED 0x20
#define FS_DECODED 0x40
#define FS_HAS_SCRATCH 0x80

/* Scan flags (flags of ScanRecord, scanFlags of FileItem) */
#define SF_WHOLE 0x01
#define SF_MIME 0x02
#define SF_EXACT_LENGTH 0x04
#define SF_FAST 0x08
/* A single-part MIME message that names its file in its own headers: with
 * no part number it is a whole file and never joins another. */
#define SF_NAMED_BODY 0x10
/* A text/plain message body sent in Base64 or quoted-printable without a
 * file name: UUScanInput scans it decoded, and files encoded inside it are
 * found as in any other input. */
#define SF_TEXT_BODY 0x20
/* With SF_TEXT_BODY: the body is no file of its own (a message body left to
 * text parts); it is only scanned for the files inside it. */
#define SF_NO_FILE 0x40

/* Progress actions */
#define PA_IDLE 0
#define PA_SCANNING 1
#define PA_DECODING 2
#define PA_COPYING 3
#define PA_ENCODING 4

/* Options */
#define OPT_VERSION_TEXT 0
#define OPT_FAST_MODE 1
#define OPT_DISTRUST_SUBJECT 2
#define OPT_BRACKET_ORDER 3
#define OPT_SHOW_NOTES 4
#define OPT_DESPERATE_MODE 5
#define OPT_SKIP_REPLIES 6
#define OPT_ALLOW_OVERWRITE 7
#define OPT_TARGET_DIR 8
#define OPT_IGNORE_FILE_MODE 9
#define OPT_DEBUG_MESSAGES 10
#define OPT_LAST_ERRNO 14
#define OPT_PROGRESS_COPY 15
#define OPT_TEXT_PARTS 16
#define OPT_FRINGE_TEXT 17
#define OPT_DASH_LINES 18
#define OPT_OUTPUT_EXTENSION 19
/* Today's mail conventions (quellin/quellout -L): names as sent, named text
 * attachments as files, forwarded messages and digests searched, a
 * reassembled message/partial scanned as MIME. Off by default. */
#define OPT_TODAYS_MAIL 20
/* Read-only: how many named text attachments (a text part with a file name
 * or marked as an attachment) the scans since UUStartUp passed over because
 * OPT_TODAYS_MAIL and OPT_TEXT_PARTS were off; with OPT_TODAYS_MAIL they
 * would have been files. */
#define OPT_NAMED_TEXT_SKIPPED 21

/* Numbered message strings (UUMessageString). The numbers are part of the
 * interface: they never change and a new message takes the next one. */
enum UUMessageNumber {
    UUMSG_OPEN_SOURCE_FAILED = 1,
    UUMSG_OPEN_TARGET_FAILED = 2,
    UUMSG_OPEN_FILE_FAILED = 3,
    UUMSG_STAT_FAILED = 4,
    UUMSG_SOURCE_READ_ERROR = 5,
    UUMSG_READ_ERROR = 6,
    UUMSG_TARGET_IO_ERROR = 7,
    UUMSG_TARGET_WRITE_ERROR = 8,
    UUMSG_TEMP_WRITE_ERROR = 9,
    UUMSG_TEMP_REMOVE_FAILED = 10,
    UUMSG_OUT_OF_MEMORY = 11,
    UUMSG_TARGET_EXISTS = 12,
    UUMSG_RENAME_FAILED = 13,
    UUMSG_ENCODE_ERROR = 14,
    UUMSG_INPUT_SIZE_UNKNOWN = 15,
    UUMSG_PARAMETER_CHECK_FAILED = 16,
    UUMSG_BINHEX_ENDED_EARLY = 17,
    UUMSG_DECODE_CANCELED = 18,
    UUMSG_ENCODE_CANCELED = 19,
    UUMSG_SCAN_CANCELED = 20,
    UUMSG_PART_LOADED = 21,
    UUMSG_NO_ENCODED_DATA = 22,
    UUMSG_DECODED_FILE_MISSING = 23,
    UUMSG_SETID_BITS_STRIPPED = 24,
    UUMSG_DATA_SUSPICIOUS = 25,
    UUMSG_NO_TEMP_NAME = 26,
    UUMSG_BINHEX_FORK_SIZES = 27,
    UUMSG_BINHEX_BOTH_FORKS = 28,
    UUMSG_PARTS_MERGED = 29,
    UUMSG_MULTIPART_NO_BOUNDARY = 30,
    UUMSG_MULTIPART_EARLY_EOF = 31,
    UUMSG_MULTIPART_TOO_DEEP = 32,
    UUMSG_PARTIAL_AS_TEXT = 33,
    UUMSG_BINHEX_DAMAGED = 34,
    UUMSG_NAME_ALREADY_WRITTEN = 35,
};

/* Diagnostic codes (code of UUDiagnostic): which message a diagnostic is,
 * whatever its text and arguments. A message with a UUMSG_ number has the
 * code of the same value (UUMessageString gives its text); the library's
 * other messages have codes from 1001 on. Like the message numbers, the
 * codes never change and a new message takes the next free one.
 * UU_DIAG_NONE is the code of what a program reports itself (UUReport). */
enum UUDiagnosticCode {
    UU_DIAG_NONE = 0,
    UU_DIAG_OPEN_SOURCE_FAILED = UUMSG_OPEN_SOURCE_FAILED,
    UU_DIAG_OPEN_TARGET_FAILED = UUMSG_OPEN_TARGET_FAILED,
    UU_DIAG_OPEN_FILE_FAILED = UUMSG_OPEN_FILE_FAILED,
    UU_DIAG_STAT_FAILED = UUMSG_STAT_FAILED,
    UU_DIAG_SOURCE_READ_ERROR = UUMSG_SOURCE_READ_ERROR,
    UU_DIAG_READ_ERROR = UUMSG_READ_ERROR,
    UU_DIAG_TARGET_IO_ERROR = UUMSG_TARGET_IO_ERROR,
    UU_DIAG_TARGET_WRITE_ERROR = UUMSG_TARGET_WRITE_ERROR,
    UU_DIAG_TEMP_WRITE_ERROR = UUMSG_TEMP_WRITE_ERROR,
    UU_DIAG_TEMP_REMOVE_FAILED = UUMSG_TEMP_REMOVE_FAILED,
    UU_DIAG_OUT_OF_MEMORY = UUMSG_OUT_OF_MEMORY,
    UU_DIAG_TARGET_EXISTS = UUMSG_TARGET_EXISTS,
    UU_DIAG_RENAME_FAILED = UUMSG_RENAME_FAILED,
    UU_DIAG_ENCODE_ERROR = UUMSG_ENCODE_ERROR,
    UU_DIAG_INPUT_SIZE_UNKNOWN = UUMSG_INPUT_SIZE_UNKNOWN,
    UU_DIAG_PARAMETER_CHECK_FAILED = UUMSG_PARAMETER_CHECK_FAILED,
    UU_DIAG_BINHEX_ENDED_EARLY = UUMSG_BINHEX_ENDED_EARLY,
    UU_DIAG_DECODE_CANCELED = UUMSG_DECODE_CANCELED,
    UU_DIAG_ENCODE_CANCELED = UUMSG_ENCODE_CANCELED,
    UU_DIAG_SCAN_CANCELED = UUMSG_SCAN_CANCELED,
    UU_DIAG_PART_LOADED = UUMSG_PART_LOADED,
    UU_DIAG_NO_ENCODED_DATA = UUMSG_NO_ENCODED_DATA,
    UU_DIAG_DECODED_FILE_MISSING = UUMSG_DECODED_FILE_MISSING,
    UU_DIAG_SETID_BITS_STRIPPED = UUMSG_SETID_BITS_STRIPPED,
    UU_DIAG_DATA_SUSPICIOUS = UUMSG_DATA_SUSPICIOUS,
    UU_DIAG_NO_TEMP_NAME = UUMSG_NO_TEMP_NAME,
    UU_DIAG_BINHEX_FORK_SIZES = UUMSG_BINHEX_FORK_SIZES,
    UU_DIAG_BINHEX_BOTH_FORKS = UUMSG_BINHEX_BOTH_FORKS,
    UU_DIAG_PARTS_MERGED = UUMSG_PARTS_MERGED,
    UU_DIAG_MULTIPART_NO_BOUNDARY = UUMSG_MULTIPART_NO_BOUNDARY,
    UU_DIAG_MULTIPART_EARLY_EOF = UUMSG_MULTIPART_EARLY_EOF,
    UU_DIAG_MULTIPART_TOO_DEEP = UUMSG_MULTIPART_TOO_DEEP,
    UU_DIAG_PARTIAL_AS_TEXT = UUMSG_PARTIAL_AS_TEXT,
    UU_DIAG_BINHEX_DAMAGED = UUMSG_BINHEX_DAMAGED,
    UU_DIAG_NAME_ALREADY_WRITTEN = UUMSG_NAME_ALREADY_WRITTEN,
    /* UUMessageString was asked for a number it does not know. */
    UU_DIAG_UNKNOWN_MESSAGE = 1001,
    /* Encoding to part files: the names were taken, others are written;
     * a part file was written. */
    UU_DIAG_PART_FILES_TAKEN = 1002,
    UU_DIAG_PART_FILE_WRITTEN = 1003,
    /* A target name began with a character a shell or program reads as
     * something else, and was written under another name. */
    UU_DIAG_NAME_LEADING_CHARACTER = 1004,
    /* Damaged UU, XX or Base64 data (the decoded file fails, or is kept as
     * failed in desperate mode); the offset is where the damage shows:
     * a line that is not data with data after it, a line with characters
     * outside the alphabet, a Base64 line of another width, a UU line
     * shorter than its length character, data lines too few to be
     * trusted, Base64 cut inside a group of four, Base64 data that stops
     * where its message ends without the closing boundary, and Base64
     * data from "begin-base64" without its "====" line. */
    UU_DIAG_DATA_LINE_LOST = 1005,
    UU_DIAG_DATA_BAD_CHARACTERS = 1006,
    UU_DIAG_DATA_ODD_WIDTH = 1007,
    UU_DIAG_DATA_SHORT_LINE = 1008,
    UU_DIAG_DATA_LINES_DROPPED = 1009,
    UU_DIAG_DATA_CUT_IN_GROUP = 1010,
    UU_DIAG_DATA_NO_CLOSING_BOUNDARY = 1011,
    UU_DIAG_DATA_NO_END_LINE = 1012,
    /* yEnc files: bytes no part holds, a damaged part left for its repost,
     * a damaged part, a file larger or smaller than its parts, parts that
     * disagree on the file's CRC-32, a file whose CRC-32 fails, a damaged
     * file kept in desperate mode. */
    UU_DIAG_YENC_BYTES_MISSING = 1013,
    UU_DIAG_YENC_PART_REPOST = 1014,
    UU_DIAG_YENC_PART_DAMAGED = 1015,
    UU_DIAG_YENC_SIZE_SHORT = 1016,
    UU_DIAG_YENC_SIZE_LONG = 1017,
    UU_DIAG_YENC_CRC_VARIES = 1018,
    UU_DIAG_YENC_CRC_MISMATCH = 1019,
    UU_DIAG_YENC_KEPT_DAMAGED = 1020
};

/* Return codes */
#define RC_OK 0
#define RC_IO_ERROR 1
#define RC_NO_MEMORY 2
#define RC_BAD_VALUE 3
#define RC_NO_DATA 4
#define RC_EARLY_EOF 5
#define RC_UNSUPPORTED 6
#define RC_EXISTS 7
#define RC_CONTINUE 8
#define RC_CANCELED 9

/* Message levels */
#define MSG_MESSAGE 0
#define MSG_NOTE 1
#define MSG_WARNING 2
#define MSG_ERROR 3
#define MSG_FATAL 4
#define MSG_PANIC 5

/* ------------------------------------------------------------------------
 * Records */
typedef struct QStream QStream;
typedef struct ScanRecord ScanRecord;
typedef struct PartRecord PartRecord;
typedef struct FileItem FileItem;
typedef struct HeaderInfo HeaderInfo;
typedef struct ProgressInfo ProgressInfo;
typedef struct UUDiagnostic UUDiagnostic;

/* UUDiagnostic: one message of the library as a record: which message
 * (code), how grave (level), and where, as far as the reporting code knows
 * it: the input (the sourceName of the parts read from it), the byte
 * offset in that input, the part number. The scanner gives the input and
 * the offset where it stood when it found the problem (behind the header
 * block that showed it, or where the search for a boundary ended); the
 * decoder the input, offset and part of the damage it found (the line, or
 * where the data ended; for a damaged yEnc part, where the part begins);
 * "Loaded from" messages the part's input, offset and number.
 * ScanRecords and FileItems keep the diagnostics (of level MSG_NOTE and
 * up) that concern them, at most 64 each, in the order reported: those of
 * scanning on the ScanRecord of the part, those of decoding and writing
 * on the FileItem (which takes those of an item the merge pass joins to
 * it). Their strings belong to the record that holds them. */
struct UUDiagnostic {
    int code;           /* UU_DIAG_ code */
    int level;          /* MSG_ level */
    const char *input;  /* the input it concerns, null when unknown */
    int64_t offset;     /* byte offset in that input, -1 when unknown */
    int partNumber;     /* the part it concerns, 0 when unknown */
    const char *text;   /* the message as the message handler receives it,
                         * without its level prefix (and debug form) */
};

/* ScanRecord: what the scanner found for one part of one input file. */
struct ScanRecord {
    char *subject;      /* Subject header of the message */
    char *fileName;     /* name given by the encoding itself */
    char *sender;       /* From header */
    char *partialId;    /* id parameter of message/partial */
    char *contentType;  /* Content-Type of the part */
    int fileMode;       /* permission bits from the begin line; 0644 default */
    int hasBegin;       /* part holds the beginning of the file */
    int hasEnd;         /* part holds the end of the file */
    int flags;          /* SF_ flags */
    int encoding;       /* ENC_ code, 0 if no encoded data was seen */
    int partNumber;     /* from message/partial (1 for a multipart body part) */
    int partTotal;      /* total from message/partial */
    char *sourceName;   /* identifier of the input file */
    int64_t startOffset;/* offset of the part in the input file */
    int64_t length;     /* bytes of the input that belong to the part */
    /* yEnc: the part's bytes in the file (from 1, inclusive; 0 unknown),
     * the file's size (0 unknown), whether its "=yend" line was found, and
     * the part's CRC-32 that line gives (pcrc32, or crc32 of a file in one
     * part) when partCrcSeen. */
    int64_t rangeBegin;
    int64_t rangeEnd;
    int64_t fileSize;
    int trailerSeen;
    int partCrcSeen;
    uint32_t partCrc;
    char *date;         /* Date header of the message */
    char *messageId;    /* Message-ID header of the message, as sent */
    char *disposition;  /* Content-Disposition type of the part ("attachment",
                         * "inline"), null when the part has none */
    /* What scanning the part reported of it (UUDiagnostic), null if nothing. */
    const UUDiagnostic *diagnostics;
    int diagnosticCount;
};

/* PartRecord: one part filed under a FileItem. */
struct PartRecord {
    char *fileName;     /* scan fileName or a generated "UNKNOWN.nnn" */
    char *subjectName;  /* the name by which parts meet in one file */
    char *partialId;
    char *contentType;
    int partNumber;     /* from 1; -1 while unknown */
    ScanRecord *scan;   /* owned */
    PartRecord *next;   /* sorted by ascending partNumber */
    /* Number of parts the posting says its file has (message/partial total,
     * the encoder's part marker, a subject's "(i/n)" or "i of n"); 0 when it
     * says none, 32768 when it names more parts than can be numbered. */
    int partTotal;
};

/* FileItem: one target file; the file list is doubly linked in order of
 * creation. */
struct FileItem {
    int state;          /* FS_ flags */
    int fileMode;
    int beginPart;      /* part number holding the beginning, 0 if none */
    int endPart;        /* part number holding the end, 0 if none */
    int encoding;
    int scanFlags;
    int64_t size;       /* estimated decoded size, -1 if unknown */
    char *fileName;     /* target file name (without directory) */
    char *subjectName;
    char *partialId;
    char *contentType;
    char *scratchFile;  /* decoded data, null when there is none */
    PartRecord *parts;  /* owned chain */
    int *presentParts;  /* 0-terminated, null if none */
    int *missingParts;  /* 0-terminated, null if none; up to the stated total */
    FileItem *next;
    FileItem *prev;
    int64_t serial;     /* creation number: orders the library's name indexes */
    /* What decoding and writing the file reported of it (UUDiagnostic), null
     * if nothing; what scanning reported is on the ScanRecords of its parts. */
    const UUDiagnostic *diagnostics;
    int diagnosticCount;
};

/* HeaderInfo: header fields of one message or MIME body part. */
struct HeaderInfo {
    char *from;
    char *subject;
    char *to;
    char *date;
    char *mimeVersion;
    char *contentType;      /* up to the first semicolon */
    char *transferEncoding; /* up to the first semicolon */
    char *fileName;         /* name parameter of Content-Type / Disposition */
    char *boundary;
    char *partialId;
    int partNumber;
    int partTotal;
    int attachment;         /* Content-Disposition: attachment */
    char *messageId;        /* Message-ID */
    char *disposition;      /* Content-Disposition type, up to the first semicolon */
};

/* The library's single progress record. */
/* ProgressInfo: what the progress handler is shown: the action (PA_), the
 * file's name, the part and part count, the size of what is read and where
 * it starts, the percent done and, while encoding, the whole file's size. */
struct ProgressInfo {
    int16_t action;
    char name[256];
    int16_t partNumber;
    int16_t partCount;
    int64_t size;
    int16_t percent;
    int64_t startOffset;
    int64_t totalSize;
};

/* ------------------------------------------------------------------------
 * Handlers: each is installed with an opaque pointer that the library
 * hands back unchanged as the first argument. */
/* UUMessageHandler: receives every formatted message with its MSG_ level. */
typedef void (*UUMessageHandler)(void *opaque, const char *text, int level);
/* UUDiagnosticHandler: receives the record of every message that goes to
 * the message handler (levels up to MSG_NOTE only while OPT_SHOW_NOTES is
 * set), whether one is installed or not, after it; the record and its
 * strings are valid during the call only. */
typedef void (*UUDiagnosticHandler)(void *opaque, const UUDiagnostic *diagnostic);
/* UUProgressHandler: receives the progress record at most once per interval;
 * a nonzero result cancels the running operation (RC_CANCELED). */
typedef int (*UUProgressHandler)(void *opaque, ProgressInfo *info);
/* UUFileHandler: maps an input's name to the path to open (acquire 1, the path
 * written into pathBuffer, 1024 bytes) and is told when it is done with it
 * (acquire 0); a nonzero result is returned by the operation. */
typedef int (*UUFileHandler)(void *opaque, const char *sourceName, char *pathBuffer, int acquire);
/* UUNameFilter: turns a file name into the name the target is written under. */
typedef char *(*UUNameFilter)(void *opaque, const char *name);
/* UULineHandler: receives one line of the text before a file's data
 * (UUShowInfo); a nonzero result stops the listing. */
typedef int (*UULineHandler)(void *opaque, const char *line);

/* ------------------------------------------------------------------------
 * Options, return codes, messages and callbacks */
/* UUQueryOption: an integer option's value (also stored in *value when value
 * is not null), or 0 after copying a string option (or the progress record,
 * OPT_PROGRESS_COPY, when size is its size) into buffer; -1 for an unknown
 * option. */
int UUQueryOption(int option, int *value, char *buffer, int size);
/* UUChangeOption: sets an integer option to value or a string option to a copy
 * of text; RC_BAD_VALUE for read-only and unknown options. */
int UUChangeOption(int option, int value, const char *text);
/* UUErrorText: the text of an RC_ code. */
const char *UUErrorText(int code);
/* UUSetMessageHandler: installs the message handler (null: messages off). */
int UUSetMessageHandler(void *opaque, UUMessageHandler handler);
/* UUSetDiagnosticHandler: installs the diagnostic handler (null: off); the
 * message handler keeps receiving the texts. */
int UUSetDiagnosticHandler(void *opaque, UUDiagnosticHandler handler);
/* UUSetProgressHandler: installs the progress handler and its interval in
 * milliseconds (null: progress off). */
int UUSetProgressHandler(void *opaque, UUProgressHandler handler, long intervalMs);
/* UUSetFileHandler: installs the file handler (null: inputs opened by name). */
int UUSetFileHandler(void *opaque, UUFileHandler handler);
/* UUSetNameFilter: installs the target-name filter (null: names unchanged). */
int UUSetNameFilter(void *opaque, UUNameFilter handler);
/* UUFilterName: the name filter's result for name, or name itself when no
 * filter is installed. */
char *UUFilterName(const char *name);
/* UUMessageString: the text of a numbered message (UUMessageNumber); an
 * unknown number is reported and gives "oops". */
const char *UUMessageString(int number);
/* UUReport: formats a message with its level prefix (and module and line in
 * the debug form, OPT_DEBUG_MESSAGES) into a 1024-byte buffer, cut there,
 * and hands it to the message handler, and its record (UU_DIAG_NONE, no
 * input, offset or part) to the diagnostic handler; levels up to MSG_NOTE
 * only while OPT_SHOW_NOTES is set. The library's own messages take the
 * same way. Always 0. */
int UUReport(const char *module, int line, int level, const char *format, ...)
    QUELL_PRINTF_LIKE(4, 5);
/* UUProgressPoll: calls the progress handler with the progress record when the
 * interval has passed; 0, or the handler's result. */
int UUProgressPoll(void);

/* ------------------------------------------------------------------------
 * Start-up, scanning, listing, decoding and writing */
/* UUStartUp: allocates the work buffers and resets the library's state;
 * RC_NO_MEMORY when a buffer cannot be allocated. */
int UUStartUp(void);
/* UUShutDown: frees the file list and its scratch files, deletes the inputs
 * registered for deletion, frees the work buffers. RC_OK. */
int UUShutDown(void);
/* UUKeepMarkedInputs: forgets the inputs registered for deletion without
 * deleting them, for a program that ends before it has decoded them. */
int UUKeepMarkedInputs(void);
/* UUScanInput: scans the file at path for encoded parts and files each part
 * in the file list. identifier (may be null) is recorded as the parts'
 * sourceName instead of path, and decoding reopens the parts by it (through
 * the file handler when one is installed); a nonzero deleteFlag without an
 * identifier registers the input for deletion at shut-down. A return code. */
int UUScanInput(const char *path, const char *identifier, int deleteFlag);
/* UUListItem: the file list's item at index (from 0), or null. */
FileItem *UUListItem(int index);
/* UUSetTargetName: the name the item's target is written under. */
int UUSetTargetName(FileItem *item, const char *name);
/* UUDecodeToScratch: decodes the item's parts into a scratch file (its
 * scratchFile, state FS_HAS_SCRATCH on RC_OK). */
int UUDecodeToScratch(FileItem *item);
/* UUDropScratch: removes the item's scratch file, if any. */
int UUDropScratch(FileItem *item);
/* UUWriteTarget: decodes the item if needed and writes it to target, or, when
 * target is null, under its filtered name in OPT_TARGET_DIR. */
int UUWriteTarget(FileItem *item, const char *target);
/* UUFreeTargetName: when `target` (a path in a buffer of `size` bytes) names
 * a file this run has written, replaces it with a free name in the same
 * directory ("name~N.ext"; under the 8.3 filter the base is cut to fit,
 * "IMAGE0~1.PNG"; with OPT_TODAYS_MAIL and another filter "name (N).ext")
 * and reports a note naming both. RC_OK when the target may be written. */
int UUFreeTargetName(char *target, int size);
/* UUShowInfo: hands the lines before the first part's encoded data to
 * handler; RC_OK, RC_IO_ERROR or the file handler's result. */
int UUShowInfo(FileItem *item, void *opaque, UULineHandler handler);
/* UUMergePass: joins items whose parts belong to one file (MERGE_NO_GAP,
 * MERGE_SMALL_GAP, then MERGE_ANY_GAP, in turn); the number of items merged. */
int UUMergePass(int mode);
/* Merge modes of UUMergePass, from strict to loose: parts whose numbers
 * leave no gap, a gap of at most five parts, any gap. */
#define MERGE_NO_GAP 0
#define MERGE_SMALL_GAP 1
#define MERGE_ANY_GAP 99
/* UUExtensionClass: the class of a file name's extension used by the merge
 * pass, or -1. */
int UUExtensionClass(const char *fileName);
/* UUFindMergeTarget: the item the given item's parts could join under mode, or
 * null. */
FileItem *UUFindMergeTarget(FileItem *item, int mode);

/* ------------------------------------------------------------------------
 * Streams for the encoding operations. UUStreamOpen modes: "r", "rb"
 * (read) and "w", "wb", "wt" (write: create or truncate, mode 0666 less
 * the umask); text and binary are the same. UUStreamFromFd wraps a
 * descriptor the program keeps (writable: nonzero for writing).
 * UUStreamClose flushes a writing stream and frees the stream, closing
 * the descriptor only when UUStreamOpen opened it; it returns 0, or -1
 * when a write or close failed. Null results come with errno set. */
/* UUStreamOpen: a stream over the file at path (modes above). */
QStream *UUStreamOpen(const char *path, const char *mode);
/* UUStreamFromFd: a stream over a descriptor the program keeps. */
QStream *UUStreamFromFd(int fd, int writable);
/* UUStreamClose: flushes and frees a stream (see above). */
int UUStreamClose(QStream *stream);

/* ------------------------------------------------------------------------
 * Encoding tables, line encoder and type table */
extern const char UUAlphabetTable[5][64];   /* by encoding code: -, UU, Base64, XX, BinHex */
extern const int UUBytesPerLine[5];          /* indexed by encoding code */
extern const char *const UULineEnd;          /* "\n" */

/* UUTypeEntry: a file name extension and its MIME content type. */
typedef struct UUTypeEntry {
    const char *extension;
    const char *contentType;
} UUTypeEntry;
extern const UUTypeEntry UUTypeTable[];      /* ends with {NULL, NULL} */
/* UUTypeForName: the content type UUTypeTable gives a file name's extension. */
const char *UUTypeForName(const char *fileName);

/* UUEncodeStream: encodes in as lines of encoding to out, at most maxLines
 * lines (0: to the end of the input). */
int UUEncodeStream(QStream *out, QStream *in, int encoding, long maxLines);

/* ------------------------------------------------------------------------
 * Encoded output: plain, MIME body parts, split parts, part files */
/* UUEncodeToStream: a whole file encoded with its begin and end lines. */
int UUEncodeToStream(QStream *out, QStream *in, const char *inName, int encoding,
                     const char *remoteName, int fileMode);
/* UUEncodeMulti: a file as a MIME body part (headers, then the data). */
int UUEncodeMulti(QStream *out, QStream *in, const char *inName, int encoding,
                  const char *remoteName, const char *contentType, int fileMode);
/* UUEncodePartial: part partNumber of a file split into parts of linesPerPart
 * lines; RC_CONTINUE while input remains for further parts. */
int UUEncodePartial(QStream *out, QStream *in, const char *inName, int encoding,
                    const char *remoteName, const char *contentType, int fileMode,
                    int partNumber, long linesPerPart);
/* UUProtectFile: registers a file that no part file of UUEncodeToFile may
 * replace in this run (an input the program is still to read); part files then get a free
 * name instead. */
int UUProtectFile(const char *path);
/* UUEncodeToFile: a whole file into numbered part files (diskName.001, ...)
 * of linesPerPart lines each, or one file for 0. Each part file written is
 * reported as a note ("Wrote part file %s"). */
int UUEncodeToFile(QStream *in, const char *inName, int encoding, const char *remoteName,
                   const char *diskName, long linesPerPart);

/* ------------------------------------------------------------------------
 * Mail and news messages */
/* UUE_PrepSingle: a whole file as a mail (isMail) or news message with its
 * headers. */
int UUE_PrepSingle(QStream *out, QStream *in, const char *inName, int encoding,
                   const char *remoteName, int fileMode, const char *destination,
                   const char *sender, const char *subject, int isMail);
/* UUE_PrepPartial: part partNumber of a file as a mail or news message;
 * RC_CONTINUE while input remains for further parts. */
int UUE_PrepPartial(QStream *out, QStream *in, const char *inName, int encoding,
                    const char *remoteName, int fileMode, int partNumber, long linesPerPart,
                    int64_t fileSize, const char *destination, const char *sender,
                    const char *subject, int isMail);

/* ------------------------------------------------------------------------
 * Target-name filters a program may install with UUSetNameFilter: the
 * name without directories, and that name made a DOS 8.3 name (what
 * quellin installs). The result stays valid until the next call. */
/* UUStripPathFilter: the name without directories. */
char *UUStripPathFilter(void *opaque, const char *name);
/* UUShortNameFilter: the name without directories, made a DOS 8.3 name. */
char *UUShortNameFilter(void *opaque, const char *name);
/* UULongNameFilter: the name as sent, for today's file systems (quellin
 * -L): what follows the last "/" or "\\", control characters made "_",
 * "", "." and ".." made "unnamed", cut to 255 bytes between UTF-8
 * characters with the extension kept. */
char *UULongNameFilter(void *opaque, const char *name);

#ifdef __cplusplus
}
#endif

#endif
