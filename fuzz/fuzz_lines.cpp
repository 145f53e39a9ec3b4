// The line classifier, HTML repair and line decoder on arbitrary lines.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "session/library.h"
#include "decode/decoder.h"
#include "support/harness.h"

namespace {
std::string g_path;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        UUSetMessageHandler(nullptr, testutil::quiet);
        if (UUStartUp() != RC_OK)
            std::abort();
        g_path = testutil::makeTempFile("quellfuzzline", "/tmp");
        started = true;
    }
    // The callers hand over lines of at most 254 characters in a buffer of
    // at least 256 bytes; the rest of the input follows in the stream.
    char line[256];
    std::size_t n = size < 254 ? size : 254;
    std::memcpy(line, data, n);
    line[n] = '\0';
    testutil::writeBytes(g_path, data + n, size - n);
    // Past the line end the buffer holds what the input has there, as an
    // input buffer holds the next lines: the decoders read it and must not
    // depend on it.
    std::memset(line + n + 1, 0, sizeof line - n - 1);
    std::memcpy(line + n + 1, data + n, std::min(size - n, sizeof line - n - 1));

    // The vector and the portable clean-line decoder agree on every line.
    static_assert(UU_CLEAN_LINE_READ <= sizeof line, "the decoder's reads stay in the line buffer");
    for (int enc : {ENC_UU, ENC_XX}) {
        unsigned char portableOut[UU_CLEAN_LINE_OUT], vectorOut[UU_CLEAN_LINE_OUT];
        const int portable = UUDecodeCleanLine(line, enc, portableOut, false);
        const int vector = UUDecodeCleanLine(line, enc, vectorOut, true);
        if (portable != vector ||
            (portable > 0 && std::memcmp(portableOut, vectorOut, static_cast<std::size_t>(portable)) != 0))
            std::abort();
    }

    unsigned char out[192];
    for (int enc : {0, ENC_UU, ENC_BASE64, ENC_XX, ENC_BINHEX}) {
        int state = static_cast<int>(size & 1);
        UUClassifyLine(line, enc, &state);
        UULineToBytes(nullptr, nullptr, 0);
        if (enc != 0 && UULineToBytes(line, out, enc) > 192)
            std::abort();
    }
    UUHtmlDamage(line);
    char copy[256];
    std::memcpy(copy, line, sizeof copy);
    UUUndoHtml(copy);
    if (std::strlen(copy) > std::strlen(line))
        std::abort(); // repair only ever shortens a line
    std::memcpy(copy, line, sizeof copy);
    QStream *in = QOpen(g_path.c_str(), "rb");
    if (in != nullptr) {
        int state = 0;
        UUClassifyRepaired(in, copy, 0, &state);
        if (std::strlen(copy) > 255)
            std::abort();
        QClose(in);
    }
    return 0;
}
