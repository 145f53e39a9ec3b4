// quell codec library: the records, codes and operations that the decoder
// (quellin) and the encoder (quellout) use.
//
// Conventions: plain records and free functions; operations return one of
// the RC_ codes and report failures through UUReport before they return.
// The library allocates and frees every record and string it hands out.
// Sizes and file offsets are 64-bit; the other integers are int but keep
// the ranges of the file formats (part numbers 1..32767, 16-bit modes).
#ifndef QUELL_H
#define QUELL_H

#include <cstdint>

#include "platform/platform.h"

// ---------------------------------------------------------------------------
// Encodings (encoding of ScanRecord and FileItem)
constexpr int ENC_UU = 1;
constexpr int ENC_BASE64 = 2;
constexpr int ENC_XX = 3;
constexpr int ENC_BINHEX = 4;
constexpr int ENC_PLAIN = 5; // text body without transfer encoding
constexpr int ENC_QP = 6;    // quoted-printable text body
constexpr int ENC_YENC = 7;  // yEnc (=ybegin / =ypart / =yend)

// Display names indexed by encoding code (0 is "").
extern const char *const UUEncodingName[8];

// File state flags (state of FileItem)
constexpr int FS_PARTS_MISSING = 0x01;
constexpr int FS_NO_BEGIN = 0x02;
constexpr int FS_NO_END = 0x04;
constexpr int FS_NO_DATA = 0x08;
constexpr int FS_COMPLETE = 0x10;
constexpr int FS_FAILED = 0x20;
constexpr int FS_DECODED = 0x40;
constexpr int FS_HAS_SCRATCH = 0x80;

// Scan flags (flags of ScanRecord, scanFlags of FileItem)
constexpr int SF_WHOLE = 0x01;
constexpr int SF_MIME = 0x02;
constexpr int SF_EXACT_LENGTH = 0x04;
constexpr int SF_FAST = 0x08;

// Progress actions
constexpr int PA_IDLE = 0;
constexpr int PA_SCANNING = 1;
constexpr int PA_DECODING = 2;
constexpr int PA_COPYING = 3;
constexpr int PA_ENCODING = 4;

// Options
constexpr int OPT_VERSION_TEXT = 0;
constexpr int OPT_FAST_MODE = 1;
constexpr int OPT_DISTRUST_SUBJECT = 2;
constexpr int OPT_BRACKET_ORDER = 3;
constexpr int OPT_SHOW_NOTES = 4;
constexpr int OPT_DESPERATE_MODE = 5;
constexpr int OPT_SKIP_REPLIES = 6;
constexpr int OPT_ALLOW_OVERWRITE = 7;
constexpr int OPT_TARGET_DIR = 8;
constexpr int OPT_IGNORE_FILE_MODE = 9;
constexpr int OPT_DEBUG_MESSAGES = 10;
constexpr int OPT_LAST_ERRNO = 14;
constexpr int OPT_PROGRESS_COPY = 15;
constexpr int OPT_TEXT_PARTS = 16;
constexpr int OPT_FRINGE_TEXT = 17;
constexpr int OPT_DASH_LINES = 18;
constexpr int OPT_OUTPUT_EXTENSION = 19;

// Return codes
constexpr int RC_OK = 0;
constexpr int RC_IO_ERROR = 1;
constexpr int RC_NO_MEMORY = 2;
constexpr int RC_BAD_VALUE = 3;
constexpr int RC_NO_DATA = 4;
constexpr int RC_EARLY_EOF = 5;
constexpr int RC_UNSUPPORTED = 6;
constexpr int RC_EXISTS = 7;
constexpr int RC_CONTINUE = 8;
constexpr int RC_CANCELED = 9;

// Message levels
constexpr int MSG_MESSAGE = 0;
constexpr int MSG_NOTE = 1;
constexpr int MSG_WARNING = 2;
constexpr int MSG_ERROR = 3;
constexpr int MSG_FATAL = 4;
constexpr int MSG_PANIC = 5;

