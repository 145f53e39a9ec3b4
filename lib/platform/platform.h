// Platform layer: the only module of the codec library that talks to the
// operating system. Every other module reads and writes files through
// QStream, asks here for scratch-file names and runs commands from here.
#ifndef QUELL_PLATFORM_H
#define QUELL_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Size of a stream's buffer. Lines are found with memchr inside it, so a
// large buffer keeps the line reader out of the kernel.
constexpr std::size_t QSTREAM_BUFSIZE = 128 * 1024;
// Bytes readable past the end of what a buffer holds; why the decoders
// may read there is explained where the buffers are made (newBuffer).
constexpr std::size_t QSTREAM_SLACK = 256;

// A buffered stream over one file descriptor. Reading and writing use the
// same buffer; a stream is opened for one direction only.
struct QStream {
    int fd;                 // file descriptor
    bool writable;          // opened for writing
    bool ownsFd;            // close(fd) when the stream is closed
    bool eof;               // end-of-file indicator, as feof()
    bool error;             // error indicator, as ferror()
    int savedErrno;         // errno of the failed call behind `error`
    int64_t bufOffset;      // file offset of buf[0]
    std::size_t pos;        // next byte to read / next free byte to write
    std::size_t end;        // bytes valid in buf (reading)
    int pushback;           // one pushed-back byte, or -1
    std::size_t crFrom;     // reading: buf[crFrom, crNext) holds no CR and
    std::size_t crNext;     // buf[crNext] is one or crNext == end; valid
                            // only while crFrom <= pos <= crNext
    unsigned char *buf;     // QSTREAM_BUFSIZE bytes and QSTREAM_SLACK
    int8_t regular;         // a regular file: 1, not: 0, not asked yet: -1
    bool userCopy;          // QCopy into this stream goes through user space
    bool positional;        // opened here on a regular file: read with
                            // pread at bufOffset + end, never lseek
    int64_t readLimit;      // no read-ahead at or past this offset (-1: none)

    // One transfer of a whole buffer that the background worker does for
    // the stream (worker.cpp): reading the next buffer ahead, or writing
    // a full one. The worker owns `spare` and the job fields from the
    // moment the job is queued until it is marked done.
    unsigned char *spare;   // the job's buffer, as large as buf
    int8_t jobKind;         // none, read or write
    bool jobDone;           // set by the worker (atomically) when done
    int64_t jobOffset;      // read: file offset of the buffer
    std::size_t jobSize;    // bytes to read or write
    int64_t jobResult;      // bytes read or written, -1 on a read error
    int jobErrno;           // errno of a failed read or write, else 0
    QStream *jobNext;       // the worker's queue
};

constexpr int QEOF = -1;

// Opens a file. Modes: "r", "rb" (read), "w", "wb", "wt" (write, create,
// truncate, mode 0666 before umask). Text and binary are the same here.
// Returns null with errno set on failure.
QStream *QOpen(const char *path, const char *mode);
// Creates a file for writing with the given permission bits
// (O_WRONLY|O_CREAT|O_TRUNC). Null with errno set on failure.
QStream *QCreate(const char *path, int permissions);
// Wraps an existing descriptor (for instance 0 or 1). The descriptor is not
// closed by QClose.
QStream *QFromFd(int fd, bool writable);
// Flushes (writing), closes and frees. Returns 0, or -1 when a flush or
// close failed (errno set).
int QClose(QStream *s);

