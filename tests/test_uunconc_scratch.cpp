// Decoding a file's parts into a scratch file: hand-built file items whose
// parts point into temporary input files.
#include "support/text.h"
#include "test_util.h"
#include "assemble/records.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

using testutil::LibraryTest;
using testutil::TempDir;

namespace {

// Line ends are kept so that join() gives back the exact bytes of a run of lines, and offsets into
// the input file stay correct.
std::vector<std::string> splitKeepingLineEnds(const std::string &text) { return testutil::splitLines(text, true); }

// Joins lines [from, to). A `to` beyond the end is clamped, so passing lines.size() or more takes
// everything from `from` to the end.
std::string join(const std::vector<std::string> &lines, std::size_t from, std::size_t to)
{
    std::string s;
    for (std::size_t i = from; i < lines.size() && i < to; ++i)
        s += lines[i];
    return s;
}

// A MacBinary image that macutils' binhex turns into BinHex with both forks.
std::string macBinary(const std::string &name, const std::string &data, const std::string &rsrc)
{
    // Builds a 128-byte MacBinary header. Byte 1 holds the name length and the name starts at byte
    // 2. Bytes 65 to 72 hold the type and creator codes. The data and resource fork lengths are
    // stored big-endian at bytes 83 and 87.
    std::string h(128, '\0');
    h[1] = static_cast<char>(name.size());
    h.replace(2, name.size(), name);
    h.replace(65, 8, "TEXTMACA");
    // Writes v as four big-endian bytes. For example, 900 becomes 00 00 03 84.
    auto be32 = [&](std::size_t at, std::size_t v) {
        for (int i = 0; i < 4; ++i)
            h[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    };
    be32(83, data.size());
    be32(87, rsrc.size());
    // Pads each fork with zeros to a multiple of 128. A 900-byte fork gets 124 zeros and becomes
    // 1024 bytes. An empty fork stays empty because (128 - 0) % 128 is 0.
    auto pad = [](std::string s) { return s + std::string((128 - s.size() % 128) % 128, '\0'); };
    return h + pad(data) + pad(rsrc);
}

// Each test runs with TMP pointed at a fresh directory, so scratch files can be found and counted.
// Items made here are freed in TearDown.
class ScratchTest : public LibraryTest {
protected:
    TempDir tmp;  // where the scratch files go
    TempDir dir;  // input files
    std::vector<FileItem *> items;
    std::string oldTmp;
    bool hadTmp = false;

    // Any earlier TMP value is saved before it is overwritten, so TearDown can put it back or
    // unset it.
    void SetUp() override
    {
        if (const char *t = std::getenv("TMP")) {
            hadTmp = true;
            oldTmp = t;
        }
        setenv("TMP", tmp.str().c_str(), 1);
        LibraryTest::SetUp();
    }
    void TearDown() override
    {
        // Items are freed before the base TearDown runs and before TMP is restored.
        for (FileItem *item : items)
            UUFreeFileItem(item);
        LibraryTest::TearDown();
        if (hadTmp)
            setenv("TMP", oldTmp.c_str(), 1);
        else
            unsetenv("TMP");
    }

    // calloc zeroes every field that is not set here, such as parts, scratchFile and subjectName.
    // The item is kept in `items` and freed in TearDown, so tests never free it themselves. A null
    // name leaves fileName null.
    FileItem *makeItem(int encoding, int state = FS_COMPLETE, const char *name = "target.bin")
    {
        auto *item = static_cast<FileItem *>(std::calloc(1, sizeof(FileItem)));
        item->encoding = encoding;
        item->state = state;
        item->size = -1;
        item->fileMode = 0644;
        item->fileName = name != nullptr ? ToolStrDup(name) : nullptr;
        items.push_back(item);
        return item;
    }

    // Appends part `number` lying at [start, start + length) of `source`.
    static void addPart(FileItem *item, int number, const std::string &source, int64_t start,
                        int64_t length, int flags = 0)
    {
        // The scan record copies item->encoding, so the encoding must be set before any part is
        // added.
        auto *scan = static_cast<ScanRecord *>(std::calloc(1, sizeof(ScanRecord)));
        scan->sourceName = ToolStrDup(source.c_str());
        scan->startOffset = start;
        scan->length = length;
        scan->flags = flags;
        scan->encoding = item->encoding;
        auto *part = static_cast<PartRecord *>(std::calloc(1, sizeof(PartRecord)));
        part->partNumber = number;
        part->scan = scan;
        // Walks a pointer-to-pointer to the list tail. Parts stay in the order they were added,
        // not sorted by number.
        PartRecord **at = &item->parts;
        while (*at != nullptr)
            at = &(*at)->next;
        *at = part;
    }

    // Writes the parts one after another into one input file, behind some
    // text, and adds each with its offset.
    void addPartsInOneFile(FileItem *item, const std::vector<std::pair<int, std::string>> &parts,
                           int flags = 0)
    {
        // makeItem has already pushed the item, so the first item's file is "input1". Each later
        // item gets its own file.
        std::string path = dir.file("input" + std::to_string(items.size()));
        // Header text before the first part and separator text after each part give nonzero
        // offsets. The decoder must honour the spans rather than read the whole file.
        std::string all = "From news Mon Jan  1 00:00:00 2024\nSubject: files\n\n";
        std::vector<std::pair<int64_t, int64_t>> spans;
        for (const auto &p : parts) {
            // A span starts at the file length before the part is appended. So the first part
            // starts at the length of the header string, and its trailing separator is not counted
            // in its length.
            spans.emplace_back(static_cast<int64_t>(all.size()), static_cast<int64_t>(p.second.size()));
            all += p.second + "\n-- \nseparator text between parts\n\n";
        }
        testutil::writeFile(path, all);
        for (std::size_t i = 0; i < parts.size(); ++i)
            addPart(item, parts[i].first, path, spans[i].first, spans[i].second, flags);
    }

    std::size_t scratchFilesLeft() const
    {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(tmp.path()))
            ++n;
        return n;
    }

    // A missing scratch file fails the expectation but returns an empty string, so the test can go
    // on to its other checks.
    std::string scratchContent(const FileItem *item) const
    {
        EXPECT_NE(item->scratchFile, nullptr);
        return item->scratchFile != nullptr ? testutil::readFile(item->scratchFile) : std::string();
    }

    // `data` uuencoded by sharutils.
    std::string uuencode(const std::string &data)
    {
        auto r = testutil::peerUuencode(dir.str(), data, "data.bin");
        EXPECT_EQ(r.exitCode, 0);
        return r.out;
    }

    // True if any message has exactly this level and contains the fragment.
    bool sawAt(int level, const std::string &fragment) const
    {
        for (const auto &m : messages)
            if (m.level == level && m.text.find(fragment) != std::string::npos)
                return true;
        return false;
    }
};

} // namespace

