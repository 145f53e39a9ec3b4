// Header layer of the scanner: field reading with continuation lines,
// header classification, parameter extraction and storing header fields.
#include <cstring>

#include "test_uuscan_util.h"
#include "assemble/records.h"
#include "scan/scanner.h"

using testutil::LibraryTest;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// Each test opens fresh text through open(), which closes any earlier stream first, so loops over
// cases and TearDown never leave a stream open.
class HeaderTest : public LibraryTest {
protected:
    TempDir dir;
    QStream *in = nullptr;

    QStream *open(const std::string &text)
    {
        close();
        // The same file name is rewritten on every call; opening it in binary mode lets CR bytes
        // reach the header reader unchanged.
        std::string path = dir.file("in.txt");
        writeFile(path, text);
        in = QOpen(path.c_str(), "rb");
        return in;
    }
    // close() resets the pointer after closing, so a later open() or TearDown never closes the
    // same stream twice.
    void close()
    {
        if (in != nullptr)
            QClose(in);
        in = nullptr;
    }
    // The test's stream is closed before the base fixture's teardown runs.
    void TearDown() override
    {
        close();
        LibraryTest::TearDown();
    }
    // Shows what the stream hands out after a header read, which tells whether the reader kept or
    // gave back the following line; "<eof>" keeps end of input apart from an empty line.
    std::string nextLine()
    {
        char buf[300];
        return ToolReadLine(buf, 255, in) != nullptr ? std::string(buf) : "<eof>";
    }
};

