// Helpers shared by the fuzz harnesses: a silent message handler, the
// private files and directories a harness makes once per run, and writing,
// counting and clearing them between inputs.
#ifndef QUELL_FUZZ_UTIL_H
#define QUELL_FUZZ_UTIL_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzzutil {

inline void quiet(void *, const char *, int) {}

// A fresh empty file "/tmp/<prefix>XXXXXX".
inline std::string tempFile(const char *prefix)
{
    std::string path = std::string("/tmp/") + prefix + "XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0)
        std::abort();
    close(fd);
    return path;
}

// A fresh directory "/tmp/<prefix>XXXXXX" with the given subdirectories;
// scratch files go to its "scratch" subdirectory when it has one.
inline std::string tempDir(const char *prefix, std::initializer_list<const char *> subdirs = {})
{
    std::string root = std::string("/tmp/") + prefix + "XXXXXX";
    if (mkdtemp(root.data()) == nullptr)
        std::abort();
    for (const char *sub : subdirs) {
        mkdir((root + "/" + sub).c_str(), 0700);
        if (std::strcmp(sub, "scratch") == 0)
            setenv("TMP", (root + "/scratch").c_str(), 1);
    }
    return root;
}

inline void writeBytes(const std::string &path, const uint8_t *data, std::size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

// Calls `visit` with the path of every entry of `dir`; returns how many.
template <class Visit>
int forEntries(const std::string &dir, Visit visit)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return 0;
    int n = 0;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        visit(dir + "/" + e->d_name);
        ++n;
    }
    closedir(d);
    return n;
}

inline int countEntries(const std::string &dir)
{
    return forEntries(dir, [](const std::string &) {});
}

inline void removeEntries(const std::string &dir)
{
    forEntries(dir, [](const std::string &path) { unlink(path.c_str()); });
}

} // namespace fuzzutil

#endif
