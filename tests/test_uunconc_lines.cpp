// Line classifier, line decoder and HTML repair.
#include "support/text.h"
#include "test_util.h"
#include "decode/decoder.h"
#include "encode/encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using testutil::LibraryTest;
using testutil::TempDir;

namespace {

class LineTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        UULineToBytes(nullptr, nullptr, 0);
    }

    // Decodes one line into an exactly sized buffer, so that a write past
    // the 192 bytes a line may give is caught by the sanitizer.
    static std::string decode(const std::string &line, int encoding)
    {
        std::vector<unsigned char> out(192);
        int n = UULineToBytes(line.c_str(), out.data(), encoding);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, 192);
        return std::string(out.begin(), out.begin() + n);
    }

    static int classify(const std::string &line, int asked, int *state = nullptr)
    {
        int local = 0;
        return UUClassifyLine(line.c_str(), asked, state != nullptr ? state : &local);
    }
};

// A UU line: for 45 bytes "M" and 60 characters, sharutils style.
std::string uuLine(const std::string &bytes) { return testutil::lengthLine(bytes, testutil::kUU); }

using testutil::splitLines;

} // namespace

TEST_F(LineTest, ClassifiesAndDecodesEdgeCases)
{
    const std::string full45 = "The quick brown fox jumps over the lazy dog..";
    ASSERT_EQ(full45.size(), 45u);
    const std::string fullUU = uuLine(full45);
    const std::string high = "\xC1QUJD";
    struct Case {
        const char *name;
        std::string line;
        int asked;
        int expectClass;
        std::string expectBytes; // decoded with the expected class
    } cases[] = {
        {"full UU line", fullUU + "\n", 0, ENC_UU, full45},
        {"full UU line asked", fullUU + "\n", ENC_UU, ENC_UU, full45},
        {"UU line with one extra character", fullUU + "X\n", ENC_UU, ENC_UU, full45},
        {"UU one byte in two characters", "!00\n", 0, ENC_UU, "A"},
        {"UU two bytes in three characters", "\"04(\n", 0, ENC_UU, "AB"},
        {"UU one byte in three characters", "!00`\n", 0, 0, ""},
        {"UU one byte in three characters asked", "!00`\n", ENC_UU, 0, ""},
        {"full UU line that lost its last character", fullUU.substr(0, 60) + "\n", ENC_UU, 0, ""},
        {"grave accent alone", "`\n", 0, ENC_UU, ""},
        {"UU line with trailing blanks and a TAB (transport noise)", "#86)C  \t\n", 0, ENC_UU, "abc"},
        {"UU line running on with a space inside, not asked", "#86)C x\n", 0, 0, ""},
        {"UU short line", "#86)C\n", 0, ENC_UU, "abc"},
        {"lower-case length character with a space", "b0 00\n", 0, 0, ""},
        {"Base64 three bytes", "QUJD\n", 0, ENC_BASE64, "ABC"},
        {"Base64 two bytes", "QUI=\n", ENC_BASE64, ENC_BASE64, "AB"},
        {"Base64 one byte", "QQ==\n", ENC_BASE64, ENC_BASE64, "A"},
        {"Base64 preferred over UU and XX", "ABCDEFGH\n", 0, ENC_BASE64, std::string("\x00\x10\x83\x10\x51\x87", 6)},
        {"Base64 with trailing spaces asked", "QUJD  \n", ENC_BASE64, ENC_BASE64, "ABC"},
        {"Base64 short line with trailing spaces", "QUJD  \n", 0, 0, ""},
        {"Base64 long line, short blank tail", std::string(64, 'Q') + "  \n", 0, ENC_BASE64, ""},
        {"Base64 long line, long blank tail", std::string(64, 'Q') + std::string(12, ' ') + "\n", 0, 0, ""},
        {"Base64 padding then garbage", "QQ==x\n", ENC_BASE64, 0, ""},
        {"XX full line with a dash", "h" + std::string(59, '+') + "-\n", 0, ENC_XX, std::string(44, '\0') + "\x01"},
        {"XX line with M first is not refused", "M" + std::string(60, '+') + "\n", ENC_XX, ENC_XX, ""},
        {"first byte 0x80 or above", high + "\n", 0, 0, ""},
        {"first byte 0x80 or above asked", high + "\n", ENC_BASE64, 0, ""},
        {"empty line", "\n", 0, 0, ""},
        {"CR LF line end", "QUJD\r\n", ENC_BASE64, ENC_BASE64, "ABC"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classify(c.line, c.asked), c.expectClass);
        if (c.expectClass != 0 && !c.expectBytes.empty()) {
            UULineToBytes(nullptr, nullptr, 0);
            EXPECT_EQ(decode(c.line, c.expectClass), c.expectBytes);
        }
    }
}

