// Inputs whose cost may grow faster than their size. The fuzzer's input is
// a small unit (a message, a part, a few lines) that is repeated, with a
// running number spliced in, until the file is up to about 1 MB; then the
// file is scanned, filed and merged as the decoder does (nothing decoded).
// Run with a per-input time limit (-timeout): an input that makes work
// quadratic in the number of copies runs over it and is kept as a crash.
//
// Byte 0: bits 0 to 3 pick the number of copies (2^(bits+4), at most 1 MB
// in all), bit 4 desperate mode, bit 5 text parts, bit 6 a splice of the
// copy number in place of each "#" (so names, boundaries and part numbers
// can differ between copies), bit 7 bracket order.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quell.h"
#include "support/files.h"
#include "support/harness.h"

namespace {
constexpr std::size_t kMaxInput = 1 << 20;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // Made on the first input, kept for the run.
    static const std::string root = testutil::makeWorkTree("quellgrowth", {"scratch", "in"});
    const uint8_t options = data[0];
    const std::string unit(reinterpret_cast<const char *>(data + 1), size - 1);
    std::size_t copies = std::size_t{16} << (options & 15);
    if (copies * unit.size() > kMaxInput)
        copies = kMaxInput / unit.size();
    if (copies == 0)
        copies = 1;

    std::string file;
    file.reserve(copies * (unit.size() + 8));
    for (std::size_t i = 0; i < copies; ++i) {
        if ((options & 64) == 0) {
            file += unit;
            continue;
        }
        const std::string number = std::to_string(i + 1);
        for (char ch : unit) {
            if (ch == '#')
                file += number;
            else
                file += ch;
        }
    }
    const std::string input = root + "/in/spool";
    testutil::writeBytes(input, reinterpret_cast<const uint8_t *>(file.data()), file.size());

    UUSetMessageHandler(nullptr, testutil::quiet);
    UUChangeOption(OPT_DESPERATE_MODE, (options >> 4) & 1, nullptr);
    UUChangeOption(OPT_TEXT_PARTS, (options >> 5) & 1, nullptr);
    UUChangeOption(OPT_BRACKET_ORDER, (options >> 7) & 1, nullptr);
    if (UUStartUp() != RC_OK)
        std::abort();
    UUScanInput(input.c_str(), nullptr, 0);
    UUMergePass(0);
    UUMergePass(1);
    UUMergePass(99);
    UUShutDown();
    if (testutil::countEntries(root + "/scratch") != 0)
        std::abort(); // a scratch file outlived the library
    return 0;
}
