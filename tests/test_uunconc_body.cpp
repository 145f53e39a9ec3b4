// Part body decoders: UU/XX/Base64/BinHex bodies, quoted-printable and
// plain text, read from temporary files through QStream.
#include "test_util.h"
#include "decode/decoder.h"

#include <string>
#include <vector>

using testutil::LibraryTest;
using testutil::TempDir;

namespace {

// UU lines of `data`, 45 bytes a line, each with its line feed.
std::vector<std::string> uuLines(const std::string &data) { return testutil::uuLines(data, "\n"); }

std::string join(const std::vector<std::string> &lines, std::size_t from = 0, std::size_t to = ~0u)
{
    std::string s;
    for (std::size_t i = from; i < lines.size() && i < to; ++i)
        s += lines[i];
    return s;
}

struct BodyResult {
    int rc;
    int state;
    std::string out;
};

class BodyTest : public LibraryTest {
protected:
    TempDir dir;

    // Runs one body decoder over `input` (from offset 0 to `endPos`, the
    // whole file when -2) and returns what it wrote.
    BodyResult decode(const std::string &input, int encoding, int state, int flags = 0,
                      int64_t endPos = -2)
    {
        const std::string inPath = dir.file("in"), outPath = dir.file("out");
        testutil::writeFile(inPath, input);
        QStream *in = QOpen(inPath.c_str(), "rb");
        QStream *out = QOpen(outPath.c_str(), "wb");
        EXPECT_NE(in, nullptr);
        EXPECT_NE(out, nullptr);
        UULineToBytes(nullptr, nullptr, 0);
        UUWriteExpanded(nullptr, 0, nullptr);
        UUDecodeBody(nullptr, nullptr, nullptr, 0, 0, 0);
        BodyResult r;
        r.state = state;
        r.rc = UUDecodeBody(in, out, &r.state, endPos == -2 ? static_cast<int64_t>(input.size()) : endPos,
                            encoding, flags);
        QClose(in);
        EXPECT_EQ(QClose(out), 0);
        r.out = testutil::readFile(outPath);
        return r;
    }

    int count(int level, const std::string &fragment) const
    {
        int n = 0;
        for (const auto &m : messages)
            if (m.level == level && m.text.find(fragment) != std::string::npos)
                ++n;
        return n;
    }
};

} // namespace

TEST_F(BodyTest, DecodesSharutilsOutputToItsEnd)
{
    if (!testutil::haveTool("uuencode"))
        GTEST_SKIP() << "uuencode not installed";
    std::string data = testutil::randomBytes(30 * 45 + 20, 5);
    testutil::writeFile(dir.file("data"), data);
    auto enc = testutil::run("uuencode data data", dir.str());
    ASSERT_EQ(enc.exitCode, 0);
    auto r = decode("From: someone\n\nHere it is:\n\n" + enc.out + "\n-- \nsignature\n", ENC_UU,
                    DS_BEFORE_BEGIN);
    EXPECT_EQ(r.rc, RC_OK);
    EXPECT_EQ(r.state, DS_DONE);
    EXPECT_EQ(r.out, data);
}

TEST_F(BodyTest, DataIsTrustedAfterFourValidLines)
{
    std::string data = testutil::randomBytes(45 * 8, 11);
    auto lines = uuLines(data);
    // Three lines that look like data between text lines never count.
    auto r = decode("text\n" + join(lines, 0, 3) + "more text\n" + join(lines, 3, 8) + "text\n", ENC_UU,
                    DS_IN_DATA);
    EXPECT_EQ(r.rc, RC_OK);
    EXPECT_EQ(r.out, data.substr(3 * 45));
    // Three valid lines at the end of a part are dropped unless the data ends.
    r = decode(join(lines, 0, 3), ENC_UU, DS_IN_DATA);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.state, DS_IN_DATA);
    auto shortLines = uuLines(data.substr(0, 100));
    r = decode(join(shortLines) + "end\n", ENC_UU, DS_IN_DATA);
    EXPECT_EQ(r.state, DS_DONE);
    EXPECT_EQ(r.out, data.substr(0, 100));
}

