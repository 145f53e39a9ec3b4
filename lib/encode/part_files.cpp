// Part files on disk (UUEncodeToFile): the name of each part file, a free
// base when the names are taken, the files this run must not replace
// (UUProtectFile), and each part written through a temporary file that is
// renamed into place only when whole.
#include "encode/encode.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "codec/line_encoder.h"
#include "encode/mime_names.h"

static const char kModuleId[] = "uuencode.cpp 1.0";

using namespace quell::encode;
using quell::line_encoder::hasLengthChar;
using quell::line_encoder::isEncodable;

namespace quell::encode {

namespace {

bool hasSeparator(const char *s) { return std::strpbrk(s, "/\\") != nullptr; }

// The part number goes after a dot appended to the base.
void appendPartDot(OutputName *name)
{
    char *base = name->text.get();
    std::size_t len = std::strlen(base);
    base[len] = '.';
    base[len + 1] = '\0';
    name->stem = len + 1;
}

// Longest part-file name a file system takes (NAME_MAX of POSIX systems).
constexpr std::size_t kFileNameMax = 255;

// Under today's conventions the part number follows the whole name
// ("Holiday Video.zip.001"), so that inputs that differ in their extension
// only keep part files of their own. A name too long for that is cut, its
// extension kept, so that the part number still fits: `*file` then points
// into `*storage`.
int fitLongPartBase(const char **file, std::string *storage)
{
    std::size_t extension = session().outputExtension != nullptr ? std::strlen(session().outputExtension) : 0;
    if (extension < 7) // part numbers up to 9999999
        extension = 7;
    const char *component = ToolFileNamePart(*file);
    std::size_t room = extension + 1 < kFileNameMax ? kFileNameMax - extension - 1 : 1;
    if (std::strlen(component) <= room)
        return RC_OK;
    try {
        std::string cut(component);
        fitNameLength(&cut, room);
        storage->assign(*file, static_cast<std::size_t>(component - *file)).append(cut);
    } catch (const std::bad_alloc &) {
        return noMemory(std::strlen(*file) + 1);
    }
    *file = storage->c_str();
    return RC_OK;
}

} // namespace

int buildOutputName(const char *inName, const char *diskName, OutputName *name)
{
    const char *dir = session().targetDir != nullptr ? session().targetDir : "";
    const char *file;
    if (diskName != nullptr) {
        file = diskName;
        if (hasSeparator(diskName))
            dir = "";
    } else {
        file = UUFilterName(inName);
        if (file == nullptr)
            file = "";
        if (file[0] == '.')
            ++file;
    }
    // Room for the dot and the longest extension: the configured one, or a
    // part number of any width.
    std::size_t extRoom = session().outputExtension != nullptr ? std::strlen(session().outputExtension) : 0;
    if (extRoom < 24)
        extRoom = 24;
    std::string longName;
    if (session().todaysMail != 0) {
        int rc = fitLongPartBase(&file, &longName);
        if (rc != RC_OK)
            return rc;
    }
    name->size = std::strlen(dir) + std::strlen(file) + 1 + extRoom + 1;
    name->text.reset(static_cast<char *>(std::malloc(name->size)));
    if (!name->text)
        return noMemory(name->size);
    char *base = name->text.get();
    std::snprintf(base, name->size, "%s%s", dir, file);
    if (session().todaysMail != 0) {
        appendPartDot(name);
        return RC_OK;
    }

    // An extension is a dot in the last path component that is neither its
    // first character nor the first of the whole base; otherwise a dot is
    // appended, so README becomes README.001 and a/.x becomes a/.x.001.
    char *dot = std::strrchr(base, '.');
    if (dot != nullptr && dot != base && !hasSeparator(dot) && dot[-1] != '/' && dot[-1] != '\\') {
        name->stem = static_cast<std::size_t>(dot - base) + 1;
    } else {
        appendPartDot(name);
    }
    return RC_OK;
}

namespace {

bool isProtected(const ProtectedFiles &kept, const char *path)
{
    return UUHoldsFile(kept, path);
}

// Without memory the check cannot see this file; nothing else depends on
// the set.
void protect(ProtectedFiles &kept, const char *path)
{
    UUKeepFile(kept, path);
}

} // namespace

// Writes the extension of `part` into the output name.
void setExtension(OutputName *name, int64_t part, bool useOutputExtension)
{
    char *path = name->text.get();
    if (useOutputExtension)
        std::snprintf(path + name->stem, name->size - name->stem, "%s", session().outputExtension);
    else
        std::snprintf(path + name->stem, name->size - name->stem, "%03lld", static_cast<long long>(part));
}

namespace {

// Part numbers whose names are looked at before a file of unknown length is
// split: beyond them each part is looked at when it is written.
constexpr int64_t kCheckedUnknownParts = 999;

// True when no name of the input's part files is taken: by a part file this
// run has written, an input of the run, or the file being encoded.
bool baseIsFree(OutputName *name, QStream *in, int64_t partCount, bool useOutputExtension,
                const ProtectedFiles &kept)
{
    int64_t last = partCount > 0 ? partCount : kCheckedUnknownParts;
    for (int64_t part = 1; part <= last; ++part) {
        setExtension(name, part, useOutputExtension);
        if (isProtected(kept, name->text.get()) || PlatSameFile(name->text.get(), in))
            return false;
        if (useOutputExtension)
            break;
    }
    return true;
}

// Replaces the base's last component by its n-th variant: "~n" appended, and
// for a component of at most eight characters (an 8.3 name) cut so that it
// stays within eight, as REPORT~1.001 or IMG_20~1.001.
int makeVariant(OutputName *name, const std::string &original, int n)
{
    std::string dirAndStem = original.substr(0, original.size() - 1); // less the dot
    std::size_t slash = dirAndStem.find_last_of("/\\");
    std::size_t from = slash == std::string::npos ? 0 : slash + 1;
    std::string stem = dirAndStem.substr(from);
    // Built with append, not operator+: GCC 12 warns falsely (-Wrestrict,
    // its bug 105651) on prepending to a string at -O3.
    char suffixText[16];
    std::snprintf(suffixText, sizeof suffixText, "~%d", n);
    const std::string_view suffix(suffixText);
    if (session().todaysMail == 0 && stem.size() <= 8 && stem.size() + suffix.size() > 8)
        stem.resize(8 - suffix.size() < stem.size() ? 8 - suffix.size() : stem.size());
    std::string base = dirAndStem.substr(0, from);
    base.append(stem).append(suffix).append(".");
    std::size_t extRoom = name->size - name->stem;
    std::size_t size = base.size() + extRoom;
    OwnedString text(static_cast<char *>(std::malloc(size)));
    if (!text)
        return noMemory(size);
    std::memcpy(text.get(), base.c_str(), base.size() + 1);
    name->text = std::move(text);
    name->size = size;
    name->stem = base.size();
    return RC_OK;
}

// Finds a base under which none of this input's part files is taken.
int chooseBaseOrThrow(OutputName *name, QStream *in, int64_t partCount, bool useOutputExtension,
                      const ProtectedFiles &kept)
{
    std::string original(name->text.get(), name->stem);
    int n = 0;
    while (!baseIsFree(name, in, partCount, useOutputExtension, kept)) {
        if (++n > 9999) {
            UU_REPORT(MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, name->text.get(), "no free name for the part files");
            return RC_EXISTS;
        }
        int rc = makeVariant(name, original, n);
        if (rc != RC_OK)
            return rc;
    }
    if (n > 0)
        UU_REPORT(MSG_WARNING, UU_DIAG_PART_FILES_TAKEN, original.c_str(),
                  std::string(name->text.get(), name->stem).c_str());
    return RC_OK;
}

} // namespace

int chooseBase(OutputName *name, QStream *in, int64_t partCount, bool useOutputExtension,
               const ProtectedFiles &kept)
{
    try {
        return chooseBaseOrThrow(name, in, partCount, useOutputExtension, kept);
    } catch (const std::bad_alloc &) {
        return noMemory(name->size);
    }
}

// Creates the temporary file a part file is written into, next to `path`;
// null after reporting when that fails.
QStream *openPartTemp(const char *path, OwnedString *temp)
{
    char *tempPath = nullptr;
    QStream *out = PlatCreateTemp(path, &tempPath);
    if (out == nullptr) {
        const char *why = UUSaveErrno(errno != 0 ? errno : EIO);
        UU_REPORT(MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, path, why);
        return nullptr;
    }
    temp->reset(tempPath);
    return out;
}

// Closes a part file's temporary file and, when `rc` says the part was
// written whole, renames it into place at `path`; otherwise, or when that
// fails, the temporary file is removed. Reports the failure.
int finishPartFile(QStream *out, const char *temp, const char *path, int rc, const char *failName,
                   ProtectedFiles &kept)
{
    // Data still buffered reaches the disk only now: a failure here (disk
    // full) leaves a short file that must not stand as a complete part.
    errno = 0;
    if (PlatFinishTemp(out, 0666) != 0 && rc == RC_OK) {
        UUSaveErrno(errno != 0 ? errno : EIO);
        rc = RC_IO_ERROR;
    }
    if (rc != RC_OK) {
        reportEncodeFailure(rc, failName);
        PlatDiscardTemp(temp);
        return rc;
    }
    if (PlatCommitTemp(temp, path, session().allowOverwrite != 0) != 0) {
        int err = errno;
        PlatDiscardTemp(temp);
        if (err == EEXIST && session().allowOverwrite == 0) {
            UU_REPORT(MSG_ERROR, UUMSG_TARGET_EXISTS, path);
            return RC_EXISTS;
        }
        UU_REPORT(MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, path, UUSaveErrno(err));
        return RC_IO_ERROR;
    }
    protect(kept, path);
    UU_REPORT(MSG_NOTE, UU_DIAG_PART_FILE_WRITTEN, path);
    return RC_OK;
}

namespace {

// The text of one part file: its "_=_" block naming the part, the begin
// line on part 1, its lines and the end of its data. Sets *left as
// endPartData does.
int writePartText(QStream *out, QStream *in, int encoding, const char *shown, int mode,
                  int64_t part, int64_t partCount, long linesPerPart, int *left)
{
    int rc = RC_OK;
    bool ok = QPuts(UULineEnd, out) == 0 && QPrintf(out, "_=_ %s", UULineEnd) >= 0;
    if (ok && partCount > 0)
        ok = QPrintf(out, "_=_ Part %03lld of %03lld of file %s%s", static_cast<long long>(part),
                     static_cast<long long>(partCount), shown, UULineEnd) >= 0;
    else if (ok)
        ok = QPrintf(out, "_=_ Part %03lld of file %s%s", static_cast<long long>(part), shown,
                     UULineEnd) >= 0;
    ok = ok && QPrintf(out, "_=_ %s", UULineEnd) >= 0 && QPuts(UULineEnd, out) == 0;
    if (ok && part == 1 && hasLengthChar(encoding))
        ok = QPrintf(out, "begin %o %s%s", mode, shown, UULineEnd) >= 0;
    if (!ok)
        rc = writeFailed(out);
    if (rc == RC_OK)
        rc = UUEncodeStream(out, in, encoding, linesPerPart);
    return endPartData(out, in, encoding, rc, left);
}

// Writes one part file into a temporary file next to it, renamed into place
// when whole; returns RC_OK and sets *done when the input is used up. On
// failure nothing of the part remains and the failure is reported.
int writePartFile(const char *path, QStream *in, int encoding, const char *shown, int mode,
                  int64_t part, int64_t partCount, long linesPerPart, const char *failName,
                  ProtectedFiles &kept, bool *done)
{
    int left = 0;
    int rc = writeThroughTemp(path, failName, kept, [&](QStream *out) {
        return writePartText(out, in, encoding, shown, mode, part, partCount, linesPerPart, &left);
    });
    *done = rc == RC_OK && left == 1;
    return rc;
}

} // namespace

// The checks every part file passes before it is written: nothing is
// replaced without leave, nothing but a regular file or link is replaced,
// and neither the file being read nor another input or part file of this
// run is replaced (quellout x.001 would otherwise write over x.001).
int checkPartPath(const char *path, QStream *in, const ProtectedFiles &kept)
{
    int rc = UUCheckTargetKind(path);
    if (rc != RC_OK)
        return rc;
    if (PlatSameFile(path, in) || isProtected(kept, path)) {
        UU_REPORT(MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, path, "it is an input file or a part file of this run");
        return RC_EXISTS;
    }
    return RC_OK;
}

int namePartFile(OutputName *name, int64_t part, bool useOutputExtension, QStream *in,
                 const ProtectedFiles &kept)
{
    setExtension(name, part, useOutputExtension);
    return checkPartPath(name->text.get(), in, kept);
}

} // namespace quell::encode