TEST_F(HeaderTest, ReadFieldJoinsContinuationLines)
{
    struct Case {
        const char *name;
        const char *input;
        const char *field; // expected field ("<null>" for none)
        const char *next;  // the line the stream yields afterwards
    };
    // The next column shows line ends coming back as a bare LF. For "Subject: a\n   \nX\n", the
    // blank-only line adds the joining space to the field ("Subject: a ") and is still handed back
    // as an empty line, so the caller sees the header's end.
    const Case cases[] = {
        {"continuation joined by one space", "Subject: Re: test\n continued\n\nbody\n",
         "Subject: Re: test continued", "\n"},
        {"tabs and several blanks", "To: a,\n\t\t  b,\n   c\nFrom: x\n", "To: a, b, c", "From: x\n"},
        {"CR LF line ends", "From: x\r\n\tcont\r\n\r\nbody", "From: x cont", "\n"},
        {"lone CR line ends", "From: x\r cont\rSubject: y\r", "From: x cont", "Subject: y\n"},
        {"line of blanks ends the field and stays", "Subject: a\n   \nX\n", "Subject: a ", "\n"},
        {"no continuation", "Subject: a\nFrom: b\n", "Subject: a", "From: b\n"},
        {"blank first line", "\nSubject: a\n", "", "Subject: a\n"},
        {"field at the very end without line end", "Subject: a", "Subject: a", "<eof>"},
        {"end of input", "", "<null>", "<eof>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reopening per case keeps stream state from one case out of the next.
        open(c.input);
        // str() maps a null result to "<null>", so end of input (null) stays apart from a blank
        // first line (empty field).
        EXPECT_EQ(scantest::str(UUReadHeaderField(in, nullptr)), c.field);
        EXPECT_EQ(nextLine(), c.next);
    }
}

TEST_F(HeaderTest, ReadFieldUsesGivenFirstLine)
{
    open("\tsecond part\nNext: x\n");
    // The given first line loses its line end and is joined with the continuation read from the
    // stream by one space.
    EXPECT_STREQ(UUReadHeaderField(in, "Subject: first\n"), "Subject: first second part");
    EXPECT_EQ(nextLine(), "Next: x\n");
}

TEST_F(HeaderTest, OverlongFieldIsCutAndTheNextFieldSurvives)
{
    // Twelve continuation lines of 200 characters: far beyond the field
    // buffer. The field stops at 1023 characters, the rest of its lines are
    // dropped, and the header after it is still read as a field of its own.
    std::string text = "X-Long: start\n";
    // The field grows to 13 + 12 × 201 = 2425 characters, well past the 1023 that are kept.
    for (int i = 0; i < 12; ++i)
        text += " " + std::string(200, static_cast<char>('a' + i)) + "\n";
    text += "Subject: next\n\nbody\n";
    open(text);
    const char *field = UUReadHeaderField(in, nullptr);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(std::strlen(field), 1023u);
    EXPECT_EQ(std::string(field).substr(0, 14), "X-Long: start ");
    // The dropped continuation lines are used up, not returned as fields, so the next read starts
    // at "Subject".
    EXPECT_STREQ(UUReadHeaderField(in, nullptr), "Subject: next");
}

TEST_F(HeaderTest, LineLongerThanTheReaderArrivesInPiecesJoinedWithoutSpace)
{
    // With 9 + 1500 = 1509 characters on one line, the field is exactly the raw line cut at 1023,
    // so no blank was put between the pieces.
    std::string longValue(1500, 'v');
    open("Subject: " + longValue + "\nFrom: x\n");
    const char *field = UUReadHeaderField(in, nullptr);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(std::string(field), ("Subject: " + longValue).substr(0, 1023));
    EXPECT_STREQ(UUReadHeaderField(in, nullptr), "From: x");
}

TEST(HeaderClassify, MailAndMimeHeaders)
{
    struct Case {
        const char *line;
        int kind;
    };
    // Kind 1 is a mail header, 2 a MIME header and 0 neither. Matching ignores case but needs the
    // colon right after the name ("Subject :" fails). A "From " line with no colon counts, while
    // "From" alone and "Fromage:" do not.
    const Case cases[] = {
        {"Subject: x\n", 1},        {"subject:x", 1},           {"SUBJECT: y", 1},
        {"Subject :", 0},           {"From someone Mon Jan 1", 1}, {"From: a@b", 1},
        {"From", 0},                {"Fromage: no", 0},         {"NNTP-Posting-Host: h", 1},
        {"Resent-bcc: x", 1},       {"Mime-Version: 1.0", 2},   {"MIME-Version: 1.0", 2},
        {"content-type: text/plain", 2}, {"Content-Length: 5", 2}, {"Content-Typo: x", 0},
        {"X-Mailer: y", 0},         {"", 0},                    {"M86)A\"0", 0},
        {"\xC4" "ate: x", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UUClassifyHeader(c.line), c.kind) << c.line;
    // A null line is classified 0, like any other non-header.
    EXPECT_EQ(UUClassifyHeader(nullptr), 0);
}

TEST(HeaderBlank, BlankLines)
{
    EXPECT_EQ(UULineIsBlank(""), 1);
    EXPECT_EQ(UULineIsBlank(" \t\r\n"), 1);
    EXPECT_EQ(UULineIsBlank("\n"), 1);
    EXPECT_EQ(UULineIsBlank("  x \n"), 0);
    EXPECT_EQ(UULineIsBlank("\xA0\n"), 0); // not whitespace outside ASCII
    EXPECT_EQ(UULineIsBlank(nullptr), 0);
}

TEST_F(HeaderTest, ExtractParam)
{
    struct Case {
        const char *at;
        const char *value; // "<null>" when no "=" follows the name
    };
    // Unquoted values stop at a blank, ";" or "/". Quoted values undo backslash escapes, and a
    // quote that never closes runs to the end of the string. The result is null only when no "="
    // follows the name, as in "ideo/mpeg", where "/" comes first.
    const Case cases[] = {
        {"boundary=\"=_abc\"; x", "=_abc"},
        {"boundary = \"a b\"", "a b"},
        {"name=pic.gif; x=y", "pic.gif"},
        {"name=pic gif", "pic"},
        {"name=a/b", "a"},
        {"name=\"a\\\"b\\\\c\"", "a\"b\\c"},
        {"name=\"abc\\", "abc"},
        {"name=\"unterminated", "unterminated"},
        {"name=", ""},
        {"name;", "<null>"},
        {"ideo/mpeg; id=5", "<null>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(scantest::str(UUExtractParam(c.at)), c.value) << c.at;

    std::string longValue(400, 'x');
    // A 400-character value is cut to 255 characters.
    const char *cut = UUExtractParam(("name=" + longValue).c_str());
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(std::strlen(cut), 255u);
}

TEST_F(HeaderTest, StoreHeaderFields)
{
    HeaderInfo h{};
    // The first Subject wins and loses its trailing blanks, and the second Content-Type is dropped
    // whole, boundary included. The encoding value stops at ";", and a comment in MIME-Version is
    // kept.
    const char *fields[] = {
        "From: alice@example.org",
        "Subject: first  ",
        "Subject: second",
        "To: bob",
        "Date: today",
        "MIME-Version: 1.0 (generated)",
        "Content-Type: multipart/mixed; boundary=\"=_abc\"",
        "Content-Type: text/plain; boundary=other",
        "Content-Transfer-Encoding: BASE64; x=y",
        "X-Other: ignored",
    };
    for (const char *f : fields)
        ASSERT_EQ(UUStoreHeaderField(&h, f), &h) << f;
    EXPECT_STREQ(h.from, "alice@example.org");
    EXPECT_STREQ(h.subject, "first");
    EXPECT_STREQ(h.to, "bob");
    EXPECT_STREQ(h.date, "today");
    EXPECT_STREQ(h.mimeVersion, "1.0 (generated)");
    EXPECT_STREQ(h.contentType, "multipart/mixed");
    EXPECT_STREQ(h.boundary, "=_abc"); // the second Content-Type is ignored whole
    EXPECT_STREQ(h.transferEncoding, "BASE64");
    UUClearHeaderInfo(&h);
}

TEST_F(HeaderTest, StoreContentTypeParameters)
{
    struct Case {
        const char *name;
        std::vector<const char *> fields;
        const char *fileName, *partialId;
        int number, total;
    };
    // Parameters of message/partial fill id, number and total. "id" inside "video/mpeg; id=5" is
    // not read. A Content-Type name replaces an earlier Disposition filename but is not replaced
    // by a later one. Out-of-range numbers give 0/0, while the id is still kept.
    const Case cases[] = {
        {"message/partial", {"Content-Type: message/partial; number=2; total=3; id=\"abc.123\""},
         "<null>", "abc.123", 2, 3},
        {"id inside another word", {"Content-Type: video/mpeg; id=5"}, "<null>", "<null>", 0, 0},
        {"disposition first, then a name parameter replaces it",
         {"Content-Disposition: attachment; filename=\"a.zip\"", "Content-Type: application/zip; name=b.zip"},
         "b.zip", "<null>", 0, 0},
        {"disposition does not replace a name",
         {"Content-Type: application/zip; name=b.zip", "Content-Disposition: attachment; filename=\"a.zip\""},
         "b.zip", "<null>", 0, 0},
        {"part numbers beyond the limit count as none",
         {"Content-Type: message/partial; number=40000; total=-3; id=x"}, "<null>", "x", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new HeaderInfo per case keeps values from one case out of the next.
        HeaderInfo h{};
        for (const char *f : c.fields)
            UUStoreHeaderField(&h, f);
        EXPECT_EQ(scantest::str(h.fileName), c.fileName);
        EXPECT_EQ(scantest::str(h.partialId), c.partialId);
        EXPECT_EQ(h.partNumber, c.number);
        EXPECT_EQ(h.partTotal, c.total);
        UUClearHeaderInfo(&h);
    }
}

TEST_F(HeaderTest, StoredValueIsCutAt255)
{
    HeaderInfo h{};
    std::string subject(600, 's');
    UUStoreHeaderField(&h, ("Subject: " + subject).c_str());
    ASSERT_NE(h.subject, nullptr);
    EXPECT_EQ(std::strlen(h.subject), 255u);
    UUStoreHeaderField(&h, "From:");
    // An empty value is stored as an empty string, not left null.
    EXPECT_STREQ(h.from, ""); // an empty value is stored as empty
    UUClearHeaderInfo(&h);
}

TEST_F(HeaderTest, ReadHeaderBlockStopsBehindTheBlankLine)
{
    open("From: a\nSubject: b\n c\nContent-Type: text/plain; name=x.txt\n\nbody line\n");
    HeaderInfo h{};
    // A return of 0 with the stream behind the blank line means the body starts at the next read;
    // the continuation comes back as "b c" and the name parameter as fileName.
    EXPECT_EQ(UUReadHeaderBlock(in, &h), 0);
    EXPECT_STREQ(h.from, "a");
    EXPECT_STREQ(h.subject, "b c");
    EXPECT_STREQ(h.fileName, "x.txt");
    EXPECT_EQ(nextLine(), "body line\n");
    UUClearHeaderInfo(&h);
}

} // namespace
