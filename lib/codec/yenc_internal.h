// What the yEnc files share among themselves: the line helpers of the
// scanner's pass that decoding uses too, and the facts about an item's
// parts that completeness and decoding share. Not part of the library
// interface.
#ifndef QUELL_CODEC_YENC_INTERNAL_H
#define QUELL_CODEC_YENC_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/yenc.h"

namespace quell::yenc {

// The scanner's pass over a part (yenc_scan.cpp): its line reader and
// prefix test.
int readWholeLine(QStream *in, char *buf, int size);
bool startsWith(const char *line, std::size_t n, const char *word);

// Filing and completeness (yenc_parts.cpp).
struct Range {
    int64_t begin;
    int64_t end;
};

// Facts about an item's parts that completeness and decoding share.
struct PartFacts {
    int total = 0;
    int64_t fileSize = 0;
    int highest = 0;
    bool endSeen = false;      // a part that holds the file's end
    bool rangesKnown = true;   // every part gave its byte range
    bool trailersSeen = true;  // every part number has a copy with "=yend"
    std::vector<int> present;
    std::vector<Range> ranges;
};

bool factsOf(const FileItem *item, PartFacts *f);

} // namespace quell::yenc

#endif