// Highest part number a posting can carry; larger numbers count as none.
constexpr int UU_MAX_PART = 32767;

// ---------------------------------------------------------------------------
// Records

// What the scanner found for one part of one input file.
struct ScanRecord {
    char *subject;      // Subject header of the message
    char *fileName;     // name given by the encoding itself
    char *sender;       // From header
    char *partialId;    // id parameter of message/partial
    char *contentType;  // Content-Type of the part
    int fileMode;       // permission bits from the begin line; 0644 default
    int hasBegin;       // part holds the beginning of the file
    int hasEnd;         // part holds the end of the file
    int flags;          // SF_ flags
    int encoding;       // ENC_ code, 0 if no encoded data was seen
    int partNumber;     // from message/partial (1 for a multipart body part)
    int partTotal;      // total from message/partial
    char *sourceName;   // identifier of the input file
    int64_t startOffset;// offset of the part in the input file
    int64_t length;     // bytes of the input that belong to the part
    // yEnc: the part's bytes in the file (from 1, inclusive; 0 unknown),
    // the file's size (0 unknown), whether its "=yend" line was found, and
    // the part's CRC-32 that line gives (pcrc32, or crc32 of a file in one
    // part) when partCrcSeen.
    int64_t rangeBegin;
    int64_t rangeEnd;
    int64_t fileSize;
    int trailerSeen;
    int partCrcSeen;
    uint32_t partCrc;
};

// One part filed under a FileItem.
struct PartRecord {
    char *fileName;     // scan fileName or a generated "UNKNOWN.nnn"
    char *subjectName;  // the name by which parts meet in one file
    char *partialId;
    char *contentType;
    int partNumber;     // from 1; -1 while unknown
    ScanRecord *scan;   // owned
    PartRecord *next;   // sorted by ascending partNumber
};

// One target file; the file list is doubly linked in order of creation.
struct FileItem {
    int state;          // FS_ flags
    int fileMode;
    int beginPart;      // part number holding the beginning, 0 if none
    int endPart;        // part number holding the end, 0 if none
    int encoding;
    int scanFlags;
    int64_t size;       // estimated decoded size, -1 if unknown
    char *fileName;     // target file name (without directory)
    char *subjectName;
    char *partialId;
    char *contentType;
    char *scratchFile;  // decoded data, null when there is none
    PartRecord *parts;  // owned chain
    int *presentParts;  // 0-terminated, null if none
    int *missingParts;  // 0-terminated, null if none
    FileItem *next;
    FileItem *prev;
    int64_t serial;     // creation number: orders the library's name indexes
};

// Header fields of one message or MIME body part.
struct HeaderInfo {
    char *from;
    char *subject;
    char *to;
    char *date;
    char *mimeVersion;
    char *contentType;      // up to the first semicolon
    char *transferEncoding; // up to the first semicolon
    char *fileName;         // name parameter of Content-Type / Disposition
    char *boundary;
    char *partialId;
    int partNumber;
    int partTotal;
};

// The library's single progress record.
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

// ---------------------------------------------------------------------------
// Handlers
using UUMessageHandler = void (*)(void *opaque, const char *text, int level);
using UUProgressHandler = int (*)(void *opaque, ProgressInfo *info);
using UUFileHandler = int (*)(void *opaque, const char *sourceName, char *pathBuffer, int acquire);
using UUNameFilter = char *(*)(void *opaque, const char *name);
using UULineHandler = int (*)(void *opaque, const char *line);