TEST_F(ScratchTest, DecodesPartsInOrderOnce)
{
    NEED_TOOL("uuencode");
    // The data is 40 full uuencode lines of 45 bytes plus one 17-byte short line. Lines[0] is the
    // begin line, so part one holds it plus 19 data lines.
    std::string data = testutil::randomBytes(45 * 40 + 17, 1);
    auto lines = splitKeepingLineEnds(uuencode(data));
    FileItem *item = makeItem(ENC_UU);
    addPartsInOneFile(item, {{1, "Here is part one\n\n" + join(lines, 0, 20)},
                             {2, "Subject: part two\n\n" + join(lines, 20, lines.size())}});

    EXPECT_EQ(UUDecodeToScratch(item), RC_OK);
    EXPECT_EQ(item->state, FS_COMPLETE | FS_HAS_SCRATCH);
    EXPECT_EQ(scratchContent(item), data);
    EXPECT_EQ(std::filesystem::path(item->scratchFile).parent_path(), tmp.path());
    // The scratch file's name starts with "uu".
    EXPECT_EQ(std::filesystem::path(item->scratchFile).filename().string().rfind("uu", 0), 0u);

    // A second call leaves the decoded item alone.
    std::string name = item->scratchFile;
    // The item is already marked as having a scratch file, so the call keeps the same name and
    // creates no second file.
    EXPECT_EQ(UUDecodeToScratch(item), RC_OK);
    EXPECT_EQ(std::string(item->scratchFile), name);
    EXPECT_EQ(scratchContent(item), data);
    EXPECT_EQ(scratchFilesLeft(), 1u);
}

