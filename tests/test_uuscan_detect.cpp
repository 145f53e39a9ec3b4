// Encoded-data detection: which encoding a body holds, its name and mode,
// begin and end, and where the body ends.
#include <cstring>

#include "test_uuscan_util.h"
#include "scan/scanner.h"

using scantest::Rec;
using testutil::LibraryTest;
using scantest::base64Lines;
using scantest::kUU;
using scantest::kXX;
using scantest::lengthLines;
using testutil::uuencode;
using testutil::TempDir;
using testutil::writeFile;

namespace {

struct Detected {
    int result = 0;
    int code = 0;
    Rec rec;
    std::string next; // the line the stream yields after the call
};

class DetectTest : public LibraryTest {
protected:
    TempDir dir;
    std::string data;
    // What the scanner hands over with the body: the message's type and
    // subject.
    const char *contentType = nullptr;
    const char *subject = nullptr;

    Detected detect(const std::string &body, const char *boundary = nullptr, int mime = 0, int watch = 1,
                    int64_t at = 0)
    {
        data = body;
        std::string path = dir.file("body.txt");
        writeFile(path, body);
        QStream *in = QOpen(path.c_str(), "rb");
        EXPECT_NE(in, nullptr);
        QSeek(in, at);
        ScanRecord rec{};
        rec.contentType = ToolStrDup(contentType);
        rec.subject = ToolStrDup(subject);
        Detected d;
        d.result = UUDetectEncoded(in, path.c_str(), &d.code, boundary, mime, watch, &rec);
        d.rec = scantest::copyRecord(&rec, d.code);
        char buf[300];
        d.next = ToolReadLine(buf, 255, in) != nullptr ? buf : "<eof>";
        std::free(rec.subject);
        std::free(rec.fileName);
        std::free(rec.sender);
        std::free(rec.partialId);
        std::free(rec.contentType);
        std::free(rec.sourceName);
        QClose(in);
        return d;
    }
    std::string covered(const Detected &d) const { return scantest::slice(data, d.rec); }
};

const std::string kPayload = testutil::randomBytes(1800, 77); // 40 full lines

TEST_F(DetectTest, UuencodedFileWithBeginAndEnd)
{
    std::string body = "Some text first.\n\nbegin 644 pic.gif\n" + lengthLines(kPayload, kUU) +
                       "end\nA signature after the end line.\n";
    Detected d = detect(body);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.code, RC_OK);
    EXPECT_EQ(d.rec.encoding, ENC_UU);
    EXPECT_EQ(d.rec.fileName, "pic.gif");
    EXPECT_EQ(d.rec.fileMode, 0644);
    EXPECT_EQ(d.rec.hasBegin, 1);
    EXPECT_EQ(d.rec.hasEnd, 1);
    // Text after the end line still belongs to the part.
    EXPECT_EQ(d.rec.start, 0);
    EXPECT_EQ(covered(d), body);
}