int QGetc(QStream *s);                       // next byte or QEOF
int QUngetc(int c, QStream *s);              // push back one byte; c or QEOF
int QPeek(QStream *s);                       // next byte without consuming it
std::size_t QRead(void *dst, std::size_t n, QStream *s);
// Moves up to n bytes from `from` to `to`, with the result of a QRead into a
// buffer followed by a QWrite of what was read: returns the bytes moved,
// fewer only at the end of `from` (eof set) or on an error (the error
// indicator of the stream that failed set). Between two regular files the
// kernel copies the data without passing it through user space.
std::size_t QCopy(QStream *from, QStream *to, std::size_t n);
// The caller means to read no further than `end`: reading ahead stops
// there (a read past it still works, only not ahead). -1: the whole file.
void QReadUpTo(QStream *s, int64_t end);
// Writes through the buffer; QWrite is inline for the common case of a
// small write that fits, the rest (and every error case) goes to
// QWriteBuffered.
std::size_t QWriteBuffered(const void *src, std::size_t n, QStream *s);
inline std::size_t QWrite(const void *src, std::size_t n, QStream *s)
{
    if (s->writable && !s->error && n <= QSTREAM_BUFSIZE - s->pos) {
        std::memcpy(s->buf + s->pos, src, n);
        s->pos += n;
        return n;
    }
    return QWriteBuffered(src, n, s);
}
int QPuts(const char *text, QStream *s);     // 0 or QEOF
int QPrintf(QStream *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int QFlush(QStream *s);                      // 0 or QEOF
// Position, end-of-file and error indicators are read on every line of
// the scanners and decoders: inline.
inline int64_t QTell(const QStream *s)
{
    return s->bufOffset + static_cast<int64_t>(s->pos) - (s->pushback >= 0 ? 1 : 0);
}
int QSeek(QStream *s, int64_t offset);       // absolute; clears eof; 0 or -1
inline bool QEof(const QStream *s) { return s->eof; }
inline bool QError(const QStream *s) { return s->error; }
void QClearErr(QStream *s);
// Size and permission bits of the open file; false when unknown.
bool QStat(QStream *s, int64_t *size, int *mode);

// The next line straight from the read buffer, for the hot loops that only
// look at it: when the buffer holds a whole line of at most `max` bytes
// that ends in a line feed and holds no CR, returns its first byte and sets
// *len to its length with the line feed. Otherwise null: the caller reads
// the line with QReadLine, which handles every other case. Nothing is
// consumed until QSkip. At least QSTREAM_SLACK bytes past the line feed
// are readable (they mean nothing), so a decoder may read on to the end of
// a group that the line feed breaks; why that is safe is explained where
// the buffers are made (newBuffer, worker.cpp).
const char *QPeekLine(QStream *s, std::size_t max, std::size_t *len);
inline void QSkip(QStream *s, std::size_t n) { s->pos += n; }
// Passes over up to `maxLines` lines of the read buffer at once, each one
// that QPeekLine would hand out (whole, at most `maxLen` bytes, a bare
// line feed) and whose first byte has a false `stop` entry. Returns the
// lines passed; the first line that does not qualify stays unread.
std::size_t QSkipLines(QStream *s, const bool *stop, std::size_t maxLen, std::size_t maxLines);
// The unread bytes of the read buffer, for a reader that finds its own
// line ends in them: null when there are none or a byte is pushed back.
// QSTREAM_SLACK bytes past them are readable, as with QPeekLine.
inline const char *QBuffered(const QStream *s, std::size_t *avail)
{
    if (s->pushback >= 0 || s->pos >= s->end)
        return nullptr;
    *avail = s->end - s->pos;
    return reinterpret_cast<const char *>(s->buf + s->pos);
}

// Reads up to n-1 bytes of one line into buf, as the library's line reader
// specifies: LF, CR LF and a lone CR all come back as one "\n". Returns
// buf, or null at end of input / on error. See ToolReadLine.
char *QReadLine(char *buf, int n, QStream *s);
// As QReadLine; *len receives the number of bytes stored, which tells a
// line that holds NUL bytes from a shorter one.
char *QReadLineLength(char *buf, int n, QStream *s, std::size_t *len);

// Compressed data (compressed.cpp).
enum QCompression { Q_PLAIN, Q_GZIP, Q_BZIP2, Q_XZ, Q_ZSTD };
// What the bytes at the stream's position are, told by their magic
// bytes; the position stays where it was.
QCompression QCompressionOf(QStream *s);
// "gzip", "bzip2", "xz", "zstd" ("plain" for Q_PLAIN).
const char *QCompressionName(QCompression kind);
// Whether this build reads that kind (Q_PLAIN always).
bool QCompressionBuiltIn(QCompression kind);
// Decompresses `in` from its position to its end into `out`; concatenated
// streams (gzip members, bzip2 streams, xz streams, zstd frames) follow
// each other. 0 when all of it was sound; 1 when it is damaged, ends early
// or is followed by other data (*reason says which; what was decompressed
// before is written); -1 when a stream's error indicator was set.
int QDecompress(QStream *in, QCompression kind, QStream *out, const char **reason);

// Status of a path. False (errno set) when it cannot be read.
bool PlatStat(const char *path, int64_t *size, int *mode);
bool PlatIsDirectory(const char *path);
// True when `path` is a symbolic link, dangling or not.
bool PlatIsLink(const char *path);
// True when `path` names the file the stream reads or writes.
bool PlatSameFile(const char *path, const QStream *s);
// Identity of a file (device and inode): two names with equal keys are one
// file.
struct PlatFileKey {
    uint64_t device;
    uint64_t inode;
    bool operator<(const PlatFileKey &o) const
    {
        return device != o.device ? device < o.device : inode < o.inode;
    }
};
bool QFileKey(const QStream *s, PlatFileKey *key);
bool PlatFileKeyOf(const char *path, PlatFileKey *key);
int PlatRemove(const char *path);            // 0 or -1 with errno

// Directories (dirs.cpp).
enum PlatEntryKind {
    PLAT_ENTRY_FILE,      // a regular file, or a link to one
    PLAT_ENTRY_DIRECTORY, // a directory, or a link to one
    PLAT_ENTRY_OTHER,     // anything else: FIFO, device, socket, dangling link
};
struct PlatDirEntry {
    std::string name;
    PlatEntryKind kind;
    bool link; // the entry is a symbolic link
};
// The entries of the directory `path` ("." and ".." left out) in the order
// the system gives them. 0, or -1 with errno set (and no entries).
int PlatListDirectory(const char *path, std::vector<PlatDirEntry> *entries);
// Makes the directory `path` and every missing directory above it, each
// with mode 0777 less the umask. 0 when `path` is a directory afterwards;
// *created tells whether this call made any. -1 with errno set (ENOTDIR
// when a part of the path is not a directory).
int PlatMakeDirectories(const char *path, bool *created);
// Whether new files can be made in the directory `path` (empty: the
// current one): it is a directory and the process may write and search it.
bool PlatDirectoryWritable(const char *path);

// A fresh scratch file "uuXXXXXX" in $TMP, else $TMPDIR, else /tmp, created
// exclusively with mode 0600 and tracked for removal. Returns a malloc'ed
// path, or null with errno set. The descriptor it was created with is kept
// until PlatRemove: QOpen of the name works through that descriptor (a
// reader from the start, a writer emptying the file), and PlatStat,
// PlatFileKeyOf and PlatSameFile look at it; the file is never opened by
// its name again. A directory others may write to that has no sticky bit
// is refused (EPERM): they could swap the file under the name.
char *PlatScratchName();
// The directory PlatScratchName creates its files in.
const char *PlatScratchDir();
// Why PlatScratchName failed with `err`: the system's text, or what is
// wrong with the scratch directory.
const char *PlatScratchFailure(int err);

// Writing a file safely: the data goes into a new file created exclusively
// (mode 0600) in the target's directory, tracked for removal, and only the
// finished file is renamed onto the target. Nothing is ever written through
// what sits at the target path, and no reader ever sees a half-written file.
//
// What sits at a target path, looked at without following a link.
enum PlatTargetKind {
    PLAT_TARGET_NONE,    // nothing: the name is free
    PLAT_TARGET_ENTRY,   // a regular file or a symbolic link (dangling ones
                         // too): replaceable as a directory entry
    PLAT_TARGET_OTHER,   // a directory, FIFO, device or socket: never replaced
};
// PLAT_TARGET_NONE also when the status cannot be read for another reason
// than a missing name; the rename then reports that reason.
PlatTargetKind PlatTargetKindOf(const char *path);
// Creates the temporary file for `target`; *tempPath receives its malloc'ed
// name. Null (errno set, *tempPath null) on failure.
QStream *PlatCreateTemp(const char *target, char **tempPath);
// The temporary file for `target` as a second name (a hard link) of a
// finished file of this process: `sourcePath`, open for reading as
// `source`. No data moves; the name is chosen, created and tracked as by
// PlatCreateTemp, and the stream returned serves PlatFinishTemp only (it
// takes no data). Null (errno set) when the link cannot be made, for one
// on another file system (EXDEV), for one in a directory others may write
// to (EPERM), or when the file cannot take the group a file created beside
// the target would get: the caller then copies the data into a file from
// PlatCreateTemp. Once `sourcePath` is removed, and before the mode is set,
// the caller asks PlatLinkedAlone; a file with another name is not
// finished but removed with PlatUnlinkTemp and copied. On a failure after
// this call the caller removes the name with PlatUnlinkTemp, which also
// gives `source` mode 0600 again.
QStream *PlatLinkTemp(const char *target, const char *sourcePath, const QStream *source, char **tempPath);
int PlatUnlinkTemp(const char *tempPath, const QStream *source);
// True when the temporary name is the file's only name: nobody made a link
// to it while it had its scratch name.
bool PlatLinkedAlone(const QStream *s);
// Whether PlatLinkTemp links at all (default true); false makes every
// caller take its copying path, for tests of that path.
void PlatSetTempLinking(bool allowed);
// Tests: called by PlatLinkTemp with the source path once the temporary
// link exists, where another process could make a link of its own.
void PlatSetLinkTempHook(void (*hook)(const char *sourcePath));
// Gives the finished file its permission bits (the process umask applies, as
// for a newly created file) and closes it. 0, or -1 with errno set when a
// write, the flush or the close failed. The stream is gone either way.
int PlatFinishTemp(QStream *s, int permissions);
// Renames the temporary file onto the target. With `replace` false an
// existing entry (a dangling link included) is never replaced: -1 with
// errno EEXIST. A target that is not a regular file or a link is refused
// with EISDIR or EEXIST. On success the temporary name is no longer tracked.
int PlatCommitTemp(const char *tempPath, const char *target, bool replace);
// Removes a temporary file that is not to be committed, and untracks it.
void PlatDiscardTemp(const char *tempPath);

// The termination signals (SIGINT, SIGTERM, SIGHUP) go to `handler`, or to
// the default action when it is null. A handler also has SIGPIPE ignored
// for good, so that a closed pipe shows as a write error and the program
// ends through its normal path.
void PlatCatchSignals(void (*handler)(int));
// Holds the termination signals back on the calling thread while a file is
// created and tracked, so that an interrupt cannot fall between the two.
// Calls nest.
void PlatHoldSignals();
void PlatReleaseSignals();

// Paths removed by the interrupt handler: scratch files and inputs that are
// marked for deletion. Tracking never allocates inside the handler.
void PlatTrackPath(const char *path);
void PlatUntrackPath(const char *path);
void PlatUntrackAll();
// Async-signal-safe: unlinks every tracked path.
void PlatRemoveTrackedPaths();

// Runs a command through $COMSPEC /c, or /bin/sh -c, and waits for it.
int PlatRunCommand(const char *command);

// Current working directory into buf; false when unknown.
bool PlatGetCwd(char *buf, std::size_t size);

// Seconds since the epoch.
int64_t PlatNow();

// Ends the background worker once it has done what is queued and waits for
// it (UUShutDown). The next transfer that wants the worker starts it anew.
void PlatStopWorker();

// When streams hand transfers to the background worker: Auto (while it
// pays: a second processor free), Always (tests of the worker), Never
// (everything on the caller's thread).
enum class PlatWorkerPolicy { Auto, Always, Never };
void PlatSetWorkerPolicy(PlatWorkerPolicy policy);
// A stream hands transfers over only from this file offset on: a file of
// a few buffers is done before a thread would have started.
constexpr int64_t QSTREAM_WORKER_FROM = 2 * static_cast<int64_t>(QSTREAM_BUFSIZE);

// The directory separator used when composing target paths.
constexpr char PLAT_DIRSEP = '/';

#endif