TEST_F(LineTest, DecodesLengthCodedLines)
{
    // Zero bytes, short last groups and a full line; XX lines are the same
    // values in the other alphabet.
    const char *xxAlpha = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 44u, 45u}) {
        SCOPED_TRACE(n);
        std::string bytes = testutil::randomBytes(n, static_cast<uint32_t>(n + 7));
        std::string uuText = uuLine(bytes);
        EXPECT_EQ(classify(uuText + "\n", ENC_UU), ENC_UU);
        EXPECT_EQ(decode(uuText + "\n", ENC_UU), bytes);
        std::string xx;
        for (char ch : uuText)
            xx += xxAlpha[(static_cast<unsigned char>(ch) - 0x20) & 63];
        EXPECT_EQ(classify(xx + "\n", ENC_XX), ENC_XX);
        EXPECT_EQ(decode(xx + "\n", ENC_XX), bytes);
    }
    // The space stands for 0 like the grave accent; a short line's missing
    // characters only feed bytes that are dropped.
    EXPECT_EQ(decode("!    \n", ENC_UU), std::string(1, '\0'));
    EXPECT_EQ(decode("!0\n", ENC_UU), std::string(1, '@'));
}

TEST_F(LineTest, Base64CarriesIncompleteGroups)
{
    EXPECT_EQ(decode("QUJ\n", ENC_BASE64), "");
    EXPECT_EQ(decode("D\n", ENC_BASE64), "ABC");
    // A null line empties the carry.
    EXPECT_EQ(decode("QU\n", ENC_BASE64), "");
    UULineToBytes(nullptr, nullptr, 0);
    EXPECT_EQ(decode("QUJD\n", ENC_BASE64), "ABC");
    // Padding across the line break.
    EXPECT_EQ(decode("QUJDQ\n", ENC_BASE64), "ABC");
    EXPECT_EQ(decode("Q==\n", ENC_BASE64), "A");
}

TEST_F(LineTest, OverlongLinesAreCut)
{
    // Callers hand over at most 254 characters; a longer line must not make
    // the decoder write past the 192 bytes a line may give.
    std::string longLine(1000, 'Q');
    EXPECT_EQ(decode(longLine, ENC_BASE64).size(), 189u); // 254 -> 63 groups, 2 carried
    EXPECT_EQ(decode(longLine, ENC_BASE64).size(), 192u); // 2 carried + 254 -> 64 groups
    UULineToBytes(nullptr, nullptr, 0);
    EXPECT_EQ(decode(":" + longLine, ENC_BINHEX).size(), 189u);
    EXPECT_EQ(decode(std::string(1000, '~'), ENC_UU).size(), 62u);
}

