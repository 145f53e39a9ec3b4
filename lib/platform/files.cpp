// POSIX platform layer: files by name. Asking about a path
// (PlatStat, PlatIsDirectory, PlatIsLink, PlatTargetKindOf, file keys and
// PlatSameFile), removing a file, scratch files in the scratch directory,
// and temporary files created next to a target and renamed into place
// (PlatCreateTemp, PlatFinishTemp, PlatCommitTemp, PlatDiscardTemp). The
// files created here are tracked for removal on an interrupt (cleanup.cpp).
#include "platform_internal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace quell::plat;

namespace {

// The scratch files handed out and not removed yet, each with the
// descriptor it was created with. The file is read and written through
// that descriptor only (QOpen), never opened by its name again: whoever
// may change the scratch directory could have put another file, or a link
// to one, under the name meanwhile.
struct KeptScratch {
    std::string name;
    int fd;
};
std::mutex g_keptLock;
std::vector<KeptScratch> g_kept;

// Index of `path` in g_kept, or -1; g_keptLock held.
long keptIndex(const char *path)
{
    for (std::size_t i = 0; i < g_kept.size(); ++i) {
        if (g_kept[i].name == path)
            return static_cast<long>(i);
    }
    return -1;
}

// Keeps `fd` for the scratch file `name`; false (errno ENOMEM) when out of
// memory.
bool keepScratch(const char *name, int fd)
{
    try {
        std::lock_guard<std::mutex> hold(g_keptLock);
        long at = keptIndex(name);
        if (at >= 0) {
            // A name used again after its file went some other way.
            ::close(g_kept[static_cast<std::size_t>(at)].fd);
            g_kept[static_cast<std::size_t>(at)].fd = fd;
        } else {
            g_kept.push_back(KeptScratch{name, fd});
        }
        return true;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return false;
    }
}

// Closes the descriptor kept for `path`, if it is a scratch file.
void forgetScratch(const char *path)
{
    std::lock_guard<std::mutex> hold(g_keptLock);
    long at = keptIndex(path);
    if (at >= 0) {
        ::close(g_kept[static_cast<std::size_t>(at)].fd);
        g_kept.erase(g_kept.begin() + at);
    }
}

// The status of the file at `path`: for a scratch file that of the file
// created, whatever the name leads to now.
int statPath(const char *path, struct stat *st)
{
    {
        std::lock_guard<std::mutex> hold(g_keptLock);
        long at = keptIndex(path);
        if (at >= 0)
            return ::fstat(g_kept[static_cast<std::size_t>(at)].fd, st);
    }
    return ::stat(path, st);
}

} // namespace

namespace quell::plat {

bool keptScratch(const char *path, int *fd)
{
    std::lock_guard<std::mutex> hold(g_keptLock);
    long at = keptIndex(path);
    if (at < 0)
        return false;
    *fd = ::fcntl(g_kept[static_cast<std::size_t>(at)].fd, F_DUPFD_CLOEXEC, 0);
    return true;
}

} // namespace quell::plat

bool PlatStat(const char *path, int64_t *size, int *mode)
{
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    struct stat st;
    if (statPath(path, &st) != 0)
        return false;
    if (size != nullptr)
        *size = static_cast<int64_t>(st.st_size);
    if (mode != nullptr)
        *mode = static_cast<int>(st.st_mode & 07777);
    return true;
}

