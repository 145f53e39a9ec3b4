// Header fields: reading with continuation lines, storing and parameter
// extraction, on arbitrary bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "session/library.h"
#include "assemble/records.h"
#include "scan/scanner.h"
#include "support/harness.h"

// Reads each input as a stream of header fields, taking at most 1000, and passes every field
// through classification, storage and parameter extraction; then rewinds and reads the same bytes
// again as one header block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Made on the first input, kept for the run.
    static const std::string path = testutil::makeTempFile("quellfuzzhdr", "/tmp");
    testutil::writeBytes(path, data, size);

    UUSetMessageHandler(nullptr, testutil::quiet);
    if (UUStartUp() != RC_OK)
        std::abort();
    QStream *in = QOpen(path.c_str(), "rb");
    HeaderInfo info{};
    int fields = 0;
    while (in != nullptr && fields < 1000) {
        char *field = UUReadHeaderField(in, nullptr);
        if (field == nullptr)
            break;
        ++fields;
        UUClassifyHeader(field);
        UULineIsBlank(field);
        UUStoreHeaderField(&info, field);
        // Extraction starts at the first "name" found without regard to case, so it sees whatever
        // follows it in the field.
        if (char *p = ToolStrCaseFind(field, "name"))
            UUExtractParam(p);
    }
    UUClearHeaderInfo(&info);
    if (in != nullptr) {
        // Rewinding lets the block reader start from the first byte.
        QSeek(in, 0);
        HeaderInfo block{};
        UUReadHeaderBlock(in, &block);
        UUClearHeaderInfo(&block);
        QClose(in);
    }
    // Start-up and shut-down run once per input.
    UUShutDown();
    return 0;
}
