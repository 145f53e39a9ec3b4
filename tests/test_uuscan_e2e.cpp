// The scanner's fixtures through the real decoder program: every file the
// independent encoders wrote comes out byte for byte.
#include <string>

#include "test_uuscan_util.h"

using testutil::TempDir;
using testutil::readFile;
using testutil::writeFile;

namespace {

std::string payload(std::size_t n, unsigned mul, unsigned add)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * mul + add) % 256);
    return s;
}

TEST(ScanEndToEnd, QuellinDecodesEveryFixture)
{
    TempDir dir;
    const char *inputs[] = {"uu_article.txt", "uu_mbox.txt", "py_mixed.eml", "mm_multipart.eml",
                            "bh_lone_colon.txt", "bh_article.txt"};
    std::string args;
    for (const char *name : inputs) {
        writeFile(dir.file(name), readFile(scantest::fixture(name)));
        args += std::string(" ") + name;
    }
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