// ---------------------------------------------------------------------------
// Text and line utilities (tools)
void ToolFree(void *block);
char *ToolStrDup(const char *s);
void *ToolMemDup(const void *block, int count);
char *ToolStrCopyN(char *dst, const char *src, int size);
int ToolStrCaseCmp(const char *a, const char *b);
int ToolStrCaseCmpN(const char *a, const char *b, int count);
char *ToolStrFind(const char *s, const char *sub);
char *ToolStrCaseFind(const char *s, const char *sub);
char *ToolStrFindLast(const char *s, const char *sub);
char *ToolStrCaseFindLast(const char *s, const char *sub);
char *ToolFindAnyOf(const char *s, const char *set);
char *ToolCharFindLast(const char *s, int c);
char *ToolFileNamePart(const char *path);
char *ToolUpperCase(char *s);
char *ToolLowerCase(char *s);
char *ToolTokenize(char *s, const char *delims);
int ToolWildMatch(const char *text, const char *pattern);
char *ToolReadLine(char *buf, int size, QStream *in);
char *ToolThreeDigits(int n);
char *ToolScratchName();

// ASCII-only character classes, independent of the locale.
inline bool UUIsUpper(int c) { return c >= 'A' && c <= 'Z'; }
inline bool UUIsLower(int c) { return c >= 'a' && c <= 'z'; }
inline bool UUIsAlpha(int c) { return UUIsUpper(c) || UUIsLower(c); }
inline bool UUIsDigit(int c) { return c >= '0' && c <= '9'; }
inline bool UUIsAlnum(int c) { return UUIsAlpha(c) || UUIsDigit(c); }
inline bool UUIsBlank(int c) { return c == ' ' || c == '\t'; }
inline bool UUIsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool UUIsXDigit(int c) { return UUIsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool UUIsPrint(int c) { return c >= 0x20 && c < 0x7F; }
inline int UUToLower(int c) { return UUIsUpper(c) ? c + 32 : c; }
inline int UUToUpper(int c) { return UUIsLower(c) ? c - 32 : c; }

// ---------------------------------------------------------------------------
// Options, return codes, messages and callbacks (libfront, uustring)
int UUQueryOption(int option, int *value, char *buffer, int size);
int UUChangeOption(int option, int value, const char *text);
const char *UUErrorText(int code);
int UUSetMessageHandler(void *opaque, UUMessageHandler handler);
int UUSetProgressHandler(void *opaque, UUProgressHandler handler, long intervalMs);
int UUSetFileHandler(void *opaque, UUFileHandler handler);
int UUSetNameFilter(void *opaque, UUNameFilter handler);
char *UUFilterName(const char *name);
const char *UUMessageString(int number);
int UUReport(const char *module, int line, int level, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int UUProgressPoll();

// ---------------------------------------------------------------------------
// Library operations (libfront, uuutil)
int UUStartUp();
int UUShutDown();
int UUScanInput(const char *path, const char *identifier, int deleteFlag);
FileItem *UUListItem(int index);
int UUSetTargetName(FileItem *item, const char *name);
int UUDecodeToScratch(FileItem *item);
int UUDropScratch(FileItem *item);
int UUWriteTarget(FileItem *item, const char *target);
int UUShowInfo(FileItem *item, void *opaque, UULineHandler handler);
int UUMergePass(int mode);
int UUExtensionClass(const char *fileName);
FileItem *UUFindMergeTarget(FileItem *item, int mode);

// Record release (uuutil)
void UUFreeScanRecord(ScanRecord *rec);
void UUFreePartChain(PartRecord *part);   // frees the chain from `part` on
void UUFreeFileItem(FileItem *item);      // removes its scratch file first
void UUClearHeaderInfo(HeaderInfo *info);

// ---------------------------------------------------------------------------
// Scanner (uuscan)
int UULineIsBlank(const char *line);
int UUClassifyHeader(const char *line);
char *UUReadHeaderField(QStream *in, const char *firstLine);
char *UUExtractParam(const char *position);
HeaderInfo *UUStoreHeaderField(HeaderInfo *info, const char *field);
int UUReadHeaderBlock(QStream *in, HeaderInfo *info);
int UUDetectEncoded(QStream *in, const char *sourceId, int *errorCode, const char *boundary,
                    int mimeMessage, int watchHeaders, ScanRecord *rec);
ScanRecord *UUScanNextPart(QStream *in, const char *sourceId, int *errorCode);

// ---------------------------------------------------------------------------
// Part assembly (uucheck)
int UUPartNumberFromSubject(const char *subject, const char **spanStart, const char **spanEnd);
char *UUNameFromSubject(const char *subject, const char *spanStart, const char *spanEnd);
PartRecord *UUPreparePart(ScanRecord *scan, int *rc);
int UUAddPartToList(PartRecord *part);
FileItem *UURecheckList();

// ---------------------------------------------------------------------------
// Decoding engine (uunconc)

// BinHex run-length expander state.
struct ExpandState {
    unsigned char last; // the byte a run repeats
    unsigned pending;   // copies still owed; 0xFF00: the next byte is a count
};
constexpr unsigned EXPAND_AWAIT_COUNT = 0xFF00;

// Decoder states carried from part to part.
constexpr int DS_BEFORE_BEGIN = 1;
constexpr int DS_IN_DATA = 2;
constexpr int DS_AFTER_SHORT = 3;
constexpr int DS_DONE = 4;

void UUBuildDecodeTables();
int UUClassifyLine(const char *line, int encoding, int *binhexState);
int UULineToBytes(const char *line, unsigned char *out, int encoding);
int UUHtmlDamage(const char *line);
int UUUndoHtml(char *line);
int UUClassifyRepaired(QStream *in, char *line, int encoding, int *binhexState);
int UUExpandRuns(const unsigned char *in, int count, unsigned char *out, int capacity,
                 ExpandState *state, int *written);
int UUWriteExpanded(const unsigned char *buf, int count, QStream *out);
int UUDecodeBody(QStream *in, QStream *out, int *state, int64_t endPos, int encoding, int flags);
int UUCopyQuotedBody(QStream *in, QStream *out, int *state, int64_t endPos, int encoding, int flags);
int UUCopyPlainBody(QStream *in, QStream *out, int *state, int64_t endPos, int encoding, int flags);

// ---------------------------------------------------------------------------
// Encoding engine (uuencode)

// Alphabets indexed by encoding code; null for codes without one.
const char *UUAlphabet(int encoding);
extern const char UUAlphabetTable[4][64];   // UU, Base64, XX, BinHex
extern const int UUBytesPerLine[5];          // indexed by encoding code
extern const char *const UULineEnd;          // "\n"

struct UUTypeEntry {
    const char *extension;
    const char *contentType;
};
extern const UUTypeEntry UUTypeTable[];      // ends with {nullptr, nullptr}
const char *UUTypeForName(const char *fileName);

int UUEncodeStream(QStream *out, QStream *in, int encoding, long maxLines);
int UUEncodeToStream(QStream *out, QStream *in, const char *inName, int encoding,
                     const char *remoteName, int fileMode);
int UUEncodeMulti(QStream *out, QStream *in, const char *inName, int encoding,
                  const char *remoteName, const char *contentType, int fileMode);
int UUEncodePartial(QStream *out, QStream *in, const char *inName, int encoding,
                    const char *remoteName, const char *contentType, int fileMode,
                    int partNumber, long linesPerPart);
int UUEncodeToFile(QStream *in, const char *inName, int encoding, const char *remoteName,
                   const char *diskName, long linesPerPart);
int UUE_PrepSingle(QStream *out, QStream *in, const char *inName, int encoding,
                   const char *remoteName, int fileMode, const char *destination,
                   const char *sender, const char *subject, int isMail);
int UUE_PrepPartial(QStream *out, QStream *in, const char *inName, int encoding,
                    const char *remoteName, int fileMode, int partNumber, long linesPerPart,
                    int64_t fileSize, const char *destination, const char *sender,
                    const char *subject, int isMail);

// ---------------------------------------------------------------------------
// Target-name filters (uufnflt)
char *UUStripPathFilter(void *opaque, const char *name);
char *UUShortNameFilter(void *opaque, const char *name);

#endif
