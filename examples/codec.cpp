// Encodes a file to standard output, or decodes files into a directory,
// through the library from C++. Shows how a program hands the library a
// stream: UUStreamOpen opens a path, UUStreamFromFd wraps a descriptor the
// program keeps, UUStreamClose flushes and frees either.
//
//     codec encode FILE > FILE.uue        uuencoded, with begin and end
//     codec decode OUTDIR FILE...         every complete file found
//
// Build against the installed library: find_package(quell) and link
// quell::quell (see CMakeLists.txt here).
#include <cstdio>
#include <string>

#include <quell.h>

namespace {

// Starts the library and shuts it down on every way out.
struct Library {
    int rc = UUStartUp();
    ~Library() { UUShutDown(); }
};

int encode(const char *path)
{
    Library library;
    if (library.rc != RC_OK)
        return 1;
    QStream *in = UUStreamOpen(path, "rb");
    if (in == nullptr) {
        std::perror(path);
        return 1;
    }
    QStream *out = UUStreamFromFd(1, 1); // standard output stays open
    int rc = UUEncodeToStream(out, in, path, ENC_UU, nullptr, 0);
    UUStreamClose(in);
    if (UUStreamClose(out) != 0 && rc == RC_OK)
        rc = RC_IO_ERROR;
    if (rc != RC_OK)
        std::fprintf(stderr, "%s: %s\n", path, UUErrorText(rc));
    return rc == RC_OK ? 0 : 1;
}

int decode(const char *dir, int count, char **inputs)
{
    UUSetMessageHandler(nullptr, [](void *, const char *text, int level) {
        if (level >= MSG_WARNING)
            std::fprintf(stderr, "%s\n", text);
    });
    UUSetNameFilter(nullptr, UUStripPathFilter);
    Library library;
    if (library.rc != RC_OK)
        return 1;
    std::string target = std::string(dir) + "/";
    UUChangeOption(OPT_TARGET_DIR, 0, target.c_str());

    int failed = 0;
    for (int i = 0; i < count; ++i)
        if (UUScanInput(inputs[i], nullptr, 0) != RC_OK)
            ++failed;
    for (int mode : {0, 1, 99})
        UUMergePass(mode);

    int decoded = 0;
    for (int i = 0; FileItem *item = UUListItem(i); ++i) {
        if ((item->state & FS_NO_DATA) != 0)
            continue;
        int rc = (item->state & FS_COMPLETE) != 0 ? UUWriteTarget(item, nullptr) : RC_NO_DATA;
        std::printf("%s: %s\n", item->fileName ? item->fileName : "?", UUErrorText(rc));
        ++(rc == RC_OK ? decoded : failed);
    }
    return failed == 0 && decoded > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "encode" && argc == 3)
        return encode(argv[2]);
    if (command == "decode" && argc > 3)
        return decode(argv[2], argc - 3, argv + 3);
    std::fprintf(stderr, "usage: codec encode FILE | codec decode OUTDIR FILE...\n");
    return 2;
}