TEST_F(ScratchTest, GapInThePartNumbersEndsTheData)
{
    NEED_TOOL("uuencode");
    std::string data = testutil::randomBytes(45 * 30, 2);
    auto lines = splitKeepingLineEnds(uuencode(data));
    auto build = [&] {
        FileItem *item = makeItem(ENC_UU, FS_PARTS_MISSING);
        addPartsInOneFile(item, {{1, join(lines, 0, 11)}, {2, join(lines, 11, 21)}});
        // Part 4 would fail to open if it were read.
        addPart(item, 4, dir.file("missing"), 0, 100);
        return item;
    };

    FileItem *item = build();
    // The gap after part 2 ends the data before part 4 is opened. That is why no "Could not open"
    // message appears below.
    EXPECT_EQ(UUDecodeToScratch(item), RC_EARLY_EOF);
    EXPECT_EQ(item->state, FS_PARTS_MISSING | FS_FAILED);
    EXPECT_EQ(item->scratchFile, nullptr);
    EXPECT_EQ(scratchFilesLeft(), 0u);
    EXPECT_FALSE(sawMessage("Could not open file"));

    // Desperate: what parts 1 and 2 hold (lines 1 to 20 after the begin line).
    UUChangeOption(OPT_DESPERATE_MODE, 1, nullptr);
    // A fresh item is built because the first one is now marked failed.
    item = build();
    EXPECT_EQ(UUDecodeToScratch(item), RC_OK);
    // Kept, and still marked failed: the data never reached its end.
    EXPECT_EQ(item->state & (FS_HAS_SCRATCH | FS_FAILED), FS_HAS_SCRATCH | FS_FAILED);
    EXPECT_EQ(scratchContent(item), data.substr(0, 20 * 45));
}

TEST_F(ScratchTest, StopsAtThePartWithTheEnd)
{
    NEED_TOOL("uuencode");
    // 453 bytes give ten full lines and a 3-byte line. Parts 1 and 2 hold the whole encoding
    // through its end line, so part 3's missing file is never opened.
    std::string data = testutil::randomBytes(45 * 10 + 3, 3);
    auto lines = splitKeepingLineEnds(uuencode(data));
    FileItem *item = makeItem(ENC_UU);
    addPartsInOneFile(item, {{1, join(lines, 0, 6)}, {2, join(lines, 6, lines.size())}});
    addPart(item, 3, dir.file("missing"), 0, 100);
    EXPECT_EQ(UUDecodeToScratch(item), RC_OK);
    EXPECT_EQ(scratchContent(item), data);
    // No message at all: neither a warning nor an open error for part 3.
    EXPECT_TRUE(messages.empty());
}

TEST_F(ScratchTest, VanishedInputFails)
{
    FileItem *item = makeItem(ENC_UU);
    // The part's file was never created, so opening it fails with ENOENT.
    addPart(item, 1, dir.file("gone"), 0, 100);
    EXPECT_EQ(UUDecodeToScratch(item), RC_IO_ERROR);
    EXPECT_TRUE(sawAt(MSG_ERROR, "Could not open file " + dir.file("gone") + ": "));
    EXPECT_EQ(item->state & FS_FAILED, FS_FAILED);
    EXPECT_EQ(item->scratchFile, nullptr);
    EXPECT_EQ(scratchFilesLeft(), 0u);
    int err = 0;
    // The library keeps the errno of the failed open, and OPT_LAST_ERRNO reads it back.
    UUQueryOption(OPT_LAST_ERRNO, &err, nullptr, 0);
    EXPECT_EQ(err, ENOENT);
}

TEST_F(ScratchTest, ItemsThatCannotBeDecoded)
{
    // Each of these items is rejected before any input is opened: a null item, no parts,
    // FS_NO_DATA or FS_NO_BEGIN. None of them leaves a scratch file, although file "x" does not
    // exist.
    EXPECT_EQ(UUDecodeToScratch(nullptr), RC_BAD_VALUE);
    EXPECT_EQ(UUDecodeToScratch(makeItem(ENC_UU)), RC_BAD_VALUE); // no parts
    FileItem *noData = makeItem(ENC_UU, FS_NO_DATA);
    addPart(noData, 1, dir.file("x"), 0, 0);
    EXPECT_EQ(UUDecodeToScratch(noData), RC_NO_DATA);
    FileItem *noBegin = makeItem(ENC_UU, FS_NO_BEGIN);
    addPart(noBegin, 1, dir.file("x"), 0, 0);
    EXPECT_EQ(UUDecodeToScratch(noBegin), RC_NO_DATA);
    EXPECT_EQ(scratchFilesLeft(), 0u);
}

