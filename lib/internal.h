// Library-internal declarations and state shared by the modules of the
// codec library (and by its tests). Programs use quell.h, plus tools.h and
// the platform layer for their own console and file work.
#ifndef QUELL_INTERNAL_H
#define QUELL_INTERNAL_H

#include <cstdint>
#include <new>
#include <set>

#include "quell.h"
#include "session/session.h"
#include "text/tools.h"
#include "session/messages.h"

// Highest part number a posting can carry; larger numbers count as none.
constexpr int UU_MAX_PART = 32767;
// A total of parts above UU_MAX_PART is kept as this value: such a file can
// never be complete.
constexpr int UU_TOTAL_BEYOND = UU_MAX_PART + 1;

// ---------------------------------------------------------------------------
// Record release (uuutil)
void UUFreeScanRecord(ScanRecord *rec);
void UUFreePartChain(PartRecord *part);   // frees the chain from `part` on
void UUFreeFileItem(FileItem *item);      // removes its scratch file first
void UUClearHeaderInfo(HeaderInfo *info);

// ---------------------------------------------------------------------------
// Scanner (uuscan)

// What UUClassifyHeader finds a line to begin.
constexpr int HEADER_NONE = 0;
constexpr int HEADER_MAIL = 1; // a mail or news header, or a folder's "From " line
constexpr int HEADER_MIME = 2; // a MIME header

// Where UUDetectEncoded stopped reading a body.
constexpr int DETECT_FAILED = -1;        // read error, cancel, or no input
constexpr int DETECT_BODY_GOES_ON = 0;   // at the end of input or of the data
constexpr int DETECT_NEXT_MESSAGE = 1;   // at the header lines of the next message
constexpr int DETECT_AT_BOUNDARY = 2;    // at the boundary line (or a field repeating it)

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

// Part numbers with a meaning of their own.
constexpr int PART_UNNUMBERED = -1; // no number found: the part is numbered when filed
constexpr int PART_REPLY = -2;      // a reply skipped under OPT_SKIP_REPLIES: no part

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

// Scan flag of a MIME body part whose closing boundary never came: the
// message may have been cut inside its data. Kept clear of the public SF_
// flags.
constexpr int SF_OPEN_END = 0x4000;

// Decoder states carried from part to part.
constexpr int DS_BEFORE_BEGIN = 1;
constexpr int DS_IN_DATA = 2;
constexpr int DS_AFTER_SHORT = 3;
constexpr int DS_DONE = 4;

void UUBuildDecodeTables();
int UUClassifyLine(const char *line, int encoding, int *binhexState);
// A call with a null line or output is intended: it empties the carry of
// an incomplete Base64/BinHex group, which a new body must not inherit.
int UULineToBytes(const char *line, unsigned char *out, int encoding);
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
// opened in session().buf.path for messages. RC_OK with *in set, or the handler's
// code, or RC_IO_ERROR (reported). Close with UUClosePartInput, which gives
// the path back to the handler.
// The scratch file holding what the input of that source name
// decompressed to, or null when its data was not compressed.
const char *UUDecompressedCopy(const char *sourceName);
int UUOpenPartInput(const char *sourceName, QStream **in);
void UUClosePartInput(QStream *in, const char *sourceName);

// ---------------------------------------------------------------------------
// Encoding engine (uuencode)

// Alphabets indexed by encoding code; null for codes without one.
const char *UUAlphabet(int encoding);

// ---------------------------------------------------------------------------
// Library state

// Every module reports with its own identification; the debug form of a
// message starts with it. Each .cpp defines `static const char kModuleId[]`
// and reports through UU_REPORT.
#define UU_REPORT(level, ...) UUReport(kModuleId, __LINE__, (level), __VA_ARGS__)

// Sets up the progress record for a scan, decode or copy (libfront): the
// action, the name (the last 255 characters of a longer path; null keeps
// the current name), the part count, the size (0 is shown as -1, unknown)
// and the offset where the size starts; part number and percent start at 0.
// The encoder fills the record itself: its names keep their first 255
// characters.
void UUStartProgress(int action, const char *name, int partCount, int64_t size, int64_t startOffset);

// Sizes of the work buffers below, by group (the table in libfront.cpp
// allocates each buffer with its group's size).
constexpr int UU_BUF_LARGE = 1024;      // message, path, copy, field
constexpr int UU_BUF_DECODE_OUT = 768;  // decodeOut
constexpr int UU_BUF_LINE = 512;        // piece, decodeLine, textLine, carry, subject
constexpr int UU_BUF_SMALL = 256;       // scanLine to seqName
constexpr int UU_BUF_TEXT_NAME = 128;   // textName