TEST_F(DetectTest, EncodingsRecognisedFromTheirLines)
{
    struct Case {
        const char *name;
        std::string body;
        int encoding, hasBegin, hasEnd;
        const char *fileName;
    };
    const std::string two = kPayload.substr(0, 90);
    const Case cases[] = {
        {"two UU data lines recognised by the end line",
         "begin 600 two.bin\n" + lengthLines(two, kUU) + "end\n", ENC_UU, 1, 1, "two.bin"},
        {"xxencoded data that also passes as Base64",
         "begin 644 x.bin\n" + lengthLines(kPayload, kXX) + "end\n", ENC_XX, 1, 1, "x.bin"},
        {"Base64 without headers", "text\n\n" + base64Lines(kPayload), ENC_BASE64, 0, 0, "<null>"},
        {"uuencoded data without begin line", lengthLines(kPayload, kUU), ENC_UU, 0, 0, "<null>"},
        {"begin line inside <pre>", "<PRE>begin 644 web.bin\n" + lengthLines(kPayload, kUU) + "end\n",
         ENC_UU, 1, 1, "web.bin"},
        {"begin line with mode digits 8 and 9 and trailing blanks",
         "begin 0789 odd name.bin \t\n" + lengthLines(kPayload, kUU) + "end\n", ENC_UU, 1, 1,
         "odd name.bin"},
        {"three Base64 lines are too few", base64Lines(kPayload.substr(0, 171)), 0, 0, 0, "<null>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Detected d = detect(c.body);
        EXPECT_EQ(d.rec.encoding, c.encoding);
        EXPECT_EQ(d.rec.hasBegin, c.hasBegin);
        EXPECT_EQ(d.rec.hasEnd, c.hasEnd);
        EXPECT_EQ(d.rec.fileName, c.fileName);
        if (c.encoding == ENC_BASE64) {
            EXPECT_EQ(d.rec.fileMode, 0644);
        }
    }
    // Mode digits 8 and 9 are taken at face value.
    EXPECT_EQ(detect("begin 0789 n\n" + lengthLines(kPayload, kUU) + "end\n").rec.fileMode, (7 * 8 + 8) * 8 + 9);
}

TEST_F(DetectTest, DashLinesOptionAcceptsShortBase64)
{
    std::string body = base64Lines(kPayload.substr(0, 120)) + "--\n";
    EXPECT_EQ(detect(body).rec.encoding, 0);
    UUChangeOption(OPT_DASH_LINES, 1, nullptr);
    Detected d = detect(body);
    EXPECT_EQ(d.rec.encoding, ENC_BASE64);
    EXPECT_EQ(d.rec.hasBegin, 0);
}

TEST_F(DetectTest, WhatEndsABody)
{
    const std::string uu = "begin 644 a.bin\n" + lengthLines(kPayload, kUU) + "end\n";
    const std::string b64 = base64Lines(kPayload);
    struct Case {
        const char *name;
        std::string head, tail; // the body ends where the tail begins
        const char *boundary;
        int mime, watch;
        int result;
        int encoding;
    };
    const Case cases[] = {
        {"second begin line", uu + "text\n", "begin 644 b.bin\n" + lengthLines(kPayload, kUU), nullptr, 1, 1, 0,
         ENC_UU},
        {"begin line after Base64 data", b64, "begin 644 b.bin\nM\n", nullptr, 1, 1, 0, ENC_BASE64},
        {"three header lines in a MIME body", "just text\n",
         "From: x@y\nSubject: next\nDate: today\n\nbody\n", nullptr, 1, 1, 1, 0},
        {"two header lines in a body that is not MIME", "just text\n", "From: x@y\nSubject: next\n\nbody\n",
         nullptr, 0, 1, 1, 0},
        {"two header lines after data", uu + "signature\n", "From: x@y\nSubject: next\n\nbody\n", nullptr, 1,
         1, 1, ENC_UU},
        {"one header line after data and a blank line", uu + "\n", "Subject: next\n\nbody\n", nullptr, 1, 1, 1,
         ENC_UU},
        {"the boundary line", uu, "--frontier\nContent-Type: text/plain\n", "frontier", 1, 0, 2, ENC_UU},
        {"the closing boundary line", b64, "--frontier--\n", "frontier", 1, 0, 2, ENC_BASE64},
        {"a Content-Type line repeating the boundary", b64 + "\n",
         "Content-Type: multipart/mixed;\n boundary=\"frontier\"\n", "frontier", 1, 0, 2, ENC_BASE64},
        {"a Content-Type line after data in a plain body", uu,
         "Content-Type: application/octet-stream; name=x.zip\n", nullptr, 0, 1, 1, ENC_UU},
        {"an X-Orcl-Content-Type line after data", uu, "X-Orcl-Content-Type: text/plain\n", nullptr, 0, 1, 0,
         ENC_UU},
        {"a part marker after data", uu, "_=_ Part 002 of file big.zip\n", nullptr, 0, 1, 0, ENC_UU},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Detected d = detect(c.head + c.tail, c.boundary, c.mime, c.watch);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.rec.encoding, c.encoding);
        EXPECT_EQ(covered(d), c.head);
        EXPECT_EQ(d.next, c.tail.substr(0, c.tail.find('\n') + 1));
    }
}