// Once a run is confirmed, clean lines take a shortcut past the classifier
// and line decoder. Lines that are valid but not clean (an extra character,
// a trimmed last group, lower-case or blank characters, carried Base64
// characters, trailing blanks) must decode exactly as those two decode them.
TEST_F(BodyTest, ConfirmedLinesDecodeAsTheLineDecoderDecodesThem)
{
    auto good = uuLines(testutil::randomBytes(45 * 4, 21));
    const std::string full = good[0].substr(0, good[0].size() - 1);
    struct Case {
        int encoding;
        std::vector<std::string> odd;
    };
    const Case cases[] = {
        {ENC_UU, {full + "X\n"}},                          // one character beyond the groups
        {ENC_UU, {"$86)C86\n", "#86)C\n", "\"86)\n", "!86\n"}}, // last group trimmed
        {ENC_UU, {"&abcdefgh\n", "& (  (   \n"}},          // lower case and blanks stand for values
        {ENC_UU, {"`\n", full + "\n"}},                    // a line of no bytes inside the data
        {ENC_XX, {"h" + std::string(60, 'A') + "+\n", "2AbCdEf\n"}},
        {ENC_BASE64, {"QUJDREVG\n", "QUJDRA\n", "VGhl\n", "cmVzdA\n", "Lg\n"}}, // characters carried over
        {ENC_BASE64, {"QUJDREVG  \n", "QUJD\n"}},          // trailing blanks
    };
    for (const Case &c : cases) {
        std::vector<std::string> lines;
        if (c.encoding == ENC_BASE64) {
            for (int i = 0; i < 4; ++i)
                lines.push_back("TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsu\n");
        } else if (c.encoding == ENC_XX) {
            for (int i = 0; i < 4; ++i)
                lines.push_back("h" + std::string(60, '0') + "\n");
        } else {
            lines.assign(good.begin(), good.end());
        }
        const std::vector<std::string> confirming = lines;
        lines.insert(lines.end(), c.odd.begin(), c.odd.end());
        lines.insert(lines.end(), confirming.begin(), confirming.end());
        lines.push_back(c.encoding == ENC_BASE64 ? "QUI=\n" : (c.encoding == ENC_XX ? "+\n" : "`\n"));

        // What the classifier and the line decoder make of the lines.
        std::string expected;
        UULineToBytes(nullptr, nullptr, 0);
        for (const std::string &line : lines) {
            int binhex = 0;
            ASSERT_EQ(UUClassifyLine(line.c_str(), c.encoding, &binhex), c.encoding) << line;
            unsigned char bytes[256];
            int n = UULineToBytes(line.c_str(), bytes, c.encoding);
            expected.append(reinterpret_cast<const char *>(bytes), static_cast<std::size_t>(n));
        }
        const std::string tail = c.encoding == ENC_BASE64 ? "" : "end\n";
        auto r = decode(join(lines) + tail, c.encoding, DS_IN_DATA);
        EXPECT_EQ(r.rc, RC_OK) << c.odd[0];
        EXPECT_EQ(r.state, DS_DONE) << c.odd[0];
        EXPECT_EQ(r.out, expected) << c.odd[0];
    }
}

TEST_F(BodyTest, SuspiciousDataIsReportedOncePerCall)
{
    std::string data = testutil::randomBytes(45 * 28, 12);
    auto lines = uuLines(data);
    // Asked for UU, a line is judged by the length its first character
    // gives; "{" promises more characters than these lines hold.
    std::string input = join(lines, 0, 12) + "{a stray line}\n" + join(lines, 12, 24) + "{another one}\n" +
                        join(lines, 24, 28);
    auto r = decode(input, ENC_UU, DS_IN_DATA);
    EXPECT_EQ(r.out, data);
    EXPECT_EQ(count(MSG_WARNING, "Data looks suspicious. Decoded file might be corrupt."), 1);

    // Three stray lines in a row are not a damaged line: no warning.
    messages.clear();
    input = join(lines, 0, 12) + "{x\n{y\n{z\n" + join(lines, 12, 16);
    r = decode(input, ENC_UU, DS_IN_DATA);
    EXPECT_EQ(r.out, data.substr(0, 16 * 45));
    EXPECT_EQ(count(MSG_WARNING, "suspicious"), 0);
}

TEST_F(BodyTest, BlankLineAfterALongBlockEndsTheConfirmation)
{
    std::string data = testutil::randomBytes(45 * 13, 13);
    auto lines = uuLines(data);
    // Ten lines (six of them decoded one at a time), a blank line, then
    // three lines that must prove themselves again and cannot.
    auto r = decode(join(lines, 0, 10) + "\n" + join(lines, 10, 13) + "text\n", ENC_UU, DS_IN_DATA);
    EXPECT_EQ(r.out, data.substr(0, 10 * 45));
    // After a short block the confirmation holds.
    r = decode(join(lines, 0, 4) + "\n" + join(lines, 4, 7) + "text\n", ENC_UU, DS_IN_DATA);
    EXPECT_EQ(r.out, data.substr(0, 7 * 45));
}

