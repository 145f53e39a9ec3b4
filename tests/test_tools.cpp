// String and line routines: null handling, case folding, searches, the
// tokenizer, wildcards, and the arguments the line reader refuses.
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
    // Pointer subtraction turns a returned position into an offset, so a search answering
    // subject+4 gives 4; a null result becomes -1, which lets the tables state a miss as a plain
    // number.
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
    // The zero byte sits in the middle, so a copy that stopped at it would fail the three-byte
    // memcmp; ToolMemDup copies by count, not up to a terminator.
    const char bytes[] = {'a', '\0', 'b'};
    auto *m = static_cast<char *>(ToolMemDup(bytes, 3));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::memcmp(m, bytes, 3), 0);
    ToolFree(m);

    // Each row copies at most size-1 characters and then terminates: "abcdef" with size 4 keeps
    // "abc", and size 1 leaves only the terminator.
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
        // Prefilling with 'X' makes two things visible: a destination left untouched, and any byte
        // written beyond the allowed size.
        std::memset(dst, 'X', sizeof dst);
        // The destination comes back in every row, including the refused ones (size 0, a negative
        // size, a null source).
        EXPECT_EQ(ToolStrCopyN(dst, c.src, c.size), dst);
        if (c.expect == nullptr)
            EXPECT_EQ(dst[0], 'X');
        else
            EXPECT_STREQ(dst, c.expect);
        // Nothing is written past the given size.
        if (c.size > 0) {
            // dst[size] is the first byte outside the allowed region. For "ab" with size 10 only
            // three bytes are written and dst[10] stays 'X', so the rest is not padded with zeros.
            EXPECT_EQ(dst[c.size], 'X');
        }
    }
    // With no destination there is nothing to return but null.
    EXPECT_EQ(ToolStrCopyN(nullptr, "abc", 4), nullptr);
}

TEST(ToolStrings, CaseInsensitiveCompare)
{
    EXPECT_EQ(ToolStrCaseCmp("ABC", "abc"), 0);
    EXPECT_LT(ToolStrCaseCmp("abc", "abd"), 0);
    EXPECT_GT(ToolStrCaseCmp("abd", "ABC"), 0);
    EXPECT_LT(ToolStrCaseCmp("ab", "abc"), 0);
    EXPECT_GT(ToolStrCaseCmp("abc", "ab"), 0);
    // Null on either side gives -1 whatever the other argument is, so the value does not show
    // which side was null.
    EXPECT_EQ(ToolStrCaseCmp(nullptr, "a"), -1);
    EXPECT_EQ(ToolStrCaseCmp("a", nullptr), -1);
    // Bytes of 0x80 and above never fold, whatever the locale says.
    EXPECT_NE(ToolStrCaseCmp("\xC4", "\xE4"), 0);
    // ASCII letters still fold when they follow a high byte: only the 'x'/'X' pair differs here,
    // and the two strings compare equal.
    EXPECT_EQ(ToolStrCaseCmp("\xC4x", "\xC4X"), 0);

    // A count of zero compares nothing, so even unequal strings are equal.
    EXPECT_EQ(ToolStrCaseCmpN("abc", "xyz", 0), 0);
    EXPECT_EQ(ToolStrCaseCmpN("HELLO world", "hello WORLD!", 11), 0);
    EXPECT_LT(ToolStrCaseCmpN("hello", "help", 4), 0);
    EXPECT_EQ(ToolStrCaseCmpN("ab", "AB", 10), 0);   // both end equal within the count
    // Within the count, "ab" ends where "abc" goes on, so the shorter one sorts first.
    EXPECT_LT(ToolStrCaseCmpN("ab", "abc", 10), 0);
    // Null gives -1 even with a count of zero, so the null check comes before the count.
    EXPECT_EQ(ToolStrCaseCmpN(nullptr, "a", 0), -1);
    EXPECT_EQ(ToolStrCaseCmpN("a", nullptr, 3), -1);
}