TEST_F(LineTest, BinHexStateFollowsTheColons)
{
    const std::string body(63, '!');
    int state = 0;
    // Continuation lines are not data before an opening colon.
    EXPECT_EQ(classify(body + "!\n", ENC_BINHEX, &state), 0);
    EXPECT_EQ(classify(":" + body + "\n", 0, &state), ENC_BINHEX);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(classify(body + "!\n", 0, &state), ENC_BINHEX);
    EXPECT_EQ(state, 1);
    // A short line that does not close the data is not BinHex.
    EXPECT_EQ(classify("!!!!!!!!!!\n", ENC_BINHEX, &state), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(classify("!!!!!!!!!!:\n", ENC_BINHEX, &state), ENC_BINHEX);
    EXPECT_EQ(state, 0);
    // The closing colon alone on the last line.
    state = 1;
    EXPECT_EQ(classify(":\n", ENC_BINHEX, &state), ENC_BINHEX);
    EXPECT_EQ(state, 0);
    // The whole data on one line.
    EXPECT_EQ(classify(":!!!!:\n", ENC_BINHEX, &state), ENC_BINHEX);
    EXPECT_EQ(state, 0);
}

TEST_F(LineTest, BinHexDecodingSkipsTheOpeningColonAndCarries)
{
    // "!" is 0 in the BinHex alphabet, "B" is 0x1C.
    EXPECT_EQ(decode(":!!!\n", ENC_BINHEX), "");
    EXPECT_EQ(decode("!!!!!\n", ENC_BINHEX), std::string(6, '\0'));
    // The carried three characters meet the lone closing colon.
    EXPECT_EQ(decode(":!!!\n", ENC_BINHEX), "");
    EXPECT_EQ(decode(":\n", ENC_BINHEX), std::string(2, '\0'));
    // Two characters before the colon give one byte.
    EXPECT_EQ(decode("B!:\n", ENC_BINHEX), std::string(1, '\x60'));
}

TEST_F(LineTest, DecodesSharutilsUuencodeOutput)
{
    if (!testutil::haveTool("uuencode"))
        GTEST_SKIP() << "uuencode not installed";
    TempDir dir;
    for (std::size_t size : {1u, 2u, 44u, 45u, 46u, 1000u}) {
        SCOPED_TRACE(size);
        std::string data = testutil::randomBytes(size, static_cast<uint32_t>(size));
        testutil::writeFile(dir.file("in"), data);
        auto r = testutil::run("uuencode in in", dir.str());
        ASSERT_EQ(r.exitCode, 0);
        std::string decoded;
        for (const auto &line : splitLines(r.out)) {
            if (line.rfind("begin ", 0) == 0 || line == "end")
                continue;
            ASSERT_EQ(classify(line + "\n", ENC_UU), ENC_UU) << line;
            decoded += decode(line + "\n", ENC_UU);
        }
        EXPECT_EQ(decoded, data);
    }
}

TEST_F(LineTest, DecodesCoreutilsBase64AtEveryWrapWidth)
{
    if (!testutil::haveTool("base64"))
        GTEST_SKIP() << "base64 not installed";
    TempDir dir;
    // Widths that are not a multiple of four make every line carry.
    for (int width : {76, 70, 5, 1}) {
        for (std::size_t size : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 500u}) {
            SCOPED_TRACE("width " + std::to_string(width) + " size " + std::to_string(size));
            std::string data = testutil::randomBytes(size, static_cast<uint32_t>(size * 31 + 1));
            testutil::writeFile(dir.file("in"), data);
            auto r = testutil::run("base64 -w " + std::to_string(width) + " in", dir.str());
            ASSERT_EQ(r.exitCode, 0);
            UULineToBytes(nullptr, nullptr, 0);
            std::string decoded;
            for (const auto &line : splitLines(r.out)) {
                ASSERT_EQ(classify(line + "\n", ENC_BASE64), ENC_BASE64) << line;
                decoded += decode(line + "\n", ENC_BASE64);
            }
            EXPECT_EQ(decoded, data);
        }
    }
}

