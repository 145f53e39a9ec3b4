// Record release, BinHex run-length expansion, extension classes and the
// merge pass.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <tuple>
#include <algorithm>
#include <string>
#include <vector>

#include "session/library.h"
#include "assemble/records.h"
#include "assemble/assembly.h"
#include "decode/decoder.h"
#include "test_util.h"

using testutil::LibraryTest;
using testutil::TempDir;

namespace {

using Bytes = std::vector<unsigned char>;

// ---------------------------------------------------------------------------
// Run-length expansion

// Expansion of a whole stream in one go, written from the format's rules.
Bytes referenceExpand(const Bytes &in)
{
    // Walks the input once. A byte other than 0x90 is copied and becomes the run byte. A 0x90
    // followed by 0 writes a literal 0x90, which then becomes the run byte too. A 0x90 followed by
    // N > 0 repeats the run byte N-1 more times, because its first copy is already out. Example:
    // {'A', 0x90, 5} gives 'A', then four more copies, five in all.
    Bytes out;
    unsigned char last = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != 0x90) {
            out.push_back(in[i]);
            last = in[i];
            continue;
        }
        // A marker as the very last byte has no count, so it adds nothing. The piecewise feeder
        // below ends in the same way: a state of EXPAND_AWAIT_COUNT does not keep it calling.
        if (++i >= in.size())
            break;
        if (in[i] == 0) {
            out.push_back(0x90);
            last = 0x90;
        } else {
            // k starts at 1, so a count of 1 adds nothing and a count of 3 adds two copies. With
            // no byte before the marker, last is still 0, so a run at the very start repeats zero
            // bytes.
            for (int k = 1; k < in[i]; ++k)
                out.push_back(last);
        }
    }
    return out;
}

// Feeds `in` in chunks of `chunk` bytes into outputs of `capacity` bytes.
Bytes expandInPieces(const Bytes &in, int chunk, int capacity)
{
    // One state serves every call, so a marker, its count or an unfinished run cut at a chunk
    // boundary carries on in the next call.
    ExpandState st{};
    Bytes out;
    Bytes space(static_cast<std::size_t>(capacity));
    std::size_t pos = 0;
    for (;;) {
        // n is the lesser of the chunk and what remains. Once the input is used up, n is 0 and
        // calls go on with empty input only to drain a run that is still owed.
        int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(chunk), in.size() - pos));
        int written = -1;
        // The call returns how many input bytes it consumed and sets `written` to the output it
        // produced. It can consume fewer than n when the output fills, so pos moves by `used`, not
        // by n.
        int used = UUExpandRuns(in.data() + pos, n, space.data(), capacity, &st, &written);
        EXPECT_GE(written, 0);
        EXPECT_LE(written, capacity);
        out.insert(out.end(), space.begin(), space.begin() + written);
        pos += static_cast<std::size_t>(used);
        // A nonzero pending other than EXPAND_AWAIT_COUNT means repeats of a run are still to be
        // written. EXPAND_AWAIT_COUNT only says a marker waits for its count, which at the end of
        // the input never comes.
        bool owed = st.pending != 0 && st.pending != EXPAND_AWAIT_COUNT;
        if (pos >= in.size() && !owed)
            break;
        // A call that neither consumed nor wrote anything would repeat forever, so the loop stops
        // and the test fails.
        if (used == 0 && written == 0) {
            ADD_FAILURE() << "no progress at " << pos;
            break;
        }
    }
    return out;
}