TEST(ToolStrings, Searches)
{
    // Every routine shares one signature, so the four substring searches and the character-set
    // search all run through one loop, with expected offsets in the form at() produces.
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
    // The rows pin these edges: a null or empty needle matches at offset 0 in forward searches,
    // but an empty subject with an empty needle is a miss. The last-occurrence search gives 0 for
    // an empty needle and -1 for a null one. Overlaps count, so the last "aa" in "aaa" is at 1.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // at() takes the subject as its base; a null subject with a null result still maps to -1.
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
    // Asking for 0 finds nothing, unlike strrchr, which returns the terminator.
    EXPECT_EQ(ToolCharFindLast(s, 0), nullptr); // the terminator is never found

    struct Case {
        const char *path;
        const char *expect;
    } cases[] = {
        {"a\\b/c\\d", "c\\d"}, {"dir\\file", "file"}, {"plain", "plain"},
        {"/usr/lib/x.so", "x.so"}, {"trailing/", ""}, {"", ""},
    };
    // A slash takes precedence: when any '/' is present the part after the last one is returned,
    // so "a\\b/c\\d" gives "c\\d". Only without a slash does a backslash separate, as "dir\\file"
    // gives "file". A trailing separator leaves an empty tail.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(ToolFileNamePart(c.path), c.expect);
    }
    EXPECT_EQ(ToolFileNamePart(nullptr), nullptr);
}

TEST(ToolStrings, CaseChangeIsAsciiOnly)
{
    // The array must be writable because both routines change the string in place. The second call
    // works on what the first left behind, and bytes outside ASCII pass through both unchanged.
    char s[] = "MiXeD 123 \xC4\xE4";
    EXPECT_STREQ(ToolUpperCase(s), "MIXED 123 \xC4\xE4");
    EXPECT_STREQ(ToolLowerCase(s), "mixed 123 \xC4\xE4");
    EXPECT_EQ(ToolUpperCase(nullptr), nullptr);
    EXPECT_EQ(ToolLowerCase(nullptr), nullptr);
}

TEST(ToolStrings, Tokenize)
{
    // The first call passes the text and later calls pass null to continue, so the tokenizer keeps
    // state between calls and the text must be writable. Runs of delimiters collapse, and leading
    // or trailing ones produce no empty tokens, giving three tokens here.
    char text[] = ",,alpha, beta,,gamma,";
    std::vector<std::string> tokens;
    for (char *t = ToolTokenize(text, ", "); t != nullptr; t = ToolTokenize(nullptr, ", "))
        tokens.emplace_back(t);
    EXPECT_EQ(tokens, (std::vector<std::string>{"alpha", "beta", "gamma"}));
    // Used up: further calls keep answering null.
    EXPECT_EQ(ToolTokenize(nullptr, ","), nullptr);

    char only[] = ";;;";
    // A text made only of delimiters yields no token at all.
    EXPECT_EQ(ToolTokenize(only, ";"), nullptr);
    char some[] = "a;b";
    // A null delimiter set is refused even though the text holds tokens.
    EXPECT_EQ(ToolTokenize(some, nullptr), nullptr);
    // Delimiters compare exactly: case matters.
    char mixed[] = "aXbxc";
    // Only the lowercase 'x' splits, so "aXbxc" gives "aXb" and then "c".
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
    // '*' matches any run and '?' matches exactly one character. A backslash is a literal, not an
    // escape, which is why "a\\*b" does not match "a*b".
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
        EXPECT_EQ(ToolWildMatch(c.text, c.pattern), c.expect);
    }
    // Null on either side is never a match.
    EXPECT_EQ(ToolWildMatch(nullptr, "*"), 0);
    EXPECT_EQ(ToolWildMatch("a", nullptr), 0);
}

