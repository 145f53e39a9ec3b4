// The part scanner: messages, plain bodies, multipart messages with their
// preamble, body parts, nesting and epilogue, single-part MIME messages and
// message/partial pieces. Fixtures made by independent tools are checked by
// decoding the bytes each record points at with an independent decoder.
#include <cstring>

#include "test_uuscan_util.h"

using scantest::Rec;
using scantest::Scan;
using scantest::payload;
using testutil::LibraryTest;
using scantest::base64Lines;
using scantest::kUU;
using scantest::lengthLines;
using testutil::uuencode;
using testutil::TempDir;
using testutil::readFile;
using testutil::writeFile;

namespace {

const std::string kData = testutil::randomBytes(600, 5);
const std::string kB64Data = base64Lines(kData);
const std::string kUUData = uuencode("u.bin", kData);

class ScanTest : public LibraryTest {
protected:
    TempDir dir;
    std::string text; // the input of the last scanText
    std::string textPath; // and its path, the identifier its records carry
    int inputs = 0;

    // Each input gets a file name of its own: the scanner tells files apart
    // by their identifiers.
    Scan scanText(const std::string &input, const std::string &name = "")
    {
        text = input;
        textPath = dir.file(name.empty() ? "in" + std::to_string(++inputs) + ".txt" : name);
        writeFile(textPath, input);
        return scantest::scanFile(textPath);
    }
    std::string covered(const Rec &r) const { return scantest::slice(text, r); }
    // How often a message was given; every one of the scanner's is a warning
    // or, for a cancel, a note.
    int count(const std::string &message) const
    {
        int n = 0;
        for (const auto &m : messages) {
            if (m.text.find(message) == std::string::npos)
                continue;
            ++n;
            EXPECT_EQ(m.level, message == "Scanning canceled" ? MSG_NOTE : MSG_WARNING) << m.text;
        }
        return n;
    }
    // Runs an independent decoder on `encoded` and returns what it wrote.
    std::string decodeWith(const std::string &tool, const std::string &encoded)
    {
        TempDir work;
        writeFile(work.file("in"), encoded);
        auto r = testutil::run(tool, work.str());
        EXPECT_EQ(r.exitCode, 0) << tool << ": " << r.err;
        return readFile(work.file("out"));
    }
};

// Key fields of a record in one line, for tables of expected records.
std::string summary(const Rec &r)
{
    return std::to_string(r.encoding) + " " + r.fileName + " f" + std::to_string(r.flags) + " p" +
           std::to_string(r.partNumber) + "/" + std::to_string(r.partTotal) + " b" + std::to_string(r.hasBegin) +
           "e" + std::to_string(r.hasEnd) + " rc" + std::to_string(r.rc);
}

std::vector<std::string> summaries(const Scan &s)
{
    std::vector<std::string> out;
    for (const Rec &r : s.recs)
        out.push_back(summary(r));
    return out;
}

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Fixtures made by independent tools

TEST_F(ScanTest, UuencodedNewsArticle)
{
    if (!testutil::haveTool("uudecode"))
        GTEST_SKIP() << "uudecode missing";
    std::string path = scantest::fixture("uu_article.txt");
    text = readFile(path);
    Scan s = scantest::scanFile(path);
    ASSERT_EQ(s.recs.size(), 1u) << scantest::describe(s);
    const Rec &r = s.recs[0];
    EXPECT_EQ(summary(r), "1 pic.bin f0 p0/0 b1e1 rc0");
    EXPECT_EQ(r.subject, "pic.bin (1/1)");
    EXPECT_EQ(r.sender, "poster@example.org");
    EXPECT_EQ(r.fileMode, 0644);
    EXPECT_EQ(r.sourceName, path);
    // The body from behind the header block to the end of the article.
    EXPECT_EQ(covered(r).substr(0, 20), "Here is the picture.");
    EXPECT_EQ(r.start + r.length, static_cast<int64_t>(text.size()));
    EXPECT_EQ(decodeWith("uudecode -o out in", covered(r)), readFile(scantest::fixture("pic.bin")));
}

TEST_F(ScanTest, MailFolderWithUuencodedFiles)
{
    if (!testutil::haveTool("uudecode"))
        GTEST_SKIP() << "uudecode missing";
    std::string path = scantest::fixture("uu_mbox.txt");
    text = readFile(path);
    Scan s = scantest::scanFile(path);
    EXPECT_EQ(summaries(s), (Lines{"1 a.bin f0 p0/0 b1e1 rc0", "1 b.bin f0 p0/0 b1e1 rc0",
                                   "0 <null> f0 p0/0 b0e0 rc0", "1 c.bin f0 p0/0 b1e0 rc0",
                                   "1 <null> f0 p0/0 b0e1 rc0"}));
    ASSERT_EQ(s.recs.size(), 5u);
    // Both files of the first message carry its subject; the second keeps
    // its own mode; each message's part ends where the next one begins.
    EXPECT_EQ(s.recs[0].subject, "two files");
    EXPECT_EQ(s.recs[1].subject, "two files");
    EXPECT_EQ(s.recs[1].fileMode, 0600);
    EXPECT_EQ(text.substr(static_cast<std::size_t>(s.recs[1].start + s.recs[1].length), 5), "From ");
    EXPECT_EQ(covered(s.recs[2]), "Lunch at noon?\n\n");
    EXPECT_EQ(s.recs[3].subject, "c.bin (1/2)");
    EXPECT_EQ(s.recs[4].subject, "c.bin (2/2)");

    EXPECT_EQ(decodeWith("uudecode -o out in", covered(s.recs[0])), payload(700, 11, 1));
    EXPECT_EQ(decodeWith("uudecode -o out in", covered(s.recs[1])), payload(500, 5, 9));
    // The blank line that ends the first message is no data line.
    std::string joined = covered(s.recs[3]);
    joined.erase(joined.find("\n\n") + 1);
    EXPECT_EQ(decodeWith("uudecode -o out in", joined + covered(s.recs[4])), payload(1200, 3, 4));
}

TEST_F(ScanTest, MultipartFromPythonEmail)
{
    if (!testutil::haveTool("base64"))
        GTEST_SKIP() << "base64 missing";
    std::string path = scantest::fixture("py_mixed.eml");
    text = readFile(path);
    Scan s = scantest::scanFile(path);
    // The 7bit text part and the quoted-printable one are dropped while
    // text parts are off.
    EXPECT_EQ(summaries(s), (Lines{"2 a.bin f5 p1/0 b0e0 rc8", "2 b.bin f5 p1/0 b0e0 rc8"}));
    ASSERT_EQ(s.recs.size(), 2u);
    for (const Rec &r : s.recs) {
        EXPECT_EQ(r.subject, "files attached");
        EXPECT_EQ(r.sender, "sender@example.org");
        EXPECT_EQ(r.contentType, "application/octet-stream");
        // Each part reaches up to its following boundary line.
        EXPECT_EQ(text.substr(static_cast<std::size_t>(r.start + r.length), 14), "--==py-mixed==");
    }
    EXPECT_EQ(decodeWith("(base64 -d in >out)", covered(s.recs[0])), payload(700, 11, 1));
    EXPECT_EQ(decodeWith("(base64 -d in >out)", covered(s.recs[1])), payload(500, 5, 9));
}

TEST_F(ScanTest, MultipartTextPartsAndFringeText)
{
    UUChangeOption(OPT_TEXT_PARTS, 1, nullptr);
    UUChangeOption(OPT_FRINGE_TEXT, 1, nullptr);
    std::string path = scantest::fixture("py_mixed.eml");
    text = readFile(path);
    Scan s = scantest::scanFile(path);
    EXPECT_EQ(summaries(s), (Lines{"5 0001.txt f5 p1/0 b0e0 rc8", "5 0002.txt f5 p1/0 b0e0 rc8",
                                   "2 a.bin f5 p1/0 b0e0 rc8", "6 notes.txt f5 p1/0 b0e0 rc8",
                                   "2 b.bin f5 p1/0 b0e0 rc8", "5 0003.txt f5 p1/0 b0e0 rc0"}));
    ASSERT_EQ(s.recs.size(), 6u);
    EXPECT_EQ(covered(s.recs[0]), "This is a multi-part message in MIME format.\n\n");
    EXPECT_EQ(covered(s.recs[1]), "Two files and some notes.\n\n");
    EXPECT_EQ(covered(s.recs[3]), "line one\nline two =3D with equals\nline three\n\n");
    EXPECT_EQ(covered(s.recs[5]), "Epilogue text after the closing boundary.\n");
    EXPECT_EQ(s.recs[0].contentType, "text/plain");
}

TEST_F(ScanTest, MailFolderOfMimeMessages)
{
    std::string path = scantest::fixture("py_folder.mbox");
    text = readFile(path);
    Scan s = scantest::scanFile(path);
    EXPECT_EQ(summaries(s), (Lines{"2 a.bin f5 p1/0 b0e0 rc8", "2 b.bin f5 p1/0 b0e0 rc8",
                                   "2 c.bin f20 p0/0 b0e0 rc0", "2 small.bin f5 p1/0 b0e0 rc8"}));
    ASSERT_EQ(s.recs.size(), 4u);
    // The single-part message: from where its call began (the folder's
    // separator line of that message) up to the next message.
    const Rec &single = s.recs[2];
    EXPECT_EQ(covered(single).substr(0, 5), "From ");
    EXPECT_NE(covered(single).find("Subject: one attachment"), std::string::npos);
    EXPECT_EQ(text.substr(static_cast<std::size_t>(single.start + single.length), 5), "From ");
    EXPECT_EQ(single.contentType, "application/octet-stream");
    // The attachment behind the nested multipart/alternative.
    EXPECT_EQ(s.recs[3].subject, "alternative and a file");
    EXPECT_EQ(text.substr(static_cast<std::size_t>(s.recs[3].start + s.recs[3].length), 13), "--==outer==--");
}

TEST_F(ScanTest, MakemimeMessages)
{
    // Multipart without a Mime-Version header, and single-part QP text.
    Scan m = scantest::scanFile(scantest::fixture("mm_multipart.eml"));
    EXPECT_EQ(summaries(m), (Lines{"2 a.bin f5 p1/0 b0e0 rc8"}));
    Scan q = scantest::scanFile(scantest::fixture("mm_qp.eml"));
    // A message body without a name, left to -t: scanned decoded for files.
    EXPECT_EQ(summaries(q), (Lines{"6 0001.txt f100 p0/0 b0e0 rc0"}));
    ASSERT_EQ(q.recs.size(), 1u);
    EXPECT_EQ(q.recs[0].flags, SF_EXACT_LENGTH | SF_TEXT_BODY | SF_NO_FILE);
    EXPECT_EQ(q.recs[0].contentType, "text/plain");
    EXPECT_EQ(q.recs[0].start, 0);
    EXPECT_EQ(q.recs[0].length, q.size);
}

TEST_F(ScanTest, MessagePartialSeriesFromMpack)
{
    // All three pieces in one file, in order.
    std::string all;
    for (const char *n : {"mpack_01.txt", "mpack_02.txt", "mpack_03.txt"})
        all += readFile(scantest::fixture(n));
    Scan s = scanText(all);
    // The first piece encloses a multipart message: handled as text.
    EXPECT_EQ(summaries(s), (Lines{"5 0001.txt f6 p1/3 b0e0 rc0", "2 <null> f6 p2/3 b0e0 rc0",
                                   "2 <null> f2 p3/3 b0e0 rc0"}));
    EXPECT_EQ(count("Handling partial multipart message as plain text"), 1);
    ASSERT_EQ(s.recs.size(), 3u);
    EXPECT_EQ(s.recs[0].subject, "big file");
    EXPECT_EQ(s.recs[0].contentType, "multipart/mixed");
    EXPECT_EQ(s.recs[1].subject, "big file (02/03)");
    for (const Rec &r : s.recs) {
        EXPECT_FALSE(r.partialId.empty());
        EXPECT_EQ(r.partialId, s.recs[0].partialId);
    }
    // Joined, the pieces are the enclosed message, which munpack decodes.
    if (!testutil::haveTool("munpack"))
        GTEST_SKIP() << "munpack missing";
    TempDir work;
    writeFile(work.file("joined.eml"), covered(s.recs[0]) + covered(s.recs[1]) + covered(s.recs[2]));
    auto r = testutil::run("munpack -q -C '" + work.str() + "' joined.eml", work.str());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(work.file("big.bin")), payload(5000, 13, 5));
}

