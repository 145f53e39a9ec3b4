// What the fuzz harnesses share.
#include "support/harness.h"

#include <cstdlib>
#include <string_view>

#include <sys/stat.h>

#include "session/library.h"
#include "support/files.h"

namespace testutil {

// Drops every message.
void quiet(void *, const char *, int) {}

void startQuietlyOnce()
{
    // A static flag, so the library starts only once per process however often a harness calls
    // this; it is set only after a successful start.
    static bool started = false;
    if (started)
        return;
    // Set before start-up, so the handler is already in place for whatever start-up reports.
    UUSetMessageHandler(nullptr, quiet);
    if (UUStartUp() != RC_OK)
        std::abort();
    started = true;
}

std::string makeWorkTree(const std::string &prefix, std::initializer_list<const char *> subdirs)
{
    // The tree always goes under "/tmp", not the system temp dir.
    std::string root = makeTempDir(prefix, "/tmp");
    for (const char *sub : subdirs) {
        mkdir((root + "/" + sub).c_str(), 0700);
        if (std::string_view(sub) == "scratch")
            setenv("TMP", (root + "/scratch").c_str(), 1);
    }
    return root;
}

void writeBytes(const std::string &path, const uint8_t *data, std::size_t size)
{
    if (!writeFile(path, std::string_view(reinterpret_cast<const char *>(data), size)))
        std::abort();
}

bool takeOptionsByte(const uint8_t *&data, std::size_t &size, uint8_t &options)
{
    // Empty input returns false and leaves `data` and `size` untouched; otherwise the first byte
    // becomes the options, so 5 bytes leave 4.
    if (size == 0)
        return false;
    options = data[0];
    ++data;
    --size;
    return true;
}

} // namespace testutil
