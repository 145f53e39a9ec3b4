// The yEnc decoder on arbitrary input. The vector and the portable data
// decoders must agree byte for byte on every input, state included; and the
// whole path (scanning "=ybegin" parts, filing them by their numbers and
// byte ranges, decoding them at their offsets, checking sizes and CRCs,
// writing the target) must stay inside its buffers and its files. The first
// byte picks desperate mode and whether a "=ybegin" line is put in front.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quell.h"
#include "support/harness.h"
#include "codec/yenc.h"

namespace {

void compareDecoders(const uint8_t *data, size_t size)
{
    std::vector<unsigned char> a(size + 64), b(size + 64);
    YencDecodeState sa, sb;
    std::size_t ua = 0, ub = 0;
    bool stopA = false, stopB = false;
    std::size_t na = UUYencDecode(data, size, a.data(), &sa, &ua, &stopA);
    std::size_t nb = UUYencDecodePortable(data, size, b.data(), &sb, &ub, &stopB);
    if (na != nb || ua != ub || stopA != stopB || std::memcmp(a.data(), b.data(), na) != 0 ||
        sa.broken != sb.broken || sa.escape != sb.escape || sa.lineStart != sb.lineStart)
        std::abort(); // the two decoders disagree
    if (na > size || ua > size)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t options = 0;
    if (!testutil::takeOptionsByte(data, size, options))
        return 0;
    compareDecoders(data, size);

    // Made on the first input, kept for the run.
    static const std::string dir = testutil::makeWorkTree("quellfuzzyenc", {"scratch"});
    const std::string input = dir + "/input";
    const std::string target = dir + "/target";
    std::string text;
    if ((options & 2) != 0)
        text = "=ybegin part=1 total=2 line=128 size=100 name=f.bin\n";
    text.append(reinterpret_cast<const char *>(data), size);
    testutil::writeBytes(input, reinterpret_cast<const uint8_t *>(text.data()), text.size());

    UUSetMessageHandler(nullptr, testutil::quiet);
    UUChangeOption(OPT_DESPERATE_MODE, options & 1, nullptr);
    UUChangeOption(OPT_ALLOW_OVERWRITE, 1, nullptr);
    if (UUStartUp() != RC_OK)
        std::abort();
    UUScanInput(input.c_str(), "fuzz", 0);
    for (int i = 0; FileItem *item = UUListItem(i); ++i) {
        UUWriteTarget(item, target.c_str());
        std::remove(target.c_str());
    }
    UUShutDown();
    return 0;
}