TEST(ToolStrings, ThreeDigitsAndScratchName)
{
    // Values are padded with zeros to three characters and longer ones are kept whole. The sign
    // counts toward the three, so -5 gives "-05".
    EXPECT_STREQ(ToolThreeDigits(7), "007");
    EXPECT_STREQ(ToolThreeDigits(42), "042");
    EXPECT_STREQ(ToolThreeDigits(1234), "1234");
    EXPECT_STREQ(ToolThreeDigits(-5), "-05");

    TempDir dir;
    std::string old = std::getenv("TMP") ? std::getenv("TMP") : "";
    // Scratch names are placed under TMP. It is restored right after the two calls and before any
    // ASSERT, which would otherwise return early and leave the environment changed.
    setenv("TMP", dir.str().c_str(), 1);
    char *a = ToolScratchName();
    char *b = ToolScratchName();
    // An empty previous value is restored as unset.
    if (old.empty())
        unsetenv("TMP");
    else
        setenv("TMP", old.c_str(), 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STRNE(a, b);
    // rfind with position 0 checks for a prefix: the name must start with the directory, a slash
    // and "uu".
    EXPECT_EQ(std::string(a).rfind(dir.str() + "/uu", 0), 0u) << a;
    PlatRemove(a);
    PlatRemove(b);
    ToolFree(a);
    ToolFree(b);
}

// ---------------------------------------------------------------------------
// Line reader: its lines are the stream's (the stream tests run every line
// case through both readers); here only what it refuses.

TEST(ToolReadLine, RefusesMissingBufferStreamOrRoom)
{
    TempDir dir;
    std::string path = dir.file("in");
    // The first line is 10 characters plus its newline, which fits easily in the 32-byte buffer.
    writeFile(path, "xxxxxxxxxx\nabc\n");
    QStream *in = QOpen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char buf[32];
    // Zero room and a null buffer are both refused before the stream is read.
    EXPECT_EQ(ToolReadLine(buf, 0, in), nullptr);
    EXPECT_EQ(ToolReadLine(nullptr, 10, in), nullptr);
    // Nothing was consumed by the refused calls.
    EXPECT_STREQ(ToolReadLine(buf, sizeof buf, in), "xxxxxxxxxx\n");
    QClose(in);
    // A null stream is refused as well.
    EXPECT_EQ(ToolReadLine(buf, sizeof buf, nullptr), nullptr);
}

// What is printed of names and subjects: control characters of every kind
// as visible escapes, everything else (UTF-8 text, stray bytes that are no
// controls) as it is.
TEST(ToolPrintable, EscapesEveryControlCharacter)
{
    struct Case {
        std::string text;
        std::string single; // as one line
        std::string layout; // tabs and line feeds kept
    } cases[] = {
        {"plain text.pdf", "plain text.pdf", "plain text.pdf"},
        {"\x1b]0;title\x07x", "\\x1b]0;title\\x07x", "\\x1b]0;title\\x07x"},
        {"a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd", "a\tb\nc\\x0dd"},
        {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f", "nul\\x00del\\x7f"},
        // C1 as a byte of its own and as UTF-8.
        {"\x9b" "31m \xC2\x9B" "31m \xC2\x80\xC2\x9F", "\\x9b31m \\u009b31m \\u0080\\u009f",
         "\\x9b31m \\u009b31m \\u0080\\u009f"},
        // Bidirectional controls, and their neighbours that are none.
        {"invoice\xE2\x80\xAE" "fdp.exe", "invoice\\u202efdp.exe", "invoice\\u202efdp.exe"},
        {"\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9", "\\u202a\\u2066\\u2069", "\\u202a\\u2066\\u2069"},
        {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
         "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
        // Continuation bytes of 0x80 to 0x9F inside characters are text.
        {"Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC", "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC",
         "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC"},
        // A cut sequence: its C1-range byte is escaped, the others stay.
        {"\xE2\x80" "x\xE9", "\xE2\\x80x\xE9", "\xE2\\x80x\xE9"},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ToolPrintable(c.text), c.single);
        EXPECT_EQ(ToolPrintable(c.text, true), c.layout);
    }
    // The cast selects the pointer overload; null prints as empty.
    EXPECT_EQ(ToolPrintable(static_cast<const char *>(nullptr)), "");
}

} // namespace
