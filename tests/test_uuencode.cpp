// The encoding engine: alphabets, the line encoder, the framing operations,
// part files and mail/news message preparation.
#include <csignal>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "session/library.h"
#include "encode/encoder.h"
#include "support/text.h"
#include "test_util.h"

using namespace testutil;

namespace {

// Joined parts as a reader of split postings sees them: the text between the
// parts' data (part headers and the empty closing lines) left out.
std::string dataLinesOnly(const std::string &joined)
{
    // Keeps only what a decoder needs: every empty line and every line starting with the "_=_"
    // separator prefix is dropped, so the begin line, the data lines, the zero-length line and
    // "end" of all parts run together as one encoded text.
    std::string kept;
    for (const auto &line : splitLines(joined))
        if (!line.empty() && line.rfind("_=_", 0) != 0)
            kept += line + "\n";
    return kept;
}

// Decodes UU text with sharutils' uudecode; empty when it is not installed.
bool uudecodes(const std::string &text, const std::string &dir, std::string *decoded)
{
    // Returns false without writing anything when the tool is absent, so each caller wraps its
    // comparison in an if and the test still passes without the cross-check.
    if (!haveTool("uudecode"))
        return false;
    writeFile(dir + "/joined.uue", text);
    // The -o option makes uudecode write to dir/decoded whatever name the begin line carries, so
    // the result can be read back from a known path.
    auto r = run("uudecode -o " + quote(dir + "/decoded") + " " + quote(dir + "/joined.uue"));
    // A nonzero exit is recorded but does not stop the function; the decoded file is still read,
    // and true is returned because the tool was present.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    *decoded = readFile(dir + "/decoded");
    return true;
}

// Fixture for the encoder tests; session(), sawMessage() and messages used below come from
// LibraryTest, and every scratch file lives under dir.
class EncodeTest : public LibraryTest {
public:
    TempDir dir;

    std::string path(const std::string &name) const { return dir.file(name); }

    // Runs `body` with an output stream on a scratch file and returns what was written.
    template <typename F>
    std::string capture(F body, const std::string &outName = "out.txt")
    {
        // Opened with "w", so each capture truncates its file; the text is returned as a string,
        // so reusing a name across calls loses nothing the caller kept.
        QStream *out = QOpen(path(outName).c_str(), "w");
        EXPECT_NE(out, nullptr);
        body(out);
        // The stream is closed before the file is read back so that buffered output reaches the
        // file; a nonzero result here marks a failed final write.
        EXPECT_EQ(QClose(out), 0);
        return readFile(path(outName));
    }

