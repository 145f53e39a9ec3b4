// Attach-mode composition on an arbitrary message arriving on standard
// input: the message is copied, made multipart and two files are attached
// (one of them missing). Standard output goes to /dev/null.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "encoder_attach.h"
#include "session/library.h"
#include "support/harness.h"

namespace {
std::string g_dir;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_dir.empty()) {
        g_dir = testutil::makeWorkTree("quellfuzzatt");
        FILE *a = std::fopen((g_dir + "/a.bin").c_str(), "wb");
        for (int i = 0; i < 300; ++i)
            std::fputc(i * 7, a);
        std::fclose(a);
        UUSetMessageHandler(nullptr, testutil::quiet);
        if (UUStartUp() != RC_OK)
            std::abort();
    }
    std::string in = g_dir + "/stdin";
    testutil::writeBytes(in, data, size);

    std::fflush(stdout);
    int savedIn = dup(0), savedOut = dup(1);
    int inFd = open(in.c_str(), O_RDONLY);
    int nullFd = open("/dev/null", O_WRONLY);
    if (savedIn < 0 || savedOut < 0 || inFd < 0 || nullFd < 0)
        std::abort();
    dup2(inFd, 0);
    dup2(nullFd, 1);
    close(inFd);
    close(nullFd);

    std::string a = g_dir + "/a.bin", missing = g_dir + "/missing.bin";
    const char *files[] = {a.c_str(), missing.c_str()};
    int encodings[] = {ENC_UU, ENC_BASE64, ENC_XX};
    EncAttachFiles(nullptr, size % 2 ? "fuzz subject" : nullptr, 0, encodings[size % 3], files);

    std::fflush(stdout);
    dup2(savedIn, 0);
    dup2(savedOut, 1);
    close(savedIn);
    close(savedOut);
    return 0;
}