int UUProtectFile(const char *path)
{
    if (path == nullptr || !session().started)
        return RC_BAD_VALUE;
    protect(encoder().protectedFiles, path);
    return RC_OK;
}

int UUEncodeToFile(QStream *in, const char *inName, int encoding, const char *remoteName,
                   const char *diskName, long linesPerPart)
{
    if (!session().started)
        return RC_BAD_VALUE;
    ProtectedFiles &kept = encoder().protectedFiles;
    if (encoding == ENC_YENC && (in != nullptr || inName != nullptr) && (remoteName != nullptr || inName != nullptr) &&
        (diskName != nullptr || inName != nullptr))
        return yencToFile(in, inName, remoteName, diskName, linesPerPart, kept);
    if ((in == nullptr && inName == nullptr) || (remoteName == nullptr && inName == nullptr) ||
        !isEncodable(encoding) || (diskName == nullptr && inName == nullptr))
        return paramFailed("UUEncodeToFile()");
    OutputName name;
    int rc = buildOutputName(inName, diskName, &name);
    if (rc != RC_OK)
        return rc;
    Input f;
    OwnedString shown;
    rc = openNamedInput(in, inName, remoteName, &f, &shown);
    if (rc != RC_OK)
        return rc;
    const char *failName = inName != nullptr ? inName : remoteName;
    int mode = chooseMode(Framing::ToFile, f, 0);
    // The size of a stream's file says nothing sure about what is left to
    // read from it, so it only decides the part count.
    int64_t totalSize = f.named && f.size > 0 ? f.size : -1;
    int64_t partCount = f.haveSize ? partCountFor(f.size, encoding, linesPerPart) : -1;
    bool useOutputExtension = partCount == 1 && totalSize > 0 && session().outputExtension != nullptr;

    rc = chooseBase(&name, f.in, partCount, useOutputExtension, kept);
    if (rc != RC_OK) {
        closeInput(&f);
        return rc;
    }
    // The part files written for this input, removed again when the input
    // turns out to have changed while it was read.
    std::vector<std::string> written;
    // A stream that has already ended gives no output file at all.
    bool done = !f.named && QEof(f.in);
    for (int64_t part = 1; !done; ++part) {
        // Only parts past those looked at in advance can meet an input or
        // a part file of this run here.
        rc = namePartFile(&name, part, useOutputExtension, f.in, kept);
        if (rc != RC_OK)
            break;
        const char *path = name.text.get();
        int64_t start = QTell(f.in);
        setProgress(remoteName, inName, part, partCount,
                    partReadSize(totalSize, encoding, linesPerPart, start), start, totalSize);
        rc = writePartFile(path, f.in, encoding, shown.get(), mode, part, partCount, linesPerPart,
                           failName, kept, &done);
        if (rc != RC_OK)
            break;
        try {
            written.emplace_back(path);
        } catch (const std::bad_alloc &) {
            rc = noMemory(std::strlen(path) + 1);
            break;
        }
    }
    // A file that grew or shrank while it was read (a log being written)
    // gives parts whose counts and data disagree: none of them may stand.
    if (rc == RC_OK && f.named && f.in->regular == 1 && QTell(f.in) != f.size) {
        UUSaveErrno(EAGAIN);
        const char *shownInput = UUFilterName(failName);
        UU_REPORT(MSG_ERROR, UUMSG_ENCODE_ERROR, shownInput != nullptr ? shownInput : "",
                  "the file changed size while it was read");
        for (const std::string &path : written)
            PlatRemove(path.c_str());
        rc = RC_IO_ERROR;
    }
    closeInput(&f);
    session().progress.action = PA_IDLE;
    return rc;
}
