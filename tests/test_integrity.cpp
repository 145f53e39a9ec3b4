// Integrity: a file reported as decoded is whole and where it was said to be
// written; every loss is reported and shows in the exit code. End-to-end
// runs of quellin on small mail folders, and library calls where no program
// path reaches.
#include <csignal>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "test_quellin_util.h"
#include "test_uuscan_util.h"
#include "scan/scanner.h"
#include "decode/decoder.h"
#include "encode/encoder.h"

using namespace quellintest;
using scantest::base64Lines;

namespace {

// Cuts the text after each newline into lines, then deals the lines out in order over `pieces`
// strings of at most ceil(lines/pieces) lines each. With 10 lines and 3 pieces, per is 4 and the
// pieces get 4, 4 and 2 lines. With 2 lines and 3 pieces, per is 1 and the last piece stays empty.
std::vector<std::string> splitLines(const std::string &text, std::size_t pieces)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        // Each line keeps its newline, so joining the pieces gives the original text byte for
        // byte.
        lines.push_back(text.substr(pos, nl - pos + 1));
        pos = nl + 1;
    }
    std::vector<std::string> out(pieces);
    // Rounded up so that no more than `pieces` groups are needed; the std::min below still clamps
    // the index to the last piece.
    std::size_t per = (lines.size() + pieces - 1) / pieces;
    for (std::size_t i = 0; i < lines.size(); ++i)
        out[std::min(i / per, pieces - 1)] += lines[i];
    return out;
}

// One message/partial piece; the first carries the enclosed headers.
std::string partialPiece(int number, int total, const std::string &body, const std::string &name)
{
    // Every piece carries the same id and total in its Content-Type, and the subject repeats the
    // part number as [n/total].
    std::string m = "From: a@example.org\nSubject: doc [" + std::to_string(number) + "/" + std::to_string(total) +
                    "]\nMIME-Version: 1.0\nContent-Type: message/partial; id=\"piece@x\"; number=" +
                    std::to_string(number) + "; total=" + std::to_string(total) + "\n\n";
    // Only the first piece gets the enclosed headers that name the file and its Base64 encoding;
    // later pieces are bare body text.
    if (number == 1)
        m += "Content-Type: application/octet-stream; name=\"" + name + "\"\nContent-Transfer-Encoding: base64\n\n";
    return m + body + "\n";
}

// A multipart/mixed mail with a text part and one Base64 attachment.
std::string mailWithAttachment(const std::string &subject, const std::string &name, const std::string &data,
                               const std::string &boundaryParam = "\"b0undary\"",
                               const std::string &boundary = "b0undary")
{
    // The text part comes first, so the attachment is the second part. boundaryParam is the raw
    // text after boundary= and boundary is the delimiter actually written, so a test can pass an
    // unquoted or odd parameter while the delimiter lines still match it.
    return "From: a@example.org\nSubject: " + subject +
           "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=" + boundaryParam + "\n\n--" + boundary +
           "\nContent-Type: text/plain\n\nSee attachment.\n--" + boundary + "\nContent-Type: application/octet-stream; name=\"" +
           name + "\"\nContent-Transfer-Encoding: base64\n\n" + base64Lines(data) + "--" + boundary + "--\n\n";
}

// A single-part MIME mail whose whole body is one named Base64 file.
std::string singlePartMail(const std::string &subject, const std::string &name, const std::string &data)
{
    // There is no multipart wrapper: the name and encoding sit in the top-level headers, so each
    // such mail holds one file on its own.
    return "From: a@example.org\nSubject: " + subject +
           "\nMIME-Version: 1.0\nContent-Type: application/pdf; name=\"" + name +
           "\"\nContent-Transfer-Encoding: base64\n\n" + base64Lines(data) + "\n";
}

} // namespace

// ---------------------------------------------------------------------------
// Known totals: a file is complete only with every part up to its total.

