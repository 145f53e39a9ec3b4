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
        // Characters outside ASCII become one "_" each, never a cut sequence.
        {"a\xC3\x96\xC3\x96\xC3\x96\xC3\x96.bin", "a____.bin"},
        {"\xE2\x82\xACuro\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xACxyz.t\xC3\xA9x", "_uro___x.t_x"},
        {"\xF0\x9F\x98\x80.png", "_.png"},
        // Stray bytes each become "_".
        {"\x80\x80\xFF.b\x80", "___.b_"},
        // No name is taken for an option, none holds a control character.
        {"-rf", "_rf"},
        {"--help.txt", "_-help.txt"},
        {"dir/-x.y", "_x.y"},
        {"\x1b[31mred.txt", "_[31mred.txt"},
        {"a\tb\x7f.c\x01", "a_b_.c_"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const char *got = UUShortNameFilter(nullptr, c.name);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.expect);
        EXPECT_LE(std::string(got).size(), 12u);
        for (const char *p = got; *p != '\0'; ++p)
            EXPECT_LT(static_cast<unsigned char>(*p), 0x80);
    }
    EXPECT_EQ(UUShortNameFilter(nullptr, nullptr), nullptr);
}

TEST(NameFilters, LongNames)
{
    struct Case {
        std::string name;
        std::string expect;
    } cases[] = {
        {"Holiday Video 2024 (edited).zip", "Holiday Video 2024 (edited).zip"},
        {"R\xC3\xA9sum\xC3\xA9.pdf", "R\xC3\xA9sum\xC3\xA9.pdf"},
        {"C:\\Users\\x\\report.docx", "report.docx"},
        {"../../etc/passwd", "passwd"},
        {"a\tb\x01" "c\x7F.txt", "a_b_c_.txt"},
        {"", "unnamed"},
        {".", "unnamed"},
        {"..", "unnamed"},
        {"dir/..", "unnamed"},
        {"dir\\", "unnamed"},
        // Hidden and option-like names begin with "_" instead.
        {".profile", "_profile"},
        {".bashrc", "_bashrc"},
        {"dir/.ssh", "_ssh"},
        {"...", "_.."},
        {"-rf", "_rf"},
        {"--", "_-"},
        {"a-b.c", "a-b.c"},
        // Blanks alone name nothing.
        {"   ", "unnamed"},
        {" \t ", "unnamed"},
        {" a ", " a "},
        // C1 and bidirectional controls become "_" like C0 ones, each whole.
        {"c1\xC2\x9Bx\xC2\x80.txt", "c1_x_.txt"},
        {"invoice\xE2\x80\xAE" "fdp.exe", "invoice_fdp.exe"},
        {"\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9x\xE2\x80\xAF.y", "___x\xE2\x80\xAF.y"},
        // Bytes outside valid UTF-8 (overlong forms, stray bytes, a cut
        // sequence) become one "_" each.
        {"over\xC0\xAFlong.txt", "over__long.txt"},
        {"\xE0\x80\xAE\xE2\x82.\x9B", "_____._"},
        {"ok\xF0\x9F\x98\x80\xED\xA0\x80.png", "ok\xF0\x9F\x98\x80___.png"},
        // Cut at 255 bytes keeping the extension, between characters.
        {std::string(300, 'a') + ".jpeg", std::string(250, 'a') + ".jpeg"},
        {"x" + [] { std::string s; for (int i = 0; i < 200; ++i) s += "\xC3\xA9"; return s; }() + ".pdf",
         "x" + [] { std::string s; for (int i = 0; i < 125; ++i) s += "\xC3\xA9"; return s; }() + ".pdf"},
        // An extension too long to be one is cut with the rest.
        {std::string(200, 'a') + "." + std::string(100, 'b'), std::string(200, 'a') + "." + std::string(54, 'b')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const char *got = UULongNameFilter(nullptr, c.name.c_str());
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got), c.expect);
        EXPECT_LE(std::string(got).size(), 255u);
    }
    EXPECT_EQ(UULongNameFilter(nullptr, nullptr), nullptr);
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
