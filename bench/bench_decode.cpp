// Decoding throughput: classifying and decoding full UU and Base64 lines,
// and the body decoder over a large uuencoded file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "session/library.h"
#include "decode/decoder.h"
#include "encode/encoder.h"
#include "support/encoding.h"
#include "support/files.h"

namespace {

uint32_t g_seed = 88172645u;

// Encodes `bytes` (a multiple of 3) fresh bytes with `alpha`; UU and XX
// lines get a length character.
std::string encodeLine(const char *alpha, std::size_t bytes, bool lengthChar)
{
    std::string data(bytes, '\0');
    for (char &b : data)
        b = static_cast<char>(testutil::xorshift32(g_seed) >> 11);
    return (lengthChar ? testutil::lengthLine(data, alpha) : testutil::encodeGroups(data, alpha)) + "\n";
}

std::vector<std::string> makeLines(int encoding, std::size_t count)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i)
        lines.push_back(encoding == ENC_UU ? encodeLine(UUAlphabet(ENC_UU), 45, true)
                                           : encodeLine(UUAlphabet(ENC_BASE64), 57, false));
    return lines;
}

struct Library {
    Library() { UUStartUp(); }
    ~Library() { UUShutDown(); }
};

// asked: the encoding asked of the classifier (0 while the data is not yet
// trusted, the file's encoding afterwards).
void classifyAndDecode(benchmark::State &state, int encoding, int asked)
{
    Library lib;
    const auto lines = makeLines(encoding, 4096);
    unsigned char out[192];
    int64_t bytes = 0;
    for (auto _ : state) {
        for (const auto &line : lines) {
            int bh = 0;
            if (UUClassifyLine(line.c_str(), asked, &bh) != 0)
                bytes += UULineToBytes(line.c_str(), out, encoding);
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(bytes);
}

void BM_FullUULines(benchmark::State &state) { classifyAndDecode(state, ENC_UU, ENC_UU); }
void BM_FullUULinesUnasked(benchmark::State &state) { classifyAndDecode(state, ENC_UU, 0); }
void BM_FullBase64Lines(benchmark::State &state) { classifyAndDecode(state, ENC_BASE64, ENC_BASE64); }
void BM_FullBase64LinesUnasked(benchmark::State &state) { classifyAndDecode(state, ENC_BASE64, 0); }

BENCHMARK(BM_FullUULines);
BENCHMARK(BM_FullUULinesUnasked);
BENCHMARK(BM_FullBase64Lines);
BENCHMARK(BM_FullBase64LinesUnasked);

// The clean-line decoder of confirmed UU and XX runs on full 61-character
// lines; state.range(0): 1 with the vector decoder, 0 the portable one.
void cleanLines(benchmark::State &state, int encoding)
{
    Library lib;
    constexpr std::size_t kSlot = 128; // a line and the bytes the decoder may read past it
    static_assert(kSlot >= UU_CLEAN_LINE_READ);
    constexpr std::size_t kLines = 4096;
    std::vector<char> slots(kLines * kSlot, '\0');
    for (std::size_t i = 0; i < kLines; ++i) {
        const std::string line = encodeLine(UUAlphabet(encoding), 45, true);
        line.copy(slots.data() + i * kSlot, line.size());
    }
    const bool vector = state.range(0) != 0;
    unsigned char out[UU_CLEAN_LINE_OUT];
    int64_t bytes = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kLines; ++i) {
            const int n = UUDecodeCleanLine(slots.data() + i * kSlot, encoding, out, vector);
            if (n < 0) {
                state.SkipWithError("a clean line was not taken");
                return;
            }
            bytes += n;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(bytes);
}

void BM_CleanUULines(benchmark::State &state) { cleanLines(state, ENC_UU); }
void BM_CleanXXLines(benchmark::State &state) { cleanLines(state, ENC_XX); }

BENCHMARK(BM_CleanUULines)->Arg(0)->Arg(1);
BENCHMARK(BM_CleanXXLines)->Arg(0)->Arg(1);

// A uuencoded file of about 32 MB with a begin and an end line.
struct UUFile {
    testutil::TempFile temp{"quell_bench_decode", "/tmp"};
    const std::string path = temp.path();
    int64_t size = 0;

    UUFile()
    {
        std::string text = "Subject: big file\n\nbegin 644 big.bin\n";
        const char *alpha = UUAlphabet(ENC_UU);
        while (text.size() < (32u << 20)) {
            text += encodeLine(alpha, 45, true);
        }
        text += "`\nend\n";
        if (!testutil::writeFile(path, text))
            std::abort();
        size = static_cast<int64_t>(text.size());
    }
};

void BM_DecodeBodyUU(benchmark::State &state)
{
    static UUFile file;
    Library lib;
    for (auto _ : state) {
        QStream *in = QOpen(file.path.c_str(), "rb");
        QStream *out = QOpen("/dev/null", "wb");
        if (in == nullptr || out == nullptr)
            std::abort();
        UULineToBytes(nullptr, nullptr, 0);
        UUDecodeBody(nullptr, nullptr, nullptr, 0, 0, 0);
        int ds = DS_BEFORE_BEGIN;
        int rc = UUDecodeBody(in, out, &ds, file.size, ENC_UU, 0);
        QClose(in);
        QClose(out);
        if (rc != RC_OK || ds != DS_DONE)
            state.SkipWithError("decoding failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file.size);
}

BENCHMARK(BM_DecodeBodyUU)->Unit(benchmark::kMillisecond);

} // namespace
