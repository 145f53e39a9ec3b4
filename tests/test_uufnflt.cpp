// Target-name filters: directories are dropped, and the short-name filter
// makes an 8.3 name.
#include <string>

#include "test_util.h"

namespace {

TEST(NameFilters, ShortNames)
{
    struct Case {
        const char *name;
        const char *expect;
    } cases[] = {
        {"C:\\IN\\readme.txt", "readme.txt"},
        {"readme.txt", "readme.txt"},
        {"My File.jpeg", "My_File.jpe"},
        {"averylongname.doc", "averylon.doc"},
        {"archive.tar.gz", "archive.tgz"},
        {"ARCHIVE.TAR.GZ", "ARCHIVE.tgz"},
        {"a.b.c", "a.c"},
        {"x.tar.gz.old", "x.old"},
        {".profile", "_.pro"},
        {"", "_"},
        {"file.", "file."},
        {"dir/sub\\name", "sub\\name"},
        {"/etc/passwd", "passwd"},
        {"../../x", "x"},
        {"..", "_."},
        {"a b.c d", "a_b.c_d"},
        {"NOEXT", "NOEXT"},
        {"twelvecharsX.abcdef", "twelvech.abc"},
        {"dir/", "_"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const char *got = UUShortNameFilter(nullptr, c.name);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.expect);
        EXPECT_LE(std::string(got).size(), 12u);
    }
    EXPECT_EQ(UUShortNameFilter(nullptr, nullptr), nullptr);
}

TEST(NameFilters, StripPath)
{
    struct Case {
        const char *name;
        const char *expect;
    } cases[] = {
        {"C:\\IN\\readme.txt", "readme.txt"},
        {"dir/sub\\name", "sub\\name"},
        {"a long name.jpeg", "a long name.jpeg"},
        {"/abs/path/x.bin", "x.bin"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(UUStripPathFilter(nullptr, c.name), c.expect);
    }
    EXPECT_EQ(UUStripPathFilter(nullptr, nullptr), nullptr);
    // A pointer into the argument, nothing copied.
    const char *name = "d/f";
    EXPECT_EQ(UUStripPathFilter(nullptr, name), name + 2);
}

} // namespace
