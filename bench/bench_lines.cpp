// Line reader throughput: ToolReadLine over a large file of mixed-length
// lines with all three line-end conventions, as scans and decodes read them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "session/library.h"
#include "support/encoding.h"
#include "support/files.h"

namespace {

constexpr std::size_t kTargetBytes = 64u << 20;

// Writes the test file once per process and removes it at exit.
struct LineFile {
    testutil::TempFile temp{"quell_bench_lines", "/tmp"};
    const std::string path = temp.path();
    int64_t size = 0;

    LineFile()
    {
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f == nullptr)
            std::abort();
        // Mail-like mix: short headers, 61-character encoded lines, long
        // text lines, blank lines; LF mostly, some CR LF and lone CR.
        uint32_t x = 2463534242u;
        std::string line;
        while (size < static_cast<int64_t>(kTargetBytes)) {
            testutil::xorshift32(x);
            std::size_t len;
            switch (x % 8) {
            case 0: len = 0; break;
            case 1: case 2: len = 20 + x % 40; break;
            case 3: len = 200 + x % 800; break;
            default: len = 61; break;
            }
            line.assign(len, static_cast<char>('A' + x % 26));
            unsigned end = (x >> 8) % 16;
            line += end == 0 ? "\r\n" : end == 1 ? "\r" : "\n";
            std::fwrite(line.data(), 1, line.size(), f);
            size += static_cast<int64_t>(line.size());
        }
        if (std::fclose(f) != 0)
            std::abort();
    }
};

LineFile &lineFile()
{
    static LineFile file;
    return file;
}

void BM_ToolReadLine(benchmark::State &state)
{
    LineFile &file = lineFile();
    const int size = static_cast<int>(state.range(0));
    std::string buf(static_cast<std::size_t>(size), '\0');
    int64_t lines = 0;
    for (auto _ : state) {
        QStream *in = QOpen(file.path.c_str(), "rb");
        if (in == nullptr) {
            state.SkipWithError("cannot open the line file");
            return;
        }
        while (ToolReadLine(buf.data(), size, in) != nullptr)
            ++lines;
        QClose(in);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * file.size);
    state.counters["lines"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}

// 255 and 1023 are the sizes the scanner and the decoder use.
BENCHMARK(BM_ToolReadLine)->Arg(255)->Arg(1023)->Unit(benchmark::kMillisecond);

} // namespace