TEST_F(LineTest, HtmlDamageKinds)
{
    struct Case {
        const char *line;
        int kind;
    } cases[] = {
        {"M<a href=\"mailto:x@y\"><x@y></a>\n", 2},
        {"M<A HREF=\"mailto:x@y\"><x@y></A>\n", 2},
        {"M</a> and later <a href=x>\n", 0},
        {"Mabc<a\n", 1},
        {"Mabc<A \r\n", 1},
        {"Mabc<ab\n", 0},
        {"<a\n", 0},
        {"ab\n", 0},
        {"plain text\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(UUHtmlDamage(c.line), c.kind);
    }
    EXPECT_EQ(UUHtmlDamage(nullptr), 0);
}

TEST_F(LineTest, UndoHtmlRepairsEntitiesAndAnchors)
{
    struct Case {
        const char *name;
        const char *in;
        int result;
        const char *out;
    } cases[] = {
        {"entities", "a&lt;b&GT;c&amp;d&x\n", 1, "a<b>c&d&x\n"},
        {"anchor around data", "M1<a href=\"mailto:a@b\"><a@b></a>2\n", 1, "M1<a@b>2\n"},
        {"anchor without blank", "M1<ahref=\"mailto:a@b\"><a@b></A>2\n", 1, "M1<a@b>2\n"},
        {"two anchors", "<a href=x><A></a>B<a href=y><C></a>D\n", 1, "<A>B<C>D\n"},
        {"ordinary link keeps the entities", "&lt;x <a href=\"http://x\">link</a>\n", 0,
         "<x <a href=\"http://x\">link</a>\n"},
        {"failed anchor after a removed one ends the line", "<a href=x><A></a>BB<a href=y>link</a>CC\n", 0,
         "<A>BB"},
        {"closing tag with the wrong case", "<a href=x><A></a]\n", 0, "<a href=x><A></a]\n"},
        {"nothing to repair", "plain\n", 0, "plain\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char buf[256];
        std::strcpy(buf, c.in);
        EXPECT_EQ(UUUndoHtml(buf), c.result);
        EXPECT_STREQ(buf, c.out);
    }
    EXPECT_EQ(UUUndoHtml(nullptr), 0);
}

TEST_F(LineTest, ClassifyRepairedMendsDamagedLines)
{
    const std::string data = testutil::randomBytes(45, 99);
    std::string good = uuLine(data);
    TempDir dir;

    // A full line that lost its trailing space: the value 0 written as a space.
    {
        std::string withSpace = uuLine(std::string(44, 'x') + std::string(1, '\0'));
        withSpace.back() = ' ';
        char buf[256];
        std::strcpy(buf, (withSpace.substr(0, 60) + "\n").c_str());
        int state = 0;
        ASSERT_EQ(UUClassifyLine(buf, 0, &state), 0);
        EXPECT_EQ(UUClassifyRepaired(nullptr, buf, 0, &state), ENC_UU);
        EXPECT_EQ(std::string(buf), withSpace);
        EXPECT_EQ(decode(buf, ENC_UU), std::string(44, 'x') + std::string(1, '\0'));
    }

    // A "<" of the data written as an entity.
    {
        std::string line = "M" + std::string(30, '!') + "<" + std::string(29, '!');
        std::string damaged = "M" + std::string(30, '!') + "&lt;" + std::string(29, '!') + "\n";
        char buf[256];
        std::strcpy(buf, damaged.c_str());
        int state = 0;
        ASSERT_EQ(UUClassifyLine(buf, 0, &state), 0);
        EXPECT_EQ(UUClassifyRepaired(nullptr, buf, 0, &state), ENC_UU);
        EXPECT_EQ(std::string(buf), line + "\n");
    }

    // An anchor broken over two lines is joined with the next input line.
    {
        std::string line = "M" + std::string(20, '!') + "<AB@CD>" + std::string(33, '!');
        ASSERT_EQ(line.size(), 61u);
        std::string first = "M" + std::string(20, '!') + "<a\n";
        std::string second = " href=\"mailto:AB@CD\"><AB@CD></a>" + std::string(33, '!') + "\n";
        testutil::writeFile(dir.file("anchor"), second + "next line\n");
        QStream *in = QOpen(dir.file("anchor").c_str(), "rb");
        ASSERT_NE(in, nullptr);
        char buf[256];
        std::strcpy(buf, first.c_str());
        int state = 0;
        EXPECT_EQ(UUClassifyRepaired(in, buf, 0, &state), ENC_UU);
        EXPECT_EQ(std::string(buf), line + "\n");
        char rest[256];
        ASSERT_NE(ToolReadLine(rest, 255, in), nullptr);
        EXPECT_STREQ(rest, "next line\n");
        QClose(in);
    }

    // Text stays text, loses its line end, and the retry never yields
    // anything but UU data.
    {
        char buf[256];
        std::strcpy(buf, "hello, world\n");
        int state = 0;
        EXPECT_EQ(UUClassifyRepaired(nullptr, buf, 0, &state), 0);
        EXPECT_STREQ(buf, "hello, world");
    }
    {
        // 38 BinHex characters after the colon pass only with a blank added,
        // and that answer is dropped with whatever it did to the state.
        std::string opening = ":" + std::string(38, '!') + "\n";
        char buf[256];
        std::strcpy(buf, opening.c_str());
        int state = 0;
        EXPECT_EQ(UUClassifyLine(buf, ENC_BINHEX, &state), 0);
        EXPECT_EQ(UUClassifyRepaired(nullptr, buf, ENC_BINHEX, &state), 0);
        EXPECT_EQ(state, 0);
    }
}

TEST_F(LineTest, DecodeTablesMatchTheEncoderAlphabets)
{
    // Every character of each encoder alphabet decodes to its position.
    const int encodings[] = {ENC_UU, ENC_BASE64, ENC_XX};
    for (int enc : encodings) {
        SCOPED_TRACE(enc);
        const char *alpha = UUAlphabet(enc);
        ASSERT_NE(alpha, nullptr);
        for (int v = 0; v < 64; ++v) {
            // One group "v A A A" decodes to a first byte of v << 2.
            std::string group = std::string(1, alpha[v]) + alpha[0] + alpha[0] + alpha[0];
            std::string line = enc == ENC_BASE64 ? group : std::string(1, UUAlphabet(enc)[3]) + group;
            UULineToBytes(nullptr, nullptr, 0);
            std::string bytes = decode(line + "\n", enc);
            ASSERT_EQ(bytes.size(), 3u) << v;
            EXPECT_EQ(static_cast<unsigned char>(bytes[0]), v << 2) << v;
        }
    }
    // The BinHex alphabet of the encoder's table, the same way.
    const char *bh = UUAlphabetTable[ENC_BINHEX];
    for (int v = 0; v < 64; ++v) {
        std::string line = std::string(1, bh[v]) + bh[0] + bh[0] + bh[0] + "\n";
        UULineToBytes(nullptr, nullptr, 0);
        std::string bytes = decode(line, ENC_BINHEX);
        ASSERT_EQ(bytes.size(), 3u) << v;
        EXPECT_EQ(static_cast<unsigned char>(bytes[0]), v << 2) << v;
    }
}

// The clean-line decoder of confirmed UU and XX runs has a vector and a
// portable version; they must agree on every line, and the portable one
// must give back the bytes of every complete line. The lines: each length
// character with its complete line, one or two characters more or less,
// every line end; every byte value at every position of the longest
// lines; random lines of 1 to 90 characters. Each line sits in a buffer
// of exactly the bytes the decoder may read, the rest of it filled with
// bytes that are invalid or valid, so a vector load that is not masked
// right changes the result and one that reads too far is caught by the
// sanitizer.
TEST_F(LineTest, VectorCleanLineDecoderAgreesWithThePortableOne)
{
    uint32_t seed = 2463534242u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    const char fills[] = {'\0', '\x80', '\x1F', 'A', '\n'};
    int accepted = 0, rejected = 0, mismatches = 0;
    std::string firstMismatch;
    auto check = [&](const std::string &line, int enc, const std::string *bytes) {
        const std::size_t size = std::max(line.size() + 1, static_cast<std::size_t>(UU_CLEAN_LINE_READ));
        std::vector<char> buf(size, fills[next() % sizeof fills]);
        std::memcpy(buf.data(), line.c_str(), line.size() + 1);
        std::vector<unsigned char> portableOut(UU_CLEAN_LINE_OUT), vectorOut(UU_CLEAN_LINE_OUT);
        const int portable = UUDecodeCleanLine(buf.data(), enc, portableOut.data(), false);
        const int vector = UUDecodeCleanLine(buf.data(), enc, vectorOut.data(), true);
        ++(portable < 0 ? rejected : accepted);
        if (bytes != nullptr) {
            ASSERT_EQ(portable, static_cast<int>(bytes->size())) << line;
            EXPECT_EQ(std::string(portableOut.begin(), portableOut.begin() + portable), *bytes) << line;
        }
        if (portable != vector ||
            (portable > 0 && std::memcmp(portableOut.data(), vectorOut.data(), static_cast<std::size_t>(portable)) != 0)) {
            if (mismatches++ == 0)
                firstMismatch = std::to_string(enc) + ": \"" + line + "\" portable " + std::to_string(portable) +
                                " vector " + std::to_string(vector);
        }
    };

    const char *xxAlpha = UUAlphabet(ENC_XX);
    for (int enc : {ENC_UU, ENC_XX}) {
        auto inAlphabet = [&](const std::string &uuText) {
            if (enc == ENC_UU)
                return uuText;
            std::string xx;
            for (char ch : uuText)
                xx += xxAlpha[(static_cast<unsigned char>(ch) - 0x20) & 63];
            return xx;
        };
        const char *alpha = UUAlphabet(enc);
        for (std::size_t n = 0; n < 64; ++n) {
            const std::string bytes = testutil::randomBytes(n, static_cast<uint32_t>(n * 31 + 5));
            const std::string text = inAlphabet(uuLine(bytes));
            for (const char *end : {"\n", "\r\n", "", "\r"}) {
                check(text + end, enc, &bytes);
                check(text + alpha[next() % 64] + end, enc, &bytes);
                check(text + " " + end, enc, nullptr);
                check(text + alpha[next() % 64] + alpha[next() % 64] + end, enc, nullptr);
                check(text.substr(0, text.size() - 1) + end, enc, nullptr);
                if (text.size() > 2)
                    check(text.substr(0, text.size() - 2) + end, enc, nullptr);
            }
        }
        for (std::size_t n : {45u, 63u}) {
            const std::string text = inAlphabet(uuLine(testutil::randomBytes(n, 77)));
            for (std::size_t pos = 1; pos < text.size(); ++pos)
                for (int c = 0; c < 256; ++c) {
                    std::string line = text + "\n";
                    line[pos] = static_cast<char>(c);
                    check(line, enc, nullptr);
                }
        }
        for (int i = 0; i < 20000; ++i) {
            std::string line(1 + next() % 90, ' ');
            for (char &ch : line) {
                const uint32_t r = next();
                ch = r % 16 == 0 ? static_cast<char>(1 + (r >> 8) % 255) : alpha[(r >> 8) % 64];
            }
            line[0] = alpha[next() % 64];
            check(line + "\n", enc, nullptr);
        }
    }
    EXPECT_EQ(mismatches, 0) << "first: " << firstMismatch;
    EXPECT_GT(accepted, 1000);
    EXPECT_GT(rejected, 1000);
    if (!UUVectorLineDecoder())
        std::printf("no vector line decoder on this processor: the portable one was compared with itself\n");
}