TEST_F(BodyTest, CutHereBannerIsNotData)
{
    // The banner has the length its first letter promises and only
    // characters of the UU range, so the classifier takes it for data.
    std::string banner = "BEGIN ------------------ CUT HERE ---------------";
    ASSERT_EQ(banner.size(), 49u);
    int st = 0;
    ASSERT_EQ(UUClassifyLine((banner + "\n").c_str(), 0, &st), ENC_UU);

    std::string data = testutil::randomBytes(45 * 4 + 10, 14);
    auto lines = uuLines(data);
    std::string input = banner + "\n" + join(lines) + "`\nend\n";
    auto r = decode(input, ENC_UU, DS_IN_DATA);
    EXPECT_EQ(r.state, DS_DONE);
    EXPECT_EQ(r.out, data);
    // With an exact length nothing is taken for a banner.
    r = decode(input, ENC_UU, DS_IN_DATA, SF_EXACT_LENGTH);
    EXPECT_NE(r.out, data);
}

TEST_F(BodyTest, Base64EndsAtASecondDashLineOrAfterContentType)
{
    std::string data = testutil::randomBytes(57 * 12, 15);
    std::string b64;
    {
        testutil::writeFile(dir.file("b"), data);
        auto enc = testutil::run("base64 -w 76 b", dir.str());
        ASSERT_EQ(enc.exitCode, 0);
        b64 = enc.out;
    }
    std::string first = b64.substr(0, 77 * 6), second = b64.substr(77 * 6);
    // One "--" line alone does not end the data; the second does.
    auto r = decode(first + "--boundary\n" + second + "--boundary--\n" + first, ENC_BASE64, DS_IN_DATA);
    EXPECT_EQ(r.rc, RC_OK);
    EXPECT_EQ(r.state, DS_DONE);
    EXPECT_EQ(r.out, data);
    // After a Content-Type line the first "--" ends it.
    r = decode("Content-Type: application/octet-stream\n\n" + b64 + "--boundary--\n" + first, ENC_BASE64,
               DS_IN_DATA);
    EXPECT_EQ(r.state, DS_DONE);
    EXPECT_EQ(r.out, data);
}