TEST_F(ScratchTest, DesperateModeDecodesWithoutABeginLine)
{
    NEED_TOOL("uuencode");
    std::string data = testutil::randomBytes(45 * 12, 4);
    auto lines = splitKeepingLineEnds(uuencode(data));
    UUChangeOption(OPT_DESPERATE_MODE, 1, nullptr);
    FileItem *item = makeItem(ENC_UU, FS_NO_BEGIN);
    // Lines from 1 onward leave out the begin line. The only part is numbered 2.
    addPartsInOneFile(item, {{2, join(lines, 1, lines.size())}});
    EXPECT_EQ(UUDecodeToScratch(item), RC_OK);
    EXPECT_EQ(scratchContent(item), data);
}

TEST_F(ScratchTest, FileHandlerLendsThePaths)
{
    NEED_TOOL("uuencode");
    std::string data = testutil::randomBytes(45 * 10, 5);
    auto lines = splitKeepingLineEnds(uuencode(data));
    testutil::writeFile(dir.file("real1"), join(lines, 0, 6));
    testutil::writeFile(dir.file("real2"), join(lines, 6, lines.size()));

    // Records each handler call as (source, acquire). Acquiring `refuse` is answered with
    // RC_UNSUPPORTED.
    struct Log {
        std::string dir;
        std::vector<std::pair<std::string, int>> calls;
        std::string refuse;
    } log{dir.str(), {}, ""};
    // Part sources are identifiers, not paths. On acquire the handler writes a real path into
    // `path`, up to 1024 bytes: "id-2" drops its first three characters and becomes dir/real2.
    // Release calls (acquire 0) just return 0.
    UUSetFileHandler(&log, [](void *opaque, const char *source, char *path, int acquire) {
        auto *l = static_cast<Log *>(opaque);
        l->calls.emplace_back(source, acquire);
        if (acquire && l->refuse == source)
            return RC_UNSUPPORTED;
        if (acquire)
            ToolStrCopyN(path, (l->dir + "/real" + std::string(source).substr(3)).c_str(), 1024);
        return 0;
    });

    FileItem *item = makeItem(ENC_UU);
    addPart(item, 1, "id-1", 0, static_cast<int64_t>(join(lines, 0, 6).size()));
    addPart(item, 2, "id-2", 0, static_cast<int64_t>(join(lines, 6, lines.size()).size()));
    EXPECT_EQ(UUDecodeToScratch(item), RC_OK);
    EXPECT_EQ(scratchContent(item), data);
    const std::vector<std::pair<std::string, int>> expected = {
        {"id-1", 1}, {"id-1", 0}, {"id-2", 1}, {"id-2", 0}};
    // Each part is acquired, then released, before the next part is acquired.
    EXPECT_EQ(log.calls, expected);

    // The handler's own failure is the result.
    log.calls.clear();
    // Part 1 still decodes, but acquiring part 2 fails, and that code is the one returned.
    log.refuse = "id-2";
    item = makeItem(ENC_UU);
    addPart(item, 1, "id-1", 0, static_cast<int64_t>(join(lines, 0, 6).size()));
    addPart(item, 2, "id-2", 0, 100);
    EXPECT_EQ(UUDecodeToScratch(item), RC_UNSUPPORTED);
    EXPECT_EQ(item->state & FS_FAILED, FS_FAILED);
    EXPECT_EQ(scratchFilesLeft(), 1u); // the first item's
}

TEST_F(ScratchTest, Base64PartsEndWhereThePartsEnd)
{
    if (!testutil::haveTool("base64"))
        GTEST_SKIP() << "base64 not installed";
    // A multiple of three: no "=" marks the end.
    std::string data = testutil::randomBytes(57 * 11, 6);
    testutil::writeFile(dir.file("b"), data);
    auto enc = testutil::run("base64 -w 76 b", dir.str());
    ASSERT_EQ(enc.exitCode, 0);
    auto lines = splitKeepingLineEnds(enc.out);
    FileItem *item = makeItem(ENC_BASE64);
    addPartsInOneFile(item, {{1, join(lines, 0, 6)}, {2, join(lines, 6, lines.size())}}, SF_EXACT_LENGTH);
    EXPECT_EQ(UUDecodeToScratch(item), RC_OK);
    EXPECT_EQ(scratchContent(item), data);
}

