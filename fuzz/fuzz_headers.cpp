// Header fields: reading with continuation lines, storing and parameter
// extraction, on arbitrary bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_util.h"
#include "internal.h"

namespace {
std::string g_path;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_path.empty())
        g_path = fuzzutil::tempFile("quellfuzzhdr");
    fuzzutil::writeBytes(g_path, data, size);

    UUSetMessageHandler(nullptr, fuzzutil::quiet);
    if (UUStartUp() != RC_OK)
        std::abort();
    QStream *in = QOpen(g_path.c_str(), "rb");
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
        if (char *p = ToolStrCaseFind(field, "name"))
            UUExtractParam(p);
    }
    UUClearHeaderInfo(&info);
    if (in != nullptr) {
        QSeek(in, 0);
        HeaderInfo block{};
        UUReadHeaderBlock(in, &block);
        UUClearHeaderInfo(&block);
        QClose(in);
    }
    UUShutDown();
    return 0;
}
