// The encoder's own parts and what they share. Library-internal: the rest
// of the library calls the encoder through encode/encoder.h.
//
//   input.cpp        the input of one operation, its begin-line mode, its
//                    parts and the progress shown while it is encoded
//   failures.cpp     the failures the encoder reports
//   whole_file.cpp   framing and MIME fields of a whole encoded file
//                    (UUEncodeToStream, UUEncodeMulti), MIME types by name
//   part_series.cpp  a file split into parts between calls (UUEncodePartial)
//   part_files.cpp   part files on disk: their names, the files they must
//                    not replace, writing them whole (UUEncodeToFile)
//   yenc_files.cpp   yEnc to streams and part files
//   posting.cpp      mail and news messages (UUE_PrepSingle, UUE_PrepPartial)
//   encode_stage.cpp the encoder's state in the session (UUEncodeReset)
#ifndef QUELL_ENCODE_ENCODE_H
#define QUELL_ENCODE_ENCODE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "session/library.h"
#include "codec/yenc.h"

namespace quell::encode {

// Releases strings built here (ToolStrDup and malloc).
struct FreeDeleter {
    void operator()(char *p) const { ToolFree(p); }
};
using OwnedString = std::unique_ptr<char, FreeDeleter>;

// ---------------------------------------------------------------------------
// The input of one operation (input.cpp)

// Which framing operation asks: the begin-line mode follows a different rule
// for each (see chooseMode).
enum class Framing { Stream, Multi, Partial, ToFile };

// The input of one operation: the caller's stream, or a file opened here.
struct Input {
    QStream *in = nullptr;
    bool opened = false;   // opened here: closed here on every path
    bool named = false;    // read from a named file
    bool haveSize = false; // the system reported a size
    int64_t size = 0;
    int fileMode = 0;      // permission bits the system reported
};

// The filtered name, copied: the filter's result lives only until its next
// call, and the operations below call it again. Null after reporting when
// memory runs out.
// Control characters become "_": the name goes on begin lines, part headers
// and MIME headers, where a line end in it would start a line of its own.
OwnedString shownName(const char *remoteName, const char *inName);
int openInput(QStream *in, const char *inName, Input *f);
void closeInput(Input *f);
// Opens the input and takes the name it is sent under; on failure the
// input is closed again and the failure reported.
int openNamedInput(QStream *in, const char *inName, const char *remoteName, Input *f, OwnedString *shown);
// Mode for the begin line (see input.cpp).
int chooseMode(Framing op, const Input &f, int given);
int64_t partCountFor(int64_t size, int encoding, long linesPerPart);
int16_t clampPart(int64_t n);
void setProgress(const char *remoteName, const char *inName, int64_t partNumber,
                 int64_t partCount, int64_t size, int64_t startOffset, int64_t totalSize);
// Bytes the next part will read (see UUEncodePartial).
int64_t partReadSize(int64_t totalSize, int encoding, long linesPerPart, int64_t startOffset);
// Whether any byte of the input remains: 1 used up, 0 more to come, -1 a
// read error (errno saved).
int usedUp(QStream *in);

// ---------------------------------------------------------------------------
// Failures (failures.cpp)

int paramFailed(const char *operation);
int noMemory(std::size_t size);
// A write of framing text fell short: save the stream's error.
int writeFailed(QStream *out);
// Reports an encoding failure; a cancellation has reported itself.
void reportEncodeFailure(int rc, const char *name);

// ---------------------------------------------------------------------------
// Framing and MIME fields (whole_file.cpp)

const char *transferWord(int encoding);
// Writes `name` as the inside of an RFC 2045 quoted-string into `dst` of
// `size` bytes (see whole_file.cpp). Returns dst.
char *quoteInto(char *dst, std::size_t size, const char *name);
// The quoted-string form of a name, allocated; null after reporting when
// memory runs out.
OwnedString quotedName(const char *name);
// "Field: value; parameter", the parameter on a continuation line when the
// whole line would pass 78 characters (RFC 5322).
bool writeParameterField(QStream *out, const char *field, const char *value, const std::string &parameter);
// Content-Type, Content-Transfer-Encoding and Content-Disposition of a body
// part that carries a file.
int writeFileFields(QStream *out, const char *contentType, int encoding, const char *shown);
// The zero-byte line and "end" of UU and XX.
bool writeClosing(QStream *out, int encoding);
// Ends one part's data (see whole_file.cpp).
int endPartData(QStream *out, QStream *in, int encoding, int rc, int *left);
// The Content-Type a file is sent with: the caller's, else the one its
// name suggests, else application/octet-stream.
const char *fileContentType(const char *contentType, const char *remoteName, const char *inName);

// ---------------------------------------------------------------------------
// A file split into parts between calls (part_series.cpp)

// The file being split by UUEncodePartial, kept between its calls.
struct PartialState {
    QStream *in = nullptr;
    bool opened = false;
    int64_t totalSize = -1;

