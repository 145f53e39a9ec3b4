// Round trip: arbitrary bytes are encoded into part files (UU, XX or
// Base64, whole or split into parts of some lines) and decoded back
// through the whole pipeline. A file reported as written must hold exactly
// the bytes that went in: any difference is lost or corrupted data. The
// first byte picks the encoding and the part size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "session/library.h"
#include "support/files.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t options = 0;
    if (!testutil::takeOptionsByte(data, size, options))
        return 0;
    // Made on the first input, kept for the run.
    static const std::string root = testutil::makeWorkTree("quellfuzzrt", {"scratch", "parts", "out"});
    static const int kEncodings[4] = {ENC_UU, ENC_XX, ENC_BASE64, ENC_UU};
    const int encoding = kEncodings[options & 3];
    // Whole, or parts of 4 to 34 lines: a part of fewer lines without a
    // begin or end line is too short to be recognised as data.
    const long lines = (options >> 2) == 0 ? 0 : static_cast<long>(options >> 2) % 31 + 4;

    const std::string original = root + "/data.bin";
    testutil::writeBytes(original, data, size);

    UUSetMessageHandler(nullptr, testutil::quiet);
    UUChangeOption(OPT_DESPERATE_MODE, 0, nullptr);
    UUChangeOption(OPT_FAST_MODE, 0, nullptr);
    UUChangeOption(OPT_TEXT_PARTS, 0, nullptr);
    UUChangeOption(OPT_DISTRUST_SUBJECT, 0, nullptr);
    if (UUStartUp() != RC_OK)
        std::abort();
    UUChangeOption(OPT_TARGET_DIR, 0, (root + "/parts/").c_str());
    UUSetNameFilter(nullptr, UUShortNameFilter);
    if (UUEncodeToFile(nullptr, original.c_str(), encoding, "data.bin", nullptr, lines) != RC_OK)
        std::abort(); // encoding a readable file cannot fail

    // Decode the part files, scanned in order, or backwards for inputs of
    // odd size: parts must meet in any order.
    int parts = 0;
    for (;; ++parts) {
        char name[32];
        std::snprintf(name, sizeof name, "/parts/data.%03d", parts + 1);
        struct stat st;
        if (stat((root + name).c_str(), &st) != 0)
            break;
    }
    for (int i = 0; i < parts; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/parts/data.%03d", size % 2 != 0 ? parts - i : i + 1);
        UUScanInput((root + name).c_str(), nullptr, 0);
    }
    UUChangeOption(OPT_TARGET_DIR, 0, (root + "/out/").c_str());
    UUMergePass(0);
    UUMergePass(1);
    UUMergePass(99);
    int written = 0;
    for (int i = 0;; ++i) {
        FileItem *item = UUListItem(i);
        if (item == nullptr)
            break;
        if (UUWriteTarget(item, nullptr) == RC_OK)
            ++written;
    }
    UUShutDown();
    // Whatever is reported as written must hold exactly the bytes that went
    // in. Beyond that the file must come back whenever its parts are
    // recognisable: an empty file encodes to no data at all, and a part of
    // UU or XX lines without a begin or end line is recognised only at a
    // line that does not also pass as Base64, which some data never gives,
    // so split UU and XX files need not come back.
    const bool mustDecode = size > 0 && (encoding == ENC_BASE64 || lines == 0);
    if (written > 1 || (mustDecode && written != 1))
        std::abort(); // the encoded file did not come back as one file
    if (written == 1) {
        std::string decoded = testutil::readFile(root + "/out/data.bin");
        if (decoded.size() != size || std::memcmp(decoded.data(), data, size) != 0)
            std::abort(); // the bytes that came back differ
    }
    testutil::removeEntries(root + "/parts");
    testutil::removeEntries(root + "/out");
    testutil::removeEntries(root + "/scratch");
    return 0;
}
