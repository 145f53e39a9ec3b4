// POSIX platform layer: directories. Listing a directory's entries with
// their kinds (for inputs that are directories) and creating a directory
// with the directories above it (for an output directory that is missing).
#include "platform_internal.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int PlatListDirectory(const char *path, std::vector<PlatDirEntry> *entries)
{
    if (path == nullptr || entries == nullptr) {
        errno = EINVAL;
        return -1;
    }
    entries->clear();
    DIR *dir = ::opendir(path);
    if (dir == nullptr)
        return -1;
    int dirFd = ::dirfd(dir);
    int err = 0;
    try {
        for (;;) {
            errno = 0;
            const struct dirent *entry = ::readdir(dir);
            if (entry == nullptr) {
                err = errno;
                break;
            }
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            PlatDirEntry found{name, PLAT_ENTRY_OTHER, false};
            struct stat st {};
            if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                st.st_mode = 0;
            } else if (S_ISLNK(st.st_mode)) {
                found.link = true;
                // A link counts as what it leads to; a dangling one as other.
                if (::fstatat(dirFd, name, &st, 0) != 0)
                    st.st_mode = 0;
            }
            if (S_ISREG(st.st_mode))
                found.kind = PLAT_ENTRY_FILE;
            else if (S_ISDIR(st.st_mode))
                found.kind = PLAT_ENTRY_DIRECTORY;
            entries->push_back(std::move(found));
        }
    } catch (const std::bad_alloc &) {
        err = ENOMEM;
    }
    ::closedir(dir);
    if (err != 0) {
        entries->clear();
        errno = err;
        return -1;
    }
    return 0;
}

int PlatMakeDirectories(const char *path, bool *created)
{
    if (created != nullptr)
        *created = false;
    if (path == nullptr || *path == '\0') {
        errno = EINVAL;
        return -1;
    }
    std::string todo;
    try {
        todo = path;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
    while (todo.size() > 1 && todo.back() == '/')
        todo.pop_back();
    // Each directory from the top down: the ones that exist are passed,
    // the missing ones made with 0777 less the umask.
    std::size_t at = 0;
    for (;;) {
        std::size_t slash = todo.find('/', at == 0 && todo[0] == '/' ? 1 : at);
        std::string part = todo.substr(0, slash);
        struct stat st;
        if (::stat(part.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return -1;
            if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
                return -1;
            if (::stat(part.c_str(), &st) != 0)
                return -1;
            if (created != nullptr && S_ISDIR(st.st_mode))
                *created = true;
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        if (slash == std::string::npos)
            return 0;
        at = slash + 1;
        while (at < todo.size() && todo[at] == '/')
            ++at;
        if (at >= todo.size())
            return 0;
    }
}

bool PlatDirectoryWritable(const char *path)
{
    const char *dir = path == nullptr || *path == '\0' ? "." : path;
    struct stat st;
    return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir, W_OK | X_OK) == 0;
}