TEST_F(ScanTest, BinhexArticle)
{
    std::string path = scantest::fixture("bh_lone_colon.txt");
    text = readFile(path);
    Scan s = scantest::scanFile(path);
    EXPECT_EQ(summaries(s), (Lines{"4 mac.bin f0 p0/0 b1e1 rc0"}));
    ASSERT_EQ(s.recs.size(), 1u);
    EXPECT_EQ(s.recs[0].start + s.recs[0].length, s.size);
    if (!testutil::haveTool("hexbin"))
        GTEST_SKIP() << "hexbin missing";
    TempDir work;
    writeFile(work.file("in.hqx"), covered(s.recs[0]));
    auto r = testutil::run("hexbin -3 in.hqx", work.str());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(work.file("mac.bin.data")), readFile(scantest::fixture("bh_lone_colon.bin")));
}

// ---------------------------------------------------------------------------
// Messages and plain bodies

TEST_F(ScanTest, MessageHeaderBlocks)
{
    std::string eleven;
    for (int i = 0; i < 11; ++i)
        eleven += "X-Field-" + std::to_string(i) + ": v\n";
    struct Case {
        const char *name;
        std::string input;
        Lines expected;
        const char *subject;
        std::string startsWith; // what the record's bytes begin with
    };
    const Case cases[] = {
        {"blank lines before the first message", "\n\n \nFrom: a\nSubject: s\n\n" + kUUData,
         {"1 u.bin f0 p0/0 b1e1 rc0"}, "s", "begin 644 u.bin\n"},
        {"a text file without headers", "just some text\n" + kUUData, {"1 u.bin f0 p0/0 b1e1 rc0"}, "<null>", "just some text\n"},
        {"known headers only from the twelfth field", eleven + "Subject: late\n\n" + kUUData,
         {"1 u.bin f0 p0/0 b1e1 rc0"}, "<null>", "X-Field-0: v\n"},
        {"MIME headers after a blank line",
         "From: a\nSubject: news\nNewsgroups: g\n\nMime-Version: 1.0\n"
         "Content-Type: application/octet-stream; name=n.bin\nContent-Transfer-Encoding: base64\n\n" +
             kB64Data,
         {"2 n.bin f20 p0/0 b0e0 rc0"}, "news", "From: a\n"},
        {"name and transfer encoding without Mime-Version",
         "Subject: m\nContent-Type: application/octet-stream; name=m.bin\nContent-Transfer-Encoding: base64\n\n" +
             kB64Data,
         {"2 m.bin f20 p0/0 b0e0 rc0"}, "m", "Subject: m\n"},
        {"a header line at the very end without line end", "From: a\nSubject: s", {}, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scan s = scanText(c.input);
        EXPECT_EQ(summaries(s), c.expected);
        if (!s.recs.empty()) {
            EXPECT_EQ(s.recs[0].subject, c.subject);
            EXPECT_EQ(covered(s.recs[0]).substr(0, c.startsWith.size()), c.startsWith);
            EXPECT_EQ(s.recs[0].start + s.recs[0].length, s.size);
        }
    }
}

TEST_F(ScanTest, MultipartWithoutBoundaryIsText)
{
    const std::string headers = "Mime-Version: 1.0\nSubject: s\nContent-Type: multipart/mixed\n\n";
    Scan s = scanText(headers + kUUData);
    EXPECT_EQ(summaries(s), (Lines{"1 u.bin f0 p0/0 b1e1 rc0"}));
    ASSERT_EQ(s.recs.size(), 1u);
    EXPECT_EQ(s.recs[0].contentType, "text/plain");
    EXPECT_EQ(count("Multipart message without boundary ignored"), 1);
    // The record of the body keeps the warning, at the end of the header
    // block that gave it.
    const int64_t bodyStart = static_cast<int64_t>(headers.size());
    EXPECT_EQ(s.recs[0].diags, (std::vector<Rec::Diag>{{UU_DIAG_MULTIPART_NO_BOUNDARY, textPath, bodyStart}}));
}

TEST_F(ScanTest, MultipartWithoutHeaders)
{
    std::string part = "--xyz\nContent-Type: application/octet-stream; name=h.bin\n"
                       "Content-Transfer-Encoding: base64\n\n" +
                       kB64Data + "--xyz--\n";
    Scan s = scanText("From: a\nSubject: s\n\n" + part);
    EXPECT_EQ(summaries(s), (Lines{"2 h.bin f5 p1/0 b0e0 rc8"}));
    ASSERT_EQ(s.recs.size(), 1u);
    EXPECT_EQ(covered(s.recs[0]), kB64Data);

    // A closing boundary line first opens nothing.
    Scan c = scanText("From: a\nSubject: s\n\n--xyz--\nContent-Type: text/plain\n\n" + kUUData);
    EXPECT_EQ(summaries(c), (Lines{"1 u.bin f0 p0/0 b1e1 rc0"}));
}

TEST_F(ScanTest, TextPartsOfPlainMessages)
{
    UUChangeOption(OPT_TEXT_PARTS, 1, nullptr);
    std::string first = "From: a\nSubject: hello\n\nJust text.\n\n";
    Scan s = scanText(first + "From b Mon\nFrom: b\nSubject: again\n\nMore text.\n");
    EXPECT_EQ(summaries(s), (Lines{"5 0001.txt f1 p1/0 b0e0 rc0", "5 0002.txt f1 p1/0 b0e0 rc0"}));
    ASSERT_EQ(s.recs.size(), 2u);
    // A text part covers its message, header block included.
    EXPECT_EQ(covered(s.recs[0]), first);
    EXPECT_EQ(s.recs[1].subject, "again");
}

TEST_F(ScanTest, AnotherFileResetsTheState)
{
    // The first file ends right behind a boundary line: its scan stops in
    // the middle of a multipart message.
    Scan a = scanText("Mime-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\npreamble\n--b\n", "a.txt");
    EXPECT_TRUE(a.recs.empty());
    Scan b = scanText("From: x\nSubject: second file\n\n" + kUUData, "b.txt");
    EXPECT_EQ(summaries(b), (Lines{"1 u.bin f0 p0/0 b1e1 rc0"}));
    ASSERT_EQ(b.recs.size(), 1u);
    EXPECT_EQ(b.recs[0].subject, "second file");
}

// ---------------------------------------------------------------------------
// Multipart messages

std::string multipart(const std::string &boundary, const std::vector<std::string> &parts, bool close = true)
{
    std::string out = "Mime-Version: 1.0\nFrom: m@x\nSubject: multi\nContent-Type: multipart/mixed; boundary=\"" +
                      boundary + "\"\n\nPreamble.\n";
    for (const std::string &p : parts)
        out += "--" + boundary + "\n" + p;
    if (close)
        out += "--" + boundary + "--\n";
    return out;
}

TEST_F(ScanTest, BodyPartsOfAllKinds)
{
    const std::vector<std::string> parts = {
        "Content-Type: text/plain\nContent-Transfer-Encoding: 7bit\n\nplain text\n",
        "Content-Type: text/plain; name=readme.txt\nContent-Transfer-Encoding: 7bit\n\nread me\n",
        "Content-Type: text/plain\nContent-Transfer-Encoding: 7bit\n\n\n   \n",
        "Content-Type: text/plain\n\n" + kUUData,
        "Content-Type: text/plain\n--b\nContent-Type: application/octet-stream; name=z.bin\n"
        "Content-Transfer-Encoding: base64\n\n" +
            kB64Data,
    };
    std::string input = multipart("b", parts);
    Scan off = scanText(input);
    EXPECT_EQ(summaries(off), (Lines{"1 u.bin f5 p1/0 b1e1 rc8", "2 z.bin f5 p1/0 b0e0 rc8"}));

    UUChangeOption(OPT_TEXT_PARTS, 1, nullptr);
    Scan on = scanText(input);
    // The part without body and without encoding headers is left to the
    // detector, which finds nothing: an empty text part.
    EXPECT_EQ(summaries(on), (Lines{"5 0001.txt f5 p1/0 b0e0 rc8", "5 readme.txt f5 p1/0 b0e0 rc8",
                                    "1 u.bin f5 p1/0 b1e1 rc8", "5 0002.txt f5 p1/0 b0e0 rc8",
                                    "2 z.bin f5 p1/0 b0e0 rc8"}));
    ASSERT_EQ(on.recs.size(), 5u);
    EXPECT_EQ(on.recs[3].length, 0);
    EXPECT_EQ(covered(on.recs[0]), "plain text\n");
    // Encoded data in a text part: the part is no text, and it reaches up
    // to the boundary line.
    EXPECT_EQ(on.recs[2].contentType, "<null>");
    EXPECT_EQ(covered(on.recs[2]), kUUData);
    EXPECT_EQ(covered(on.recs[4]), kB64Data);
    EXPECT_EQ(on.recs[4].subject, "multi");
}

TEST_F(ScanTest, MissingBoundaries)
{
    struct Case {
        const char *name;
        std::string input;
        Lines expected; // f16389: SF_WHOLE, SF_EXACT_LENGTH and SF_OPEN_END
        std::string lastCovers; // what the last record covers
        int64_t warnedAt = -1;  // where the search ended; -1: the end of the input
    };
    const Case cases[] = {
        {"a Base64 part at the end of the input",
         multipart("b", {"Content-Type: application/octet-stream; name=e.bin\nContent-Transfer-Encoding: "
                         "base64\n\n" + kB64Data},
                   false),
         {"2 e.bin f16389 p1/0 b0e0 rc8"}, kB64Data},
        {"a part without encoding headers",
         multipart("b", {"Content-Type: application/octet-stream\n\n" + kUUData}, false),
         {"1 u.bin f16389 p1/0 b1e1 rc8"}, kUUData},
        {"no boundary line at all: the preamble is read as a plain body",
         "Mime-Version: 1.0\nSubject: m\nContent-Type: multipart/mixed; boundary=b\n\n" + kUUData,
         {"1 u.bin f0 p0/0 b1e1 rc0"}, kUUData},
        {"a repeated boundary on a Content-Type line ends a part",
         multipart("b", {"Content-Type: application/octet-stream; name=r.bin\nContent-Transfer-Encoding: "
                         "base64\n\n" + kB64Data + "\nContent-Type: multipart/mixed; boundary=\"b\"\n"},
                   false),
         {"2 r.bin f16389 p1/0 b0e0 rc8"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        diagnostics.clear();
        Scan s = scanText(c.input);
        EXPECT_EQ(summaries(s), c.expected);
        EXPECT_EQ(count("Boundary expected on Multipart message but found EOF"), 1);
        // The handler had the warning with the place where the search for
        // the boundary ended, and the record of the part read again keeps it.
        ASSERT_EQ(diagnostics.size(), 1u);
        EXPECT_EQ(diagnostics[0].code, UU_DIAG_MULTIPART_EARLY_EOF);
        EXPECT_EQ(diagnostics[0].level, MSG_WARNING);
        EXPECT_EQ(diagnostics[0].input, textPath);
        EXPECT_EQ(diagnostics[0].offset, c.warnedAt < 0 ? s.size : c.warnedAt);
        EXPECT_EQ(diagnostics[0].text, "Boundary expected on Multipart message but found EOF");
        ASSERT_FALSE(s.recs.empty());
        EXPECT_EQ(s.recs.back().diags,
                  (std::vector<Rec::Diag>{{UU_DIAG_MULTIPART_EARLY_EOF, textPath, diagnostics[0].offset}}));
        for (std::size_t i = 0; i + 1 < s.recs.size(); ++i)
            EXPECT_TRUE(s.recs[i].diags.empty()) << describe(s.recs[i]);
        if (!s.recs.empty() && !c.lastCovers.empty()) {
            EXPECT_EQ(covered(s.recs.back()).substr(0, c.lastCovers.size()), c.lastCovers);
        }
    }
}

TEST_F(ScanTest, NestingUpToThreeLevelsAndBeyond)
{
    auto nest = [](const std::string &b, const std::string &inner) {
        return "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n\n--" + b + "\n" + inner + "--" + b +
               "--\n";
    };
    const std::string leaf =
        "Content-Type: application/octet-stream; name=deep.bin\nContent-Transfer-Encoding: base64\n\n" +
        kB64Data;
    const std::string after =
        "Content-Type: application/octet-stream; name=after.bin\nContent-Transfer-Encoding: base64\n\n" +
        kB64Data;
    // Three nested levels inside the message: the deepest part is found.
    Scan three = scanText(multipart("b0", {nest("b1", nest("b2", nest("b3", leaf))), after}));
    EXPECT_EQ(summaries(three), (Lines{"2 deep.bin f5 p1/0 b0e0 rc8", "2 after.bin f5 p1/0 b0e0 rc8"}));
    EXPECT_EQ(count("nested too deep"), 0);

    // A fourth level is reported, and still walked: the deepest part keeps
    // its name; the walk goes on behind it.
    Scan four = scanText(multipart("b0", {nest("b1", nest("b2", nest("b3", nest("b4", leaf)))), after}));
    EXPECT_EQ(count("Multipart message nested too deep"), 1);
    EXPECT_EQ(summaries(four), (Lines{"2 deep.bin f5 p1/0 b0e0 rc8", "2 after.bin f5 p1/0 b0e0 rc8"}));
    // The part read at that depth keeps the warning; the one behind it
    // has nothing to report.
    ASSERT_EQ(four.recs.size(), 2u);
    ASSERT_EQ(four.recs[0].diags.size(), 1u);
    EXPECT_EQ(four.recs[0].diags[0].code, UU_DIAG_MULTIPART_TOO_DEEP);
    EXPECT_EQ(four.recs[0].diags[0].input, textPath);
    EXPECT_GT(four.recs[0].diags[0].offset, 0);
    EXPECT_LE(four.recs[0].diags[0].offset, four.recs[0].start);
    EXPECT_TRUE(four.recs[1].diags.empty());
}

TEST_F(ScanTest, EpilogueData)
{
    std::string closed = multipart("b", {"Content-Type: text/plain\nContent-Transfer-Encoding: 7bit\n\nx\n"});
    std::string bh = readFile(scantest::fixture("bh_article.txt"));
    bh = bh.substr(bh.find("\n\n") + 2);
    struct Case {
        const char *name;
        std::string after;
        Lines expected;
    };
    const Case cases[] = {
        {"a uuencoded file", "Some words.\n" + kUUData, {"1 u.bin f0 p0/0 b1e1 rc0"}},
        {"a BinHex file", "Some words.\n" + bh, {"4 mac2.bin f0 p0/0 b1e1 rc0"}},
        {"the next message", "\nFrom: n@x\nSubject: next\nDate: d\n\n" + kUUData, {"1 u.bin f0 p0/0 b1e1 rc0"}},
        {"plain words only", "Just words.\n", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scan s = scanText(closed + c.after);
        EXPECT_EQ(summaries(s), c.expected);
        if (!s.recs.empty()) {
            EXPECT_EQ(s.recs[0].start + s.recs[0].length, s.size);
        }
    }
    Scan next = scanText(closed + cases[2].after);
    ASSERT_EQ(next.recs.size(), 1u);
    EXPECT_EQ(next.recs[0].subject, "next");

    // Fringe text: the epilogue up to the next message, its headers not included.
    UUChangeOption(OPT_FRINGE_TEXT, 1, nullptr);
    UUChangeOption(OPT_TEXT_PARTS, 1, nullptr);
    Scan fringe = scanText(closed + "\nFrom: n@x\nSubject: next\nDate: d\n\nbody\n");
    for (const Rec &r : fringe.recs)
        EXPECT_NE(covered(r), "\n") << "an epilogue of blank lines gave a text record";
}

// ---------------------------------------------------------------------------
// Single-part MIME messages and message/partial pieces

TEST_F(ScanTest, PartialPieces)
{
    const std::string next = "From: q@x\nSubject: next\nDate: d\n\nafter\n";
    const std::string partialHead = "Mime-Version: 1.0\nSubject: piece\nContent-Type: message/partial; ";
    struct Case {
        const char *name;
        std::string piece;
        Lines expected;
        std::string covers; // what the first record covers
        const char *id;
    };
    const Case cases[] = {
        {"first piece with Base64 enclosed",
         partialHead + "number=1; total=3; id=\"x\"\n\nContent-Type: application/octet-stream; name=p.bin\n"
                       "Content-Transfer-Encoding: base64\n\n" + kB64Data,
         {"2 p.bin f6 p1/3 b0e0 rc0"},
         "Content-Type: application/octet-stream; name=p.bin\nContent-Transfer-Encoding: base64\n\n" + kB64Data, "x"},
        {"second piece named by the message header", partialHead + "number=2; total=3; id=\"x\"; name=p.bin\n\n" + kB64Data,
         {"2 p.bin f6 p2/3 b0e0 rc0"}, kB64Data, "x"},
        {"first piece enclosing a message/rfc822",
         partialHead + "number=1; total=2; id=\"r\"\n\nContent-Type: message/rfc822\n\n"
                       "From: inner@x\nSubject: inner\nDate: d\n\nInner body.\n",
         {"5 0001.txt f6 p1/2 b0e0 rc0"},
         "Content-Type: message/rfc822\n\nFrom: inner@x\nSubject: inner\nDate: d\n\nInner body.\n", "r"},
        {"text piece with MIME header lines inside",
         partialHead + "number=1; total=2; id=\"t\"\n\nContent-Type: multipart/mixed; boundary=k\n\n--k\n"
                       "Content-Type: text/plain\nContent-Transfer-Encoding: 7bit\nContent-Disposition: inline\n\nhi\n",
         {"5 0002.txt f6 p1/2 b0e0 rc0"}, "", "t"}, // the second generated name of the test
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scan s = scanText(c.piece + next);
        ASSERT_FALSE(s.recs.empty());
        EXPECT_EQ(summary(s.recs[0]), c.expected[0]);
        // Each piece ends where the next message's headers begin.
        EXPECT_EQ(text.substr(static_cast<std::size_t>(s.recs[0].start + s.recs[0].length)), next);
        if (!c.covers.empty()) {
            EXPECT_EQ(covered(s.recs[0]), c.covers);
        }
        EXPECT_EQ(s.recs[0].partialId, c.id);
    }
}

TEST_F(ScanTest, FastMode)
{
    UUChangeOption(OPT_FAST_MODE, 1, nullptr);
    std::string single =
        "Mime-Version: 1.0\nSubject: f\nContent-Type: application/octet-stream; name=f.bin\n"
        "Content-Transfer-Encoding: base64\n\n" + kB64Data + "\nFrom: n@x\nSubject: next\nDate: d\n\n" + kUUData;
    Scan s = scanText(single);
    ASSERT_FALSE(s.recs.empty());
    EXPECT_EQ(summary(s.recs[0]), "2 f.bin f28 p0/0 b0e0 rc0");
    EXPECT_EQ(s.recs[0].start, 0);
    EXPECT_EQ(s.recs[0].length, s.size);

    Scan plain = scanText("From: a\nSubject: s\n\n" + kUUData + "\nFrom: n@x\nSubject: next\nDate: d\n\nmore\n");
    ASSERT_FALSE(plain.recs.empty());
    EXPECT_EQ(plain.recs[0].encoding, ENC_UU);
    EXPECT_EQ(plain.recs[0].start + plain.recs[0].length, plain.size);
}

int cancelAll(void *, ProgressInfo *) { return 1; }

TEST_F(ScanTest, CancelEndsTheScanWithOneNote)
{
    UUSetProgressHandler(nullptr, cancelAll, 0);
    std::string lines;
    for (int i = 0; i < 200; ++i)
        lines += "line " + std::to_string(i) + "\n";
    const std::string cancelInputs[] = {
        "From: a\nSubject: s\n\n" + lines,                     // plain body: the detector
        multipart("b", {"Content-Type: text/plain\n\nx\n"}) + lines, // an epilogue
        "Mime-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n" + lines + "--b\n", // a preamble
    };
    for (const std::string &in : cancelInputs) {
        messages.clear();
        Scan s = scanText(in);
        EXPECT_EQ(s.stopCode, RC_CANCELED);
        EXPECT_EQ(count("Scanning canceled"), 1);
    }
}

} // namespace
