// The scanner's fixtures through the real decoder program: every file the
// independent encoders wrote comes out byte for byte.
#include <filesystem>
#include <initializer_list>
#include <string>

#include "test_uuscan_util.h"

using scantest::payload;
using testutil::TempDir;
using testutil::readFile;
using testutil::writeFile;

namespace {

// Copies the named fixtures into `dir`; returns their names as arguments
// (each after a blank) for a command run there.
std::string copyFixtures(const TempDir &dir, std::initializer_list<const char *> names)
{
    std::string args;
    for (const char *name : names) {
        writeFile(dir.file(name), readFile(scantest::fixture(name)));
        args += std::string(" ") + name;
    }
    return args;
}

TEST(ScanEndToEnd, QuellinDecodesEveryFixture)
{
    TempDir dir;
    const std::string args = copyFixtures(dir, {"uu_article.txt", "uu_mbox.txt", "py_mixed.eml", "mm_multipart.eml",
                                                "bh_lone_colon.txt", "bh_article.txt"});
    auto r = testutil::run(std::string(QUELLIN_BIN) + " -i" + args, dir.str());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    EXPECT_EQ(readFile(dir.file("pic.bin")), readFile(scantest::fixture("pic.bin")));
    EXPECT_EQ(readFile(dir.file("a.bin")), payload(700, 11, 1));
    EXPECT_EQ(readFile(dir.file("b.bin")), payload(500, 5, 9));
    // Split over two messages of the mail folder.
    EXPECT_EQ(readFile(dir.file("c.bin")), payload(1200, 3, 4));
    // BinHex, once with its closing colon alone on the last line.
    EXPECT_EQ(readFile(dir.file("mac.bin")), readFile(scantest::fixture("bh_lone_colon.bin")));
    EXPECT_EQ(readFile(dir.file("mac2.bin")), payload(2000, 7, 3));
}

TEST(ScanEndToEnd, QuellinDecodesSinglePartAndNestedMime)
{
    TempDir dir;
    writeFile(dir.file("folder.mbox"), readFile(scantest::fixture("py_folder.mbox")));
    auto r = testutil::run(std::string(QUELLIN_BIN) + " -i folder.mbox", dir.str());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(readFile(dir.file("a.bin")), payload(700, 11, 1));
    EXPECT_EQ(readFile(dir.file("b.bin")), payload(500, 5, 9));
    EXPECT_EQ(readFile(dir.file("c.bin")), payload(1200, 3, 4));
    EXPECT_EQ(readFile(dir.file("small.bin")), payload(400, 17, 2));
}

} // namespace

namespace {

// Today's mail conventions (-L): attachments of forwarded messages, of a
// forward of a forward and of digest members come out, and so do named text
// attachments; message bodies do not.
TEST(ScanEndToEnd, TodaysMailFindsForwardsDigestsAndNamedText)
{
    TempDir dir;
    const std::string args =
        copyFixtures(dir, {"todays_forward.eml", "todays_forward2.eml", "todays_digest.eml", "todays_named_text.eml"});
    auto r = testutil::run(std::string(QUELLIN_BIN) + " -L -i" + args, dir.str());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    EXPECT_EQ(readFile(dir.file("fwd.bin")), payload(900, 7, 1));
    EXPECT_EQ(readFile(dir.file("deep.bin")), payload(1300, 13, 5));
    EXPECT_EQ(readFile(dir.file("one.bin")), payload(600, 3, 2));
    EXPECT_EQ(readFile(dir.file("two.bin")), payload(800, 5, 3));
    EXPECT_EQ(readFile(dir.file("notes.txt")), "line one\nline two\n");
    EXPECT_EQ(readFile(dir.file("data.csv")), "a,b\n1,2\n");
    // Nothing else: no text files for the message bodies.
    const std::size_t files = testutil::filesIn(dir.str()).size();
    EXPECT_EQ(files, 4u + 6u) << r.out << r.err;
}

// Message bodies sent in Base64 (UTF-8 text, an HTML alternative, a
// single-part message) are text: -L writes only the attachment, and -t still
// writes the bodies as before.
TEST(ScanEndToEnd, TodaysMailLeavesBase64BodiesToTextOption)
{
    TempDir dir;
    writeFile(dir.file("b.eml"), readFile(scantest::fixture("todays_utf8_bodies.eml")));
    std::filesystem::create_directory(dir.file("t"));
    auto r = testutil::run(std::string(QUELLIN_BIN) + " -L -i b.eml", dir.str());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(readFile(dir.file("kept.bin")), payload(700, 9, 4));
    const std::size_t files = testutil::filesIn(dir.str()).size();
    EXPECT_EQ(files, 2u) << r.out << r.err;

    r = testutil::run(std::string(QUELLIN_BIN) + " -L -i -t ../b.eml", dir.file("t"));
    EXPECT_EQ(readFile(dir.file("t/UNKNOWN.001")), "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\n");
    EXPECT_EQ(readFile(dir.file("t/UNKNOWN.002")), "<p>Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln</p>\n");
    EXPECT_EQ(readFile(dir.file("t/single")), "Gr\xc3\xbc\xc3\x9f" "e\n");
    EXPECT_EQ(readFile(dir.file("t/kept.bin")), payload(700, 9, 4));
}

// An mpack series given out of order comes out as the file its enclosed
// message holds, and BinHex inside MIME (Base64 and as it is) as its data
// fork under the name in its header; the scratch files scanned on the way
// are gone afterwards. Without -L both stay as before.
TEST(ScanEndToEnd, TodaysMailRescansPartialSeriesAndBinhexInMime)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("tmp"));
    std::filesystem::create_directory(dir.file("default"));
    const std::string args = copyFixtures(
        dir, {"todays_mpack.3", "todays_mpack.1", "todays_binhex_mime.mbox", "todays_mpack.4", "todays_mpack.2"});
    auto r = testutil::run("TMPDIR=" + dir.file("tmp") + " " + QUELLIN_BIN + " -L -i" + args, dir.str());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(readFile(dir.file("holiday.tar")), payload(6000, 7, 3));
    EXPECT_EQ(readFile(dir.file("Layout.sit")), payload(1500, 11, 5));
    EXPECT_EQ(readFile(dir.file("Layout (1).sit")), payload(1500, 11, 5));
    const std::size_t files = testutil::filesIn(dir.str()).size();
    EXPECT_EQ(files, 5u + 3u) << r.out << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("tmp")));

    r = testutil::run(std::string(QUELLIN_BIN) + " -i" + args, dir.file("default"));
    EXPECT_FALSE(testutil::fileExists(dir.file("default/holiday.tar"))) << r.out << r.err;
    EXPECT_FALSE(testutil::fileExists(dir.file("default/Layout.sit")));
}

// Without -L a forwarded message stays one text part (left to -t) and its
// attachment is not taken apart: the default is unchanged.
TEST(ScanEndToEnd, ForwardsStayWholeByDefault)
{
    TempDir dir;
    writeFile(dir.file("f.eml"), readFile(scantest::fixture("todays_forward.eml")));
    writeFile(dir.file("n.eml"), readFile(scantest::fixture("todays_named_text.eml")));
    testutil::run(std::string(QUELLIN_BIN) + " -i f.eml n.eml", dir.str());
    EXPECT_FALSE(testutil::fileExists(dir.file("fwd.bin")));
    EXPECT_FALSE(testutil::fileExists(dir.file("notes.txt")));
}

} // namespace