bool PlatIsDirectory(const char *path)
{
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool PlatIsLink(const char *path)
{
    struct stat st;
    return path != nullptr && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

bool QFileKey(const QStream *s, PlatFileKey *key)
{
    struct stat st;
    if (s == nullptr || fstat(s->fd, &st) != 0)
        return false;
    key->device = static_cast<uint64_t>(st.st_dev);
    key->inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool PlatFileKeyOf(const char *path, PlatFileKey *key)
{
    struct stat st;
    if (path == nullptr || statPath(path, &st) != 0)
        return false;
    key->device = static_cast<uint64_t>(st.st_dev);
    key->inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool PlatSameFile(const char *path, const QStream *s)
{
    struct stat a, b;
    return path != nullptr && s != nullptr && statPath(path, &a) == 0 && fstat(s->fd, &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int PlatRemove(const char *path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    forgetScratch(path);
    int rc = ::unlink(path);
    int e = errno;
    PlatUntrackPath(path);
    errno = e;
    return rc;
}

namespace {

// Creates a fresh file from the mkstemp pattern in `name` (changed in place)
// and tracks it, with the termination signals held in between: an interrupt
// finds the file either not yet created or already tracked. `name` comes
// from malloc; on failure it is freed, with errno kept for the caller.
int createTracked(char *name)
{
    PlatHoldSignals();
    int fd = mkostemp(name, O_CLOEXEC);
    int err = errno;
    if (fd >= 0)
        PlatTrackPath(name);
    PlatReleaseSignals();
    if (fd < 0)
        std::free(name);
    errno = err;
    return fd;
}

// The process umask, read once: it cannot be read without setting it.
mode_t processUmask()
{
    static const mode_t mask = [] {
        mode_t m = ::umask(077);
        ::umask(m);
        return m;
    }();
    return mask;
}

} // namespace

const char *PlatScratchDir()
{
    const char *dir = std::getenv("TMP");
    if (dir == nullptr || *dir == '\0')
        dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0')
        dir = "/tmp";
    return dir;
}

namespace {

// A directory where others may create, rename and remove entries: its group
// or anybody may write to it. The sticky bit keeps them from renaming or
// removing what they do not own.
bool openToOthers(const struct stat &st)
{
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool scratchDirUnsafe(const char *dir)
{
    struct stat st;
    return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && openToOthers(st) && (st.st_mode & S_ISVTX) == 0;
}

} // namespace

const char *PlatScratchFailure(int err)
{
    if (err == EPERM && scratchDirUnsafe(PlatScratchDir()))
        return "others may write to it and it has no sticky bit (set TMP to a private directory)";
    return std::strerror(err);
}

char *PlatScratchName()
{
    const char *dir = PlatScratchDir();
    // There anybody who may write to the directory could swap the file
    // under the name for another or for a link to one.
    if (scratchDirUnsafe(dir)) {
        errno = EPERM;
        return nullptr;
    }
    std::size_t len = std::strlen(dir);
    bool sep = len > 0 && dir[len - 1] == '/';
    char *name = static_cast<char *>(std::malloc(len + 10));
    if (name == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    std::snprintf(name, len + 10, "%s%suuXXXXXX", dir, sep ? "" : "/");
    int fd = createTracked(name);
    if (fd < 0)
        return nullptr;
    if (!keepScratch(name, fd)) {
        ::close(fd);
        PlatDiscardTemp(name);
        std::free(name);
        errno = ENOMEM;
        return nullptr;
    }
    return name;
}

PlatTargetKind PlatTargetKindOf(const char *path)
{
    struct stat st;
    if (path == nullptr || ::lstat(path, &st) != 0)
        return PLAT_TARGET_NONE;
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? PLAT_TARGET_ENTRY : PLAT_TARGET_OTHER;
}

namespace {

// "dir/.uuXXXXXX" for a target "dir/name" (malloc'd; null with errno set
// when memory runs out). Same directory as
// the target, so that the rename stays on one file system and the finished
// file never crosses a window where it is not whole. A leading dot keeps
// the unfinished file out of listings.
char *tempNameBeside(const char *target)
{
    const char *slash = std::strrchr(target, '/');
    const std::size_t len = slash != nullptr ? static_cast<std::size_t>(slash - target) + 1 : 0;
    static const char kPattern[] = ".uuXXXXXX";
    char *name = static_cast<char *>(std::malloc(len + sizeof kPattern));
    if (name == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    std::memcpy(name, target, len);
    std::memcpy(name + len, kPattern, sizeof kPattern);
    return name;
}

// The stream of the temporary file just made under `name` (malloc'd),
// opened as `fd`; *tempPath takes the name. On failure (fd < 0 or no
// memory) the file is removed and the name freed, errno kept.
QStream *adoptTemp(int fd, char *name, char **tempPath)
{
    QStream *s = fd >= 0 ? makeStream(fd, true, true, true) : nullptr;
    if (s == nullptr) {
        int err = errno;
        if (fd >= 0)
            ::close(fd);
        PlatDiscardTemp(name);
        std::free(name);
        errno = err;
        return nullptr;
    }
    *tempPath = name;
    return s;
}

} // namespace

QStream *PlatCreateTemp(const char *target, char **tempPath)
{
    *tempPath = nullptr;
    if (target == nullptr || *target == '\0') {
        errno = EINVAL;
        return nullptr;
    }
    char *name = tempNameBeside(target);
    if (name == nullptr)
        return nullptr;
    int fd = createTracked(name);
    if (fd < 0)
        return nullptr;
    return adoptTemp(fd, name, tempPath);
}

namespace {

// Six characters of a fresh temporary name, as mkstemp picks them.
void randomNameTail(char *tail)
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> counter{0};
    unsigned char r[6];
    if (getrandom(r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
        uint64_t v = (static_cast<uint64_t>(::getpid()) << 32) ^ reinterpret_cast<uintptr_t>(&counter) ^
                     (++counter * 0x9E3779B97F4A7C15ULL);
        for (unsigned char &b : r) {
            b = static_cast<unsigned char>(v);
            v = (v >> 8) | (v << 56);
        }
    }
    for (int i = 0; i < 6; ++i)
        tail[i] = kChars[r[i] % (sizeof kChars - 1)];
}

std::atomic<bool> g_tempLinking{true};
void (*g_linkTempHook)(const char *sourcePath) = nullptr;

// The status of the directory `path` lies in ("." for a bare name).
bool statDirectoryOf(const char *path, struct stat *st)
{
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return ::stat(".", st) == 0;
    if (slash == path)
        return ::stat("/", st) == 0;
    try {
        return ::stat(std::string(path, static_cast<std::size_t>(slash - path)).c_str(), st) == 0;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return false;
    }
}

// Only this user may add or change names in the directory of `path`: no
// one else can make a link to a file there, or swap one.
bool inPrivateDirectory(const char *path)
{
    struct stat st;
    return statDirectoryOf(path, &st) && st.st_uid == ::geteuid() && !openToOthers(st);
}

// The group a file created beside `target` gets: the directory's when it
// has the set-group-ID bit, else the process's.
bool groupBeside(const char *target, gid_t *gid)
{
    struct stat st;
    if (!statDirectoryOf(target, &st))
        return false;
    *gid = (st.st_mode & S_ISGID) != 0 ? st.st_gid : ::getegid();
    return true;
}

} // namespace

void PlatSetTempLinking(bool allowed) { g_tempLinking = allowed; }

void PlatSetLinkTempHook(void (*hook)(const char *sourcePath)) { g_linkTempHook = hook; }

bool PlatLinkedAlone(const QStream *s)
{
    struct stat st;
    return s != nullptr && ::fstat(s->fd, &st) == 0 && st.st_nlink == 1;
}

QStream *PlatLinkTemp(const char *target, const char *sourcePath, const QStream *source, char **tempPath)
{
    *tempPath = nullptr;
    if (target == nullptr || *target == '\0' || sourcePath == nullptr || source == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // Where others may write to the scratch directory, they could link
    // the file there before it takes the target's mode: copied instead.
    if (!g_tempLinking || !inPrivateDirectory(sourcePath)) {
        errno = EPERM;
        return nullptr;
    }
    // The name must still be the file that is open: that file's data is
    // what was checked and is what the target gets.
    struct stat named, opened;
    if (::stat(sourcePath, &named) != 0 || ::fstat(source->fd, &opened) != 0)
        return nullptr;
    // A file with another name already (a link someone made in a shared
    // scratch directory) would give its maker the target's data: copied.
    if (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino || !S_ISREG(opened.st_mode) ||
        opened.st_nlink != 1) {
        errno = EINVAL;
        return nullptr;
    }
    // The file gets the group a file created beside the target would get
    // (a set-group-ID directory's); where it cannot, it is copied.
    gid_t group;
    if (!groupBeside(target, &group) || (opened.st_gid != group && ::fchown(source->fd, static_cast<uid_t>(-1), group) != 0))
        return nullptr;
    char *name = tempNameBeside(target);
    if (name == nullptr)
        return nullptr;
    char *tail = name + std::strlen(name) - 6; // the "XXXXXX"
    // link() never replaces anything: a name taken meanwhile only means
    // another try, as with mkstemp.
    int rc = -1;
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && rc != 0 && err == EEXIST; ++attempt) {
        randomNameTail(tail);
        PlatHoldSignals();
        rc = ::link(sourcePath, name);
        err = errno;
        if (rc == 0)
            PlatTrackPath(name);
        PlatReleaseSignals();
    }
    if (rc != 0) {
        std::free(name);
        errno = err;
        return nullptr;
    }
    if (g_linkTempHook != nullptr)
        g_linkTempHook(sourcePath);
    // The stream only finishes the file (its mode, then the close): it is
    // never written to, so a duplicate of the read descriptor serves.
    return adoptTemp(::fcntl(source->fd, F_DUPFD_CLOEXEC, 0), name, tempPath);
}

int PlatUnlinkTemp(const char *tempPath, const QStream *source)
{
    int err = errno;
    PlatRemove(tempPath);
    // PlatFinishTemp may have given the shared file the target's mode.
    int rc = ::fchmod(source->fd, 0600);
    if (rc == 0)
        errno = err;
    return rc;
}

int PlatFinishTemp(QStream *s, int permissions)
{
    if (s == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Data first: the file keeps mode 0600 while anything may still fail.
    int rc = 0;
    int err = 0;
    if (QFlush(s) != 0 || QError(s)) {
        rc = -1;
        err = s->savedErrno != 0 ? s->savedErrno : EIO;
    }
    mode_t mode = static_cast<mode_t>(permissions) & 07777 & ~processUmask();
    if (rc == 0 && ::fchmod(s->fd, mode) != 0) {
        rc = -1;
        err = errno;
    }
    if (QClose(s) != 0 && rc == 0) {
        rc = -1;
        err = errno;
    }
    if (rc != 0)
        errno = err;
    return rc;
}

int PlatCommitTemp(const char *tempPath, const char *target, bool replace)
{
    if (tempPath == nullptr || target == nullptr) {
        errno = EINVAL;
        return -1;
    }
    PlatTargetKind kind = PlatTargetKindOf(target);
    if (kind == PLAT_TARGET_OTHER) {
        errno = PlatIsDirectory(target) ? EISDIR : EEXIST;
        return -1;
    }
    if (kind != PLAT_TARGET_NONE && !replace) {
        errno = EEXIST;
        return -1;
    }
    PlatHoldSignals();
    int rc;
    if (replace) {
        // rename replaces a file or a link as a directory entry; whatever
        // the old entry pointed to stays as it was.
        rc = ::rename(tempPath, target);
    } else {
        // link fails when the name was taken in the meantime, by anything.
        rc = ::link(tempPath, target);
        if (rc == 0) {
            ::unlink(tempPath);
        } else if (errno != EEXIST && PlatTargetKindOf(target) == PLAT_TARGET_NONE) {
            // A file system without hard links: the check above has to do.
            rc = ::rename(tempPath, target);
        }
    }
    int err = errno;
    if (rc == 0)
        PlatUntrackPath(tempPath);
    PlatReleaseSignals();
    errno = err;
    return rc;
}

void PlatDiscardTemp(const char *tempPath)
{
    if (tempPath == nullptr)
        return;
    int err = errno;
    PlatRemove(tempPath);
    errno = err;
}
