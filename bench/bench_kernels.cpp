// Kernel throughput, bytes a second: CRC-32 (portable loop, vector kernel,
// and UUCrc32 choosing between them), the yEnc data decoder (portable and
// as chosen), and the one-pass decoders of clean Base64 and UU lines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "codec/codec.h"
#include "codec/simd/kernels.h"
#include "codec/yenc.h"
#include "codec/yenc_crc.h"
#include "session/library.h"
#include "support/encoding.h"

namespace {

// The decoders' tables are filled when the library starts.
struct Library {
    Library() { UUStartUp(); }
    ~Library() { UUShutDown(); }
};

// ---------------------------------------------------------------------------
// CRC-32 over `range(0)` bytes.

const std::string &crcData()
{
    // Built once per process: 1 MiB from seed 7. Every size reads a prefix of these same bytes, so
    // the sizes compare on identical data.
    static const std::string data = testutil::randomBytes(1 << 20, 7);
    return data;
}

void BM_Crc32Portable(benchmark::State &state)
{
    const std::string &data = crcData();
    const auto n = static_cast<std::size_t>(state.range(0));
    uint32_t crc = 0;
    for (auto _ : state) {
        // Each pass starts from the previous result, so successive calls form one dependent chain.
        // DoNotOptimize keeps the call from being hoisted out or dropped.
        crc = UUCrc32Portable(crc, data.data(), n);
        benchmark::DoNotOptimize(crc);
    }
    // Throughput is iterations times the size argument. For example, 1000 iterations of the 4096
    // case count 4,096,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32Portable)->Arg(64)->Arg(256)->Arg(4096)->Arg(1 << 20);

void BM_Crc32Pclmul(benchmark::State &state)
{
    // The table entry is null when the processor cannot run the kernel. The benchmark then records
    // an error instead of timing anything.
    const auto vector = quell::simd::kernels().crc32;
    if (vector == nullptr) {
        state.SkipWithError("no PCLMULQDQ on this processor");
        return;
    }
    const auto *data = reinterpret_cast<const unsigned char *>(crcData().data());
    const auto n = static_cast<std::size_t>(state.range(0));
    uint32_t crc = 0;
    for (auto _ : state) {
        crc = vector(crc, data, n);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32Pclmul)->Arg(64)->Arg(256)->Arg(4096)->Arg(1 << 20);

// As the decoders call it: the kernel for whole blocks, the loop for the rest.
void BM_Crc32(benchmark::State &state)
{
    const std::string &data = crcData();
    const auto n = static_cast<std::size_t>(state.range(0));
    uint32_t crc = 0;
    for (auto _ : state) {
        crc = UUCrc32(crc, data.data(), n);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(63)->Arg(64)->Arg(128)->Arg(256)->Arg(4096)->Arg(1 << 20);

// ---------------------------------------------------------------------------
// yEnc: 1 MiB of random bytes as 128-byte data lines, CR LF ended.

const std::string &yencText()
{
    static const std::string text = [] {
        const std::string data = testutil::randomBytes(1 << 20, 8);
        std::string t;
        std::size_t column = 0;
        for (unsigned char b : data) {
            // Each byte gets 42 added modulo 256. NUL, LF, CR, '=' and a '.' that opens a line are
            // written as '=' and the character plus 64. For example, byte 214 becomes 0 and is
            // written "=@". The escape counts toward the column.
            auto c = static_cast<unsigned char>(b + 42);
            if (c == 0 || c == '\n' || c == '\r' || c == '=' || (column == 0 && c == '.')) {
                t += '=';
                c = static_cast<unsigned char>(c + 64);
                ++column;
            }
            t += static_cast<char>(c);
            // A line ends once 128 characters are written. An escape at column 127 pushes the pair
            // past that, giving a 129-character line.
            if (++column >= 128) {
                t += "\r\n";
                column = 0;
            }
        }
        // The final CR LF closes the last, usually short, line.
        return t + "\r\n";
    }();
    return text;
}

template <bool Portable>
void BM_YencDecode(benchmark::State &state)
{
    Library lib;
    const std::string &text = yencText();
    const auto *src = reinterpret_cast<const unsigned char *>(text.data());
    // Decoding never yields more bytes than it reads, so a buffer longer than the text always
    // holds the output.
    std::string dst(text.size() + 32, '\0');
    auto *out = reinterpret_cast<unsigned char *>(dst.data());
    for (auto _ : state) {
        // A fresh state each pass, so no pass inherits what the previous pass left in it.
        YencDecodeState st;
        std::size_t used = 0;
        bool stopped = false;
        std::size_t n = Portable ? UUYencDecodePortable(src, text.size(), out, &st, &used, &stopped)
                                 : UUYencDecode(src, text.size(), out, &st, &used, &stopped);
        // The text holds only data lines. Anything other than all 1 MiB back, or a stop, means the
        // decoder misread it.
        if (n != (1u << 20) || stopped) {
            state.SkipWithError("yEnc text did not decode to its bytes");
            return;
        }
        benchmark::DoNotOptimize(out);
    }
    // The rate is over the encoded text, escapes and line ends included, not over the decoded
    // bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_YencDecode<true>)->Name("BM_YencDecodePortable");
BENCHMARK(BM_YencDecode<false>)->Name("BM_YencDecode");

// ---------------------------------------------------------------------------
// Clean lines: 4096 full lines back to back, LF ended, with slack after the
// last for the decoders' reads past a line.

constexpr int kLines = 4096;

struct LineSet {
    std::string text;
    // Every line of a set has this length, so line i starts at i times it. UU: 1 length character,
    // 60 data characters and a LF make 62. Base64: 76 characters and a LF make 77.
    std::size_t lineChars = 0; // with the line end
};

LineSet makeLines(bool uu)
{
    LineSet set;
    // A fixed seed gives the same lines on every run.
    uint32_t seed = 88172645u;
    for (int i = 0; i < kLines; ++i) {
        std::string data(uu ? 45 : 57, '\0');
        for (char &b : data)
            b = static_cast<char>(testutil::xorshift32(seed) >> 11);
        std::string line = uu ? testutil::lengthLine(data, testutil::kUU)
                              : testutil::encodeGroups(data, testutil::kB64);
        // Set on every pass; all lines are equal, so the last value holds for all.
        set.lineChars = line.size() + 1;
        set.text += line + "\n";
    }
    set.text.append(256, '\0');
    return set;
}

void BM_Base64CleanLine(benchmark::State &state)
{
    Library lib;
    static const LineSet set = makeLines(false);
    const quell::codec::Codec &codec = quell::codec::codecFor(ENC_BASE64);
    // 57 bytes are 19 whole groups of three, so each clean line decodes to exactly 57 bytes, which
    // the check below demands.
    quell::codec::Carry carry{};
    unsigned char out[UU_CLEAN_LINE_OUT];
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i) {
            if (quell::codec::decodeCleanLine(set.text.data() + i * set.lineChars, codec, carry, out) != 57) {
                state.SkipWithError("a Base64 line did not decode clean");
                return;
            }
            benchmark::DoNotOptimize(out);
        }
    }
    // Counted in encoded characters per line, the LF included, as in the UU benchmark below.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLines * set.lineChars);
}
BENCHMARK(BM_Base64CleanLine);

template <bool Vector>
void BM_UUCleanLine(benchmark::State &state)
{
    Library lib;
    static const LineSet set = makeLines(true);
    unsigned char out[UU_CLEAN_LINE_OUT];
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i) {
            // The template argument picks the vector or the portable decoder. A full UU line must
            // give its 45 bytes.
            if (UUDecodeCleanLine(set.text.data() + i * set.lineChars, ENC_UU, out, Vector) != 45) {
                state.SkipWithError("a UU line did not decode clean");
                return;
            }
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLines * set.lineChars);
}
BENCHMARK(BM_UUCleanLine<false>)->Name("BM_UUCleanLinePortable");
BENCHMARK(BM_UUCleanLine<true>)->Name("BM_UUCleanLine");

} // namespace