// Every case fits the 64-byte output in one call, so the whole input is consumed, the result is
// written at once and no state is left over.
TEST(ExpandRuns, BasicRuns)
{
    struct Case {
        const char *name;
        Bytes in;
        Bytes out;
    } cases[] = {
        {"run of five", {'A', 0x90, 5}, {'A', 'A', 'A', 'A', 'A'}},
        {"run of one", {'A', 0x90, 1}, {'A'}},
        {"literal marker", {0x90, 0}, {0x90}},
        {"run of the literal marker", {0x90, 0, 0x90, 3}, {0x90, 0x90, 0x90}},
        {"plain bytes", {1, 2, 3}, {1, 2, 3}},
        {"two runs", {'x', 0x90, 3, 'y', 0x90, 2}, {'x', 'x', 'x', 'y', 'y'}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ExpandState st{};
        unsigned char out[64];
        int written = -1;
        EXPECT_EQ(UUExpandRuns(c.in.data(), static_cast<int>(c.in.size()), out, sizeof out, &st, &written),
                  static_cast<int>(c.in.size()));
        EXPECT_EQ(Bytes(out, out + written), c.out);
        EXPECT_EQ(st.pending, 0u);
    }
}

TEST(ExpandRuns, MarkerAtTheEndOfInputWaitsForItsCount)
{
    ExpandState st{};
    unsigned char out[16];
    int written = -1;
    const unsigned char first[] = {'Q', 0x90};
    // 'Q' is written at once and the marker is consumed, but its count has not arrived, so nothing
    // more can be written yet.
    EXPECT_EQ(UUExpandRuns(first, 2, out, sizeof out, &st, &written), 2);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(st.pending, EXPAND_AWAIT_COUNT);
    // Without input nothing happens.
    EXPECT_EQ(UUExpandRuns(nullptr, 0, out, sizeof out, &st, &written), 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(st.pending, EXPAND_AWAIT_COUNT);
    // A count of 4 repeats the run byte three more times, because the first 'Q' went out in the
    // earlier call. Then 'z' is copied, which gives Q, Q, Q, z across this call.
    const unsigned char second[] = {4, 'z'};
    EXPECT_EQ(UUExpandRuns(second, 2, out, sizeof out, &st, &written), 2);
    EXPECT_EQ(Bytes(out, out + written), (Bytes{'Q', 'Q', 'Q', 'z'}));

    // A count of 0 after the split is a literal marker.
    st = ExpandState{};
    const unsigned char a[] = {0x90};
    // The 0 completes the marker split off in `a` as a literal 0x90. The following 0x90 with count
    // 2 then repeats that 0x90 once more, which gives two 0x90 bytes.
    const unsigned char b[] = {0, 0x90, 2};
    UUExpandRuns(a, 1, out, sizeof out, &st, &written);
    EXPECT_EQ(UUExpandRuns(b, 3, out, sizeof out, &st, &written), 3);
    EXPECT_EQ(Bytes(out, out + written), (Bytes{0x90, 0x90}));
}

TEST(ExpandRuns, LongRunIsFinishedByLaterCalls)
{
    ExpandState st{};
    unsigned char out[4];
    int written = -1;
    const unsigned char in[] = {'R', 0x90, 10, 'S'};
    // The run does not fit: the rest stays owed and the 'S' waits.
    EXPECT_EQ(UUExpandRuns(in, 4, out, sizeof out, &st, &written), 3);
    EXPECT_EQ(written, 4);
    // Three input bytes are consumed (R, the marker and the count) and four R's fit the output. 10
    // - 4 leaves 6 owed, and 'S' is not consumed.
    EXPECT_EQ(st.pending, 6u);
    // An empty input still drains the owed run: four more R's are written and 2 stay owed.
    EXPECT_EQ(UUExpandRuns(nullptr, 0, out, sizeof out, &st, &written), 0);
    EXPECT_EQ(written, 4);
    // The last two R's are written ahead of 'S', so the run stays in order across all three calls.
    EXPECT_EQ(UUExpandRuns(in + 3, 1, out, sizeof out, &st, &written), 1);
    EXPECT_EQ(Bytes(out, out + written), (Bytes{'R', 'R', 'S'}));
    EXPECT_EQ(st.pending, 0u);
}

// Every pairing of chunk size and output capacity must give the same bytes as the one-shot
// reference expansion.
TEST(ExpandRuns, AnySplittingGivesTheSameBytes)
{
    // Markers are frequent so that runs, literal markers and splits right
    // after a marker all occur at every chunk boundary.
    std::string raw = testutil::randomBytes(5000, 7);
    Bytes in;
    for (char r : raw) {
        auto b = static_cast<unsigned char>(r);
        // Bytes divisible by 5 become 0x90, so about one input byte in five is a marker. That
        // often makes a count byte a marker too, or a 0 that gives a literal marker.
        in.push_back(b % 5 == 0 ? 0x90 : b);
    }
    Bytes expect = referenceExpand(in);
    for (int chunk : {1, 2, 3, 7, 256, 5000}) {
        for (int capacity : {1, 2, 5, 256}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + " capacity " + std::to_string(capacity));
            EXPECT_EQ(expandInPieces(in, chunk, capacity), expect);
        }
    }
}

class WriteExpanded : public LibraryTest {};

TEST_F(WriteExpanded, StreamsRunsAcrossCalls)
{
    TempDir dir;
    std::string path = dir.file("out");
    QStream *out = QOpen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // This call returns 0, while the calls below return the number of input bytes they take: 4 and
    // 6.
    EXPECT_EQ(UUWriteExpanded(nullptr, 0, out), 0); // reset
    // A run longer than the 256-byte expansion buffer, split after its
    // marker across two calls.
    const unsigned char a[] = {'h', 'i', 'Z', 0x90};
    const unsigned char b[] = {255, 0x90, 255, 0x90, 0, '!'};
    EXPECT_EQ(UUWriteExpanded(a, 4, out), 4);
    EXPECT_EQ(UUWriteExpanded(b, 6, out), 6);
    ASSERT_EQ(QClose(out), 0);
    // "hi", then 'Z' with count 255 (255 Z's), then a count of 255 on the same run byte (254
    // more). 255 + 254 = 509 Z's, then 0x90 0 as a literal 0x90, and '!'.
    std::string expect = "hi" + std::string(509, 'Z') + "\x90!";
    EXPECT_EQ(testutil::readFile(path), expect);
}

TEST_F(WriteExpanded, WriteFailureGivesZero)
{
    // Writes to /dev/full fail for lack of space, so the test runs only where that device exists.
    if (!testutil::fileExists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    QStream *out = QOpen("/dev/full", "wb");
    ASSERT_NE(out, nullptr);
    UUWriteExpanded(nullptr, 0, out);
    // Runs of 255 bytes, more than the stream buffer holds, so the device is
    // written to and fails.
    Bytes in;
    // Each triple expands to 255 'A's. (QSTREAM_BUFSIZE / 255 + 100) triples give more than
    // QSTREAM_BUFSIZE bytes, so the buffer has to be flushed to the device.
    for (std::size_t i = 0; i < QSTREAM_BUFSIZE / 255 + 100; ++i)
        in.insert(in.end(), {'A', 0x90, 255});
    // The write error surfaces as a return of 0 rather than the count of bytes taken.
    EXPECT_EQ(UUWriteExpanded(in.data(), static_cast<int>(in.size()), out), 0);
    QClose(out);
}

// ---------------------------------------------------------------------------
// Record release

class Records : public LibraryTest {};

// Builds a file item with every string field set, a chain of two parts (the second all zero, with
// no scan record) and both part arrays. One UUFreeFileItem call must release all of it and delete
// the scratch file on disk.
TEST_F(Records, FileItemTakesItsScratchFileAlong)
{
    TempDir dir;
    std::string scratch = dir.file("uuXYZ");
    testutil::writeFile(scratch, "data");

    // calloc leaves every field not set below null or zero, so the release functions also meet
    // null members.
    auto *scan = static_cast<ScanRecord *>(std::calloc(1, sizeof(ScanRecord)));
    scan->subject = ToolStrDup("s");
    scan->fileName = ToolStrDup("f");
    scan->sender = ToolStrDup("x@y");
    scan->partialId = ToolStrDup("id");
    scan->contentType = ToolStrDup("text/plain");
    scan->sourceName = ToolStrDup("in.txt");
    auto *part = static_cast<PartRecord *>(std::calloc(1, sizeof(PartRecord)));
    part->fileName = ToolStrDup("f");
    part->subjectName = ToolStrDup("s");
    part->partialId = ToolStrDup("id");
    part->contentType = ToolStrDup("text/plain");
    part->scan = scan;
    part->next = static_cast<PartRecord *>(std::calloc(1, sizeof(PartRecord)));
    auto *item = static_cast<FileItem *>(std::calloc(1, sizeof(FileItem)));
    item->fileName = ToolStrDup("f");
    item->subjectName = ToolStrDup("s");
    item->partialId = ToolStrDup("id");
    item->contentType = ToolStrDup("application/octet-stream");
    item->scratchFile = ToolStrDup(scratch.c_str());
    item->parts = part;
    item->presentParts = static_cast<int *>(std::calloc(3, sizeof(int)));
    item->missingParts = static_cast<int *>(std::calloc(3, sizeof(int)));
    UUFreeFileItem(item); // the leak checker sees anything left behind
    EXPECT_FALSE(testutil::fileExists(scratch));
    // Deleting the scratch file and freeing the records issue no message.
    EXPECT_TRUE(messages.empty());

    // Each release function takes null without effect.
    UUFreeFileItem(nullptr);
    UUFreePartChain(nullptr);
    UUFreeScanRecord(nullptr);
}

TEST_F(Records, ClearHeaderInfoResetsEveryField)
{
    // All ten string fields are pointed to through one array, so that they can be set and checked
    // in loops.
    HeaderInfo info{};
    char **fields[] = {&info.from, &info.subject, &info.to, &info.date, &info.mimeVersion,
                       &info.contentType, &info.transferEncoding, &info.fileName, &info.boundary,
                       &info.partialId};
    for (char **f : fields)
        *f = ToolStrDup("value");
    info.partNumber = 3;
    info.partTotal = 9;
    // Each string field must be freed and set to null, and both part counters set to 0. The call
    // below shows that a null argument is accepted as well.
    UUClearHeaderInfo(&info);
    for (char **f : fields)
        EXPECT_EQ(*f, nullptr);
    EXPECT_EQ(info.partNumber, 0);
    EXPECT_EQ(info.partTotal, 0);
    UUClearHeaderInfo(nullptr);
}

// ---------------------------------------------------------------------------
// Extension classes

TEST(ExtensionClass, Table)
{
    // Matching ignores case (MPEG, JPEG), and only the text after the last dot counts: a.b.jpg is
    // class 5, while a.tar.gz is -1 because gz has no class. mpg and mpeg share a class, as do jpg
    // and jpeg, and wav and wave. An empty extension, a prefix such as "jp" or a stray character
    // gives -1, and so does a null name.
    struct Case {
        const char *name;
        int cls;
    } cases[] = {
        {"movie.mpg", 0}, {"movie.MPEG", 0}, {"x.avi", 2},    {"x.mov", 3},   {"p.gif", 4},
        {"p.jpg", 5},     {"p.JPEG", 5},     {"p.tif", 7},    {"s.voc", 8},   {"s.wav", 9},
        {"s.wave", 9},    {"s.au", 11},      {"a.zip", 12},   {"a.arj", 13},  {"a.tar", 14},
        {"a.tar.gz", -1}, {"noext", -1},     {"a.b.jpg", 5},  {"x.", -1},     {"x.@jpeg", -1},
        {"x.jp", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UUExtensionClass(c.name), c.cls);
    }
    EXPECT_EQ(UUExtensionClass(nullptr), -1);
}

// ---------------------------------------------------------------------------
// Merge pass

struct PartSpec {
    // Number of the part within its file, as the merge pass reads it.
    int number;
    // An encoding of 0 gives a part with no data, which by itself cannot be merged.
    int encoding; // of the part's scan record
};

// Builds file items straight into the session's list, so the merge pass can be tested without
// scanning input.
class Merge : public LibraryTest {
protected:
    // Appends an item with the given parts to the file list.
    FileItem *addItem(const char *subjectName, int encoding, std::initializer_list<PartSpec> parts,
                      int beginPart = 0, int endPart = 0)
    {
        // calloc zeroes every field. An item starts with parts missing, an unknown size (-1) and
        // the begin and end part numbers given (0 for none).
        auto *item = static_cast<FileItem *>(std::calloc(1, sizeof(FileItem)));
        item->subjectName = ToolStrDup(subjectName);
        item->encoding = encoding;
        item->beginPart = beginPart;
        item->endPart = endPart;
        item->state = FS_PARTS_MISSING;
        item->size = -1;
        // `link` always points at the field the next part goes into, so the parts keep the order
        // in which they are given.
        PartRecord **link = &item->parts;
        for (const PartSpec &p : parts) {
            auto *part = static_cast<PartRecord *>(std::calloc(1, sizeof(PartRecord)));
            part->partNumber = p.number;
            part->subjectName = ToolStrDup(subjectName);
            // Each part gets its own scan record carrying the encoding, since the merge pass reads
            // a part's encoding there.
            part->scan = static_cast<ScanRecord *>(std::calloc(1, sizeof(ScanRecord)));
            part->scan->encoding = p.encoding;
            part->scan->sourceName = ToolStrDup("input");
            *link = part;
            link = &part->next;
        }
        // The new item is appended at the tail and its prev is set to the old tail, so the list
        // stays doubly linked with the session's fileList as its head.
        FileItem **tail = &session().fileList;
        FileItem *prev = nullptr;
        while (*tail != nullptr) {
            prev = *tail;
            tail = &(*tail)->next;
        }
        item->prev = prev;
        *tail = item;
        return item;
    }

    // Part numbers in chain order, for comparing the result of a merge.
    static std::vector<int> numbers(const FileItem *item)
    {
        std::vector<int> n;
        for (const PartRecord *p = item->parts; p != nullptr; p = p->next)
            n.push_back(p->partNumber);
        return n;
    }

    // Snapshot of the list in forward order.
    static std::vector<const FileItem *> list()
    {
        std::vector<const FileItem *> items;
        for (const FileItem *i = session().fileList; i != nullptr; i = i->next)
            items.push_back(i);
        return items;
    }

    // The list is consistent in both directions.
    static void checkLinks()
    {
        // Every item's prev must equal the item before it in forward order, and the head's prev
        // must be null.
        const FileItem *prev = nullptr;
        for (const FileItem *i = session().fileList; i != nullptr; i = i->next) {
            EXPECT_EQ(i->prev, prev);
            prev = i;
        }
    }
};

TEST_F(Merge, MissingPartJoinsWithoutGaps)
{
    // The target has parts 1, 2 and 4 and a begin at part 1. The later item's part 3 is linked in
    // between, which keeps the chain sorted.
    FileItem *t = addItem("pic.jpg", ENC_UU, {{1, ENC_UU}, {2, ENC_UU}, {4, ENC_UU}}, 1, 0);
    addItem("pic.jpg", ENC_UU, {{3, ENC_UU}});
    EXPECT_EQ(UUMergePass(0), 1);
    ASSERT_EQ(list().size(), 1u);
    EXPECT_EQ(session().fileList, t);
    EXPECT_EQ(numbers(t), (std::vector<int>{1, 2, 3, 4}));
    checkLinks();
    ASSERT_EQ(messages.size(), 1u);
    // The mode passed to the pass appears in parentheses at the end of the message.
    EXPECT_EQ(messages[0].text, "Parts of 'pic.jpg' merged with parts of 'pic.jpg' (0)");
}

// UUListItem remembers where its last lookup ended; an item merged away
// must not leave it pointing past the shortened list.
TEST_F(Merge, IndexLookupsFollowTheListAfterAMerge)
{
    addItem("pic.jpg", ENC_UU, {{1, ENC_UU}, {2, ENC_UU}, {4, ENC_UU}}, 1, 0);
    addItem("other.bin", ENC_UU, {{1, ENC_UU}}, 1, 1);
    addItem("pic.jpg", ENC_UU, {{3, ENC_UU}});
    FileItem *last = addItem("last.bin", ENC_UU, {{1, ENC_UU}}, 1, 1);
    // The lookups run forward and then backward, so the remembered position is used in both
    // directions before the merge.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(UUListItem(k), list()[static_cast<std::size_t>(k)]);
    EXPECT_EQ(UUListItem(3), last);
    EXPECT_EQ(UUListItem(1), list()[1]); // backwards

    // Ends with the remembered position on the last item, which the merge then takes out of the
    // list's range.
    EXPECT_EQ(UUListItem(3), last);
    ASSERT_EQ(UUMergePass(0), 1);
    auto items = list();
    ASSERT_EQ(items.size(), 3u);
    // The list now has three items, so index 3 is past the end.
    EXPECT_EQ(UUListItem(3), nullptr);
    for (int k = 2; k >= 0; --k)
        EXPECT_EQ(UUListItem(k), items[static_cast<std::size_t>(k)]);
    EXPECT_EQ(UUListItem(2), last);
    EXPECT_EQ(UUListItem(-1), nullptr);
}

// The gap between parts 2 and 5 is 2 parts. Mode 0 refuses it, and mode 1 accepts it.
TEST_F(Merge, ToleranceGrowsWithTheMode)
{
    addItem("a.zip", ENC_UU, {{1, ENC_UU}, {2, ENC_UU}}, 1, 0);
    addItem("a.zip", ENC_UU, {{5, ENC_UU}}, 0, 5);
    EXPECT_EQ(UUMergePass(0), 0); // gap of 2 (parts 3 and 4)
    EXPECT_EQ(list().size(), 2u);
    EXPECT_EQ(UUMergePass(1), 1);
    ASSERT_EQ(list().size(), 1u);
    EXPECT_EQ(numbers(session().fileList), (std::vector<int>{1, 2, 5}));
    checkLinks();
}

TEST_F(Merge, WideGapsNeedTheUnlimitedMode)
{
    addItem("big.arj", ENC_UU, {{1, ENC_UU}}, 1, 0);
    addItem("big.arj", ENC_UU, {{20, ENC_UU}}, 0, 20);
    // A gap of 18 parts (2 to 19) is too wide for mode 1 but accepted in mode 99.
    EXPECT_EQ(UUMergePass(1), 0);
    EXPECT_EQ(UUMergePass(99), 1);
    EXPECT_EQ(numbers(session().fileList), (std::vector<int>{1, 20}));
}

// Each case changes one thing from an item that would merge. The target always has parts 1 and 2,
// begin 1 and end 4, and the candidate offers part 3.
TEST_F(Merge, ItemsThatMustStayApart)
{
    struct Case {
        const char *name;
        const char *subjectD;
        int encodingD;
        PartSpec partD;
        int beginD;
        int endD;
        // When set, the target is marked FS_COMPLETE before the pass runs.
        bool targetComplete;
    } cases[] = {
        {"extension classes differ", "b.gif", ENC_UU, {3, ENC_UU}, 0, 0, false},
        {"encodings differ", "b.jpg", ENC_BASE64, {3, ENC_BASE64}, 0, 0, false},
        {"both have a begin", "b.jpg", ENC_UU, {3, ENC_UU}, 3, 0, false},
        {"both have an end", "b.jpg", ENC_UU, {3, ENC_UU}, 0, 3, false},
        {"target complete", "b.jpg", ENC_UU, {3, ENC_UU}, 0, 0, true},
        {"part number taken", "b.jpg", ENC_UU, {2, ENC_UU}, 0, 0, false},
        {"no data part", "b.jpg", ENC_UU, {3, 0}, 0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FileItem *t = addItem("a.jpg", ENC_UU, {{1, ENC_UU}, {2, ENC_UU}}, 1, 4);
        if (c.targetComplete)
            t->state = FS_COMPLETE;
        addItem(c.subjectD, c.encodingD, {c.partD}, c.beginD, c.endD);
        // Without the rule under test, part 3 would join parts 1 and 2 even
        // in the strictest mode.
        EXPECT_EQ(UUMergePass(0), 0);
        EXPECT_EQ(list().size(), 2u);
        // Restarting the library empties the session, so each case begins with only its own two
        // items.
        UUShutDown();
        ASSERT_EQ(UUStartUp(), RC_OK);
    }
}

TEST_F(Merge, RelatedExtensionsAndUnknownOnesMayMerge)
{
    // jpg and jpeg fall in the same extension class, so these two merge.
    addItem("photo.jpg", ENC_UU, {{1, ENC_UU}}, 1, 0);
    addItem("photo.jpeg", ENC_UU, {{2, ENC_UU}}, 0, 2);
    // An unknown extension (class -1) still merges with a gif of the same encoding. Two merges in
    // all leave two items of parts 1 and 2.
    addItem("notes.xyz", ENC_BASE64, {{1, ENC_BASE64}});
    addItem("notes.gif", ENC_BASE64, {{2, ENC_BASE64}});
    EXPECT_EQ(UUMergePass(0), 2);
    ASSERT_EQ(list().size(), 2u);
    EXPECT_EQ(numbers(list()[0]), (std::vector<int>{1, 2}));
    EXPECT_EQ(numbers(list()[1]), (std::vector<int>{1, 2}));
    checkLinks();
}

TEST_F(Merge, CandidatesHoldingTheNumberLeaveTheItemAlone)
{
    // The first two items both hold part 2, and so does the third, so no item can join another
    // even in the widest mode.
    addItem("f.zip", ENC_UU, {{1, ENC_UU}, {2, ENC_UU}}, 1, 0);
    addItem("f.zip", ENC_UU, {{2, ENC_UU}, {3, ENC_UU}}, 0, 3);
    FileItem *d = addItem("f.zip", ENC_UU, {{2, ENC_UU}});
    EXPECT_EQ(UUMergePass(99), 0);
    EXPECT_EQ(list().size(), 3u);
    EXPECT_EQ(numbers(d), (std::vector<int>{2}));
}

TEST_F(Merge, TargetTakesNameModeAndBeginAndDropsDuplicateParts)
{
    // The first item has parts 2 and 3 with no begin. The second has part 1, a begin at 1, a name,
    // a mode, and a second part 2 whose scan has encoding 0.
    FileItem *t = addItem("x.tar", ENC_UU, {{2, ENC_UU}, {3, ENC_UU}});
    FileItem *d = addItem("x.tar", ENC_UU, {{1, ENC_UU}, {2, 0}}, 1, 0);
    d->fileName = ToolStrDup("x.tar");
    d->fileMode = 0600;
    PartRecord *kept = t->parts; // T's own part 2 stays
    // The single item left is t, so the later item was merged into it. It took the name, the file
    // mode and the begin part, while its own part 2 without data was dropped in favour of t's.
    EXPECT_EQ(UUMergePass(0), 1);
    ASSERT_EQ(list().size(), 1u);
    EXPECT_STREQ(t->fileName, "x.tar");
    EXPECT_EQ(t->fileMode, 0600);
    EXPECT_EQ(t->beginPart, 1);
    EXPECT_EQ(numbers(t), (std::vector<int>{1, 2, 3}));
    // Part 1 from the merged item is linked ahead of t's own part 2, so the order is 1, 2, 3 and
    // the surviving part 2 is the one with data.
    EXPECT_EQ(t->parts->next, kept);
    EXPECT_EQ(kept->scan->encoding, ENC_UU);
}

// What decoding or writing reported of an item goes with its parts.
TEST_F(Merge, TargetTakesTheDiagnosticsOfTheMergedItem)
{
    // Two pairs of the same shape, an item with parts 1 and 3 followed by one with part 2. The
    // diagnostics attached to them show which list the merge keeps.
    FileItem *t = addItem("d.tar", ENC_UU, {{1, ENC_UU}, {3, ENC_UU}}, 1, 0);
    FileItem *d = addItem("d.tar", ENC_UU, {{2, ENC_UU}});
    FileItem *e = addItem("e.tar", ENC_UU, {{1, ENC_UU}, {3, ENC_UU}}, 1, 0);
    FileItem *f = addItem("e.tar", ENC_UU, {{2, ENC_UU}});
    ASSERT_EQ(list().size(), 4u);
    // UUOnItem ties a report to an item. The input name and offset given to it land in the
    // diagnostic; when they are not given, input is null.
    UUReportAt("t", 1, UUOnItem(t, 1), UU_DIAG_NONE, MSG_WARNING, "on target");
    UUReportAt("t", 1, UUOnItem(d, 2, "in", 40), UU_DIAG_YENC_PART_DAMAGED, MSG_ERROR, "on merged");
    // A full target keeps what fits; the rest is freed.
    for (int i = 0; i < 63; ++i)
        UUReportAt("t", 1, UUOnItem(e), UU_DIAG_NONE, MSG_WARNING, "e %d", i);
    for (int i = 0; i < 3; ++i)
        UUReportAt("t", 1, UUOnItem(f), UU_DIAG_NONE, MSG_WARNING, "f %d", i);
    EXPECT_EQ(UUMergePass(0), 2);
    const std::vector<const FileItem *> left = list();
    ASSERT_EQ(left.size(), 2u);
    // The item the walk met first joined the other one.
    EXPECT_EQ(left[0], d);
    EXPECT_EQ(left[1], f);
    // d is the item kept. Its own diagnostic stays first and the one from the merged t follows,
    // keeping t's part number.
    ASSERT_EQ(d->diagnosticCount, 2);
    EXPECT_STREQ(d->diagnostics[0].text, "on merged");
    EXPECT_EQ(d->diagnostics[0].code, UU_DIAG_YENC_PART_DAMAGED);
    EXPECT_STREQ(d->diagnostics[0].input, "in");
    EXPECT_EQ(d->diagnostics[0].offset, 40);
    EXPECT_EQ(d->diagnostics[0].partNumber, 2);
    EXPECT_STREQ(d->diagnostics[1].text, "on target");
    EXPECT_EQ(d->diagnostics[1].input, nullptr);
    EXPECT_EQ(d->diagnostics[1].partNumber, 1);
    // f keeps its own 3 diagnostics and then as many of e's 63 as fit, 61, which makes 64. So "e
    // 60" is last and "e 61" and "e 62" are freed.
    ASSERT_EQ(f->diagnosticCount, 64);
    EXPECT_STREQ(f->diagnostics[0].text, "f 0");
    EXPECT_STREQ(f->diagnostics[3].text, "e 0");
    EXPECT_STREQ(f->diagnostics[63].text, "e 60");
}

TEST_F(Merge, UnlinkingKeepsTheListWhole)
{
    // The merged item sits between two others and its `prev` is stale:
    // unlinking must not depend on it.
    FileItem *a = addItem("one.gif", ENC_BASE64, {{1, ENC_BASE64}}, 1, 1);
    a->state = FS_COMPLETE;
    FileItem *c = addItem("two.zip", ENC_UU, {{2, ENC_UU}});
    FileItem *b = addItem("two.zip", ENC_UU, {{1, ENC_UU}, {3, ENC_UU}}, 1, 3);
    FileItem *d = addItem("three.avi", ENC_XX, {{1, ENC_XX}}, 1, 1);
    d->state = FS_COMPLETE;
    // c is the item merged into b. Its prev is nulled, so unlinking it must take the item before
    // it from the walk, which is a.
    c->prev = nullptr;
    EXPECT_EQ(UUMergePass(0), 1);
    auto items = list();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], a);
    EXPECT_EQ(items[1], b);
    EXPECT_EQ(items[2], d);
    // After c leaves the list, b's prev must be repaired to point at a.
    EXPECT_EQ(b->prev, a);
    EXPECT_EQ(numbers(b), (std::vector<int>{1, 2, 3}));
}

TEST_F(Merge, MergedItemAtTheHead)
{
    // The item at the head is merged into the one after it, so the head pointer itself has to
    // move.
    addItem("h.mov", ENC_UU, {{2, ENC_UU}});
    FileItem *t = addItem("h.mov", ENC_UU, {{1, ENC_UU}, {3, ENC_UU}}, 1, 3);
    EXPECT_EQ(UUMergePass(0), 1);
    EXPECT_EQ(session().fileList, t);
    // The new head's prev must be cleared, since its old predecessor has been freed.
    EXPECT_EQ(t->prev, nullptr);
    EXPECT_EQ(numbers(t), (std::vector<int>{1, 2, 3}));
}

// The pass finds targets through groups of candidates and skips items whose
// like found none; it must merge exactly as the plain walk does: every item
// in list order, into the first item of the list that qualifies.
TEST_F(Merge, GroupedPassMergesAsThePlainWalk)
{
    // The names mix two related extensions, one other known class, an unknown extension and a name
    // with no extension. The encodings include 0, which makes an item that the plain walk never
    // tries to merge.
    const char *names[] = {"a.jpg", "a.jpeg", "b.gif", "c.zip", "d.xyz", "e"};
    const int encodings[] = {0, ENC_UU, ENC_UU, ENC_XX, ENC_BASE64};
    struct Shape {
        std::string name;
        int encoding, begin, end;
        bool complete;
        std::vector<PartSpec> parts;
    };
    using Outcome = std::vector<std::tuple<std::string, int, int, int, std::vector<int>>>;
    // Records every item's name, begin, end, state and part numbers in list order, so the two ways
    // can be compared in full.
    auto outcome = [this] {
        Outcome o;
        for (const FileItem *i : list())
            o.emplace_back(i->subjectName, i->beginPart, i->endPart, i->state, numbers(i));
        return o;
    };
    // Parts are added after addItem so that each part can have its own encoding. These parts carry
    // no subject or source name.
    auto build = [this](const std::vector<Shape> &shapes) {
        for (const Shape &s : shapes) {
            FileItem *item = addItem(s.name.c_str(), s.encoding, {}, s.begin, s.end);
            PartRecord **link = &item->parts;
            for (const PartSpec &p : s.parts) {
                auto *part = static_cast<PartRecord *>(std::calloc(1, sizeof(PartRecord)));
                part->partNumber = p.number;
                part->scan = static_cast<ScanRecord *>(std::calloc(1, sizeof(ScanRecord)));
                part->scan->encoding = p.encoding;
                *link = part;
                link = &part->next;
            }
            if (s.complete)
                item->state = FS_COMPLETE;
        }
    };
    // The plain walk, as the pass was before it had groups.
    auto plainPass = [](int mode) {
        int merged = 0;
        FileItem *before = nullptr;
        // Complete items and items of encoding 0 are skipped. Every other item asks
        // UUFindMergeTarget for a target in the given mode.
        for (FileItem *item = session().fileList; item != nullptr;) {
            FileItem *next = item->next;
            FileItem *target = nullptr;
            if ((item->state & FS_COMPLETE) == 0 && item->encoding != 0)
                target = UUFindMergeTarget(item, mode);
            if (target == nullptr) {
                before = item;
                item = next;
                continue;
            }
            (before != nullptr ? before->next : session().fileList) = next;
            if (next != nullptr)
                next->prev = before;
            // The item is freed once it has been unlinked and passed to UUCheckForget. The list is
            // rechecked once, after the whole walk.
            UUCheckForget(item);
            UUFreeFileItem(item);
            ++merged;
            item = next;
        }
        UURecheckList();
        return merged;
    };

    // A fixed seed makes all 300 rounds repeat the same way on each run.
    std::mt19937 rng(1234);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    int mergedInAll = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // Each round has 1 to 30 items, each with a random name and encoding, and one in eight of
        // them complete.
        std::vector<Shape> shapes(static_cast<std::size_t>(1 + pick(30)));
        for (Shape &s : shapes) {
            s.name = names[pick(6)];
            s.encoding = encodings[pick(5)];
            s.complete = pick(8) == 0;
            // Each of parts 1 to 8 is present with a chance of one in three. One part in six gets
            // encoding 0, which makes it a part without data.
            for (int n = 1; n <= 8; ++n) {
                if (pick(3) == 0)
                    s.parts.push_back({n, pick(6) == 0 ? 0 : s.encoding});
            }
            // A third of the items with parts get a begin at their first part, and a third get an
            // end at their last part.
            s.begin = !s.parts.empty() && pick(3) == 0 ? s.parts.front().number : 0;
            s.end = !s.parts.empty() && pick(3) == 0 ? s.parts.back().number : 0;
        }
        // Runs of equal items, as duplicate postings make.
        if (shapes.size() > 4 && pick(2) == 0)
            std::fill(shapes.begin() + 1, shapes.begin() + 4, shapes[1]);

        std::vector<int> counts[2];
        Outcome outcomes[2];
        // The same shapes are built twice, for the real pass (way 0) and for the plain walk (way
        // 1). Modes 0, 1 and 99 run in sequence on one list, so each later mode sees what the
        // earlier ones left.
        for (int way = 0; way < 2; ++way) {
            build(shapes);
            for (int mode : {0, 1, 99})
                counts[way].push_back(way == 0 ? UUMergePass(mode) : plainPass(mode));
            outcomes[way] = outcome();
            UUShutDown();
            ASSERT_EQ(UUStartUp(), RC_OK);
        }
        EXPECT_EQ(counts[0], counts[1]);
        EXPECT_EQ(outcomes[0], outcomes[1]);
        for (int c : counts[0])
            mergedInAll += c;
    }
    // Over 300 merges in all show that the comparison was not made between lists that never
    // change.
    EXPECT_GT(mergedInAll, 300); // the rounds do merge
}


TEST_F(Merge, MergedItemsScratchFileIsRemoved)
{
    TempDir dir;
    std::string scratch = dir.file("uu123");
    testutil::writeFile(scratch, "partial");
    // The item that gets merged owns a scratch file and is flagged FS_HAS_SCRATCH. The merge that
    // frees it must delete that file.
    FileItem *d = addItem("s.wav", ENC_UU, {{2, ENC_UU}});
    d->scratchFile = ToolStrDup(scratch.c_str());
    d->state |= FS_HAS_SCRATCH;
    addItem("s.wav", ENC_UU, {{1, ENC_UU}, {3, ENC_UU}}, 1, 3);
    EXPECT_EQ(UUMergePass(0), 1);
    ASSERT_EQ(list().size(), 1u);
    EXPECT_FALSE(testutil::fileExists(scratch));
}

} // namespace