TEST_F(BodyTest, ShortBase64PartsAreKeptWhenTheirEndIsKnown)
{
    // Two lines ending with "=": the data ends, the held lines are written.
    auto r = decode("QUJDQUJD\nQUI=\n", ENC_BASE64, DS_IN_DATA);
    EXPECT_EQ(r.state, DS_DONE);
    EXPECT_EQ(r.out, "ABCABCAB");
    // Without "=": kept with an exact length, after a dash line, or when
    // they are all the part holds (the scanner took them for data); held
    // lines after data already written may be text and are dropped.
    struct Case {
        const char *name;
        std::string input;
        int flags;
        std::string out;
    } cases[] = {
        {"exact length", "QUJD\nQUJD\n", SF_EXACT_LENGTH, "ABCABC"},
        {"dash line seen", "--b\nQUJD\nQUJD\n", 0, "ABCABC"},
        {"nothing else in the part", "QUJD\nQUJD\n", 0, "ABCABC"},
        {"after written data", "QUJD\nQUJD\nQUJD\nQUJD\nsome text!\nQUJD\nQUJD\n", 0, "ABCABCABCABC"},
        {"dash line ends an exact part", "QUJD\n--b\nQUJD\n", SF_EXACT_LENGTH, "ABC"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        r = decode(c.input, ENC_BASE64, DS_IN_DATA, c.flags);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(BodyTest, XXDataAndBeginLines)
{
    const char *xxAlpha = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string data = testutil::randomBytes(45 * 5 + 7, 16);
    std::string body;
    for (const auto &line : uuLines(data)) {
        for (char ch : line)
            body += ch == '\n' ? '\n' : xxAlpha[(static_cast<unsigned char>(ch) - 0x20) & 63];
    }
    auto r = decode("<PRE>begin 644 x.bin\n" + body + "+\nend\n", ENC_XX, DS_BEFORE_BEGIN);
    EXPECT_EQ(r.state, DS_DONE);
    EXPECT_EQ(r.out, data);
}

TEST_F(BodyTest, BinHexFromMacutilsIncludingALoneClosingColon)
{
    if (!testutil::haveTool("binhex"))
        GTEST_SKIP() << "binhex not installed";
    // Find a size whose last line is a lone ":", and a multi-line one whose
    // last line holds data before the colon.
    int lone = 0, normal = 0;
    std::string loneHqx, normalHqx, loneData, normalData;
    auto encode = [&](int n, std::string &hqx, std::string &data) {
        data = testutil::randomBytes(static_cast<std::size_t>(n), 77);
        testutil::writeFile(dir.file("f.bin"), data);
        auto enc = testutil::run("binhex -d f.bin", dir.str());
        EXPECT_EQ(enc.exitCode, 0);
        hqx = enc.out;
        return hqx.size() >= 3 && hqx.compare(hqx.size() - 3, 3, "\n:\n") == 0;
    };
    for (int n = 1; n < 600 && lone == 0; ++n)
        if (encode(n, loneHqx, loneData))
            lone = n;
    for (int n = 300; n < 600 && normal == 0; ++n)
        if (!encode(n, normalHqx, normalData))
            normal = n;
    ASSERT_NE(lone, 0) << "no size gave a lone closing colon";
    for (auto *c : {&loneHqx, &normalHqx}) {
        const std::string &data = c == &loneHqx ? loneData : normalData;
        SCOPED_TRACE(c == &loneHqx ? "lone colon, size " + std::to_string(lone)
                                   : "colon after data, size " + std::to_string(normal));
        auto r = decode("Subject: file\n\n" + *c + "\nsignature\n", ENC_BINHEX, DS_BEFORE_BEGIN);
        EXPECT_EQ(r.rc, RC_OK);
        EXPECT_EQ(r.state, DS_DONE);
        // The expanded stream: name length, name "f.bin", version, type,
        // creator, flags, fork lengths, header checksum, then the data fork.
        ASSERT_GE(r.out.size(), 27u + data.size());
        EXPECT_EQ(r.out.substr(0, 6), "\x05" "f.bin");
        EXPECT_EQ(r.out.substr(27, data.size()), data);
    }
}

TEST_F(BodyTest, QuotedPrintableLines)
{
    // "=" followed by blanks and TABs (transport noise) is a soft break.
    std::string input = "=41=42\nabc=\ndef\na=zz\ntrailing \t\nsoft = \t\nlast=3d\n";
    auto r = decode(input, ENC_QP, DS_IN_DATA, SF_EXACT_LENGTH);
    EXPECT_EQ(r.rc, RC_OK);
    // The last line of a part with an exact length gets no line feed.
    EXPECT_EQ(r.out, "AB\nabcdef\na=zz\ntrailing\nsoft last=");
    // Where the part goes on, it does.
    r = decode(input, ENC_QP, DS_IN_DATA, SF_FAST);
    EXPECT_EQ(r.out, "AB\nabcdef\na=zz\ntrailing\nsoft last=\n");
}

TEST_F(BodyTest, PlainTextLineFeeds)
{
    std::string longLine(600, 'x');
    std::string input = "one\r\ntwo\n" + longLine + "\nlast\n";
    struct Case {
        const char *name;
        int encoding;
        int flags;
        std::string out;
    } cases[] = {
        {"message/partial piece keeps its last line feed", ENC_PLAIN, SF_MIME | SF_EXACT_LENGTH,
         "one\ntwo\n" + longLine + "\nlast\n"},
        {"exact length loses it", ENC_PLAIN, SF_EXACT_LENGTH, "one\ntwo\n" + longLine + "\nlast"},
        {"quoted-printable with exact length loses it", ENC_QP, SF_MIME | SF_EXACT_LENGTH,
         "one\ntwo\n" + longLine + "\nlast"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode(input, c.encoding, DS_IN_DATA, c.flags);
        EXPECT_EQ(r.rc, RC_OK);
        EXPECT_EQ(r.out, c.out);
    }
    // The end position bounds the part.
    auto r = decode(input, ENC_PLAIN, DS_IN_DATA, SF_EXACT_LENGTH, 9);
    EXPECT_EQ(r.out, "one\ntwo");
}

TEST_F(BodyTest, WriteErrorAndCancel)
{
    std::string data = testutil::randomBytes(45 * 3000, 17);
    std::string input = join(uuLines(data));
    testutil::writeFile(dir.file("big"), input);

    // /dev/full takes nothing: the first buffer flush fails.
    QStream *in = QOpen(dir.file("big").c_str(), "rb");
    QStream *out = QOpen("/dev/full", "wb");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    int state = DS_IN_DATA;
    EXPECT_EQ(UUDecodeBody(in, out, &state, static_cast<int64_t>(input.size()), ENC_UU, 0), RC_IO_ERROR);
    EXPECT_TRUE(sawMessage("Write error on temp file: "));
    int lastErrno = 0;
    UUQueryOption(OPT_LAST_ERRNO, &lastErrno, nullptr, 0);
    EXPECT_EQ(lastErrno, ENOSPC);
    QClose(in);
    QClose(out);

    // A progress handler that asks to stop.
    UUSetProgressHandler(nullptr, [](void *, ProgressInfo *) { return 1; }, 0);
    auto r = decode(input, ENC_UU, DS_IN_DATA);
    EXPECT_EQ(r.rc, RC_CANCELED);
    EXPECT_EQ(count(MSG_NOTE, "Decode operation canceled"), 1);
    EXPECT_LT(r.out.size(), data.size());
}

TEST_F(BodyTest, NullStreamsOnlyReset)
{
    int state = DS_IN_DATA;
    EXPECT_EQ(UUDecodeBody(nullptr, nullptr, &state, 0, ENC_UU, 0), RC_OK);
    EXPECT_EQ(state, DS_IN_DATA);
}