TEST_F(DetectTest, HeaderRunsInsideBodies)
{
    // A header run interrupted by more than ten other lines is forgotten.
    std::string lines;
    for (int i = 0; i < 11; ++i)
        lines += "line " + std::to_string(i) + "\n";
    std::string body = "From: x\n" + lines + "Subject: y\n" + lines + "Date: z\nthe end\n";
    Detected d = detect(body, nullptr, 1);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(covered(d), body);

    // Without header watch nothing of this kind ends the body.
    std::string run = "text\nFrom: a\nSubject: b\nDate: c\nmore\n";
    EXPECT_EQ(covered(detect(run, nullptr, 1, 0)), run);
    // With it, the body ends at the first of three.
    Detected w = detect(run, nullptr, 1, 1);
    EXPECT_EQ(w.result, 1);
    EXPECT_EQ(covered(w), "text\n");
}

TEST_F(DetectTest, MimeHeadersInsidePlainBody)
{
    std::string body = "Content-Type: application/octet-stream; name=x.zip\n\n" + base64Lines(kPayload);
    Detected d = detect(body, nullptr, 0);
    EXPECT_EQ(d.rec.contentType, "application/octet-stream");
    EXPECT_EQ(d.rec.fileName, "x.zip");
    EXPECT_EQ(d.rec.encoding, ENC_BASE64);
    EXPECT_EQ(covered(d), body);

    // Two such lines in a row are the headers of the next message.
    Detected h = detect("Content-Type: text/plain\nContent-Transfer-Encoding: 7bit\n\ntext\n", nullptr, 0);
    EXPECT_EQ(h.result, 1);
    EXPECT_EQ(h.rec.length, 0);

    Detected p = detect("Content-Type: message/partial; number=3; total=\"7\"; id=\"abc\"; name='q.zip'\n\n" +
                        base64Lines(kPayload));
    EXPECT_EQ(p.rec.partNumber, 3);
    EXPECT_EQ(p.rec.partTotal, 7);
    EXPECT_EQ(p.rec.partialId, "abc");
    EXPECT_EQ(p.rec.fileName, "q.zip");

    // Inside a MIME body or a multipart the same lines set nothing.
    Detected m = detect(body, nullptr, 1);
    EXPECT_EQ(m.rec.contentType, "<null>");
    EXPECT_EQ(m.rec.fileName, "<null>");
}

TEST_F(DetectTest, PartMarker)
{
    Detected d = detect("_=_ Part 002 of file big.zip\n_=_\nbegin 644 big.zip\n" + lengthLines(kPayload, kUU));
    EXPECT_EQ(d.rec.partNumber, 2);
    EXPECT_EQ(d.rec.fileName, "big.zip");
    EXPECT_EQ(d.rec.encoding, ENC_UU);

    // A name from the marker gives way to a longer one with a dot only.
    EXPECT_EQ(detect("_=_ Part 1 of file ab\n").rec.fileName, "ab");
    EXPECT_EQ(detect("_=_ Part 99999 of file x\n").rec.partNumber, 0);
}

TEST_F(DetectTest, BinhexFromMacutils)
{
    for (const char *name : {"bh_lone_colon.txt", "bh_article.txt"}) {
        SCOPED_TRACE(name);
        std::string text = testutil::readFile(scantest::fixture(name));
        std::size_t body = text.find("\n\n") + 2;
        Detected d = detect(text, nullptr, 0, 1, static_cast<int64_t>(body));
        EXPECT_EQ(d.rec.encoding, ENC_BINHEX);
        EXPECT_EQ(d.rec.fileName, std::string(name) == "bh_article.txt" ? "mac2.bin" : "mac.bin");
        EXPECT_EQ(d.rec.hasBegin, 1);
        EXPECT_EQ(d.rec.hasEnd, 1); // also when the closing colon stands alone
        EXPECT_EQ(d.rec.fileMode, 0644);
        EXPECT_EQ(d.rec.start, static_cast<int64_t>(body));
        EXPECT_EQ(covered(d), text.substr(body));
    }
    // The fixture really ends with a lone colon.
    std::string lone = testutil::readFile(scantest::fixture("bh_lone_colon.txt"));
    EXPECT_EQ(lone.substr(lone.size() - 3), "\n:\n");
}

