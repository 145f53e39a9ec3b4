// Filing cost on a news spool of one-article files: every part is prepared,
// filed and followed by a recheck, as UUScanInput does after each input
// file. The work per part must stay flat from 10,000 to 100,000 parts
// (instruction counts grow exactly tenfold); what little the time per part
// still grows comes from cache misses in a working set ten times larger.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "session/library.h"
#include "assemble/records.h"
#include "assemble/assembly.h"

namespace {

char *dup(const char *s) { return strdup(s); }

// Five-part uuencoded postings, shuffled as a spool delivers them. The
// records are allocated in arrival order, as the scanner allocates them.
std::vector<ScanRecord *> makePostings(int postings)
{
    std::vector<std::pair<int, int>> order;
    for (int i = 0; i < postings; ++i)
        for (int k = 1; k <= 5; ++k)
            order.emplace_back(i, k);
    std::shuffle(order.begin(), order.end(), std::mt19937(42));

    std::vector<ScanRecord *> records;
    records.reserve(order.size());
    char subject[64], name[32];
    for (auto [i, k] : order) {
        std::snprintf(name, sizeof name, "post%d.zip", i);
        std::snprintf(subject, sizeof subject, "%s (%d/5)", name, k);
        auto *r = static_cast<ScanRecord *>(std::calloc(1, sizeof(ScanRecord)));
        r->subject = dup(subject);
        r->sender = dup("poster@example.com");
        r->fileName = k == 1 ? dup(name) : nullptr;
        r->sourceName = dup("spool");
        r->encoding = ENC_UU;
        r->hasBegin = k == 1;
        r->hasEnd = k == 5;
        r->fileMode = 0644;
        r->length = 5000 * 62;
        records.push_back(r);
    }
    return records;
}

void BM_FileSpool(benchmark::State &state)
{
    const int postings = static_cast<int>(state.range(0));
    const int64_t parts = static_cast<int64_t>(postings) * 5;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ScanRecord *> records = makePostings(postings);
        if (UUStartUp() != RC_OK) {
            state.SkipWithError("start-up failed");
            break;
        }
        state.ResumeTiming();

        for (ScanRecord *scan : records) {
            int rc = 0;
            PartRecord *part = UUPreparePart(scan, &rc);
            if (part == nullptr) {
                UUFreeScanRecord(scan);
                continue;
            }
            if (UUAddPartToList(part) != RC_OK)
                UUFreePartChain(part);
            UURecheckList();
        }

        state.PauseTiming();
        int complete = 0;
        for (FileItem *item = UUListItem(0); item != nullptr; item = item->next)
            complete += item->state == FS_COMPLETE;
        UUShutDown();
        if (complete != postings) {
            state.SkipWithError("not every posting was assembled");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["parts"] = static_cast<double>(parts);
    state.counters["time_per_part"] =
        benchmark::Counter(static_cast<double>(parts), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_FileSpool)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace
