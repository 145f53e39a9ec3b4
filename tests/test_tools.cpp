// String and line routines: null handling, case folding, searches, the
// tokenizer, wildcards, and the line reader against a model of its rules.
#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"

using testutil::TempDir;
using testutil::writeFile;

namespace {

// Position of a result inside its subject, or -1 for null.
long at(const char *subject, const char *result)
{
    return result == nullptr ? -1 : static_cast<long>(result - subject);
}

TEST(ToolStrings, DupAndCopy)
{
    EXPECT_EQ(ToolStrDup(nullptr), nullptr);
    char *d = ToolStrDup("hello");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "hello");
    ToolFree(d);
    ToolFree(nullptr);

    EXPECT_EQ(ToolMemDup(nullptr, 3), nullptr);
    const char bytes[] = {'a', '\0', 'b'};
    auto *m = static_cast<char *>(ToolMemDup(bytes, 3));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::memcmp(m, bytes, 3), 0);
    ToolFree(m);

    struct Case {
        const char *src;
        int size;
        const char *expect; // null: destination untouched
    } cases[] = {
        {"abcdef", 4, "abc"}, {"abc", 4, "abc"}, {"ab", 10, "ab"},
        {"abc", 1, ""},       {"abc", 0, nullptr}, {"abc", -5, nullptr},
        {nullptr, 4, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.src ? c.src : "(null)") + " size " + std::to_string(c.size));
        char dst[16];
        std::memset(dst, 'X', sizeof dst);
        EXPECT_EQ(ToolStrCopyN(dst, c.src, c.size), dst);
        if (c.expect == nullptr)
            EXPECT_EQ(dst[0], 'X');
        else
            EXPECT_STREQ(dst, c.expect);
        // Nothing is written past the given size.
        if (c.size > 0) {
            EXPECT_EQ(dst[c.size], 'X');
        }
    }
    EXPECT_EQ(ToolStrCopyN(nullptr, "abc", 4), nullptr);
}

TEST(ToolStrings, CaseInsensitiveCompare)
{
    EXPECT_EQ(ToolStrCaseCmp("ABC", "abc"), 0);
    EXPECT_LT(ToolStrCaseCmp("abc", "abd"), 0);
    EXPECT_GT(ToolStrCaseCmp("abd", "ABC"), 0);
    EXPECT_LT(ToolStrCaseCmp("ab", "abc"), 0);
    EXPECT_GT(ToolStrCaseCmp("abc", "ab"), 0);
    EXPECT_EQ(ToolStrCaseCmp(nullptr, "a"), -1);
    EXPECT_EQ(ToolStrCaseCmp("a", nullptr), -1);
    // Bytes of 0x80 and above never fold, whatever the locale says.
    EXPECT_NE(ToolStrCaseCmp("\xC4", "\xE4"), 0);
    EXPECT_EQ(ToolStrCaseCmp("\xC4x", "\xC4X"), 0);

    EXPECT_EQ(ToolStrCaseCmpN("abc", "xyz", 0), 0);
    EXPECT_EQ(ToolStrCaseCmpN("HELLO world", "hello WORLD!", 11), 0);
    EXPECT_LT(ToolStrCaseCmpN("hello", "help", 4), 0);
    EXPECT_EQ(ToolStrCaseCmpN("ab", "AB", 10), 0);   // both end equal within the count
    EXPECT_LT(ToolStrCaseCmpN("ab", "abc", 10), 0);
    EXPECT_EQ(ToolStrCaseCmpN(nullptr, "a", 0), -1);
    EXPECT_EQ(ToolStrCaseCmpN("a", nullptr, 3), -1);
}

TEST(ToolStrings, Searches)
{
    struct Case {
        const char *name;
        char *(*fn)(const char *, const char *);
        const char *s;
        const char *sub;
        long expect;
    } cases[] = {
        {"find", ToolStrFind, "hello world", "o", 4},
        {"find none", ToolStrFind, "hello", "x", -1},
        {"find null sub", ToolStrFind, "abc", nullptr, 0},
        {"find empty sub", ToolStrFind, "abc", "", 0},
        {"find empty both", ToolStrFind, "", "", -1},
        {"find null s", ToolStrFind, nullptr, "a", -1},
        {"find case matters", ToolStrFind, "Hello", "hello", -1},
        {"casefind", ToolStrCaseFind, "xxBEGIN yy", "begin", 2},
        {"casefind at end", ToolStrCaseFind, "abcD", "Cd", 2},
        {"casefind partial at end", ToolStrCaseFind, "abcD", "Cde", -1},
        {"casefind empty both", ToolStrCaseFind, "", "", -1},
        {"casefind empty sub", ToolStrCaseFind, "a", "", 0},
        {"casefind null sub", ToolStrCaseFind, "a", nullptr, 0},
        {"findlast overlapping", ToolStrFindLast, "aaa", "aa", 1},
        {"findlast", ToolStrFindLast, "a.b.c", ".", 3},
        {"findlast none", ToolStrFindLast, "abc", "x", -1},
        {"findlast empty sub", ToolStrFindLast, "abc", "", 0},
        {"findlast null sub", ToolStrFindLast, "abc", nullptr, -1},
        {"casefindlast", ToolStrCaseFindLast, "Part part PART", "part", 10},
        {"casefindlast overlapping", ToolStrCaseFindLast, "AaA", "aa", 1},
        {"casefindlast null", ToolStrCaseFindLast, nullptr, "a", -1},
        {"anyof", ToolFindAnyOf, "name=value;x", ";=", 4},
        {"anyof none", ToolFindAnyOf, "abc", "xyz", -1},
        {"anyof empty set", ToolFindAnyOf, "", "", 0},
        {"anyof null set", ToolFindAnyOf, "abc", nullptr, 0},
        {"anyof empty string", ToolFindAnyOf, "", "a", -1},
        {"anyof null string", ToolFindAnyOf, nullptr, "", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(at(c.s, c.fn(c.s, c.sub)), c.expect);
    }
}

TEST(ToolStrings, CharFindLastAndFileNamePart)
{
    EXPECT_EQ(ToolCharFindLast("", 'a'), nullptr);
    EXPECT_EQ(ToolCharFindLast(nullptr, 'a'), nullptr);
    const char *one = "a";
    EXPECT_EQ(ToolCharFindLast(one, 'a'), one);
    const char *s = "a.b.c";
    EXPECT_EQ(at(s, ToolCharFindLast(s, '.')), 3);
    EXPECT_EQ(ToolCharFindLast(s, 'x'), nullptr);
    EXPECT_EQ(ToolCharFindLast(s, 0), nullptr); // the terminator is never found

    struct Case {
        const char *path;
        const char *expect;
    } cases[] = {
        {"a\\b/c\\d", "c\\d"}, {"dir\\file", "file"}, {"plain", "plain"},
        {"/usr/lib/x.so", "x.so"}, {"trailing/", ""}, {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(ToolFileNamePart(c.path), c.expect);
    }
    EXPECT_EQ(ToolFileNamePart(nullptr), nullptr);
}

TEST(ToolStrings, CaseChangeIsAsciiOnly)
{
    char s[] = "MiXeD 123 \xC4\xE4";
    EXPECT_STREQ(ToolUpperCase(s), "MIXED 123 \xC4\xE4");
    EXPECT_STREQ(ToolLowerCase(s), "mixed 123 \xC4\xE4");
    EXPECT_EQ(ToolUpperCase(nullptr), nullptr);
    EXPECT_EQ(ToolLowerCase(nullptr), nullptr);
}

TEST(ToolStrings, Tokenize)
{
    char text[] = ",,alpha, beta,,gamma,";
    std::vector<std::string> tokens;
    for (char *t = ToolTokenize(text, ", "); t != nullptr; t = ToolTokenize(nullptr, ", "))
        tokens.emplace_back(t);
    EXPECT_EQ(tokens, (std::vector<std::string>{"alpha", "beta", "gamma"}));
    // Used up: further calls keep answering null.
    EXPECT_EQ(ToolTokenize(nullptr, ","), nullptr);

    char only[] = ";;;";
    EXPECT_EQ(ToolTokenize(only, ";"), nullptr);
    char some[] = "a;b";
    EXPECT_EQ(ToolTokenize(some, nullptr), nullptr);
    // Delimiters compare exactly: case matters.
    char mixed[] = "aXbxc";
    EXPECT_STREQ(ToolTokenize(mixed, "x"), "aXb");
    EXPECT_STREQ(ToolTokenize(nullptr, "x"), "c");
}

TEST(ToolStrings, WildMatch)
{
    struct Case {
        const char *text;
        const char *pattern;
        int expect;
    } cases[] = {
        {"file.txt", "*.txt", 1}, {"file.txt", "file.???", 1}, {"file.txt", "file.??", 0},
        {"file.txt", "*", 1},     {"abc", "abc", 1},           {"abc", "ABC", 0},
        {"abc", "ab", 0},         {"ab", "abc", 0},            {"a", "a*", 1},
        {"", "*", 1},             {"", "", 1},                 {"", "a", 0},
        {"abc", "a*c", 1},        {"abxbc", "a*bc", 0}, // no backtracking: the first b is taken
        {"a*b", "a\\*b", 0},      {"a?c", "a*?c", 1},          {"a", "a**", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
        EXPECT_EQ(ToolWildMatch(c.text, c.pattern), c.expect);
    }
    EXPECT_EQ(ToolWildMatch(nullptr, "*"), 0);
    EXPECT_EQ(ToolWildMatch("a", nullptr), 0);
}

TEST(ToolStrings, ThreeDigitsAndScratchName)
{
    EXPECT_STREQ(ToolThreeDigits(7), "007");
    EXPECT_STREQ(ToolThreeDigits(42), "042");
    EXPECT_STREQ(ToolThreeDigits(1234), "1234");
    EXPECT_STREQ(ToolThreeDigits(-5), "-05");

    TempDir dir;
    std::string old = std::getenv("TMP") ? std::getenv("TMP") : "";
    setenv("TMP", dir.str().c_str(), 1);
    char *a = ToolScratchName();
    char *b = ToolScratchName();
    if (old.empty())
        unsetenv("TMP");
    else
        setenv("TMP", old.c_str(), 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STRNE(a, b);
    EXPECT_EQ(std::string(a).rfind(dir.str() + "/uu", 0), 0u) << a;
    PlatRemove(a);
    PlatRemove(b);
    ToolFree(a);
    ToolFree(b);
}

// ---------------------------------------------------------------------------
// Line reader

// The reader's rules applied to a string: the lines as stored bytes, each
// with its length (NUL bytes included).
std::vector<std::string> modelLines(const std::string &data, int size)
{
    std::vector<std::string> lines;
    std::size_t i = 0;
    bool eof = false;
    while (!eof) {
        std::string line;
        bool done = false;
        while (!done) {
            if (static_cast<int>(line.size()) == size - 1) {
                done = true;
                break;
            }
            if (i >= data.size()) {
                eof = true;
                done = true;
                if (line.empty())
                    return lines;
                break;
            }
            char c = data[i++];
            if (c == '\r') {
                if (i < data.size() && data[i] == '\n')
                    ++i;
                else if (i >= data.size())
                    eof = true;
                line += '\n';
                done = true;
            } else if (c == '\n') {
                line += '\n';
                done = true;
            } else {
                line += c;
            }
        }
        lines.push_back(line);
        if (size == 1 && lines.size() > 3)
            return lines; // a size of 1 never advances
    }
    return lines;
}

// Reads the file with ToolReadLine(size) and checks every line, NUL bytes
// included, against the model; returns the number of lines.
std::size_t checkAgainstModel(const std::string &path, const std::string &data, int size)
{
    std::vector<std::string> expect = modelLines(data, size);
    QStream *in = QOpen(path.c_str(), "rb");
    EXPECT_NE(in, nullptr);
    if (in == nullptr)
        return 0;
    std::vector<char> buf(static_cast<std::size_t>(size) + 8, '\x7f');
    std::size_t n = 0;
    for (; n < expect.size(); ++n) {
        char *got = ToolReadLine(buf.data(), size, in);
        if (got == nullptr) {
            ADD_FAILURE() << "line " << n << " missing (size " << size << ")";
            break;
        }
        const std::string &e = expect[n];
        if (std::memcmp(buf.data(), e.data(), e.size()) != 0 || buf[e.size()] != '\0') {
            ADD_FAILURE() << "line " << n << " differs (size " << size << ")";
            break;
        }
        // Nothing beyond the terminator was touched.
        EXPECT_EQ(buf[static_cast<std::size_t>(size)], '\x7f');
    }
    if (size > 1 && n == expect.size()) {
        EXPECT_EQ(ToolReadLine(buf.data(), size, in), nullptr) << "size " << size;
    }
    QClose(in);
    return n;
}

std::vector<std::string> readAllLines(const std::string &path, int size)
{
    std::vector<std::string> lines;
    QStream *in = QOpen(path.c_str(), "rb");
    if (in == nullptr)
        return lines;
    std::vector<char> buf(static_cast<std::size_t>(size));
    while (ToolReadLine(buf.data(), size, in) != nullptr)
        lines.emplace_back(buf.data());
    QClose(in);
    return lines;
}

TEST(ToolReadLine, LineEndConventions)
{
    TempDir dir;
    struct Case {
        const char *name;
        std::string data;
        std::vector<std::string> lines;
    } cases[] = {
        {"mixed ends, no final end", "one\r\ntwo\rthree\nfour", {"one\n", "two\n", "three\n", "four"}},
        {"lone CR at end", "last\r", {"last\n"}},
        {"CR CR is two ends", "a\r\rb\n", {"a\n", "\n", "b\n"}},
        {"LF then CR", "a\n\rb", {"a\n", "\n", "b"}},
        {"empty file", "", {}},
        {"only LF", "\n", {"\n"}},
        {"CR LF LF", "x\r\n\n", {"x\n", "\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("in");
        writeFile(path, c.data);
        EXPECT_EQ(readAllLines(path, 255), c.lines);
    }
}

TEST(ToolReadLine, LongLinesComeInPieces)
{
    TempDir dir;
    std::string path = dir.file("long");
    writeFile(path, std::string(10, 'x') + "\n" + "abc\n");
    EXPECT_EQ(readAllLines(path, 5),
              (std::vector<std::string>{"xxxx", "xxxx", "xx\n", "abc\n"}));
    // The line feed counts among the size - 1 characters.
    EXPECT_EQ(readAllLines(path, 4), (std::vector<std::string>{"xxx", "xxx", "xxx", "x\n", "abc", "\n"}));

    // A size of 1 gives an empty string and consumes nothing.
    QStream *in = QOpen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char tiny[1] = {'Z'};
    EXPECT_EQ(ToolReadLine(tiny, 1, in), tiny);
    EXPECT_EQ(tiny[0], '\0');
    EXPECT_EQ(QTell(in), 0);
    char buf[32];
    EXPECT_STREQ(ToolReadLine(buf, sizeof buf, in), "xxxxxxxxxx\n");
    EXPECT_EQ(ToolReadLine(buf, 0, in), nullptr);
    EXPECT_EQ(ToolReadLine(nullptr, 10, in), nullptr);
    QClose(in);
    EXPECT_EQ(ToolReadLine(buf, sizeof buf, nullptr), nullptr);
}

TEST(ToolReadLine, NulBytesAreStoredAndOffsetsStayExact)
{
    TempDir dir;
    std::string path = dir.file("nul");
    writeFile(path, std::string("a\0b\nc\r\nd", 8));
    QStream *in = QOpen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char buf[16];
    ASSERT_NE(ToolReadLine(buf, sizeof buf, in), nullptr);
    EXPECT_EQ(std::memcmp(buf, "a\0b\n", 5), 0);
    EXPECT_EQ(QTell(in), 4);
    ASSERT_NE(ToolReadLine(buf, sizeof buf, in), nullptr);
    EXPECT_STREQ(buf, "c\n");
    EXPECT_EQ(QTell(in), 7); // the CR LF pair is consumed
    EXPECT_STREQ(ToolReadLine(buf, sizeof buf, in), "d");
    EXPECT_TRUE(QEof(in));
    // End of file already set: nothing is read.
    EXPECT_EQ(ToolReadLine(buf, sizeof buf, in), nullptr);
    QClose(in);
}

TEST(ToolReadLine, PushedBackByteStartsTheNextLine)
{
    TempDir dir;
    std::string path = dir.file("push");
    // A byte pushed back before anything was read sits outside the stream
    // buffer; the reader must take it first and pair a pushed CR with an LF
    // that follows in the file.
    struct Case {
        const char *name;
        std::string data;
        int pushed;
        std::vector<std::string> lines;
    } cases[] = {
        {"letter", "ab\ncd\n", 'q', {"qab\n", "cd\n"}},
        {"LF", "ab\n", '\n', {"\n", "ab\n"}},
        {"CR then LF in file", "\nab\n", '\r', {"\n", "ab\n"}},
        {"CR then text", "ab", '\r', {"\n", "ab"}},
        {"CR then end of file", "", '\r', {"\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.data);
        QStream *in = QOpen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(QUngetc(c.pushed, in), c.pushed);
        std::vector<std::string> lines;
        char buf[16];
        while (ToolReadLine(buf, sizeof buf, in) != nullptr)
            lines.emplace_back(buf);
        EXPECT_EQ(lines, c.lines);
        QClose(in);
    }

    // A byte pushed back after a read goes back into the buffer.
    writeFile(path, "ab\ncd\n");
    QStream *in = QOpen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char buf[16];
    QUngetc(QGetc(in), in);
    EXPECT_STREQ(ToolReadLine(buf, sizeof buf, in), "ab\n");
    EXPECT_EQ(QTell(in), 3);
    EXPECT_STREQ(ToolReadLine(buf, sizeof buf, in), "cd\n");
    QClose(in);
}

TEST(ToolReadLine, CrLfSplitAcrossTheStreamBuffer)
{
    TempDir dir;
    std::string path = dir.file("split");
    // The CR is the last byte of the first buffer fill, its LF the first
    // byte of the next: one line end, not two.
    std::string data(QSTREAM_BUFSIZE - 1, 'a');
    data += "\r\nnext\r";
    data += std::string(QSTREAM_BUFSIZE, 'b');
    data += "\rend";
    writeFile(path, data);
    QStream *in = QOpen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::vector<char> buf(3 * QSTREAM_BUFSIZE);
    int size = static_cast<int>(buf.size());
    ASSERT_NE(ToolReadLine(buf.data(), size, in), nullptr);
    EXPECT_EQ(std::strlen(buf.data()), QSTREAM_BUFSIZE); // the a's and the LF
    EXPECT_EQ(buf[QSTREAM_BUFSIZE - 1], '\n');
    EXPECT_EQ(QTell(in), static_cast<int64_t>(QSTREAM_BUFSIZE + 1));
    EXPECT_STREQ(ToolReadLine(buf.data(), size, in), "next\n");
    ASSERT_NE(ToolReadLine(buf.data(), size, in), nullptr);
    EXPECT_EQ(std::strlen(buf.data()), QSTREAM_BUFSIZE + 1);
    EXPECT_STREQ(ToolReadLine(buf.data(), size, in), "end");
    EXPECT_EQ(ToolReadLine(buf.data(), size, in), nullptr);
    QClose(in);
}

TEST(ToolReadLine, AgreesWithTheRulesOnRandomInput)
{
    TempDir dir;
    std::string path = dir.file("random");
    // Short alphabets make every pairing of CR, LF and NUL frequent; the
    // data spans several buffer fills.
    const char alphabet[] = {'a', 'b', '\r', '\n', '\0', '\r'};
    std::string raw = testutil::randomBytes(3 * QSTREAM_BUFSIZE + 777, 99);
    std::string data;
    for (char r : raw)
        data += alphabet[static_cast<unsigned char>(r) % sizeof alphabet];
    writeFile(path, data);
    for (int size : {2, 3, 7, 255, 1023, 70000}) {
        SCOPED_TRACE(size);
        EXPECT_GT(checkAgainstModel(path, data, size), 0u);
    }
    // Long runs without line ends, so lines are cut at the size limit at
    // buffer boundaries too.
    std::string sparse;
    for (std::size_t i = 0; i < raw.size(); ++i)
        sparse += (static_cast<unsigned char>(raw[i]) < 2) ? (raw[i] ? '\r' : '\n') : 'x';
    writeFile(path, sparse);
    for (int size : {255, 1023, 4096}) {
        SCOPED_TRACE(size);
        EXPECT_GT(checkAgainstModel(path, sparse, size), 0u);
    }
}

} // namespace
