// The whole decoding pipeline on arbitrary input: scan, assemble, merge,
// decode every item to scratch and write the targets into a private
// directory. The first byte picks the options (fast mode among them) and
// where the rest is cut into two input files, so that parts of one file
// meet across inputs. Aborts if a scratch file is left behind, a file
// appears outside the target directory, or a write reported as done left
// no target.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "session/library.h"
#include "support/files.h"
#include "support/harness.h"

using testutil::countEntries;
using testutil::removeEntries;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t options = 0;
    if (!testutil::takeOptionsByte(data, size, options))
        return 0;
    // Made on the first input, kept for the run.
    static const std::string root = testutil::makeWorkTree("quellfuzz", {"scratch", "out", "in"});
    // Bits 5 to 7 cut the input: 0 keeps one file, otherwise the cut lies
    // at that many eighths.
    const std::size_t cut = (options >> 5) == 0 ? size : size * (options >> 5) / 8;
    const std::string inputs[2] = {root + "/in/first", root + "/in/second"};
    const int inputCount = cut < size ? 2 : 1;
    testutil::writeBytes(inputs[0], data, cut);
    if (inputCount == 2)
        testutil::writeBytes(inputs[1], data + cut, size - cut);

    UUSetMessageHandler(nullptr, testutil::quiet);
    UUChangeOption(OPT_DESPERATE_MODE, options & 1, nullptr);
    UUChangeOption(OPT_TEXT_PARTS, (options >> 1) & 1, nullptr);
    UUChangeOption(OPT_FAST_MODE, (options >> 2) & 1, nullptr);
    UUChangeOption(OPT_BRACKET_ORDER, (options >> 3) & 1, nullptr);
    UUChangeOption(OPT_DISTRUST_SUBJECT, (options >> 4) & 1 ? 2 : 0, nullptr);
    if (UUStartUp() != RC_OK)
        std::abort();
    std::string target = root + "/out/";
    UUChangeOption(OPT_TARGET_DIR, 0, target.c_str());
    UUSetNameFilter(nullptr, UUShortNameFilter);
    for (int i = 0; i < inputCount; ++i)
        UUScanInput(inputs[i].c_str(), nullptr, 0);
    UUMergePass(0);
    UUMergePass(1);
    UUMergePass(99);
    for (int i = 0;; ++i) {
        FileItem *item = UUListItem(i);
        if (item == nullptr)
            break;
        if (UUWriteTarget(item, nullptr) == RC_OK && countEntries(root + "/out") == 0)
            std::abort(); // a write reported as done left nothing
    }
    UUShutDown();
    if (countEntries(root + "/scratch") != 0)
        std::abort(); // a scratch file outlived the library
    if (countEntries(root + "/in") != inputCount || countEntries(root) != 3)
        std::abort(); // something was written outside the target directory
    removeEntries(root + "/out");
    removeEntries(root + "/in");
    return 0;
}