// The library's state lives in the calling thread's session (session.h):
// the options, handlers, file list and work buffers in its fields, each
// stage's own state in the stage's object. UUStartUp calls the stage resets
// (UUScanReset, UUCheckReset, UUEncodeReset) and UUShutDown the cleanups
// (UUScanCleanup, UUCheckCleanup).

// Lines or blocks counted between two progress polls.
constexpr uint64_t kPollEvery = 50;

// Sets `percent` from `position` (less progress.startOffset) and polls the
// progress handler. Returns the handler's result (nonzero: cancel).
int UUPollAt(int64_t position);

// Counts one line or block and polls on every kPollEvery-th. Called for
// every line of every scan and decode: inline.
inline int UUCountAndPoll(int64_t position)
{
    if (++session().pollCounter % kPollEvery != 0)
        return 0;
    return UUPollAt(position);
}

// Lines that can be counted before the next one that polls, that one
// included.
inline uint64_t UULinesToPoll() { return kPollEvery - session().pollCounter % kPollEvery; }

// Saves errno as OPT_LAST_ERRNO and returns its text.
const char *UUSaveErrno(int err);
// Whether what stands at `path` lets a file be written there: nothing, or a
// regular file or link when overwriting is allowed. Otherwise reports and
// returns RC_EXISTS (overwriting not allowed) or RC_IO_ERROR (a directory,
// a device, a FIFO...; errno saved).
int UUCheckTargetKind(const char *path);

// Module resets called by UUStartUp and cleanups called by UUShutDown.
void UUScanReset();     // uuscan: scan state, header records, nesting stack
void UUScanCleanup();   // uuscan: frees what the scan state holds
// uuscan: the next call of UUScanNextPart starts a new file even when the
// identifier is the one it saw last (the same input scanned again).
void UUScanForgetSource();
void UUCheckReset();    // uucheck: generated-name counter, sequence state, indexes
void UUCheckCleanup();  // uucheck: frees its indexes
void UUEncodeReset();   // uuencode: state kept between UUEncodePartial calls

// Part assembly keeps indexes of the file list and a list of items that
// changed since the last recheck, so that filing and rechecking cost does
// not grow with the length of the list. Whoever changes an item's parts
// outside uucheck (the merge pass) marks it. Items join the list only
// through filing (UUAddPartToList) and leave it while the library runs only
// through UURemoveItem, which keeps the links, the tail, the indexes and
// UUListItem's position valid.
void UUMarkChanged(FileItem *item);
// Unlinks `item`, whose predecessor in the list is `before` (null: it is the
// head; a list built by hand may hold a stale `prev`), and frees it.
void UURemoveItem(FileItem *item, FileItem *before);
// Makes uucheck forget an item that is about to leave the list (part of
// UURemoveItem; tests that unlink by hand call it themselves).
void UUCheckForget(FileItem *item);
// The item filing appended last, or null (uucheck).
FileItem *UULastItem();
// UUListItem remembers where its last lookup ended, so that a walk over the
// indexes costs one step each; freeing an item makes it forget.
void UUListForgetPosition();

// A copy of a name for FileItem.fileName: without directory, and a
// generated name for one that leaves nothing, "." or ".." (uucheck).
char *UUTargetNameCopy(const char *name);
// Generated names "UNKNOWN.nnn" (uucheck), shared with the recheck.
char *UUGeneratedName();
// Next generated text part name "%04d.txt" in session().buf.textName (uuscan).
const char *UUNextTextPartName();

// Sets of files known by identity (device and inode), so that another path
// to the same file is recognised: the inputs of a run, the targets it
// wrote, the files quellout must not replace. Without memory a file is
// simply not remembered; each caller says what it then loses.
inline void UUKeepFileKey(std::set<PlatFileKey> &keys, const PlatFileKey &key)
{
    try {
        keys.insert(key);
    } catch (const std::bad_alloc &) {
    }
}
inline void UUKeepFile(std::set<PlatFileKey> &keys, const char *path)
{
    PlatFileKey key;
    if (PlatFileKeyOf(path, &key))
        UUKeepFileKey(keys, key);
}
inline bool UUHoldsFile(const std::set<PlatFileKey> &keys, const char *path)
{
    PlatFileKey key;
    return !keys.empty() && PlatFileKeyOf(path, &key) && keys.count(key) != 0;
}

#endif