struct TotalCase {
    // Label used as the suffix of the test name and by PrintTo in failure output.
    const char *what;
    // Takes the payload and returns the whole mail folder text that the program reads.
    std::function<std::string(const std::string &data)> folder; // builds the input
    // Whether every part up to the total is present; this chooses which set of expectations the
    // test checks.
    bool complete;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TotalCase &c, std::ostream *os) { *os << c.what; }

// Parameterised over the TotalCase values listed in the instantiation below.
class KnownTotals : public ::testing::TestWithParam<TotalCase> {};

TEST_P(KnownTotals, AFileShortOfItsCountedPartsIsNeverReportedAsDecoded)
{
    const TotalCase &c = GetParam();
    Sandbox box;
    const std::string data = testutil::randomBytes(3000, 7);
    // Every case is written as one mbox and run with the same options, so only the folder text
    // differs between cases.
    writeFile(box.path("in.mbox"), c.folder(data));
    RunResult r = box.run("-i -p out in.mbox");
    auto files = filesIn(box.out());
    // A complete case must decode to exactly one file identical to the payload, with exit code 0.
    if (c.complete) {
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        ASSERT_EQ(files.size(), 1u) << r.out << r.err;
        EXPECT_EQ(files.begin()->second, data);
    } else {
        // An incomplete case writes nothing, exits with 2, names the missing parts and counts its
        // one file as failed in the summary line.
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_TRUE(files.empty()) << r.out;
        EXPECT_NE(r.out.find("Missing Part(s)"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("0 files decoded from 1 input file, 1 failed"), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Integrity, KnownTotals,
    ::testing::Values(
        TotalCase{"PartialPiecesOneAndTwoOfThree",
                  [](const std::string &d) {
                      // Three pieces are cut, but only the first two are sent, so the third part
                      // of the payload is absent.
                      auto b = splitLines(base64Lines(d), 3);
                      return partialPiece(1, 3, b[0], "doc.bin") + partialPiece(2, 3, b[1], "doc.bin");
                  },
                  false},
        TotalCase{"PartialAllThreePieces",
                  [](const std::string &d) {
                      auto b = splitLines(base64Lines(d), 3);
                      // All three pieces are sent, in the order 3, 1, 2, so joining must go by
                      // part number and not by position in the folder.
                      return partialPiece(3, 3, b[2], "doc.bin") + partialPiece(1, 3, b[0], "doc.bin") +
                             partialPiece(2, 3, b[1], "doc.bin");
                  },
                  true},
        TotalCase{"PartialTotalBeyondTheHighestPartNumber",
                  [](const std::string &d) {
                      auto b = splitLines(base64Lines(d), 2);
                      // Both pieces that exist are present, but the total claims 40000, so parts 3
                      // to 40000 count as missing.
                      return partialPiece(1, 40000, b[0], "doc.bin") + partialPiece(2, 40000, b[1], "doc.bin");
                  },
                  false},
        TotalCase{"SubjectCountsBase64LastPartMissing",
                  [](const std::string &d) {
                      auto b = splitLines(base64Lines(d), 3);
                      // The part count comes from a subject of the form name (n/total); part 3 is
                      // left out.
                      return message("doc.bin (1/3)", b[0]) + message("doc.bin (2/3)", b[1]);
                  },
                  false},
        TotalCase{"SubjectOfCountBase64LastPartMissing",
                  [](const std::string &d) {
                      auto b = splitLines(base64Lines(d), 3);
                      // The same loss, with the count written as "part n of total" in the subject.
                      return message("doc.bin - part 1 of 3", b[0]) + message("doc.bin - part 2 of 3", b[1]);
                  },
                  false},
        TotalCase{"EncoderMarkerBase64LastPartMissing",
                  [](const std::string &d) {
                      auto b = splitLines(base64Lines(d), 3);
                      auto marker = [](int n) {
                          // The count comes from a marker block placed in the body ahead of the
                          // data, with zero-padded numbers, instead of from the subject.
                          return "\n_=_\n_=_ Part 00" + std::to_string(n) + " of 003 of file doc.bin\n_=_\n\n";
                      };
                      return message("doc.bin", marker(1) + b[0]) + message("doc.bin", marker(2) + b[1]);
                  },
                  false},
        TotalCase{"RepostCountedDifferentlyStillJoins",
                  // The end line is in part 2; a repost that counts 3 parts
                  // invents no loss.
                  [](const std::string &d) {
                      // Uuencoded instead of Base64, so the end line marks where the file stops
                      // whatever totals the subjects give.
                      std::string encoded = uuencode("doc.bin", d);
                      auto halves = splitLines(encoded, 2);
                      // The subjects disagree on the total (2 and 3). Part 2 holds the end line,
                      // so the file must still join and count as complete.
                      return message("doc.bin [1/2]", halves[0]) + message("doc.bin [2/3]", halves[1]);
                  },
                  true}),
    [](const ::testing::TestParamInfo<TotalCase> &param) { return std::string(param.param.what); });

TEST(KnownTotalsDesperate, WritesWhatIsThereAndCountsTheFileAsFailed)
{
    Sandbox box;
    const std::string data = testutil::randomBytes(3000, 8);
    auto b = splitLines(base64Lines(data), 3);
    writeFile(box.path("in.mbox"), message("doc.bin (1/3)", b[0]) + message("doc.bin (2/3)", b[1]));
    // -d selects desperate mode, in which the incomplete file is written anyway.
    RunResult r = box.run("-i -d -p out in.mbox");
    // Exit code 3 goes with a file that was written but still counted as failed.
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    auto files = filesIn(box.out());
    ASSERT_EQ(files.size(), 1u) << r.out << r.err;
    std::string written = files.begin()->second;
    EXPECT_FALSE(written.empty());
    // The written bytes must be a true prefix of the payload: what was decoded from parts 1 and 2
    // is exact, and part 3's bytes are absent.
    EXPECT_EQ(written, data.substr(0, written.size()));
    EXPECT_LT(written.size(), data.size());
    EXPECT_NE(r.err.find("is incomplete (Missing Part(s))"), std::string::npos) << r.err;
    // No success line may appear for a file written from incomplete parts.
    EXPECT_EQ(r.out.find("successfully"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0 files decoded from 1 input file, 1 failed"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------
// Boundary parameters as mail readers take them.

TEST(BoundaryValues, UnquotedBoundaryStartingWithEqualsAndEmptyBoundaryLoseNoLaterFile)
{
    Sandbox box;
    const std::string a = testutil::randomBytes(900, 1), b = testutil::randomBytes(700, 2),
                      c = testutil::randomBytes(500, 3), d = testutil::randomBytes(400, 4);
    // Mails one and four carry the odd boundaries. Each is followed by an ordinary file, so a
    // misread boundary would show up as a later file that is missing or wrong.
    std::string folder = mailWithAttachment("first", "a.bin", a, "==_x", "==_x") +
                         message("second", uuencode("b.bin", b)) +
                         mailWithAttachment("third", "c.bin", c) +
                         // An empty boundary counts as none: the mail is read
                         // as text, and the next mail's file still comes out.
                         "From: a@example.org\nSubject: empty\nMIME-Version: 1.0\n"
                         "Content-Type: multipart/mixed; boundary=\"\"\n\n--\nhello\n--\n\n" +
                         mailWithAttachment("fourth", "d.bin", d);
    writeFile(box.path("in.mbox"), folder);
    RunResult r = box.run("-i -p out in.mbox");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    auto files = filesIn(box.out());
    EXPECT_EQ(files["a.bin"], a);
    EXPECT_EQ(files["b.bin"], b);
    EXPECT_EQ(files["c.bin"], c);
    EXPECT_EQ(files["d.bin"], d);
    // The empty boundary must be reported on one of the two output streams, not passed over
    // silently.
    EXPECT_NE((r.out + r.err).find("Multipart message without boundary ignored"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// BinHex: fork lengths and CRCs are checked.

namespace {

// Fixture article whose BinHex data decodes to binhexPayload().
std::string binhexArticle() { return readFile(scantest::fixture("bh_article.txt")); }

std::string binhexPayload()
{
    // 2000 bytes following (i*7+3) mod 256, so the first three are 3, 10 and 17; the fixture must
    // decode to exactly this.
    std::string s(2000, '\0');
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>((i * 7 + 3) % 256);
    return s;
}

// The article cut after `keep` data lines, as a posting cut in half: the
// next article's header line (with its colon) follows at once.
std::string cutBinhexArticle(std::size_t keep)
{
    std::string article = binhexArticle();
    // Start of the first line that begins with a colon, taken as the first data line.
    std::size_t start = article.find("\n:") + 1;
    std::size_t pos = start;
    // Moves pos past `keep` more lines; the article must have at least that many lines after
    // start.
    for (std::size_t i = 0; i < keep; ++i)
        pos = article.find('\n', pos) + 1;
    // Everything after the kept lines is dropped and replaced by another article, so the data
    // breaks off partway.
    return article.substr(0, pos) + "Path: news.example.org!not-for-mail\nFrom: b@example.org\n"
                                    "Subject: something else\n\nJust text.\n";
}

// One character of a middle data line replaced by another of the alphabet.
std::string corruptBinhexArticle()
{
    std::string article = binhexArticle();
    std::size_t start = article.find("\n:") + 1;
    // start is the first data line, and two more newline searches move to the start of the third.
    std::size_t line = article.find('\n', article.find('\n', start) + 1) + 1; // third data line
    char &c = article[line + 10];
    // Swapping A and B always yields a character that differs from the old one yet stays in the
    // alphabet, so the line still parses and the change has to be caught by the CRC check.
    c = c == 'A' ? 'B' : 'A';
    return article;
}

} // namespace

TEST(BinHexChecks, AnIntactFileDecodesAndACutOrCorruptOneFails)
{
    struct Case {
        const char *what;
        std::string input;
        bool good;
    };
    const Case cases[] = {
        {"intact", binhexArticle(), true},
        {"cut in half", cutBinhexArticle(14), false},
        {"one character changed", corruptBinhexArticle(), false},
    };
    for (const Case &c : cases) {
        // All cases share one loop body, so a failure is labelled with its case name.
        SCOPED_TRACE(c.what);
        Sandbox box;
        writeFile(box.path("in.txt"), c.input);
        RunResult r = box.run("-i -p out in.txt");
        auto files = filesIn(box.out());
        if (c.good) {
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            ASSERT_EQ(files.size(), 1u) << r.out << r.err;
            EXPECT_EQ(files.begin()->second, binhexPayload());
            continue;
        }
        // Without -d, a cut or corrupt file writes nothing and exits with 2.
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_TRUE(files.empty()) << r.out;
        EXPECT_NE(r.out.find("0 files decoded from 1 input file, 1 failed"), std::string::npos) << r.out;

        // Desperate mode writes it, says it is damaged, counts it as failed.
        Sandbox desperate;
        // A fresh sandbox keeps the desperate run's output apart from the first run's.
        writeFile(desperate.path("in.txt"), c.input);
        r = desperate.run("-i -d -p out in.txt");
        // In desperate mode the damaged file is written; together with the failure this gives exit
        // code 3.
        EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
        EXPECT_EQ(filesIn(desperate.out()).size(), 1u) << r.out << r.err;
        EXPECT_NE(r.err.find("is damaged"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("0 files decoded from 1 input file, 1 failed"), std::string::npos) << r.out;
    }
}

// ---------------------------------------------------------------------------
// Same name in one run: nothing written this run is written over.

TEST(SameNameOneRun, LaterFilesGetFreeNamesAndANote)
{
    Sandbox box;
    const std::string img1 = testutil::randomBytes(600, 11), img2 = testutil::randomBytes(600, 12),
                      jpg1 = testutil::randomBytes(500, 13), jpg2 = testutil::randomBytes(500, 14),
                      rar1 = testutil::randomBytes(700, 15), rar2 = testutil::randomBytes(700, 16),
                      old = "was here before the run\n";
    // Outlook's image001.png in every mail; long names that agree in their
    // 8.3 form; a RAR volume set.
    writeFile(box.path("in.mbox"), mailWithAttachment("one", "image001.png", img1) +
                                       mailWithAttachment("two", "image001.png", img2) +
                                       mailWithAttachment("three", "IMG_20231224_1.jpg", jpg1) +
                                       mailWithAttachment("four", "IMG_20231224_2.jpg", jpg2) +
                                       mailWithAttachment("five", "trip.part1.rar", rar1) +
                                       mailWithAttachment("six", "trip.part2.rar", rar2));
    // A file that existed before the run keeps the overwrite rule; the free
    // name never lands on one either.
    writeFile(box.out() + "image0~1.png", old);
    RunResult r = box.run("-i -p out in.mbox");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    auto files = filesIn(box.out());
    // Names come out in 8.3 form. The first image001.png keeps its name. The second skips
    // image0~1.png, which existed before the run, and lands on image0~2.png. The long JPEG and RAR
    // names shorten to the same 8.3 stem, so the later one of each pair gets a ~1 suffix.
    const std::map<std::string, std::string> expected = {
        {"image001.png", img1}, {"image0~1.png", old}, {"image0~2.png", img2}, {"IMG_2023.jpg", jpg1},
        {"IMG_20~1.jpg", jpg2}, {"trip.rar", rar1},    {"trip~1.rar", rar2},
    };
    // Comparing the whole map also shows that the pre-existing image0~1.png still holds its old
    // content and that no extra files were made.
    EXPECT_EQ(files, expected) << r.out << r.err;
    // The note names both the name already taken in this run and the free name used instead.
    EXPECT_NE(r.err.find("Note: File out/image001.png was written before in this run, writing out/image0~2.png "
                         "instead"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("File successfully written to out/image0~2.png"), std::string::npos) << r.out;
    // All six attachments count as decoded; a renamed file is not a failure.
    EXPECT_NE(r.out.find("6 files decoded"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------
// Unrelated single-part mails stay apart.

TEST(SinglePartMails, SameSubjectAndNameAreTwoFiles)
{
    Sandbox box;
    const std::string first = testutil::randomBytes(1000, 21), second = testutil::randomBytes(1200, 22);
    // The two mails have the same subject and file name, yet they must not be joined as parts of
    // one file. Each decodes whole, and the second takes the free name invoic~1.pdf.
    writeFile(box.path("in.mbox"),
              singlePartMail("Invoice", "invoice.pdf", first) + singlePartMail("Invoice", "invoice.pdf", second));
    RunResult r = box.run("-i -p out in.mbox");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::map<std::string, std::string> expected = {{"invoice.pdf", first}, {"invoic~1.pdf", second}};
    EXPECT_EQ(filesIn(box.out()), expected) << r.out << r.err;
}

// ---------------------------------------------------------------------------
// Deep nesting: files in multiparts nested beyond the depth limit keep their
// bytes and names.

TEST(DeepNesting, AttachmentsBeyondTheDepthLimitKeepBytesAndNames)
{
    Sandbox box;
    const std::string tiny = testutil::randomBytes(100, 31), large = testutil::randomBytes(2000, 32),
                      after = testutil::randomBytes(300, 33);
    // Seven levels of multipart/mixed; the innermost holds two attachments,
    // and the outermost one more after the nested part.
    auto attachment = [](const std::string &b, const std::string &name, const std::string &data) {
        return "--" + b + "\nContent-Type: application/octet-stream; name=\"" + name +
               "\"\nContent-Transfer-Encoding: base64\n\n" + base64Lines(data);
    };
    // The innermost level, with boundary b6, holds the two attachments.
    std::string body = attachment("b6", "tiny.bin", tiny) + attachment("b6", "large.bin", large) + "--b6--\n";
    // Wraps the body outward from level 5 to 0. Each level opens with its own boundary bN,
    // declares the inner part's boundary bN+1 and closes with bN--. Only level 0 adds after.bin
    // after its nested part.
    for (int level = 5; level >= 0; --level) {
        std::string b = "b" + std::to_string(level), inner = "b" + std::to_string(level + 1);
        body = "--" + b + "\nContent-Type: multipart/mixed; boundary=\"" + inner + "\"\n\n" + body +
               (level == 0 ? attachment(b, "after.bin", after) : std::string()) + "--" + b + "--\n";
    }
    // The top-level header declares b0, giving seven multipart/mixed levels from b0 to b6. A
    // uuencoded mail follows to show that the folder is still read past the nested one.
    writeFile(box.path("in.mbox"), "From: a@example.org\nSubject: nested\nMIME-Version: 1.0\n"
                                   "Content-Type: multipart/mixed; boundary=\"b0\"\n\n" +
                                       body + "\n" + message("next", uuencode("next.bin", "next mail\n")));
    RunResult r = box.run("-i -p out in.mbox");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::map<std::string, std::string> expected = {
        {"tiny.bin", tiny}, {"large.bin", large}, {"after.bin", after}, {"next.bin", "next mail\n"}};
    EXPECT_EQ(filesIn(box.out()), expected) << r.out << r.err;
    // The depth limit is reported, yet all four files still come out with their names and bytes.
    EXPECT_NE(r.err.find("Multipart message nested too deep"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// Exit codes: an input that cannot be read is a failure.

TEST(InputFailures, AnUnreadableInputCountsAsFailed)
{
    Sandbox box;
    writeFile(box.path("good.txt"), message("good", uuencode("good.bin", "good data\n")));
    fs::create_directory(box.path("adir"));
    struct Case {
        const char *args;
        int exitCode;
    };
    // Exit code 2 when the only input fails, 3 when one input fails and another decodes, 0 when
    // all succeed.
    const Case cases[] = {
        {"-i -p out missing.txt", 2},
        {"-i -p out missing.txt good.txt", 3},
        {"-i -p out good.txt", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // All cases run in the same sandbox, so later runs see the output of earlier ones.
        RunResult r = box.run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        if (c.exitCode != 0) {
            // Picks the input name that the error line is expected to name.
            std::string input = std::string(c.args).find("adir") != std::string::npos ? "adir" : "missing.txt";
            EXPECT_NE(r.err.find("ERROR: while reading from " + input), std::string::npos) << r.err;
            // The unreadable input counts as one failure in the summary.
            EXPECT_NE(r.out.find("1 failed"), std::string::npos) << r.out;
        }
    }
}

// ---------------------------------------------------------------------------
// Library: FileItem.fileName is a name without directory.

class LibraryIntegrity : public testutil::LibraryTest {
protected:
    // Temporary directory where fileNamesOf writes its input file.
    TempDir dir;

    // Writes the input to a file, scans it into the library's item list, and returns the fileName
    // of every item, walking the indexes until UUListItem gives null.
    std::vector<std::string> fileNamesOf(const std::string &input)
    {
        std::string path = dir.file("in.txt");
        writeFile(path, input);
        EXPECT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
        std::vector<std::string> names;
        for (int i = 0; FileItem *item = UUListItem(i); ++i)
            names.push_back(item->fileName != nullptr ? item->fileName : "(null)");
        return names;
    }
};

TEST_F(LibraryIntegrity, FileNamesNeverHoldDirectories)
{
    struct Case {
        const char *subject;
        const char *beginName; // null: a Base64 posting named by its subject only
    };
    const Case cases[] = {
        {"1 of 1 - get ../../etc/foo.zip", nullptr},
        {"[1/1] ..\\..\\win\\bar.zip", nullptr},
        {"file", "../../etc/evil.bin"},
        {"file", "dir/.."},
        {"file", "."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subject);
        // Shutting down and starting again before each case clears the previous case's items from
        // the list.
        UUShutDown();
        ASSERT_EQ(UUStartUp(), RC_OK);
        std::string body = c.beginName != nullptr ? uuencode(c.beginName, "data\n") : base64Lines("some data here");
        for (const std::string &name : fileNamesOf(message(c.subject, body))) {
            // Each name must be a plain name: no separator of either kind, not . or .., and not
            // empty.
            EXPECT_EQ(name.find('/'), std::string::npos) << name;
            EXPECT_EQ(name.find('\\'), std::string::npos) << name;
            EXPECT_NE(name, "..");
            EXPECT_NE(name, ".");
            EXPECT_FALSE(name.empty());
        }
    }
    // A name set by the program is cut the same way.
    UUShutDown();
    ASSERT_EQ(UUStartUp(), RC_OK);
    ASSERT_EQ(fileNamesOf(message("x", uuencode("x.bin", "x\n"))).size(), 1u);
    FileItem *item = UUListItem(0);
    // Setting a target name through the library must strip directories in the same way, leaving
    // only the last component.
    ASSERT_EQ(UUSetTargetName(item, "../up/there.bin"), RC_OK);
    EXPECT_STREQ(item->fileName, "there.bin");
}

// ---------------------------------------------------------------------------
// Library: entry points before start-up and after shut-down.

TEST(LibraryLifecycle, EntryPointsOutsideARunRefuseAndCreateNothing)
{
    TempDir dir;
    std::string input = dir.file("in.bin");
    writeFile(input, "some bytes\n");
    std::string outPath = dir.file("out.txt");
    // Calls every entry point once with real open streams. Each call must refuse with
    // RC_BAD_VALUE, or return null, -1 or 0 where it returns something else, and must leave the
    // output and disk files untouched.
    auto check = [&](const char *when) {
        SCOPED_TRACE(when);
        QStream *in = QOpen(input.c_str(), "rb");
        QStream *out = QOpen(outPath.c_str(), "wb");
        ASSERT_NE(in, nullptr);
        ASSERT_NE(out, nullptr);
        const std::string disk = dir.file("disk.bin");
        EXPECT_EQ(UUEncodeStream(out, in, ENC_UU, 0), RC_BAD_VALUE);
        EXPECT_EQ(UUEncodeToStream(out, in, "in.bin", ENC_UU, "in.bin", 0644), RC_BAD_VALUE);
        EXPECT_EQ(UUEncodeMulti(out, in, "in.bin", ENC_BASE64, "in.bin", nullptr, 0644), RC_BAD_VALUE);
        EXPECT_EQ(UUEncodePartial(out, in, "in.bin", ENC_UU, "in.bin", nullptr, 0644, 1, 10), RC_BAD_VALUE);
        // This file-writing encoder is given a disk path; the checks at the end confirm that
        // neither that path nor its .001 name was created.
        EXPECT_EQ(UUEncodeToFile(nullptr, input.c_str(), ENC_UU, "in.bin", disk.c_str(), 0), RC_BAD_VALUE);
        EXPECT_EQ(UUE_PrepSingle(out, in, "in.bin", ENC_UU, "in.bin", 0644, "a@b", "c@d", "s", 1), RC_BAD_VALUE);
        EXPECT_EQ(UUE_PrepPartial(out, in, "in.bin", ENC_UU, "in.bin", 0644, 1, 10, 0, "a@b", "c@d", "s", 1),
                  RC_BAD_VALUE);
        // ec starts at RC_OK so the check can tell that the call set it.
        int ec = RC_OK;
        EXPECT_EQ(UUScanNextPart(in, "id", &ec), nullptr);
        EXPECT_EQ(ec, RC_BAD_VALUE);
        ScanRecord rec{};
        ec = RC_OK;
        EXPECT_EQ(UUDetectEncoded(in, "id", &ec, nullptr, 0, 0, &rec), -1);
        EXPECT_EQ(ec, RC_BAD_VALUE);
        EXPECT_EQ(UUReadHeaderField(in, "Subject: x\n"), nullptr);
        EXPECT_EQ(UUExtractParam("name=x.bin"), nullptr);
        HeaderInfo info{};
        EXPECT_EQ(UUStoreHeaderField(&info, "Content-Type: a/b; name=x.bin"), nullptr);
        EXPECT_EQ(info.fileName, nullptr);
        // Classifying a single line needs no stream, yet it must still return 0 outside a run.
        EXPECT_EQ(UUClassifyLine("M86)C9&4@8GET97,@=&AA=\"!L;V]K(&QI:V4@=75E;F-O9&EN9PH\n", 0, nullptr), 0);
        EXPECT_EQ(UUScanInput(input.c_str(), nullptr, 0), RC_BAD_VALUE);
        std::string source = input;
        ScanRecord scan{};
        scan.sourceName = source.data();
        scan.encoding = ENC_UU;
        // 11 is the length of the input text "some bytes\n".
        scan.length = 11;
        PartRecord part{};
        part.scan = &scan;
        part.partNumber = 1;
        FileItem item{};
        item.parts = &part;
        item.encoding = ENC_UU;
        // The item is marked complete and has one part, so the refusal cannot come from an
        // incomplete file.
        item.state = FS_COMPLETE;
        EXPECT_EQ(UUDecodeToScratch(&item), RC_BAD_VALUE);
        // A refused decode must leave no scratch file behind.
        EXPECT_EQ(item.scratchFile, nullptr);
        char target[64] = "x";
        EXPECT_EQ(UUFreeTargetName(target, sizeof target), RC_BAD_VALUE);
        QClose(in);
        QClose(out);
        // The output stream was opened for writing, so the file exists, but it must be empty.
        EXPECT_EQ(readFile(outPath), "");
        EXPECT_FALSE(fs::exists(disk));
        EXPECT_FALSE(fs::exists(disk + ".001"));
    };
    // The same checks run before any start-up and again after a start-up and shut-down.
    check("before start-up");
    ASSERT_EQ(UUStartUp(), RC_OK);
    UUShutDown();
    check("after shut-down");
}

TEST(LibraryLifecycle, PrepPartialForgetsTheCallersStreamWhenItsSeriesEnds)
{
    ASSERT_EQ(UUStartUp(), RC_OK);
    TempDir dir;
    std::string input = dir.file("in.bin");
    writeFile(input, testutil::randomBytes(3000, 41));
    std::string outPath = dir.file("out.txt");
    QStream *out = QOpen(outPath.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    QStream *in = QOpen(input.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    int rc = RC_OK;
    int part = 1;
    // Asks for up to ten parts of 20 Base64 lines each, and stops as soon as a call fails or the
    // input stream is used up.
    for (; part <= 10; ++part) {
        rc = UUE_PrepPartial(out, in, "in.bin", ENC_BASE64, "in.bin", 0644, part, 20, 3000, "a@b", "c@d", "s", 1);
        if (rc != RC_OK || QPeek(in) == QEOF)
            break;
    }
    EXPECT_EQ(rc, RC_OK);
    // The loop broke at part 3, the last part the input needed.
    EXPECT_EQ(part, 3); // 3000 bytes in parts of 20 Base64 lines
    QClose(in);
    // The series is over and its stream closed: a further part without a
    // stream has nothing to continue.
    EXPECT_EQ(UUE_PrepPartial(out, nullptr, "in.bin", ENC_BASE64, "in.bin", 0644, part + 1, 20, 3000, "a@b",
                              "c@d", "s", 1),
              RC_BAD_VALUE);
    QClose(out);
    UUShutDown();
}

TEST(LibraryLifecycle, AlphabetTableIsIndexedByEncodingCode)
{
    // Each row of UUAlphabetTable is the 64-character alphabet for that encoding code; the UU row
    // must match what UUAlphabet returns for the same code.
    EXPECT_EQ(std::string(UUAlphabetTable[ENC_UU], 64), std::string(UUAlphabet(ENC_UU), 64));
    EXPECT_EQ(std::string(UUAlphabetTable[ENC_BASE64], 64),
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    // Only the first character of the XX row is checked.
    EXPECT_EQ(UUAlphabetTable[ENC_XX][0], '+');
    EXPECT_EQ(std::string(UUAlphabetTable[ENC_BINHEX], 64),
              "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr");
}