    // Closes the input it opened and forgets the split.
    void release()
    {
        if (opened && in != nullptr)
            QClose(in);
        *this = PartialState{};
    }
};

// ---------------------------------------------------------------------------
// Part files on disk (part_files.cpp)

// Output name of UUEncodeToFile: the base in front, the extension written at
// `stem` for each part.
struct OutputName {
    OwnedString text;
    std::size_t size = 0;
    std::size_t stem = 0;
};

int buildOutputName(const char *inName, const char *diskName, OutputName *name);

// Files this run must not replace with part files: the inputs the program
// named, and the part files written so far.
using ProtectedFiles = std::set<PlatFileKey>;

// Finds a base under which none of this input's part files is taken.
int chooseBase(OutputName *name, QStream *in, int64_t partCount, bool useOutputExtension,
               const ProtectedFiles &kept);
// Creates the temporary file a part file is written into, next to `path`;
// null after reporting when that fails.
QStream *openPartTemp(const char *path, OwnedString *temp);
// Closes a part file's temporary file and renames it into place at `path`
// when `rc` says the part was written whole (see part_files.cpp).
int finishPartFile(QStream *out, const char *temp, const char *path, int rc, const char *failName,
                   ProtectedFiles &kept);
// Names the file of part `part` (its extension written into the output
// name, whose text is then the path) and checks that it may be written:
// nothing is replaced without leave, nothing but a regular file or link,
// and neither the file being read nor another input or part file of this
// run. The one naming of UUEncodeToFile's and yEnc's part files.
int namePartFile(OutputName *name, int64_t part, bool useOutputExtension, QStream *in,
                 const ProtectedFiles &kept);

// Writes one part file through a temporary file next to `path`: `write`
// fills it and gives its result, and it is renamed into place only when
// that result is RC_OK. On failure nothing of the part remains and the
// failure is reported (finishPartFile). The one way UUEncodeToFile and
// yEnc write a part file.
template <typename Write>
int writeThroughTemp(const char *path, const char *failName, ProtectedFiles &kept, Write &&write)
{
    OwnedString temp;
    QStream *out = openPartTemp(path, &temp);
    if (out == nullptr)
        return RC_IO_ERROR;
    int rc = write(out);
    return finishPartFile(out, temp.get(), path, rc, failName, kept);
}

// ---------------------------------------------------------------------------
// yEnc (yenc_files.cpp): the file's size comes before its data, so an input
// whose size the system does not know is first copied to a scratch file.

struct YencInput {
    Input f;
    char *spool = nullptr;
    QStream *spoolIn = nullptr;
    int64_t size = 0; // bytes to encode
    QStream *stream() const { return spoolIn != nullptr ? spoolIn : f.in; }
};

void closeYencInput(YencInput *y);
int openYencInput(QStream *in, const char *inName, YencInput *y);
int64_t yencPartCount(int64_t size, long linesPerPart);
// Part `n` of `count` (0: the file in one piece) of the input.
YencPart yencPart(int64_t n, int64_t count, int64_t size, long linesPerPart, uint32_t *fileCrc);
int yencToFile(QStream *in, const char *inName, const char *remoteName, const char *diskName, long linesPerPart,
               ProtectedFiles &kept);
// The whole input as one yEnc part on `out`, after `header` (may be null)
// has been written with the input's size.
int yencWhole(QStream *out, QStream *in, const char *inName, const char *remoteName,
              bool (*header)(QStream *, const char *, int64_t, const void *), const void *context);

// ---------------------------------------------------------------------------
// Mail and news messages (posting.cpp)

// The file being split by UUE_PrepPartial, kept between its calls.
struct PrepState {
    QStream *in = nullptr;
    bool opened = false;
    bool active = false;
    int64_t partCount = 1;
    int fileMode = 0;
    char messageId[96] = {};

    // Closes the input it opened and forgets the series.
    void release()
    {
        if (opened && in != nullptr)
            QClose(in);
        *this = PrepState{};
    }
};

// The file being posted part by part, kept between calls.
struct YencPrepState {
    YencInput y;
    bool active = false;
    int64_t next = 0;
    int64_t count = 0;
    uint32_t fileCrc = 0;

    // Closes the file being posted and forgets the posting.
    void release()
    {
        if (active)
            closeYencInput(&y);
        *this = YencPrepState{};
    }
};

// ---------------------------------------------------------------------------
// The encoder's state (encode_stage.cpp)

// The encoder's state in the session: a file being split or posted part
// by part between calls, the files this run must not replace, and the line
// encoder's buffers.
struct EncodeStage {
    PartialState partial;
    PrepState prep;
    YencPrepState yencPrep;
    ProtectedFiles protectedFiles;
    // The line encoder's work buffers (UUEncodeStream): the bytes of one
    // line and the line they make.
    std::array<char, UU_BUF_SMALL> encodeIn{};
    std::array<char, UU_BUF_SMALL> encodeLine{};

    EncodeStage() = default;
    EncodeStage(const EncodeStage &) = delete;
    EncodeStage &operator=(const EncodeStage &) = delete;
    // A thread that ends inside a split closes what the split holds open.
    ~EncodeStage()
    {
        partial.release();
        prep.release();
        yencPrep.release();
    }
};

// This thread's encoder state. Each entry point takes it once and hands
// the part it works on to the functions it calls.
EncodeStage &encoder();

} // namespace quell::encode

#endif
