// The whole decoding pipeline on one arbitrary input file: scan, assemble,
// merge, decode every item to scratch and write the targets into a private
// directory. Aborts if a scratch file is left behind or a file appears
// outside the target directory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quell.h"

namespace {

std::string g_root;

void quiet(void *, const char *, int) {}

int countEntries(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return 0;
    int n = 0;
    while (dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            ++n;
    closedir(d);
    return n;
}

void removeEntries(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        std::string p = dir + "/" + e->d_name;
        unlink(p.c_str());
    }
    closedir(d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_root.empty()) {
        char tmpl[] = "/tmp/quellfuzzXXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            std::abort();
        g_root = tmpl;
        mkdir((g_root + "/scratch").c_str(), 0700);
        mkdir((g_root + "/out").c_str(), 0700);
        mkdir((g_root + "/in").c_str(), 0700);
        setenv("TMP", (g_root + "/scratch").c_str(), 1);
    }
    std::string input = g_root + "/in/input";
    FILE *f = std::fopen(input.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    UUSetMessageHandler(nullptr, quiet);
    if (UUStartUp() != RC_OK)
        std::abort();
    std::string target = g_root + "/out/";
    UUChangeOption(OPT_TARGET_DIR, 0, target.c_str());
    UUChangeOption(OPT_DESPERATE_MODE, size % 2, nullptr);
    UUChangeOption(OPT_TEXT_PARTS, (size / 2) % 2, nullptr);
    UUSetNameFilter(nullptr, UUShortNameFilter);
    UUScanInput(input.c_str(), nullptr, 0);
    UUMergePass(0);
    UUMergePass(1);
    UUMergePass(99);
    for (int i = 0;; ++i) {
        FileItem *item = UUListItem(i);
        if (item == nullptr)
            break;
        UUWriteTarget(item, nullptr);
    }
    UUShutDown();
    if (countEntries(g_root + "/scratch") != 0)
        std::abort(); // a scratch file outlived the library
    if (countEntries(g_root + "/in") != 1 || countEntries(g_root) != 3)
        std::abort(); // something was written outside the target directory
    removeEntries(g_root + "/out");
    return 0;
}
