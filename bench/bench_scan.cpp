// Scanning speed: a news article of about 100 MB of uuencoded data, made in
// a temporary file at run time and scanned with UUScanNextPart. Once the
// encoding is recognised the scanner should cost about one sequential read
// of the file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "session/library.h"
#include "assemble/records.h"
#include "scan/scanner.h"
#include "support/encoding.h"
#include "support/files.h"

namespace {

using testutil::kUU;
constexpr int64_t kTargetSize = 100LL * 1024 * 1024;

// The article lives as long as the program; it is removed at exit.
struct Article {
    testutil::TempFile temp{"quellbenchscan", "/tmp"};
    const std::string path = temp.path();
    int64_t size = 0;

    Article()
    {
        // A block of 1000 full lines of varied data, repeated.
        std::string block;
        uint32_t x = 2463534242u;
        for (int line = 0; line < 1000; ++line) {
            block += 'M';
            for (int g = 0; g < 15; ++g) {
                testutil::xorshift32(x);
                for (int k = 0; k < 4; ++k)
                    block += kUU[(x >> (6 * k)) & 63];
            }
            block += '\n';
        }
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (f == nullptr)
            std::abort();
        std::string head = "Path: news.example.org!not-for-mail\nFrom: poster@example.org\n"
                           "Newsgroups: alt.binaries.test\nSubject: big.bin (1/1)\n"
                           "Date: Mon, 1 Jan 2024 10:00:00 +0000\nMessage-ID: <big@example.org>\n\n"
                           "begin 644 big.bin\n";
        std::fwrite(head.data(), 1, head.size(), f);
        size = static_cast<int64_t>(head.size());
        while (size < kTargetSize) {
            std::fwrite(block.data(), 1, block.size(), f);
            size += static_cast<int64_t>(block.size());
        }
        std::fputs("`\nend\n", f);
        size += 6;
        std::fclose(f);
    }
};

Article &article()
{
    static Article a;
    return a;
}

void BM_ScanUuencodedArticle(benchmark::State &state)
{
    const Article &a = article();
    if (UUStartUp() != RC_OK) {
        state.SkipWithError("start-up failed");
        return;
    }
    int pass = 0;
    int64_t covered = 0;
    for (auto _ : state) {
        QStream *in = QOpen(a.path.c_str(), "rb");
        if (in == nullptr) {
            state.SkipWithError("cannot open the article");
            break;
        }
        // A new identifier for each pass: the scanner starts afresh.
        std::string id = "article-" + std::to_string(++pass);
        covered = 0;
        while (!QEof(in) && QPeek(in) != QEOF) {
            int rc = RC_OK;
            ScanRecord *r = UUScanNextPart(in, id.c_str(), &rc);
            if (r != nullptr) {
                covered += r->length;
                UUFreeScanRecord(r);
            } else if (rc != RC_OK && rc != RC_CONTINUE) {
                break;
            }
        }
        QClose(in);
        benchmark::DoNotOptimize(covered);
    }
    UUShutDown();
    if (covered == 0)
        state.SkipWithError("no data found");
    state.SetBytesProcessed(state.iterations() * a.size);
    state.counters["MB"] = static_cast<double>(a.size) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ScanUuencodedArticle)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