TEST_F(ScratchTest, TextParts)
{
    FileItem *qp = makeItem(ENC_QP);
    // "=\n" is a soft line break that joins the two lines, and each =XX becomes one byte.
    addPartsInOneFile(qp, {{1, "caf=C3=A9 au lait=\n, s'il vous pla=C3=AEt\n"}}, SF_EXACT_LENGTH);
    EXPECT_EQ(UUDecodeToScratch(qp), RC_OK);
    EXPECT_EQ(scratchContent(qp), "caf\xC3\xA9 au lait, s'il vous pla\xC3\xAEt");

    FileItem *plain = makeItem(ENC_PLAIN);
    // Plain parts are copied one after another unchanged.
    addPartsInOneFile(plain, {{1, "first piece\n"}, {2, "second piece\n"}}, SF_MIME | SF_EXACT_LENGTH);
    EXPECT_EQ(UUDecodeToScratch(plain), RC_OK);
    EXPECT_EQ(scratchContent(plain), "first piece\nsecond piece\n");
}

TEST_F(ScratchTest, CancelRemovesTheScratchFile)
{
    NEED_TOOL("uuencode");
    std::string data = testutil::randomBytes(45 * 200, 7);
    FileItem *item = makeItem(ENC_UU);
    addPartsInOneFile(item, {{1, uuencode(data)}});
    // The handler returns 1 as soon as decoding is reported, which cancels the decode.
    UUSetProgressHandler(nullptr, [](void *, ProgressInfo *info) { return info->action == PA_DECODING ? 1 : 0; },
                         0);
    EXPECT_EQ(UUDecodeToScratch(item), RC_CANCELED);
    EXPECT_TRUE(sawAt(MSG_NOTE, "Decode operation canceled"));
    // The canceled item is failed and has no scratch file, and its partial file has been removed
    // from tmp.
    EXPECT_EQ(item->state & (FS_FAILED | FS_HAS_SCRATCH), FS_FAILED);
    EXPECT_EQ(scratchFilesLeft(), 0u);
}

TEST_F(ScratchTest, FailedFlushOfTheScratchFileIsAWriteError)
{
    NEED_TOOL("uuencode");
    // Less than one stream buffer: every byte reaches the disk at close.
    std::string data = testutil::randomBytes(45 * 400, 13);
    FileItem *item = makeItem(ENC_UU);
    addPartsInOneFile(item, {{1, uuencode(data)}});

    // A file size limit makes the flush fail as a full disk would.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, going past the size limit makes the write fail instead of killing the
    // test process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int rc = UUDecodeToScratch(item);
    // The limit and the handler are restored right after the call, before any expectation can fail
    // or any helper writes files.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(rc, RC_IO_ERROR);
    EXPECT_TRUE(sawAt(MSG_ERROR, "Write error on temp file: "));
    EXPECT_EQ(item->state & (FS_FAILED | FS_HAS_SCRATCH), FS_FAILED);
    EXPECT_EQ(item->scratchFile, nullptr);
    EXPECT_EQ(scratchFilesLeft(), 0u);
}