TEST_F(DetectTest, FastModeTakesTheRestOfTheInput)
{
    UUChangeOption(OPT_FAST_MODE, 1, nullptr);
    std::string body = "begin 644 a.bin\n" + lengthLines(kPayload, kUU) + "end\n\nFrom: a\nSubject: b\n\nmore\n";
    Detected d = detect(body);
    EXPECT_EQ(d.rec.encoding, ENC_UU);
    EXPECT_EQ(covered(d), body);
    EXPECT_EQ(d.next, "<eof>");
    // With a boundary the data is read up to it all the same.
    Detected b = detect(base64Lines(kPayload) + "--b\n", "b", 1, 0);
    EXPECT_EQ(b.result, 2);
}

// Text that quotes the shapes of encoded data holds no file: begin and
// "=ybegin" lines in prose, armored keys and signatures, Base64 in JSON or
// pasted into a text body, lines of "MMMM", a lone "`" and "end".
TEST_F(DetectTest, TextThatHoldsNoFile)
{
    const std::string b64 = base64Lines(kPayload);
    std::string mmmm;
    for (int i = 0; i < 8; ++i)
        mmmm += std::string(61, 'M') + "\n";
    std::string json = "{\"data\": \"";
    for (int i = 0; i < 40; ++i)
        json += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2";
    json += "\"}\n";
    struct Case {
        const char *what;
        std::string body;
        const char *type;
    };
    const Case cases[] = {
        {"begin line in prose", "begin 644 is how uuencode starts a file,\nthen come the data lines.\n", nullptr},
        {"begin line of an example", "begin 644 notes.txt\n<encoded lines here>\n`\nend\n", nullptr},
        {"begin line and prose starting with M",
         "begin 600 x.bin\nM is the length character of a full line.\nend of the story\n", nullptr},
        {"=ybegin in prose", "=ybegin is the yEnc header,\nand =yend closes the part.\n", nullptr},
        {"=ybegin without a name", "=ybegin line=128 size=5000\nis what the header says.\n", nullptr},
        {"=ybegin without a line length", "=ybegin size=5000 name=a.bin\ntext\n", nullptr},
        {"PGP public key block",
         "My key:\n\n-----BEGIN PGP PUBLIC KEY BLOCK-----\nComment: x\n\n" + b64 + "=Ab1c\n"
         "-----END PGP PUBLIC KEY BLOCK-----\n",
         nullptr},
        {"PGP signature after signed text",
         "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nsigned text\n-----BEGIN PGP SIGNATURE-----\n\n" + b64 +
             "-----END PGP SIGNATURE-----\n",
         nullptr},
        {"OpenSSH private key", "-----BEGIN OPENSSH PRIVATE KEY-----\n" + b64 + "-----END OPENSSH PRIVATE KEY-----\n",
         nullptr},
        {"SSH2 public key", "---- BEGIN SSH2 PUBLIC KEY ----\n" + b64 + "---- END SSH2 PUBLIC KEY ----\n", nullptr},
        {"Base64 value of a JSON line longer than the line buffer", json + json + json, nullptr},
        {"Base64 pasted into a text body", "$ base64 key.bin\n" + b64 + "\nthat is the key\n", "text/plain"},
        {"lines of MMMM in a text body", mmmm, "text/plain"},
        {"a lone grave accent and end", "`\nend\n", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        contentType = c.type;
        Detected d = detect(c.body);
        EXPECT_EQ(d.rec.encoding, 0);
        EXPECT_EQ(d.rec.hasBegin, 0);
        EXPECT_EQ(d.rec.hasEnd, 0);
        EXPECT_EQ(d.rec.fileName, "<null>");
        EXPECT_EQ(covered(d), c.body); // the body is read to its end
    }
}

// Beside such text, and in the same shapes, files are still found.
TEST_F(DetectTest, FilesBesideTextThatHoldsNone)
{
    const std::string b64 = base64Lines(kPayload);
    const std::string uu = "begin 644 a.bin\n" + lengthLines(kPayload, kUU) + "`\nend\n";
    struct Case {
        const char *what;
        std::string body;
        const char *type, *subject;
        int encoding, hasBegin, hasEnd;
        const char *fileName;
    };
    const Case cases[] = {
        {"an empty uuencoded file", "begin 644 empty.bin\n`\nend\n", nullptr, nullptr, ENC_UU, 1, 1, "empty.bin"},
        {"xxencoded data after its begin line", "begin 644 x.bin\n" + lengthLines(kPayload, kXX) + "+\nend\n",
         nullptr, nullptr, ENC_XX, 1, 1, "x.bin"},
        {"uuencoded file after an armored key", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n" + b64 +
                                                  "-----END PGP PUBLIC KEY BLOCK-----\n\n" + uu,
         nullptr, nullptr, ENC_UU, 1, 1, "a.bin"},
        {"uuencoded file after a begin line in prose", "begin 644 is how it starts\n\n" + uu, "text/plain", nullptr,
         ENC_UU, 1, 1, "a.bin"},
        {"the last part of a uuencoded file", lengthLines(kPayload.substr(0, 100), kUU) + "`\nend\n", nullptr,
         nullptr, ENC_UU, 0, 1, "<null>"},
        {"Base64 in a body that is not said to be text", "text\n\n" + b64, "application/octet-stream", nullptr,
         ENC_BASE64, 0, 0, "<null>"},
        {"Base64 in a text body under a numbered subject", b64, "text/plain", "data.bin (2/3)", ENC_BASE64, 0, 0,
         "<null>"},
        {"Base64 in a text body under a subject that names a file", b64, "text/plain", "Re: f.bin", ENC_BASE64, 0,
         0, "<null>"},
        {"yEnc header with line, size and name", "=ybegin line=128 size=3 name=y.bin\nabc\n=yend size=3\n",
         "text/plain", nullptr, ENC_YENC, 1, 1, "y.bin"},
        {"yEnc header named by the posting's subject", "=ybegin line=128 size=3\nabc\n=yend size=3\n", nullptr,
         "\"s.bin\" yEnc (1/1)", ENC_YENC, 1, 1, "<null>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        contentType = c.type;
        subject = c.subject;
        Detected d = detect(c.body);
        EXPECT_EQ(d.rec.encoding, c.encoding);
        EXPECT_EQ(d.rec.hasBegin, c.hasBegin);
        EXPECT_EQ(d.rec.hasEnd, c.hasEnd);
        EXPECT_EQ(d.rec.fileName, c.fileName);
    }
}

TEST_F(DetectTest, NothingToReadAndReadErrors)
{
    ScanRecord rec{};
    int code = -1;
    EXPECT_EQ(UUDetectEncoded(nullptr, "x", &code, nullptr, 0, 1, &rec), -1);
    EXPECT_EQ(code, RC_OK);

    Detected empty = detect("");
    EXPECT_EQ(empty.result, 0); // nothing read, nothing found
    EXPECT_EQ(empty.rec.length, 0);

    // The start of this process's memory map cannot be read: the stream's
    // error indicator is set by the first read.
    QStream *in = QOpen("/proc/self/mem", "rb");
    if (in == nullptr)
        GTEST_SKIP() << "no /proc/self/mem";
    EXPECT_EQ(UUDetectEncoded(in, "mem", &code, nullptr, 0, 1, &rec), -1);
    EXPECT_EQ(code, RC_IO_ERROR);
    int err = 0;
    UUQueryOption(OPT_LAST_ERRNO, &err, nullptr, 0);
    EXPECT_NE(err, 0);
    QClose(in);
    std::free(rec.fileName);
}

int cancelAll(void *, ProgressInfo *) { return 1; }

TEST_F(DetectTest, CancelIsReportedOnce)
{
    UUSetProgressHandler(nullptr, cancelAll, 0);
    std::string text;
    for (int i = 0; i < 500; ++i)
        text += "plain text line " + std::to_string(i) + "\n";
    Detected d = detect(text);
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.code, RC_CANCELED);
    int notes = 0;
    for (const auto &m : messages)
        notes += m.text == "Note: Scanning canceled" && m.level == MSG_NOTE;
    EXPECT_EQ(notes, 1);
}

} // namespace
