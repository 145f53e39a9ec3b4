// The part scanner alone on one arbitrary input, much faster than the whole
// pipeline: every record must describe a stretch inside the input, and the
// scanner must keep moving (a call that neither reads nor returns anything
// over and over is a hang). The first byte picks the scanner's options.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "session/library.h"
#include "assemble/records.h"
#include "scan/scanner.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t options = 0;
    if (!testutil::takeOptionsByte(data, size, options))
        return 0;
    // Made on the first input, kept for the run.
    static const std::string path = testutil::makeTempFile("quellfuzzscan", "/tmp");
    testutil::writeBytes(path, data, size);

    UUSetMessageHandler(nullptr, testutil::quiet);
    UUChangeOption(OPT_FAST_MODE, options & 1, nullptr);
    UUChangeOption(OPT_FRINGE_TEXT, (options >> 1) & 1, nullptr);
    UUChangeOption(OPT_DASH_LINES, (options >> 2) & 1, nullptr);
    UUChangeOption(OPT_TEXT_PARTS, (options >> 3) & 1, nullptr);
    UUChangeOption(OPT_DESPERATE_MODE, (options >> 4) & 1, nullptr);
    if (UUStartUp() != RC_OK)
        std::abort();
    QStream *in = QOpen(path.c_str(), "rb");
    if (in == nullptr)
        std::abort();
    const auto total = static_cast<int64_t>(size);
    // Re-reading a stretch as a plain body after a missing boundary moves
    // back, but only a bounded number of times.
    const int64_t callLimit = 4 * total + 1000;
    int64_t calls = 0;
    while (!QEof(in) && !QError(in) && QPeek(in) != QEOF) {
        if (++calls > callLimit)
            std::abort(); // the scanner is not getting anywhere
        int rc = RC_OK;
        ScanRecord *rec = UUScanNextPart(in, "fuzz", &rc);
        if (rec == nullptr) {
            if (rc != RC_OK && rc != RC_NO_DATA && rc != RC_CONTINUE)
                break;
            continue;
        }
        if (rec->startOffset < 0 || rec->startOffset > total || rec->encoding < 0 || rec->encoding > ENC_YENC ||
            (rec->length > 0 && rec->startOffset + rec->length > total))
            std::abort(); // a record that points outside the input
        UUFreeScanRecord(rec);
    }
    QClose(in);
    UUShutDown();
    return 0;
}