class BinHexScratchTest : public ScratchTest {
protected:
    // BinHex text of a MacBinary image, as macutils writes it.
    std::string binhex(const std::string &image)
    {
        testutil::writeFile(dir.file("image.bin"), image);
        auto r = testutil::run("binhex image.bin", dir.str());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
    void SetUp() override
    {
        ScratchTest::SetUp();
        // The skip comes after the base SetUp, because TearDown still runs after a skip in SetUp
        // and must restore TMP.
        if (!testutil::haveTool("binhex"))
            GTEST_SKIP() << "binhex not installed";
    }
};

TEST_F(BinHexScratchTest, BothForksGiveTheDataFork)
{
    // These sizes, 900 and 70, are the ones the message below must report.
    std::string data = testutil::randomBytes(900, 8), rsrc = testutil::randomBytes(70, 9);
    FileItem *item = makeItem(ENC_BINHEX);
    // The forks go through macBinary, so the binhex input carries both of them.
    addPartsInOneFile(item, {{1, binhex(macBinary("both.bin", data, rsrc))}});
    EXPECT_EQ(UUDecodeToScratch(item), RC_OK);
    EXPECT_EQ(scratchContent(item), data);
    EXPECT_TRUE(sawAt(MSG_MESSAGE, "BinHex file: data/resource fork sizes 900/70"));
    EXPECT_TRUE(sawAt(MSG_NOTE, "BinHex file: both forks non-empty, decoding data fork"));
    // Only one file stays in tmp: the forked output.
    EXPECT_EQ(scratchFilesLeft(), 1u); // the stream file is gone, the fork stays
}

TEST_F(BinHexScratchTest, EmptyDataForkGivesTheResourceFork)
{
    std::string rsrc = testutil::randomBytes(333, 10);
    FileItem *item = makeItem(ENC_BINHEX);
    addPartsInOneFile(item, {{1, binhex(macBinary("rsrc.bin", "", rsrc))}});
    EXPECT_EQ(UUDecodeToScratch(item), RC_OK);
    EXPECT_EQ(scratchContent(item), rsrc);
    EXPECT_TRUE(sawAt(MSG_MESSAGE, "BinHex file: data/resource fork sizes 0/333"));
    EXPECT_FALSE(sawMessage("both forks"));
}

TEST_F(BinHexScratchTest, StreamThatEndsEarlyFailsAndDesperateModeKeepsWhatIsThere)
{
    std::string data = testutil::randomBytes(2000, 11);
    auto lines = splitKeepingLineEnds(binhex(macBinary("short.bin", data, "")));
    // Keep the opening lines and close the data after them.
    std::size_t first = 0;
    // Skips ahead to the first line that starts with ':', where the BinHex data begins. Lines keep
    // their line ends, so none is empty and [0] is valid.
    while (first < lines.size() && lines[first][0] != ':')
        ++first;
    // Keeps about ten data lines, then closes the stream with a lone ':' so it ends before all of
    // the data.
    std::string cut = join(lines, 0, first + 10) + ":\n";
    // With no file name, the item's subject text is the name used in the warning below.
    FileItem *item = makeItem(ENC_BINHEX, FS_COMPLETE, nullptr);
    item->subjectName = ToolStrDup("short posting");
    addPartsInOneFile(item, {{1, cut}});
    EXPECT_EQ(UUDecodeToScratch(item), RC_EARLY_EOF);
    EXPECT_EQ(item->scratchFile, nullptr);
    EXPECT_NE(item->state & FS_FAILED, 0);
    EXPECT_EQ(scratchFilesLeft(), 0u);

    UUChangeOption(OPT_DESPERATE_MODE, 1, nullptr);
    messages.clear();
    item = makeItem(ENC_BINHEX, FS_COMPLETE, nullptr);
    item->subjectName = ToolStrDup("short posting");
    addPartsInOneFile(item, {{1, cut}});
    // In desperate mode, what was decoded before the stream ended is kept, but the item stays
    // marked failed.
    EXPECT_EQ(UUDecodeToScratch(item), RC_OK);
    EXPECT_EQ(item->state & (FS_HAS_SCRATCH | FS_FAILED), FS_HAS_SCRATCH | FS_FAILED);
    std::string got = scratchContent(item);
    ASSERT_GT(got.size(), 0u);
    ASSERT_LT(got.size(), data.size());
    // The kept bytes must be an exact prefix of the original data.
    EXPECT_EQ(got, data.substr(0, got.size()));
    // The count of bytes left is the data size minus what was kept.
    EXPECT_TRUE(sawAt(MSG_WARNING, "BinHex encoded file short posting ended prematurely (" +
                                       std::to_string(data.size() - got.size()) + " bytes left)"));
}

TEST_F(BinHexScratchTest, SplitOverPartsWithALoneClosingColon)
{
    // A size whose BinHex ends in a line holding only ":". These bytes give
    // one at 444; the search only matters should the encoder change.
    std::string data, hqx;
    // Tries sizes from 444 upward until binhex output ends with a line holding only ':'.
    for (int n = 444; n < 1000; ++n) {
        data = testutil::randomBytes(static_cast<std::size_t>(n), 12);
        testutil::writeFile(dir.file("plain.bin"), data);
        hqx = testutil::run("binhex -d plain.bin", dir.str()).out;
        if (hqx.size() > 3 && hqx.compare(hqx.size() - 3, 3, "\n:\n") == 0)
            break;
        // A non-matching output is cleared, so if no size matches, the assertion below fails.
        hqx.clear();
    }
    ASSERT_FALSE(hqx.empty());
    auto lines = splitKeepingLineEnds(hqx);
    FileItem *item = makeItem(ENC_BINHEX);
    // Splitting at the middle line puts the lone closing colon in the second part.
    std::size_t half = lines.size() / 2;
    addPartsInOneFile(item, {{1, join(lines, 0, half)}, {2, join(lines, half, lines.size())}});
    EXPECT_EQ(UUDecodeToScratch(item), RC_OK);
    EXPECT_EQ(scratchContent(item), data);
}