    // UUEncodeStream over `data`; the input position afterwards goes to *pos.
    std::string encodeLines(const std::string &data, int encoding, long maxLines = 0,
                            int *rc = nullptr, int64_t *pos = nullptr)
    {
        // The input always goes to in.bin, which Base64LinesMatchCoreutils reads again with the
        // base64 tool right after this call.
        writeFile(path("in.bin"), data);
        QStream *in = QOpen(path("in.bin").c_str(), "rb");
        EXPECT_NE(in, nullptr);
        std::string text = capture([&](QStream *out) {
            // With rc given, the caller checks the code itself, so cancelled or failing encodes
            // can be examined; otherwise anything but RC_OK fails the test.
            int r = UUEncodeStream(out, in, encoding, maxLines);
            if (rc != nullptr)
                *rc = r;
            else
                EXPECT_EQ(r, RC_OK);
        });
        // The input position after encoding shows how many bytes the encoder consumed, e.g. three
        // UU lines leave it at 135.
        if (pos != nullptr)
            *pos = QTell(in);
        QClose(in);
        return text;
    }
};

// Counts progress polls; the handler returns 1 on every call, which the encoder treats as a
// request to cancel.
int g_progressCalls = 0;
int cancelAtOnce(void *, ProgressInfo *)
{
    ++g_progressCalls;
    return 1;
}

// ---------------------------------------------------------------------------
// Tables

TEST(EncodeTables, AlphabetsAndLineSizes)
{
    const char *uu = UUAlphabet(ENC_UU);
    ASSERT_NE(uu, nullptr);
    EXPECT_EQ(uu[0], '`'); // never a space, which mailers strip
    // Values 1 to 63 sit at 0x20 plus the value, so 1 is '!', 32 is '@' and 63 is '_'; only 0
    // departs from that rule.
    for (int v = 1; v < 64; ++v)
        EXPECT_EQ(uu[v], 0x20 + v) << v;
    // Only the first 64 characters of each table are compared, since the std::string constructor
    // is given an explicit length.
    EXPECT_EQ(std::string(UUAlphabet(ENC_BASE64), 64),
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    EXPECT_EQ(std::string(UUAlphabet(ENC_XX), 64),
              "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(std::string(UUAlphabet(ENC_BINHEX), 64),
              "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr");
    // Encodings without a six-bit alphabet, and the invalid value 0, give null rather than a
    // table.
    EXPECT_EQ(UUAlphabet(0), nullptr);
    EXPECT_EQ(UUAlphabet(ENC_PLAIN), nullptr);
    // Bytes read per full line: 45 UU or XX bytes become 60 characters plus a length character, 57
    // Base64 bytes become 76 characters.
    EXPECT_EQ(UUBytesPerLine[ENC_UU], 45);
    EXPECT_EQ(UUBytesPerLine[ENC_BASE64], 57);
    EXPECT_EQ(UUBytesPerLine[ENC_XX], 45);
    EXPECT_STREQ(UULineEnd, "\n");
}

TEST(EncodeTables, TypeForName)
{
    struct Case {
        const char *name;
        const char *type; // null: none
    } cases[] = {
        {"x.JPG", "image/jpeg"},     {"a.b.jpeg", "image/jpeg"}, {"song.mp3", "video/mpeg"},
        {"doc.PS", "application/postscript"}, {"x.dat", nullptr}, {"noext", nullptr},
        {"trailing.", nullptr},      {"gif", nullptr},           {"dir.zip/readme", nullptr},
    };
    for (const auto &c : cases) {
        // The type follows the text after the last dot of the last path component, ignoring case:
        // "a.b.jpeg" matches by "jpeg", "dir.zip/readme" has no extension and "trailing." an empty
        // one, so both give null.
        const char *t = UUTypeForName(c.name);
        if (c.type == nullptr)
            EXPECT_EQ(t, nullptr) << c.name;
        else
            EXPECT_STREQ(t, c.type) << c.name;
    }
    // A null name gives null rather than failing.
    EXPECT_EQ(UUTypeForName(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Line encoder

TEST_F(EncodeTest, LineEncoderCases)
{
    std::string full45 = randomBytes(45, 7), ninety = randomBytes(90, 8);
    struct Case {
        int encoding;
        std::string input;
        std::string expected; // empty: checked by shape below
    } cases[] = {
        {ENC_UU, "", ""},
        {ENC_BASE64, "", ""},
        {ENC_UU, std::string(1, '\0'), "!````\n"},
        {ENC_XX, std::string(1, '\0'), "-++++\n"},
        {ENC_BASE64, std::string(1, '\0'), "AA==\n"},
        {ENC_BASE64, "ab", "YWI=\n"},
        {ENC_UU, "abc", "#86)C\n"},
        {ENC_UU, "ab", "\"86(`\n"},
        {ENC_XX, "abc", "1MK7X\n"},
        {ENC_BASE64, "any carnal pleas", "YW55IGNhcm5hbCBwbGVhcw==\n"},
    };
    // Worked example for "abc" in UU: bytes 0x61 0x62 0x63 split into sextets 24, 22, 9 and 35,
    // which become '8', '6', ')' and 'C' behind '#' for length 3; "ab" is padded with a zero byte,
    // giving sextets 24, 22, 8, 0 and a final '`'. Empty input gives no line at all.
    for (const auto &c : cases)
        EXPECT_EQ(encodeLines(c.input, c.encoding), c.expected)
            << "encoding " << c.encoding << " input size " << c.input.size();

    // 45 bytes: exactly one full line; 90 bytes: two, and no empty third.
    auto one = splitLines(encodeLines(full45, ENC_UU));
    ASSERT_EQ(one.size(), 1u);
    // 61 characters: one length character plus 45 / 3 * 4 = 60 data characters, with no padding
    // since 45 is a multiple of three.
    EXPECT_EQ(one[0].size(), 61u);
    // The UU length character for 45 bytes is 0x20 + 45, which is 'M'.
    EXPECT_EQ(one[0][0], 'M');
    auto xx = splitLines(encodeLines(full45, ENC_XX));
    ASSERT_EQ(xx.size(), 1u);
    // In the XX table, index 45 is 'h'; for "abc" the same sextets as in UU, 24, 22, 9 and 35,
    // give "MK7X" behind '1' for length 3.
    EXPECT_EQ(xx[0][0], 'h');
    // 90 bytes end exactly at a line boundary, so no empty third line follows the second.
    EXPECT_EQ(splitLines(encodeLines(ninety, ENC_UU)).size(), 2u);
    std::string b64 = encodeLines(randomBytes(57 * 2, 9), ENC_BASE64);
    // 114 bytes are two full 57-byte lines, each 76 characters plus its line end: 2 * 77.
    EXPECT_EQ(b64.size(), 2u * 77u);
}

TEST_F(EncodeTest, Base64LinesMatchCoreutils)
{
    // Skipped rather than failed when the base64 tool is missing.
    if (!haveTool("base64"))
        GTEST_SKIP() << "base64 not installed";
    // Sizes at and around one line's 57 bytes and across a hundred lines, so padding and a short
    // last line are both compared.
    for (std::size_t size : {1u, 2u, 3u, 56u, 57u, 58u, 1000u, 57u * 100u + 1u}) {
        std::string data = randomBytes(size, static_cast<uint32_t>(size));
        std::string mine = encodeLines(data, ENC_BASE64);
        // Reads in.bin, which encodeLines has just written with this size's data; -w 76 matches
        // the 76-character Base64 lines.
        auto ref = run("base64 -w 76 " + quote(path("in.bin")));
        ASSERT_EQ(ref.exitCode, 0);
        EXPECT_EQ(splitLines(mine), splitLines(ref.out)) << "size " << size;
    }
}

TEST_F(EncodeTest, LineLimitLeavesInputAfterTheLastLine)
{
    std::string data = randomBytes(1000);
    for (int enc : {ENC_UU, ENC_XX, ENC_BASE64}) {
        int64_t pos = -1;
        int rc = -1;
        // Three lines are requested from 1000 bytes, more than three lines' worth in every
        // encoding.
        std::string text = encodeLines(data, enc, 3, &rc, &pos);
        EXPECT_EQ(rc, RC_OK);
        EXPECT_EQ(splitLines(text).size(), 3u);
        // The input stops right after the bytes of those three lines, 135 for UU and XX and 171
        // for Base64, so a later call can continue from there.
        EXPECT_EQ(pos, 3 * UUBytesPerLine[enc]) << "encoding " << enc;
    }
}

TEST_F(EncodeTest, CancelStopsBeforeTheFiftiethLine)
{
    g_progressCalls = 0;
    // From here every progress poll asks for cancellation.
    UUSetProgressHandler(nullptr, cancelAtOnce, 0);
    int rc = -1;
    // 9000 bytes are 200 full UU lines, so cancellation, not the end of input, stops the encoder.
    std::string text = encodeLines(randomBytes(45 * 200), ENC_UU, 0, &rc);
    EXPECT_EQ(rc, RC_CANCELED);
    // A single poll: the handler is first consulted when the fiftieth line is due, so 49 lines are
    // written and the first cancel ends the run.
    EXPECT_EQ(g_progressCalls, 1);
    EXPECT_EQ(splitLines(text).size(), 49u);
    EXPECT_TRUE(sawMessage("Encode operation canceled"));
}

TEST_F(EncodeTest, ReadAndWriteErrors)
{
    // A descriptor open for writing only cannot be read from.
    writeFile(path("in.bin"), randomBytes(100));
    // The file exists and opens, but reads on this write-only descriptor fail with EBADF.
    int fd = ::open(path("in.bin").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    QStream *bad = QFromFd(fd, false);
    std::string text = capture([&](QStream *out) {
        EXPECT_EQ(UUEncodeStream(out, bad, ENC_UU, 0), RC_IO_ERROR);
    });
    // Nothing reaches the output when the first read fails.
    EXPECT_EQ(text, "");
    // The errno of the failed read is kept and can be queried through OPT_LAST_ERRNO.
    EXPECT_EQ(UUQueryOption(OPT_LAST_ERRNO, nullptr, nullptr, 0), EBADF);
    QClose(bad);
    ::close(fd);

    // A full device: the stream's buffer fills and its flush fails.
    QStream *full = QOpen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    writeFile(path("big.bin"), randomBytes(200000));
    QStream *in = QOpen(path("big.bin").c_str(), "rb");
    // Every write to /dev/full fails with ENOSPC, which the encoder reports as RC_IO_ERROR and
    // keeps as the last errno.
    EXPECT_EQ(UUEncodeStream(full, in, ENC_BASE64, 0), RC_IO_ERROR);
    EXPECT_EQ(UUQueryOption(OPT_LAST_ERRNO, nullptr, nullptr, 0), ENOSPC);
    QClose(in);
    QClose(full);
}

TEST_F(EncodeTest, ParameterChecks)
{
    writeFile(path("in.bin"), "abc");
    QStream *in = QOpen(path("in.bin").c_str(), "rb");
    capture([&](QStream *out) {
        // BINHEX has an alphabet above, yet UUEncodeStream rejects it, as it rejects a null input
        // or output stream below.
        EXPECT_EQ(UUEncodeStream(out, in, ENC_BINHEX, 0), RC_BAD_VALUE);
        EXPECT_EQ(UUEncodeStream(out, nullptr, ENC_UU, 0), RC_BAD_VALUE);
        EXPECT_EQ(UUEncodeStream(nullptr, in, ENC_UU, 0), RC_BAD_VALUE);
        // Neither an input stream nor an input file name is given.
        EXPECT_EQ(UUEncodeToStream(out, nullptr, nullptr, ENC_UU, "x", 0), RC_BAD_VALUE);
        EXPECT_EQ(UUEncodeMulti(out, in, nullptr, ENC_UU, nullptr, nullptr, 0), RC_BAD_VALUE);
        // Part number 0 is rejected even with a stream and a name.
        EXPECT_EQ(UUEncodePartial(out, in, "x", ENC_UU, nullptr, nullptr, 0, 0, 10), RC_BAD_VALUE);
        // A later part without a series to continue.
        EXPECT_EQ(UUEncodePartial(out, nullptr, "x", ENC_UU, nullptr, nullptr, 0, 2, 10),
                  RC_BAD_VALUE);
        // A stream with no input name and no disk name leaves nothing to name the part files by;
        // compare ToFileFromAStream, which passes a disk name.
        EXPECT_EQ(UUEncodeToFile(in, nullptr, ENC_UU, "r", nullptr, 0), RC_BAD_VALUE);
        EXPECT_EQ(UUE_PrepSingle(nullptr, in, "x", ENC_UU, nullptr, 0, nullptr, nullptr, nullptr, 1),
                  RC_BAD_VALUE);
        // Part 3 with no input stream or series to continue.
        EXPECT_EQ(UUE_PrepPartial(out, nullptr, "x", ENC_UU, nullptr, 0, 3, 10, 0, nullptr,
                                  nullptr, nullptr, 1),
                  RC_BAD_VALUE);
    });
    QClose(in);
    // Only four of the failing functions' messages are checked.
    EXPECT_TRUE(sawMessage("Parameter check failed in UUEncodeStream()"));
    EXPECT_TRUE(sawMessage("Parameter check failed in UUEncodePartial()"));
    EXPECT_TRUE(sawMessage("Parameter check failed in UUEncodeToFile()"));
    EXPECT_TRUE(sawMessage("Parameter check failed in UUE_PrepPartial()"));
}

// ---------------------------------------------------------------------------
// Framing

TEST_F(EncodeTest, ToStreamFramesEachEncoding)
{
    std::string in = path("a.b");
    writeFile(in, "abc");
    ::chmod(in.c_str(), 0644);
    EXPECT_EQ(capture([&](QStream *out) {
                  // UU framing: a begin line with the octal mode and name, the data line, the
                  // zero-length line "`", "end" and one empty line; mode 0 takes the file's 644.
                  EXPECT_EQ(UUEncodeToStream(out, nullptr, in.c_str(), ENC_UU, "a.b", 0), RC_OK);
              }),
              "begin 644 a.b\n#86)C\n`\nend\n\n");
    EXPECT_EQ(capture([&](QStream *out) {
                  // Base64 gets no begin or end line, just the data and an empty line.
                  EXPECT_EQ(UUEncodeToStream(out, nullptr, in.c_str(), ENC_BASE64, "a.b", 0), RC_OK);
              }),
              "YWJj\n\n");
    EXPECT_EQ(capture([&](QStream *out) {
                  // The explicit 0600 replaces the file's 644; the XX zero-length line is "+", its
                  // character for 0.
                  EXPECT_EQ(UUEncodeToStream(out, nullptr, in.c_str(), ENC_XX, "a.b", 0600), RC_OK);
              }),
              "begin 600 a.b\n1MK7X\n+\nend\n\n");
    // The progress action is back at PA_IDLE after the operations.
    EXPECT_EQ(session().progress.action, PA_IDLE);
}

TEST_F(EncodeTest, BeginLineMode)
{
    std::string in = path("m.bin");
    writeFile(in, "xyz");
    ::chmod(in.c_str(), 0600);
    // For UUEncodeToStream the begin line is the first line; the Multi outputs below are searched
    // instead, since headers come first there.
    auto beginOf = [](const std::string &text) { return text.substr(0, text.find('\n')); };

    // Named input: the given mode, else the file's.
    EXPECT_EQ(beginOf(capture([&](QStream *out) {
                  UUEncodeToStream(out, nullptr, in.c_str(), ENC_UU, "m", 0);
              })),
              "begin 600 m");
    EXPECT_EQ(beginOf(capture([&](QStream *out) {
                  UUEncodeToStream(out, nullptr, in.c_str(), ENC_UU, "m", 0755);
              })),
              "begin 755 m");
    // A stream on a file: a MIME body part takes the file's own bits.
    QStream *s = QOpen(in.c_str(), "rb");
    // 0755 is passed, yet the expected begin line shows 600, the mode of the file behind the
    // stream.
    std::string multi = capture([&](QStream *out) { UUEncodeMulti(out, s, nullptr, ENC_UU, "m", nullptr, 0755); });
    QClose(s);
    EXPECT_NE(multi.find("\nbegin 600 m\n"), std::string::npos) << multi;

    // A pipe has no mode: 644 unless a MIME body part is given one.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The write end is closed after three bytes so the reader sees the end of input.
    ASSERT_EQ(::write(fds[1], "xyz", 3), 3);
    ::close(fds[1]);
    QStream *p = QFromFd(fds[0], false);
    // The 0700 passed here is used because a pipe has no mode of its own.
    multi = capture([&](QStream *out) { EXPECT_EQ(UUEncodeMulti(out, p, nullptr, ENC_UU, "m", nullptr, 0700), RC_OK); });
    QClose(p);
    ::close(fds[0]);
    EXPECT_NE(multi.find("\nbegin 700 m\n"), std::string::npos) << multi;
}

TEST_F(EncodeTest, MultiHeadersAndContentType)
{
    // The short name filter shapes the name shown in the Content-Disposition header.
    UUSetNameFilter(nullptr, UUShortNameFilter);
    std::string jpg = path("x.JPG"), dat = path("x.dat"), longName = path("My File.jpeg");
    for (const auto &p : {jpg, dat, longName})
        writeFile(p, "hello");
    struct Case {
        std::string file;
        const char *type;
        const char *expectType;
        const char *shown;
    } cases[] = {
        {jpg, nullptr, "image/jpeg", "x.JPG"},
        {dat, nullptr, "Application/Octet-Stream", "x.dat"},
        {dat, "text/plain", "text/plain", "x.dat"},
        {longName, nullptr, "image/jpeg", "My_File.jpe"},
    };
    // Without a passed type the name's extension picks it, with Application/Octet-Stream for
    // unknown ones; a passed type is used as given. The filter turns "My File.jpeg" into
    // "My_File.jpe", its space replaced and its extension cut to three characters, and "hello"
    // encodes as "aGVsbG8=".
    for (const auto &c : cases) {
        std::string text = capture([&](QStream *out) {
            EXPECT_EQ(UUEncodeMulti(out, nullptr, c.file.c_str(), ENC_BASE64, nullptr, c.type, 0), RC_OK);
        });
        EXPECT_EQ(text, std::string("Content-Type: ") + c.expectType +
                            "\nContent-Transfer-Encoding: Base64\n"
                            "Content-Disposition: attachment; filename=\"" + c.shown +
                            "\"\n\naGVsbG8=\n\n");
    }
}

TEST_F(EncodeTest, MissingInputIsReported)
{
    std::string text = capture([&](QStream *out) {
        // A missing file fails at stat; a directory passes stat but fails to open with "Is a
        // directory". Both give RC_IO_ERROR and write nothing.
        EXPECT_EQ(UUEncodeToStream(out, nullptr, path("nope").c_str(), ENC_UU, nullptr, 0), RC_IO_ERROR);
        EXPECT_EQ(UUEncodeMulti(out, nullptr, dir.str().c_str(), ENC_UU, nullptr, nullptr, 0), RC_IO_ERROR);
    });
    EXPECT_EQ(text, "");
    EXPECT_TRUE(sawMessage("Could not stat file " + path("nope") + ": No such file or directory"));
    EXPECT_TRUE(sawMessage("Could not open file " + dir.str() + ": Is a directory"));
}

TEST_F(EncodeTest, WriteFailureIsReportedWithTheName)
{
    std::string in = path("big.bin");
    writeFile(in, randomBytes(200000));
    QStream *full = QOpen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // The remote name r.bin is only what readers see; the error message names the input path.
    EXPECT_EQ(UUEncodeToStream(full, nullptr, in.c_str(), ENC_UU, "r.bin", 0), RC_IO_ERROR);
    QClose(full);
    EXPECT_TRUE(sawMessage("Error while encoding " + in + ": No space left on device"));
    EXPECT_EQ(session().progress.action, PA_IDLE);
}

// Splits `file` with UUEncodePartial and returns the parts' texts.
std::vector<std::string> partialParts(EncodeTest *t, const std::string &file, int encoding,
                                      long lines, std::vector<int> *codes)
{
    // Part numbers run from 1 until a call stops returning RC_CONTINUE, at most 99 parts, each
    // captured into its own file "partN".
    std::vector<std::string> parts;
    for (int n = 1; n < 100; ++n) {
        int rc = -1;
        parts.push_back(t->capture([&](QStream *out) {
            // Each call passes the file name and no stream: part 1 opens the input and starts a
            // series that later parts continue, which is why ParameterChecks rejects a later part
            // with no series.
            rc = UUEncodePartial(out, nullptr, file.c_str(), encoding, "f.bin", nullptr, 0, n, lines);
        }, "part" + std::to_string(n)));
        codes->push_back(rc);
        if (rc != RC_CONTINUE)
            break;
    }
    return parts;
}

TEST_F(EncodeTest, PartialSplitsAndEndsAtTheLastByte)
{
    // 5700 bytes are exactly two parts of 50 Base64 lines: no empty third.
    std::string file = path("f.bin");
    // 5700 = 2 * 50 * 57, so the second part ends exactly at the last byte.
    std::string data = randomBytes(5700);
    writeFile(file, data);
    std::vector<int> codes;
    auto parts = partialParts(this, file, ENC_BASE64, 50, &codes);
    EXPECT_EQ(codes, (std::vector<int>{RC_CONTINUE, RC_OK}));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].rfind("MIME-Version: 1.0\nContent-Type: Application/Octet-Stream\n"
                             "Content-Transfer-Encoding: Base64\n"
                             "Content-Disposition: attachment; filename=\"f.bin\"\n\n", 0),
              0u);
    EXPECT_EQ(splitLines(parts[1]).size(), 51u); // 50 data lines and the empty line
    EXPECT_EQ(session().progress.action, PA_IDLE);

    // UU: the last part carries the zero-byte line and "end"; one byte past
    // two full parts makes a third part of one line.
    data = randomBytes(4500) + "Z";
    // 4500 = 2 * 50 * 45; the extra 'Z' (0x5A) alone forms the third part's line: '!' for length
    // 1, sextets 22 and 32 as '6' and '@', and two zero sextets as "``".
    writeFile(file, data);
    codes.clear();
    parts = partialParts(this, file, ENC_UU, 50, &codes);
    EXPECT_EQ(codes, (std::vector<int>{RC_CONTINUE, RC_CONTINUE, RC_OK}));
    ASSERT_EQ(parts.size(), 3u);
    // Only the first part carries the begin line, after its MIME headers.
    EXPECT_NE(parts[0].find("\nbegin 6"), std::string::npos);
    EXPECT_EQ(parts[1].find("end\n"), std::string::npos);
    EXPECT_EQ(parts[2], "!6@``\n`\nend\n\n");

    std::string joined, decoded;
    for (const auto &p : parts)
        joined += p;
    // The joined parts, with separator and empty lines dropped, must decode back to the original
    // bytes.
    if (uudecodes(dataLinesOnly(joined), dir.str(), &decoded)) {
        EXPECT_TRUE(decoded == data) << "decoded size " << decoded.size();
    }
}

TEST_F(EncodeTest, PartialWithCallersStreamReturnsOk)
{
    std::string file = path("f.bin");
    writeFile(file, randomBytes(3000));
    QStream *in = QOpen(file.c_str(), "rb");
    int n = 1;
    std::string all;
    while (!QEof(in) && n < 10) {
        all += capture([&](QStream *out) {
            // With the caller's stream every call returns RC_OK rather than RC_CONTINUE, so the
            // loop runs on QEof; 20 Base64 lines of 57 bytes take 1140 bytes per part, and 3000
            // bytes need three parts, leaving n at 4.
            EXPECT_EQ(UUEncodePartial(out, in, nullptr, ENC_BASE64, "f.bin", nullptr, 0, n, 20), RC_OK);
        });
        ++n;
    }
    QClose(in);
    EXPECT_EQ(n, 4); // 1140 bytes per part
}

// ---------------------------------------------------------------------------
// Part files

TEST_F(EncodeTest, ToFileSplitsIntoNumberedParts)
{
    std::string in = path("README.TXT");
    std::string data = randomBytes(10000);
    writeFile(in, data);
    ::chmod(in.c_str(), 0644);
    // With no name filter the whole input path is the base.
    ASSERT_EQ(UUEncodeToFile(nullptr, in.c_str(), ENC_UU, nullptr, nullptr, 200), RC_OK);
    // 10000 bytes need 223 UU lines, 222 full ones and one of 10 bytes, so 200 go to README.001
    // and 23 to README.002; the .TXT extension is replaced by the part number.
    auto p1 = splitLines(readFile(path("README.001")));
    auto p2 = splitLines(readFile(path("README.002")));
    // Part 1: five header lines, the begin line, 200 data lines and a closing empty line.
    ASSERT_EQ(p1.size(), 5u + 1u + 200u + 1u);
    EXPECT_EQ(std::vector<std::string>(p1.begin(), p1.begin() + 6),
              (std::vector<std::string>{"", "_=_ ", "_=_ Part 001 of 002 of file " + in, "_=_ ", "",
                                        "begin 644 " + in}));
    // Part 2: five header lines, 23 data lines, "`" and "end", then the empty line, so "`" sits at
    // index 28.
    ASSERT_EQ(p2.size(), 5u + 23u + 2u + 1u);
    EXPECT_EQ(p2[2], "_=_ Part 002 of 002 of file " + in);
    EXPECT_EQ(p2[5 + 23], "`");
    EXPECT_EQ(p2[5 + 24], "end");
    EXPECT_EQ(p2[5 + 25], "");
    EXPECT_FALSE(fileExists(path("README.003")));

    std::string decoded;
    if (uudecodes(dataLinesOnly(readFile(path("README.001")) + readFile(path("README.002"))),
                  dir.str(), &decoded)) {
        EXPECT_TRUE(decoded == data) << "decoded size " << decoded.size();
    }
}

TEST_F(EncodeTest, ToFileExactAndEmptyInputs)
{
    UUSetNameFilter(nullptr, UUShortNameFilter);
    // Part files are written into the target directory, given with a trailing slash.
    UUChangeOption(OPT_TARGET_DIR, 0, (dir.str() + "/").c_str());
    std::string exact = path("exact.bin"), empty = path("empty.bin");
    // 9000 bytes are exactly 200 UU lines, one part's worth, so no second part follows.
    writeFile(exact, randomBytes(9000));
    writeFile(empty, "");
    ::chmod(empty.c_str(), 0640);
    ASSERT_EQ(UUEncodeToFile(nullptr, exact.c_str(), ENC_UU, nullptr, nullptr, 200), RC_OK);
    auto lines = splitLines(readFile(path("exact.001")));
    // Five header lines, begin, 200 data lines, then "`", "end" and the empty line: 209 lines,
    // with "`" at index 206.
    ASSERT_EQ(lines.size(), 5u + 1u + 200u + 3u);
    EXPECT_EQ(lines[2], "_=_ Part 001 of 001 of file exact.bin");
    EXPECT_EQ(lines[206], "`");
    EXPECT_EQ(lines[207], "end");
    EXPECT_FALSE(fileExists(path("exact.002")));

    ASSERT_EQ(UUEncodeToFile(nullptr, empty.c_str(), ENC_UU, "e.dat", nullptr, 200), RC_OK);
    // An empty input still gives one part: a begin line with the file's mode 640, the zero-length
    // line and "end"; the shown name comes from e.dat while the part file is named after the
    // input.
    EXPECT_EQ(readFile(path("empty.001")),
              "\n_=_ \n_=_ Part 001 of 001 of file e.dat\n_=_ \n\nbegin 640 e.dat\n`\nend\n\n");
}

TEST_F(EncodeTest, ToFileOutputNames)
{
    std::string in = path("a.zip");
    writeFile(in, randomBytes(2000));
    // With an output extension set, an unsplit encoding (0 lines per part) goes to one file with
    // that extension instead of a number.
    UUChangeOption(OPT_OUTPUT_EXTENSION, 0, "uue");
    ASSERT_EQ(UUEncodeToFile(nullptr, in.c_str(), ENC_UU, nullptr, nullptr, 0), RC_OK);
    EXPECT_TRUE(fileExists(path("a.uue")));
    // 2000 bytes need 45 UU lines, so 30 lines per part give two numbered files; numbered parts do
    // not use the extension.
    ASSERT_EQ(UUEncodeToFile(nullptr, in.c_str(), ENC_UU, nullptr, nullptr, 30), RC_OK);
    EXPECT_TRUE(fileExists(path("a.001")));
    EXPECT_TRUE(fileExists(path("a.002")));
    // Clears the extension so the disk-name cases below get numbered files.
    UUChangeOption(OPT_OUTPUT_EXTENSION, 0, nullptr);

    ::mkdir(path("dir.d").c_str(), 0755);
    std::string dotted = path("dir.d") + "/";
    struct Case {
        const char *targetDir; // relative to the temp dir, null: unset
        std::string disk;
        std::string expected;
    } cases[] = {
        {nullptr, path("noext"), path("noext.001")},
        {nullptr, path(".hidden"), path(".hidden.001")},
        {nullptr, dotted + "name", dotted + "name.001"},
        {nullptr, dotted + "x.tar", dotted + "x.001"},
        {"dir.d/", "plain", dotted + "plain.001"},
        {"dir.d/", ".x", dotted + ".x.001"},
    };
    // A disk name's extension is replaced only when its dot is in the last component and not at
    // its start: "x.tar" gives x.001, while ".hidden" and "dir.d/name" keep their whole name; a
    // relative disk name goes into the target directory.
    for (const auto &c : cases) {
        // The temporary string lives to the end of the statement, through the call; null clears
        // the target directory.
        UUChangeOption(OPT_TARGET_DIR, 0, c.targetDir ? (dir.str() + "/" + c.targetDir).c_str() : nullptr);
        EXPECT_EQ(UUEncodeToFile(nullptr, in.c_str(), ENC_UU, nullptr, c.disk.c_str(), 0), RC_OK);
        EXPECT_TRUE(fileExists(c.expected)) << c.disk;
    }

    // Without a disk name the filtered input name loses one leading dot.
    std::string profile = path(".profile");
    writeFile(profile, "set -e\n");
    UUChangeOption(OPT_TARGET_DIR, 0, (dir.str() + "/").c_str());
    UUSetNameFilter(nullptr, UUStripPathFilter);
    ASSERT_EQ(UUEncodeToFile(nullptr, profile.c_str(), ENC_UU, nullptr, nullptr, 0), RC_OK);
    EXPECT_TRUE(fileExists(path("profile.001")));
}

TEST_F(EncodeTest, ToFileStopsAtAnExistingPart)
{
    std::string in = path("README.TXT");
    writeFile(in, randomBytes(10000));
    writeFile(path("README.002"), "keep me");
    // Turns overwriting off, so an existing part file stops the run.
    UUChangeOption(OPT_ALLOW_OVERWRITE, 0, nullptr);
    // Part 1 is written first; the existing README.002 then stops the run with RC_EXISTS, and both
    // files are left as they were.
    EXPECT_EQ(UUEncodeToFile(nullptr, in.c_str(), ENC_UU, nullptr, nullptr, 200), RC_EXISTS);
    EXPECT_TRUE(fileExists(path("README.001")));
    EXPECT_EQ(readFile(path("README.002")), "keep me");
    EXPECT_TRUE(sawMessage("Target file " + path("README.002") + " exists and overwriting is not allowed"));
    EXPECT_EQ(session().progress.action, PA_IDLE);
}

TEST_F(EncodeTest, ToFileOpenFailureKeepsEarlierParts)
{
    std::string in = path("README.TXT");
    writeFile(in, randomBytes(10000));
    ::mkdir(path("README.002").c_str(), 0755);
    // A directory where part 2 belongs cannot be opened for writing; part 1, already complete, is
    // kept.
    EXPECT_EQ(UUEncodeToFile(nullptr, in.c_str(), ENC_UU, nullptr, nullptr, 200), RC_IO_ERROR);
    EXPECT_TRUE(fileExists(path("README.001")));
    EXPECT_TRUE(sawMessage("Could not open target file " + path("README.002") + " for writing: Is a directory"));
}

TEST_F(EncodeTest, ToFileRemovesAPartThatCouldNotBeWritten)
{
    std::string in = path("big.bin");
    writeFile(in, randomBytes(300000));
    // Files may not grow past 100000 bytes: the first flush beyond that fails.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit lim = old;
    lim.rlim_cur = 100000;
    // SIGXFSZ is ignored so a write past the limit fails with EFBIG instead of ending the process;
    // limit and handler are restored before any EXPECT so the rest of the suite runs with normal
    // limits.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    // With 0 lines per part the whole 300000 bytes go into one part of over 400000 characters,
    // well past the limit.
    int rc = UUEncodeToFile(nullptr, in.c_str(), ENC_UU, "big.bin", nullptr, 0);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(rc, RC_IO_ERROR);
    // The part that could not be written completely is deleted.
    EXPECT_FALSE(fileExists(path("big.001")));
    EXPECT_TRUE(sawMessage("Error while encoding " + in + ": File too large"));
}

TEST_F(EncodeTest, ToFileFromAStream)
{
    UUChangeOption(OPT_TARGET_DIR, 0, (dir.str() + "/").c_str());
    // A pipe has no size: the part count is unknown.
    std::string data = randomBytes(5000);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fds[1]);
    QStream *p = QFromFd(fds[0], false);
    // 50 Base64 lines of 57 bytes take 2850 bytes per part, so 5000 bytes give exactly two parts.
    ASSERT_EQ(UUEncodeToFile(p, nullptr, ENC_BASE64, "pipe.bin", "pipe", 50), RC_OK);
    QClose(p);
    ::close(fds[0]);
    auto first = splitLines(readFile(path("pipe.001")));
    ASSERT_GT(first.size(), 3u);
    // Without a known size the part header leaves out the "of" count.
    EXPECT_EQ(first[2], "_=_ Part 001 of file pipe.bin");
    EXPECT_TRUE(fileExists(path("pipe.002")));
    EXPECT_FALSE(fileExists(path("pipe.003")));

    // A stream already at its end writes nothing.
    writeFile(path("e"), "");
    QStream *e = QOpen(path("e").c_str(), "rb");
    // QPeek makes the stream read, so QEof reports the end before the call.
    QPeek(e);
    ASSERT_TRUE(QEof(e));
    EXPECT_EQ(UUEncodeToFile(e, nullptr, ENC_UU, "e", "eout", 0), RC_OK);
    QClose(e);
    // An empty stream creates no part file at all.
    EXPECT_FALSE(fileExists(path("eout.001")));
}

// ---------------------------------------------------------------------------
// Mail and news messages

TEST_F(EncodeTest, PrepSingleHeaders)
{
    std::string gif = path("a.gif");
    writeFile(gif, "GIF89a");
    UUSetNameFilter(nullptr, UUShortNameFilter);
    std::string text = capture([&](QStream *out) {
        // With the last argument 1 the target goes into a To line and From follows; the subject
        // gains (001/001) and the filtered name, and "GIF89a" encodes as "R0lGODlh".
        EXPECT_EQ(UUE_PrepSingle(out, nullptr, gif.c_str(), ENC_BASE64, nullptr, 0, "you@example.org",
                                 "me@example.org", "pics", 1),
                  RC_OK);
    });
    EXPECT_EQ(text, "Subject: pics (001/001) - [ a.gif ]\n"
                    "From: me@example.org\n"
                    "To: you@example.org\n"
                    "MIME-Version: 1.0\n"
                    "Content-Type: image/gif; name=\"a.gif\"\n"
                    "Content-Transfer-Encoding: Base64\n"
                    "\n"
                    "R0lGODlh\n"
                    "\n");
    text = capture([&](QStream *out) {
        // With 0 the target goes into a Newsgroups line; without a subject only "[ x.bin ]
        // (001/001)" remains, UU is labelled x-uuencode, and the unknown .bin gives
        // Application/Octet-Stream.
        EXPECT_EQ(UUE_PrepSingle(out, nullptr, gif.c_str(), ENC_UU, "x.bin", 0, "alt.test", nullptr,
                                 nullptr, 0),
                  RC_OK);
    });
    auto lines = splitLines(text);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Subject: [ x.bin ] (001/001)");
    EXPECT_EQ(lines[1], "Newsgroups: alt.test");
    EXPECT_EQ(lines[3], "Content-Type: Application/Octet-Stream; name=\"x.bin\"");
    EXPECT_EQ(lines[4], "Content-Transfer-Encoding: x-uuencode");
}

TEST_F(EncodeTest, PrepPartialSeries)
{
    std::string file = path("big.dat");
    std::string data = randomBytes(100000);
    writeFile(file, data);
    std::vector<int> codes;
    std::vector<std::string> msgs;
    // 500 UU lines take 22500 bytes per message, so 100000 bytes need five messages, the last
    // ending with RC_OK.
    for (int n = 1; n <= 10; ++n) {
        int rc = -1;
        msgs.push_back(capture([&](QStream *out) {
            rc = UUE_PrepPartial(out, nullptr, file.c_str(), ENC_UU, "big.dat", 0, n, 500, 0,
                                 nullptr, nullptr, "files", 1);
        }, "msg" + std::to_string(n)));
        codes.push_back(rc);
        if (rc != RC_CONTINUE)
            break;
    }
    EXPECT_EQ(codes, (std::vector<int>{RC_CONTINUE, RC_CONTINUE, RC_CONTINUE, RC_CONTINUE, RC_OK}));
    std::string id;
    std::string bodies;
    for (std::size_t i = 0; i < msgs.size(); ++i) {
        auto lines = splitLines(msgs[i]);
        ASSERT_GE(lines.size(), 5u);
        char subject[128];
        std::snprintf(subject, sizeof subject, "Subject: files (%03zu/005) - [ big.dat ]", i + 1);
        EXPECT_EQ(lines[0], subject);
        EXPECT_EQ(lines[2], "Content-Type: Message/Partial; number=" + std::to_string(i + 1) + "; total=5;");
        // The id parameter sits on its own tab-indented line; every message of the series carries
        // the same id, ending in the file size and name.
        ASSERT_EQ(lines[3].rfind("\tid=\"QUEL-", 0), 0u);
        EXPECT_NE(lines[3].find(".100000.big.dat\""), std::string::npos) << lines[3];
        if (i == 0)
            id = lines[3];
        EXPECT_EQ(lines[3], id);
        // Each body starts after the first empty line; the bodies joined in order must decode to
        // the input.
        bodies += msgs[i].substr(msgs[i].find("\n\n") + 2);
    }
    std::string decoded;
    if (uudecodes(dataLinesOnly(bodies), dir.str(), &decoded)) {
        EXPECT_TRUE(decoded == data) << "decoded size " << decoded.size();
    }
}

TEST_F(EncodeTest, PrepPartialFallsBackToASingleMessage)
{
    std::string file = path("small.bin");
    writeFile(file, randomBytes(1000));
    std::string single = capture([&](QStream *out) {
        EXPECT_EQ(UUE_PrepSingle(out, nullptr, file.c_str(), ENC_UU, nullptr, 0, nullptr, nullptr, "s", 1), RC_OK);
    }, "single");
    std::string partial = capture([&](QStream *out) {
        EXPECT_EQ(UUE_PrepPartial(out, nullptr, file.c_str(), ENC_UU, nullptr, 0, 1, 500, 0, nullptr,
                                  nullptr, "s", 1),
                  RC_OK);
    }, "partial");
    // A series that fits into one 500-line message comes out identical to UUE_PrepSingle, with no
    // id.
    EXPECT_EQ(partial, single);
    EXPECT_EQ(partial.find("id="), std::string::npos);

    // A shown name longer than 16 characters does not go into the id.
    std::string longName = path("a-very-long-name.bin");
    writeFile(longName, randomBytes(30000));
    std::string first = capture([&](QStream *out) {
        // 30000 bytes at 100 Base64 lines, 5700 bytes, per message make six messages.
        EXPECT_EQ(UUE_PrepPartial(out, nullptr, longName.c_str(), ENC_BASE64, "a-very-long-name.bin", 0, 1,
                                  100, 0, nullptr, nullptr, nullptr, 1),
                  RC_CONTINUE);
    }, "long");
    auto lines = splitLines(first);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Subject: [ a-very-long-name.bin ] (001/006)");
    // The id still carries the size 30000, but the long name is replaced by the fixed text checked
    // here.
    EXPECT_NE(lines[3].find(".30000.oops\""), std::string::npos) << lines[3];
}

// A message/partial series joined as RFC 2046 (5.2.2) describes: the
// enclosed headers of part 1 and the bodies in order.
TEST_F(EncodeTest, PrepPartialSeriesJoinsForOtherReaders)
{
    // Skipped only when neither reader is installed; each one present checks on its own.
    if (!haveTool("python3") && !haveTool("munpack"))
        GTEST_SKIP() << "neither python3 nor munpack installed";
    std::string file = path("photo.jpg");
    std::string data = randomBytes(20000);
    writeFile(file, data);
    std::string joined;
    for (int n = 1; n <= 10; ++n) {
        int rc = -1;
        std::string msg = capture([&](QStream *out) {
            rc = UUE_PrepPartial(out, nullptr, file.c_str(), ENC_BASE64, "photo.jpg", 0, n, 100, 0,
                                 "you@example.org", "me@example.org", "holiday", 1);
        }, "m" + std::to_string(n));
        // Each message's outer headers are dropped; part 1's body begins with the enclosed headers
        // giving type and file name.
        joined += msg.substr(msg.find("\n\n") + 2);
        if (rc != RC_CONTINUE) {
            EXPECT_EQ(rc, RC_OK);
            // 20000 bytes at 5700 per message need four messages.
            EXPECT_EQ(n, 4); // 5700 bytes per part
            break;
        }
    }
    writeFile(path("joined.eml"), joined);
    if (haveTool("python3")) {
        // The script asserts the type and file name taken from the enclosed headers and writes the
        // decoded payload for comparison.
        std::string script = "import email,sys\n"
                             "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
                             "assert m.get_content_type()=='image/jpeg', m.get_content_type()\n"
                             "assert m.get_filename()=='photo.jpg'\n"
                             "open(sys.argv[2],'wb').write(m.get_payload(decode=True))\n";
        writeFile(path("check.py"), script);
        auto r = run("python3 " + quote(path("check.py")) + " " + quote(path("joined.eml")) +
                     " " + quote(path("py.out")));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(readFile(path("py.out")), data);
    }
    if (haveTool("munpack")) {
        ::mkdir(path("mp").c_str(), 0755);
        // munpack -C unpacks into mp, naming the file from the joined message.
        auto r = run("munpack -q -C " + quote(path("mp")) + " " + quote(path("joined.eml")));
        EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
        EXPECT_EQ(readFile(path("mp/photo.jpg")), data);
    }
}

} // namespace

namespace {
bool contains(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }
} // namespace

// A name with line ends, quotes or backslashes: every header and begin line
// stays one line, and quoted header values are RFC 2045 quoted-strings.
TEST_F(EncodeTest, NamesStayOnTheirLineAndQuotedValuesAreEscaped)
{
    writeFile(path("in.bin"), "abc");
    const std::string in = path("in.bin");
    struct Case {
        const char *remote;
        const char *quoted;  // inside the quotes of a header value
        const char *onBegin; // on the begin line and the part header
    } cases[] = {
        {"a\r\nX-I: 1.bin", "a__X-I: 1.bin", "a__X-I: 1.bin"},
        {"t\tab\x7f.bin", "t_ab_.bin", "t_ab_.bin"},
        {"q\"uo\\te.bin", "q\\\"uo\\\\te.bin", "q\"uo\\te.bin"},
    };
    // The names try a CR LF pair, a tab with DEL, and a quote with a backslash: control characters
    // become '_' everywhere, while a quote or backslash is escaped with a backslash only inside
    // quoted header values.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.remote);
        std::string multi = capture([&](QStream *out) {
            EXPECT_EQ(UUEncodeMulti(out, nullptr, in.c_str(), ENC_UU, c.remote, nullptr, 0644), RC_OK);
        });
        EXPECT_TRUE(contains(multi, std::string("Content-Disposition: attachment; filename=\"") + c.quoted + "\"\n"))
            << multi;
        EXPECT_TRUE(contains(multi, std::string("\nbegin 644 ") + c.onBegin + "\n")) << multi;
        // Nine lines: three headers, the empty line, begin, data, "`", "end" and the closing empty
        // line; one more would mean the name broke a line.
        EXPECT_EQ(splitLines(multi).size(), 9u) << multi;

        std::string single = capture([&](QStream *out) {
            EXPECT_EQ(UUE_PrepSingle(out, nullptr, in.c_str(), ENC_BASE64, c.remote, 0644, nullptr, nullptr,
                                     nullptr, 1),
                      RC_OK);
        });
        EXPECT_TRUE(contains(single, std::string("; name=\"") + c.quoted + "\"\n")) << single;
        // Seven lines for the single message, again proving no extra header line appeared.
        EXPECT_EQ(splitLines(single).size(), 7u) << single;

        UUChangeOption(OPT_TARGET_DIR, 0, (dir.str() + "/").c_str());
        ASSERT_EQ(UUEncodeToFile(nullptr, in.c_str(), ENC_UU, c.remote, "part", 0), RC_OK);
        std::string part = readFile(path("part.001"));
        EXPECT_EQ(part, std::string("\n_=_ \n_=_ Part 001 of 001 of file ") + c.onBegin + "\n_=_ \n\nbegin 644 " +
                            c.onBegin + "\n#86)C\n`\nend\n\n");
        // Removed so the next case writes a fresh part.001.
        fs::remove(path("part.001"));
    }

    // The message id of a partial series holds a short name inside quotes.
    writeFile(path("two.bin"), randomBytes(100));
    std::string first = capture([&](QStream *out) {
        // 100 bytes at one UU line per message need three messages; this call starts the series.
        EXPECT_EQ(UUE_PrepPartial(out, nullptr, path("two.bin").c_str(), ENC_UU, "q\"b\\.bin", 0, 1, 1, 0, nullptr,
                                  nullptr, nullptr, 1),
                  RC_CONTINUE);
    });
    // The id ends in the size 100 and the name with quote and backslash escaped; the regex doubles
    // every backslash once more.
    EXPECT_TRUE(std::regex_search(first, std::regex("\tid=\"QUEL-[0-9]+\\.100\\.q\\\\\"b\\\\\\\\\\.bin\"\n"))) << first;
    // The rest of the series, so that it ends and closes its input.
    for (int n = 2, rc = RC_CONTINUE; rc == RC_CONTINUE && n < 10; ++n)
        capture([&](QStream *out) {
            rc = UUE_PrepPartial(out, nullptr, path("two.bin").c_str(), ENC_UU, "q\"b\\.bin", 0, n, 1, 0, nullptr,
                                 nullptr, nullptr, 1);
        });
}

namespace {

// Changes the input while it is read: at the first progress poll it is cut
// short or made longer.
std::string g_changingPath;
bool g_grow = false;
// Called at each progress poll; it acts only once, since it clears the path after its change, and
// returns 0 so the encode is never cancelled.
int changeInput(void *, ProgressInfo *)
{
    if (g_changingPath.empty())
        return 0;
    if (g_grow) {
        // Appends 300000 'x' bytes to the input.
        std::ofstream(g_changingPath, std::ios::binary | std::ios::app) << std::string(300000, 'x');
    } else {
        // Cuts the input to 100000 bytes.
        EXPECT_EQ(::truncate(g_changingPath.c_str(), 100000), 0);
    }
    g_changingPath.clear();
    return 0;
}

} // namespace

// An input that shrinks or grows while it is read gives parts that disagree
// with their counts: the encoding fails and no part file of it stays.
TEST_F(EncodeTest, ToFileFailsForAnInputThatChangesWhileRead)
{
    // One handler serves both runs; each run rearms it through g_changingPath.
    UUSetProgressHandler(nullptr, changeInput, 0);
    for (bool grow : {false, true}) {
        SCOPED_TRACE(grow ? "grows" : "shrinks");
        // Clears earlier messages so sawMessage sees only this run.
        messages.clear();
        std::string in = path("log.txt");
        // 600000 bytes at 1000 lines, 45000 bytes, per part make 14 parts by the size at the
        // start; either change makes the data disagree with that count.
        writeFile(in, randomBytes(600000, 3));
        g_changingPath = in;
        g_grow = grow;
        EXPECT_EQ(UUEncodeToFile(nullptr, in.c_str(), ENC_UU, nullptr, nullptr, 1000), RC_IO_ERROR);
        // Confirms the handler ran and changed the input.
        EXPECT_TRUE(g_changingPath.empty()) << "the input was never changed";
        EXPECT_TRUE(sawMessage("log.txt: the file changed size while it was read"));
        std::vector<std::string> left;
        for (const auto &e : fs::directory_iterator(dir.path()))
            left.push_back(e.path().filename().string());
        // Every part file of the failed run is gone, leaving only the input.
        EXPECT_EQ(left, std::vector<std::string>{"log.txt"});
        // Removed so the next run writes its input anew.
        fs::remove(in);
    }
}
