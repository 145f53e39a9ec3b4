// The scanner on hostile and damaged input: whatever comes in, it returns
// records or nothing, ends, keeps every record inside the file, and holds
// no memory beyond its fixed state (the sanitizer build checks the rest).
#include <random>
#include <string>

#include "test_uuscan_util.h"
#include "scan/scan.h"
#include "assemble/records.h"
#include "scan/scanner.h"

using scantest::Rec;
using scantest::Scan;
using testutil::LibraryTest;
using scantest::base64Lines;
using scantest::kUU;
using scantest::lengthLines;
using testutil::uuencode;
using testutil::TempDir;
using testutil::writeFile;

namespace {

// reserve sizes the buffer once; the largest input here, 100,000 copies of a 16-character line, is
// 1.6 MB.
std::string repeat(const std::string &s, int n)
{
    std::string out;
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

std::string replaceAll(std::string s, const std::string &from, const std::string &to)
{
    // Moving past the inserted text matters when it contains the searched text: "\n" to "\r\n"
    // would otherwise find the new "\n" again and never end.
    for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
        s.replace(p, from.size(), to);
    return s;
}

// 900 random bytes (seed 3) uuencoded under the name u.bin; kMessage puts a two-field header and a
// blank line in front of them.
const std::string kUUData = uuencode("u.bin", testutil::randomBytes(900, 3));
const std::string kMessage = "From: a@b\nSubject: s\n\n" + kUUData;

class RobustTest : public LibraryTest {
protected:
    TempDir dir;
    int inputs = 0;

    Scan scan(const std::string &input)
    {
        // Every input gets its own numbered file (in1, in2, …). The call cap of 20000 turns a
        // scanner that stops making progress into a failed test instead of a hang.
        std::string path = dir.file("in" + std::to_string(++inputs));
        writeFile(path, input);
        return scantest::scanFile(path, "", 20000);
    }
};

TEST_F(RobustTest, BadInputEndsWithRecordsInsideTheFile)
{
    const std::string longBoundary(1000, 'q');
    // Twenty multipart levels, b0 to b19, each opened by its parent's boundary line and none
    // closed; the innermost part holds the UU data.
    std::string nested = "Mime-Version: 1.0\nContent-Type: multipart/mixed; boundary=b0\n\n";
    for (int i = 1; i < 20; ++i)
        nested += "--b" + std::to_string(i - 1) + "\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) +
                  "\n\n";
    nested += "--b19\nContent-Type: text/plain\n\n" + kUUData;

    struct Case {
        const char *name;
        std::string input;
    };
    const Case cases[] = {
        {"random bytes", testutil::randomBytes(40000, 9)},
        {"random bytes after a header block", "From: a\nSubject: s\n\n" + testutil::randomBytes(40000, 10)},
        {"NUL bytes in headers and data", replaceAll(kMessage, "a", std::string("a\0", 2))},
        {"a line of 200 KB", std::string(200000, 'M') + "\n" + kMessage},
        {"a header field of 60 KB in continuation lines", "Subject: x\n" + repeat(" continued text\n", 4000) + "\n" +
                                                               kUUData},
        {"a header block of 100,000 lines", "Subject: s\n" + repeat("X-Header: value\n", 100000) + "\n" + kUUData},
        {"a boundary of 1,000 characters",
         "Mime-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"" + longBoundary + "\"\n\n--" + longBoundary +
             "\nContent-Type: text/plain\n\n" + kUUData + "--" + longBoundary + "--\n"},
        {"the input ends inside a header", "From: a\nSubject: b\nContent-Type: multipart/mixed;\n boundary=\"x"},
        {"a multipart that never closes",
         "Mime-Version: 1.0\nContent-Type: multipart/mixed; boundary=z\n\npre\n--z\nContent-Type: "
         "application/octet-stream\nContent-Transfer-Encoding: base64\n\nQUJD\n"},
        {"twenty nested multiparts that never close", nested},
        {"boundary lines only", "Mime-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"\"\n\n" +
                                    repeat("--\n", 3000)},
        {"begin lines only", repeat("begin 644 x.bin\n", 3000)},
        {"end lines only", repeat("end\n", 3000)},
        {"part markers only", repeat("_=_ Part 001 of file a.b\n", 3000)},
        {"BinHex-looking noise", repeat(":" + std::string(63, '!') + "\n", 500) + ":\n"},
        {"repeated boundaries in a part",
         "Mime-Version: 1.0\nContent-Type: multipart/mixed; boundary=r\n\n--r\n\n" +
             repeat("Content-Type: multipart/mixed; boundary=r\n", 2000)},
        {"header runs everywhere", repeat("From: a\nSubject: b\nDate: c\n", 3000)},
        {"a partial message whose enclosed headers never end",
         "Mime-Version: 1.0\nContent-Type: message/partial; number=1; total=2; id=i\n\n" +
             repeat("Content-Type: application/octet-stream\n", 2000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scan s = scan(c.input);
        // Staying under the cap shows that the input ran out before the call limit did. RC_OK as
        // stop code means that no empty call returned a code other than OK, CONTINUE or NO_DATA.
        EXPECT_LT(s.calls, 20000) << "the scan stopped making progress";
        EXPECT_EQ(s.stopCode, RC_OK);
        for (const Rec &r : s.recs) {
            EXPECT_GE(r.start, 0) << scantest::describe(r);
            EXPECT_GE(r.length, 0) << scantest::describe(r);
            // Each record must lie within [0, file size].
            EXPECT_LE(r.start + r.length, s.size) << scantest::describe(r);
        }
    }
}

TEST_F(RobustTest, DataIsFoundWhateverTheLineEnds)
{
    struct Case {
        const char *name;
        std::string input;
    };
    const Case cases[] = {
        {"LF", kMessage},
        {"CR LF", replaceAll(kMessage, "\n", "\r\n")},
        {"lone CR", replaceAll(kMessage, "\n", "\r")},
        {"a 100,000-line header block first", "Subject: s\n" + repeat("X-Header: value\n", 100000) + "\n" + kUUData},
        {"a 60 KB header field first",
         "From: a@b\nSubject: " + repeat("word ", 12000) + "\nDate: d\n\n" + kUUData},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scan s = scan(c.input);
        // Exactly one UU record named u.bin with both begin and end lines.
        ASSERT_EQ(s.recs.size(), 1u) << scantest::describe(s);
        EXPECT_EQ(s.recs[0].encoding, ENC_UU);
        EXPECT_EQ(s.recs[0].fileName, "u.bin");
        EXPECT_EQ(s.recs[0].hasBegin + s.recs[0].hasEnd, 2);
        // The UU data is the last thing in every input, so the record ends exactly at the end of
        // the file.
        EXPECT_EQ(s.recs[0].start + s.recs[0].length, s.size);
    }
}

TEST_F(RobustTest, ShutDownInsideNestedMultipartFreesEverything)
{
    // The scan stops while three levels are open and a boundary was
    // repeated; shutting down must release them (the leak checker of the
    // sanitizer build watches this), and a new start begins clean.
    std::string input = "Mime-Version: 1.0\nContent-Type: multipart/mixed; boundary=a\n\n--a\n"
                        "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
                        "Content-Type: multipart/mixed; boundary=c\n\n--c\n"
                        "Content-Type: text/plain\n\nsome text\n"
                        "Content-Type: multipart/mixed; boundary=\"c\"\n";
    std::string path = dir.file("open.txt");
    writeFile(path, input);
    QStream *in = QOpen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    int rc = RC_OK;
    for (int i = 0; i < 7; ++i) {
        // Each record is freed right away, so after the loop only the scanner's own state for the
        // open levels is left.
        ScanRecord *r = UUScanNextPart(in, path.c_str(), &rc);
        UUFreeScanRecord(r);
    }
    QClose(in);
    // Shutting down with levels still open, then starting again, must leave no scanner state
    // behind.
    UUShutDown();
    ASSERT_EQ(UUStartUp(), RC_OK);
    // A clean start finds the message's one record with subject "s", untouched by the earlier
    // input.
    Scan s = scan(kMessage);
    ASSERT_EQ(s.recs.size(), 1u);
    EXPECT_EQ(s.recs[0].subject, "s");
}

// A failed search for a boundary is remembered, so that later searches in
// the same input can stop early. Random folders of multipart messages with
// missing boundaries, boundaries that begin other boundaries, dash lines cut
// from long lines and mixed line ends must scan to the same records with
// and without it.
TEST_F(RobustTest, RememberedBoundarySearchesGiveTheSameRecords)
{
    // "b" begins "b1" and "b12", so one boundary can begin another.
    const char *boundaries[] = {"b", "b1", "b12", "x", "=_q"};
    // Lines to scatter: a run of 300 dashes, a 260-character line ending in "--b", a boundary
    // parameter inside text, UU begin and end lines, and "--b" followed by 251 dashes and "--x".
    const std::string lines[] = {"hello\n", "--b1\n", "--x--\n", std::string(300, '-') + "\n",
                                 std::string(260, 'a') + "--b\n", "\n", "Content-Type: text/plain; boundary=\"b\"\n",
                                 "begin 644 t.bin\n", "end\n", "--b12\n",
                                 "--b" + std::string(251, '-') + "--x\n"};
    // A fixed seed makes every round reproducible.
    std::mt19937 rng(77);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::string path = dir.file("folder");
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        std::string folder;
        for (int m = 0; m < 25; ++m) {
            std::string b = boundaries[pick(5)];
            std::string msg = "From: a@b\nSubject: m" + std::to_string(pick(4)) + "\nMIME-Version: 1.0\n";
            msg += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n\n";
            for (int k = pick(4); k > 0; --k)
                msg += lines[pick(11)];
            for (int part = pick(3); part > 0; --part) {
                // One part in three has no boundary line in front of it.
                if (pick(3) != 0)
                    msg += "--" + b + "\n";
                msg += "Content-Type: application/octet-stream; name=\"f.bin\"\n";
                msg += std::string("Content-Transfer-Encoding: ") + (pick(2) != 0 ? "base64" : "7bit") + "\n\n";
                msg += base64Lines(testutil::randomBytes(static_cast<std::size_t>(pick(200)), static_cast<unsigned>(m)));
                for (int k = pick(3); k > 0; --k)
                    msg += lines[pick(11)];
            }
            // Only one message in three closes its multipart.
            if (pick(3) == 0)
                msg += "--" + b + "--\n";
            // One message in four is converted to CR LF line ends.
            folder += pick(4) == 0 ? replaceAll(msg, "\n", "\r\n") : msg;
            folder += "\n";
        }
        writeFile(path, folder);
        // Both values of the text-parts option are checked.
        for (int textParts = 0; textParts <= 1; ++textParts) {
            // Each scan starts from a fresh library (names of text parts
            // are counted across scans).
            auto scanWith = [&](bool remember) {
                UUShutDown();
                EXPECT_EQ(UUStartUp(), RC_OK);
                UUChangeOption(OPT_TEXT_PARTS, textParts, nullptr);
                scan::rememberFailedSearches(remember);
                Scan result = scantest::scanFile(path);
                // Remembering is switched back on after every scan, so this scan's setting does
                // not carry into the next scan.
                scan::rememberFailedSearches(true);
                return result;
            };
            Scan plain = scanWith(false);
            Scan remembered = scanWith(true);
            // Both the records and the codes of the calls that returned nothing must match.
            EXPECT_EQ(scantest::describe(remembered), scantest::describe(plain));
            EXPECT_EQ(remembered.emptyCodes, plain.emptyCodes);
        }
    }
}

} // namespace
