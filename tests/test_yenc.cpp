// yEnc: the decoder kernels and keyword lines in the library, quellin on
// postings written by an encoder of these tests and by python3-sabyenc and
// python3-yenc, and quellout -y read back by both peers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "test_quellin_util.h"
#include "codec/simd/kernels.h"
#include "codec/yenc.h"
#include "codec/yenc_crc.h"

using namespace quellintest;
using testutil::randomBytes;

namespace {

// ---------------------------------------------------------------------------
// An encoder written from the format description, independent of the
// library's.

uint32_t bitwiseCrc32(const std::string &data)
{
    // The register starts at all ones and each byte is folded in bit by bit with the reflected
    // polynomial 0xEDB88320. 0u - (c & 1) is all ones only when the low bit is set, so the
    // polynomial is XORed in only then. The result is inverted at the end.
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

std::string hex8(uint32_t v)
{
    // Eight lowercase hex digits with leading zeros, as written after crc32= and pcrc32=.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

struct Style {
    // A line breaks once it reaches this many columns. An escape in the last column makes the line
    // one longer: 129 columns for 128.
    int line = 128;
    std::string eol = "\n";
    // When false, a dot at the start of a line is not escaped but written twice.
    bool escapeDot = true;   // "=n" for a leading dot; else doubled, as NNTP does
    bool escapeEdges = true; // TAB and space at a line's start and end
};

// The data lines of `data`.
std::string yencLines(const std::string &data, const Style &s)
{
    std::string out;
    int col = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The byte is shifted by 42 modulo 256. For example, 0xD6 becomes 0, which has to be
        // escaped.
        auto c = static_cast<unsigned char>(static_cast<unsigned char>(data[i]) + 42);
        bool edge = c == '\t' || c == ' ';
        // A byte is at a line's end when it fills the last column or is the last byte of the data.
        bool atEnd = col == s.line - 1 || i + 1 == data.size();
        // NUL, LF, CR and '=' are always escaped. TAB and space are escaped at a line's edges when
        // escapeEdges is set, and a dot in column 0 when escapeDot is set. An escape is '='
        // followed by the byte plus 64, so 0 becomes "=@", and it takes two columns.
        bool escape = c == 0 || c == '\n' || c == '\r' || c == '=' ||
                      (s.escapeEdges && edge && (col == 0 || atEnd)) || (s.escapeDot && c == '.' && col == 0);
        if (escape) {
            out += '=';
            out += static_cast<char>(c + 64);
            col += 2;
        } else {
            if (c == '.' && col == 0)
                out += '.'; // dot stuffing
            out += static_cast<char>(c);
            ++col;
        }
        // The line breaks when col reaches the limit. After an escape written in the last column,
        // col is one past it.
        if (col >= s.line) {
            out += s.eol;
            col = 0;
        }
    }
    // The last partial line still gets its line end. Empty data gives no data lines at all.
    if (col > 0)
        out += s.eol;
    return out;
}

std::string singleArticle(const std::string &name, const std::string &data, const Style &s = {})
{
    // A single-part posting: a =ybegin line with the line length, size and name, then the data
    // lines, then =yend with the size and the whole file's crc32.
    return "=ybegin line=" + std::to_string(s.line) + " size=" + std::to_string(data.size()) + " name=" + name +
           s.eol + yencLines(data, s) + "=yend size=" + std::to_string(data.size()) +
           " crc32=" + hex8(bitwiseCrc32(data)) + s.eol;
}

// Part `n` (from 1) of `data` cut into parts of `partSize` bytes.
std::string partArticle(const std::string &name, const std::string &data, std::size_t partSize, int n,
                        const Style &s = {})
{
    // total rounds up, and begin is the 0-based offset of part n. For 5000 bytes in parts of 1000,
    // part 3 starts at 2000 and its =ypart line reads begin=2001 end=3000, since both ends are
    // 1-based and inclusive.
    int total = static_cast<int>((data.size() + partSize - 1) / partSize);
    std::size_t begin = (static_cast<std::size_t>(n) - 1) * partSize;
    std::string piece = data.substr(begin, partSize);
    std::string text = "=ybegin part=" + std::to_string(n) + " total=" + std::to_string(total) +
                       " line=" + std::to_string(s.line) + " size=" + std::to_string(data.size()) +
                       " name=" + name + s.eol + "=ypart begin=" + std::to_string(begin + 1) +
                       " end=" + std::to_string(begin + piece.size()) + s.eol + yencLines(piece, s) +
                       "=yend size=" + std::to_string(piece.size()) + " part=" + std::to_string(n) +
                       " pcrc32=" + hex8(bitwiseCrc32(piece));
    // Only the last part carries the CRC-32 of the whole file, next to the CRC-32 of its own
    // piece.
    if (n == total)
        text += " crc32=" + hex8(bitwiseCrc32(data));
    return text + s.eol;
}

// A news article in the posting convention.
std::string article(const std::string &name, int n, int total, const std::string &body,
                    const std::string &eol = "\n")
{
    // Headers with the name and "yEnc (n/total)" in the Subject, a Message-ID built from the name
    // and the part number, a blank line, and then the body.
    return "From: poster@example.org" + eol + "Newsgroups: alt.binaries.test" + eol + "Subject: [1/1] - \"" +
           name + "\" yEnc (" + std::to_string(n) + "/" + std::to_string(total) + ")" + eol +
           "Message-ID: <" + name + "." + std::to_string(n) + "@example.org>" + eol + eol + body;
}

bool contains(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }

bool havePythonPeers()
{
    // Both peers are needed: the check passes only if the system python3 imports both modules.
    return testutil::run("/usr/bin/python3 -c 'import sabyenc3, _yenc'").exitCode == 0;
}

// ---------------------------------------------------------------------------
// Library: kernels and keyword lines

std::string decodeWith(bool vector, const std::string &text, bool *stopped = nullptr, std::size_t *usedOut = nullptr,
                       int64_t *broken = nullptr)
{
    // The output buffer is sized for the whole text plus 64 bytes.
    std::vector<unsigned char> out(text.size() + 64);
    YencDecodeState st;
    std::size_t used = 0;
    bool stop = false;
    const auto *src = reinterpret_cast<const unsigned char *>(text.data());
    // The same text goes through either the vector entry point UUYencDecode or the portable one,
    // so tests can compare the two.
    std::size_t n = vector ? UUYencDecode(src, text.size(), out.data(), &st, &used, &stop)
                           : UUYencDecodePortable(src, text.size(), out.data(), &st, &used, &stop);
    if (stopped != nullptr)
        *stopped = stop;
    if (usedOut != nullptr)
        *usedOut = used;
    // An escape still open when the text ends counts as one more broken escape, on top of those
    // the state counted.
    if (broken != nullptr)
        *broken = st.broken + (st.escape ? 1 : 0);
    return std::string(reinterpret_cast<char *>(out.data()), n);
}

TEST(YencKernel, DecodesEscapesLineEndsAndDotStuffing)
{
    struct Case {
        const char *what;
        std::string text;
        std::string bytes;
    };
    // Escapes and line ends decode like this: "=@" is 64 - 64 - 42, that is -42, or 0xD6. A
    // leading dot, whether doubled, escaped as "=n" or single, gives one 0x04, while dots inside a
    // line are each data. A trailing space gives 0xF6 and a trailing TAB 0xDF. CR and LF are never
    // data.
    const std::vector<Case> cases = {
        {"shift by 42", "*+,\n", std::string("\x00\x01\x02", 3)},
        {"escapes of the critical bytes", "=@=J=M=}\n", std::string("\xD6\xE0\xE3\x13", 4)},
        {"escape of any byte", "=a\n", std::string(1, static_cast<char>('a' - 106))},
        {"CR LF are no data", "*\r\n+\r\n", std::string("\x00\x01", 2)},
        {"doubled leading dot", "..*\n", std::string("\x04\x00", 2)},
        {"escaped leading dot", "=n*\n", std::string("\x04\x00", 2)},
        {"single leading dot", ".*\n", std::string("\x04\x00", 2)},
        {"dots inside a line", "*..\n", std::string("\x00\x04\x04", 3)},
        {"trailing blanks are data", "* \t\n", std::string("\x00\xF6\xDF", 3)},
    };
    for (const Case &c : cases) {
        for (bool vector : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (vector ? " (vector)" : " (portable)"));
            EXPECT_EQ(decodeWith(vector, c.text), c.bytes);
        }
    }
}

TEST(YencKernel, StopsAtKeywordLinesAndCountsCutEscapes)
{
    for (bool vector : {false, true}) {
        bool stopped = false;
        std::size_t used = 0;
        int64_t broken = 0;
        std::string data = std::string(40, 'a') + "\n=yend size=40\n";
        // 'a' - 42 for each of the 40 data characters. The kernel stops at the "=y" line at the
        // start of the next line.
        EXPECT_EQ(decodeWith(vector, data, &stopped, &used), std::string(40, 'a' - 42));
        EXPECT_TRUE(stopped);
        // 41 is the 40 data characters plus their LF. The "=yend" line is left unconsumed, for the
        // caller to parse.
        EXPECT_EQ(used, 41u);
        // "=y" inside a line is an escaped byte, not a keyword line.
        EXPECT_EQ(decodeWith(vector, "a=ya\n", &stopped), std::string("\x37\x0F\x37", 3));
        EXPECT_FALSE(stopped);
        // The escape before the CR LF has no byte after it, so it counts as one broken escape.
        decodeWith(vector, "aaaa=\r\nbbbb\n", &stopped, &used, &broken);
        EXPECT_EQ(broken, 1);
    }
}

TEST(YencKernel, VectorAndPortableAgreeOnRandomText)
{
    std::mt19937 rng(99);
    const char alphabet[] = "=\r\n.y*ab \t";
    // About a third of the characters come from the special alphabet, so escapes, dots, keyword
    // starts and line ends are frequent. Both kernels must agree on the output, the stop flag, the
    // bytes used and the broken count.
    for (int round = 0; round < 300; ++round) {
        std::string text;
        std::size_t n = rng() % 400;
        for (std::size_t i = 0; i < n; ++i)
            text += rng() % 3 == 0 ? alphabet[rng() % (sizeof alphabet - 1)] : static_cast<char>(rng());
        text += '\n';
        bool s1 = false, s2 = false;
        std::size_t u1 = 0, u2 = 0;
        int64_t b1 = 0, b2 = 0;
        std::string a = decodeWith(false, text, &s1, &u1, &b1);
        std::string b = decodeWith(true, text, &s2, &u2, &b2);
        ASSERT_EQ(a, b) << "round " << round;
        ASSERT_EQ(s1, s2);
        ASSERT_EQ(u1, u2);
        ASSERT_EQ(b1, b2);
    }
}

TEST(YencKernel, CrcAndKeywords)
{
    // 0xCBF43926 is the standard CRC-32 check value for "123456789".
    EXPECT_EQ(UUCrc32(0, "123456789", 9), 0xCBF43926u);
    std::string data = randomBytes(1000, 3);
    // Passing the CRC of the first 333 bytes in as the start of the remaining 667 gives the CRC of
    // all 1000.
    EXPECT_EQ(UUCrc32(UUCrc32(0, data.data(), 333), data.data() + 333, 667), bitwiseCrc32(data));

    YencKeys k;
    // The name is the last key and runs to the end of the line, its inner spaces kept. The
    // trailing blanks and CR LF are trimmed from it.
    std::string line = "=ybegin size=1000 part=2 total=3 line=256 name=holiday photo 01.jpg  \r\n";
    UUYencParseKeys(line.c_str(), line.size(), &k);
    EXPECT_EQ(k.part, 2);
    EXPECT_EQ(k.total, 3);
    EXPECT_EQ(k.line, 256);
    EXPECT_EQ(k.size, 1000);
    EXPECT_EQ(std::string(k.name, k.nameLength), "holiday photo 01.jpg");
    // The same keys struct is reused. Hex values are read in either case, and the name is cleared
    // when the line has none.
    line = "=yend size=384000 part=2 pcrc32=0C2F5A7E crc32=9b1d66e0";
    UUYencParseKeys(line.c_str(), line.size(), &k);
    EXPECT_EQ(k.pcrc32, 0x0C2F5A7E);
    EXPECT_EQ(k.crc32, 0x9B1D66E0);
    EXPECT_EQ(k.name, nullptr);
}

// The vector CRC kernel against the portable loop: every length up to 1024
// at every start alignment, random registers, and runs split anywhere.
TEST(YencKernel, CrcVectorEqualsPortable)
{
    // The kernel table holds a null CRC entry when the processor offers no vector CRC-32.
    const auto vector = quell::simd::kernels().crc32;
    if (vector == nullptr)
        std::fprintf(stderr, "no vector CRC-32 on this processor; UUCrc32 checked against the portable loop only\n");
    const std::string data = randomBytes(1024 + 16, 11);
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    for (std::size_t n = 0; n <= 1024; ++n) {
        // The portable loop must equal the bitwise reference at every length from 0 to 1024.
        ASSERT_EQ(UUCrc32Portable(0, bytes, n), bitwiseCrc32(data.substr(0, n))) << n;
    }

    std::mt19937 rng(29);
    for (std::size_t align = 0; align < 16; ++align)
        for (std::size_t n = 0; n <= 1024; ++n) {
            const uint32_t crc = rng();
            const uint32_t want = UUCrc32Portable(crc, bytes + align, n);
            ASSERT_EQ(UUCrc32(crc, bytes + align, n), want) << "align " << align << " length " << n;
            // The raw vector kernel is called only on lengths of at least 64 that are multiples of
            // 16. It works on the register without the inversions that UUCrc32 applies, hence the
            // ~ on both its input and its result.
            if (vector != nullptr && n >= 64 && n % 16 == 0) {
                ASSERT_EQ(~vector(~crc, bytes + align, n), want) << "align " << align << " length " << n;
            }
        }

    // Random start registers, lengths and cut points check that splitting a run anywhere gives the
    // CRC of the whole run.
    const std::string run = randomBytes(5000, 12);
    for (int round = 0; round < 200; ++round) {
        const uint32_t crc = rng();
        const std::size_t n = rng() % (run.size() + 1);
        const std::size_t cut = rng() % (n + 1);
        const uint32_t whole = UUCrc32(crc, run.data(), n);
        ASSERT_EQ(UUCrc32(UUCrc32(crc, run.data(), cut), run.data() + cut, n - cut), whole)
            << "length " << n << " cut " << cut;
        ASSERT_EQ(whole, UUCrc32Portable(crc, run.data(), n));
    }
}

// ---------------------------------------------------------------------------
// quellin on postings of the test encoder

struct Decoded {
    // Exit status and output of the run, and the decoded file when it was written.
    RunResult run;
    std::string bytes;
    bool written;
};

Decoded decode(Sandbox &box, const std::vector<std::string> &files, const std::string &name,
               const std::string &options = "")
{
    // The extra options go between "-i" and "-p out", and the file names are quoted. Whether a
    // file was written is decided by looking for `name` under the output directory.
    std::string args = "-i " + options + " -p out";
    for (const auto &f : files)
        args += " " + quote(f);
    Decoded d{box.run(args), "", fs::exists(box.out() + name)};
    if (d.written)
        d.bytes = readFile(box.out() + name);
    return d;
}

std::string allBytes(int copies)
{
    // `copies` rounds of every byte value 0 to 255 in order.
    std::string s;
    for (int k = 0; k < copies; ++k)
        for (int b = 0; b < 256; ++b)
            s += static_cast<char>(b);
    return s;
}

TEST(YencDecode, LineLengthsLineEndsAndEscapeSpellings)
{
    // Bytes that become ".", TAB and space, many of them at line starts
    // and ends.
    std::string edges;
    for (int i = 0; i < 2000; ++i)
        edges += static_cast<char>(i % 3 == 0 ? 0x04 : i % 3 == 1 ? 0xDF : 0xF6);
    struct Case {
        const char *what;
        std::string data;
        Style style;
    };
    // Style fields are, in order, the line length, the line end, escapeDot and escapeEdges. For
    // example {7, "\r\n", true, false} leaves blanks bare at line ends. An empty file must still
    // be written, with no bytes.
    const std::vector<Case> cases = {
        {"every byte value", allBytes(8), {}},
        {"every byte value, CR LF", allBytes(8), {128, "\r\n"}},
        {"10,000-byte lines", randomBytes(35000, 5), {10000}},
        {"10,000-byte lines, CR LF", randomBytes(35000, 6), {10000, "\r\n"}},
        {"two-character lines", allBytes(2), {2}},
        {"doubled leading dots", edges, {7, "\n", false}},
        {"escaped leading dots and blanks", edges, {7}},
        {"blanks left bare at line ends", edges, {7, "\r\n", true, false}},
        {"empty file", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        writeFile(box.path("post"), singleArticle("data.bin", c.data, c.style));
        Decoded d = decode(box, {"post"}, "data.bin");
        ASSERT_TRUE(d.written) << d.run.out << d.run.err;
        EXPECT_EQ(d.bytes, c.data);
        EXPECT_EQ(d.run.exitCode, 0);
    }
}

TEST(YencDecode, FiftyPartsScrambledOverFiftyFiles)
{
    // 150000 - 17 bytes in parts of 3000, so part 50 holds 2983 bytes.
    const std::string data = randomBytes(50 * 3000 - 17, 11);
    Sandbox box;
    std::vector<std::string> files;
    for (int n = 1; n <= 50; ++n) {
        // Every other article came with CR LF line ends.
        Style s;
        if (n % 2 == 0)
            s.eol = "\r\n";
        std::string name = "art" + std::to_string(n);
        writeFile(box.path(name), article("big file.bin", n, 50, partArticle("big file.bin", data, 3000, n, s), s.eol));
        files.push_back(name);
    }
    // A fixed seed shuffles the order in which the 50 files are passed in.
    std::shuffle(files.begin(), files.end(), std::mt19937(4));
    Decoded d = decode(box, files, "big_file.bin"); // the name filter makes the space "_"
    ASSERT_TRUE(d.written) << d.run.out << d.run.err;
    EXPECT_EQ(d.bytes, data);
    EXPECT_EQ(d.run.exitCode, 0);
    // The summary counts one file from 50 inputs and no failures.
    EXPECT_TRUE(contains(d.run.out, "1 file decoded from 50 input files, 0 failed")) << d.run.out;
}

// Five parts of 1000 bytes in one spool, as `edit` leaves them.
std::string spool(const std::string &data, const std::function<void(std::vector<std::string> &)> &edit)
{
    std::vector<std::string> parts;
    // 5000 bytes of data make five parts of 1000. `edit` may drop, damage, add or reorder articles
    // before they are joined, each followed by a blank line.
    for (int n = 1; n <= 5; ++n)
        parts.push_back(article("f.bin", n, 5, partArticle("f.bin", data, 1000, n)));
    edit(parts);
    std::string text;
    for (const auto &p : parts)
        text += p + "\n";
    return text;
}

// A part with one data character changed, its checks left as they were.
void damage(std::string &part)
{
    // The character changed lies 10 characters into the first data line after =ypart, so the
    // part's pcrc32 no longer matches.
    std::size_t at = part.find("=ypart");
    at = part.find('\n', at) + 10;
    part[at] = part[at] == 'a' ? 'b' : 'a';
}

TEST(YencDecode, MissingAndDamagedPartsAreNamedAndWrittenOnlyInDesperateMode)
{
    const std::string data = randomBytes(5000, 21);
    struct Case {
        const char *what;
        std::function<void(std::vector<std::string> &)> edit;
        std::string plainMessage;
        std::string message;   // desperate mode
        std::string desperate; // the file desperate mode writes, when known
    };
    // Desperate mode writes the missing part 3 (bytes 2001 to 3000) as zeros.
    std::string zeroed = data;
    std::fill(zeroed.begin() + 2000, zeroed.begin() + 3000, '\0');
    const std::vector<Case> cases = {
        {"missing part", [](auto &p) { p.erase(p.begin() + 2); }, "Missing Part(s)", "bytes 2001 to 3000 are missing",
         zeroed},
        {"damaged part", [](auto &p) { damage(p[1]); }, "part 2 is damaged: CRC-32 mismatch",
         "part 2 is damaged: CRC-32 mismatch", ""},
        {"part cut before its end", [](auto &p) { p[3] = p[3].substr(0, p[3].find("=yend")); }, "No End found",
         "part 4 is damaged: its =yend line is missing", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        writeFile(box.path("spool"), spool(data, c.edit));
        Decoded plain = decode(box, {"spool"}, "f.bin");
        // Without -d nothing is written and the exit status is nonzero. The plain mode's message
        // must name the fault.
        EXPECT_FALSE(plain.written);
        EXPECT_NE(plain.run.exitCode, 0);
        EXPECT_TRUE(contains(plain.run.out + plain.run.err, c.plainMessage)) << plain.run.out << plain.run.err;

        Decoded desperate = decode(box, {"spool"}, "f.bin", "-d");
        ASSERT_TRUE(desperate.written) << desperate.run.out << desperate.run.err;
        EXPECT_TRUE(contains(desperate.run.out + desperate.run.err, c.message))
            << desperate.run.out << desperate.run.err;
        // The file written with -d always has the full size, even where the content of a damaged
        // part is not pinned down.
        EXPECT_EQ(desperate.bytes.size(), data.size());
        if (!c.desperate.empty()) {
            EXPECT_EQ(desperate.bytes, c.desperate);
        }
    }
}

// The parts missing from a set are named with the bytes they held; a
// .par2 file among the files found adds that -d writes the file with the
// missing bytes as zeros.
TEST(YencDecode, MissingPartsAreNamedWithTheirBytes)
{
    const std::string data = randomBytes(5000, 22);
    // Erasing index 3 before index 1 removes parts 4 and 2, since the earlier erase leaves index 1
    // in place.
    const std::string gaps = "f.bin: parts 2, 4 of 5 missing (bytes 1001-2000, 3001-4000 of 5000)\n";
    Sandbox box;
    writeFile(box.path("spool"), spool(data, [](auto &p) { p.erase(p.begin() + 3); p.erase(p.begin() + 1); }));
    Decoded plain = decode(box, {"spool"}, "f.bin");
    EXPECT_FALSE(plain.written);
    EXPECT_TRUE(contains(plain.run.err, gaps)) << plain.run.err;
    EXPECT_FALSE(contains(plain.run.err, "par2")) << plain.run.err;

    // A par2 file among the inputs adds a hint to the plain run's message. Under -d the hint is
    // dropped, as the file is then written.
    writeFile(box.path("f.par2"), article("f.par2", 1, 1, singleArticle("f.par2", "PAR2 packets")));
    plain = decode(box, {"spool", "f.par2"}, "f.bin");
    EXPECT_FALSE(plain.written);
    EXPECT_TRUE(contains(plain.run.err, gaps + "f.bin: par2 files are among the files found: -d writes it with the "
                                               "missing bytes as zeros, for par2 to repair\n"))
        << plain.run.err;

    Decoded desperate = decode(box, {"spool", "f.par2"}, "f.bin", "-d");
    ASSERT_TRUE(desperate.written);
    EXPECT_TRUE(contains(desperate.run.err, gaps)) << desperate.run.err;
    EXPECT_FALSE(contains(desperate.run.err, "-d writes it")) << desperate.run.err;
    std::string zeroed = data;
    std::fill(zeroed.begin() + 1000, zeroed.begin() + 2000, '\0');
    std::fill(zeroed.begin() + 3000, zeroed.begin() + 4000, '\0');
    EXPECT_EQ(desperate.bytes, zeroed);
}

TEST(YencDecode, RepostedPartsReplaceNothingVerified)
{
    const std::string data = randomBytes(5000, 22);
    struct Case {
        const char *what;
        std::function<void(std::vector<std::string> &)> edit;
    };
    // A repost must never replace a part that already verified, in whichever order the good and
    // damaged copies arrive. The swap puts part 5 first and part 1 last.
    const std::vector<Case> cases = {
        {"identical repost", [](auto &p) { p.push_back(p[2]); }},
        {"damaged part, then its repost", [](auto &p) {
             std::string good = p[2];
             damage(p[2]);
             p.push_back(good);
         }},
        {"repost first, damaged copy later", [](auto &p) {
             std::string bad = p[2];
             damage(bad);
             p.push_back(bad);
             std::swap(p[0], p[4]);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        writeFile(box.path("spool"), spool(data, c.edit));
        Decoded d = decode(box, {"spool"}, "f.bin");
        ASSERT_TRUE(d.written) << d.run.out << d.run.err;
        EXPECT_EQ(d.bytes, data);
        EXPECT_EQ(d.run.exitCode, 0);
        EXPECT_TRUE(contains(d.run.out, "1 file decoded")) << d.run.out;
    }
    // Another file of the same name and size is no repost: both are files
    // of their own, the second under a free name.
    Sandbox box;
    // Two 300-byte files of one name whose contents differ: both are decoded, and the second is
    // written as same~1.bin.
    const std::string other = randomBytes(300, 24), another = randomBytes(300, 25);
    writeFile(box.path("a"), article("same.bin", 1, 1, singleArticle("same.bin", other)));
    writeFile(box.path("b"), article("same.bin", 1, 1, singleArticle("same.bin", another)));
    Decoded d = decode(box, {"a", "b"}, "same.bin");
    EXPECT_TRUE(contains(d.run.out, "2 files decoded from 2 input files, 0 failed")) << d.run.out;
    EXPECT_EQ(d.bytes, other);
    EXPECT_EQ(readFile(box.out() + "same~1.bin"), another);
}

// A data line of one TAB or one space is data (the bytes 0xDF and 0xF6 left
// bare); only the "=y" lines end a part. Such a line cut the part short.
TEST(YencDecode, LinesOfOneBlankAreData)
{
    const std::string head = randomBytes(300, 41), tail = randomBytes(200, 42);
    // 0xDF becomes TAB and 0xF6 becomes space. Each is left bare on a line of its own, right after
    // the data lines of head and of tail.
    const std::string data = head + "\xDF" + tail + "\xF6";
    std::string body = yencLines(head, {}) + "\t\n" + yencLines(tail, {}) + " \n";
    Sandbox box;
    writeFile(box.path("post"), article("blank.bin", 1, 1,
                                        "=ybegin line=128 size=" + std::to_string(data.size()) + " name=blank.bin\n" +
                                            body + "=yend size=" + std::to_string(data.size()) +
                                            " crc32=" + hex8(bitwiseCrc32(data)) + "\n"));
    Decoded d = decode(box, {"post"}, "blank.bin");
    ASSERT_TRUE(d.written) << d.run.out << d.run.err;
    EXPECT_EQ(d.bytes, data);
    EXPECT_EQ(d.run.exitCode, 0) << d.run.out;
}

// Disk blocks a file takes, in bytes.
int64_t diskBytes(const std::string &path)
{
    // st_blocks counts 512-byte units, so the result is the space allocated on disk rather than
    // the file's length. A failed stat gives -1.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_blocks) * 512;
}

// What a post claims is never filled up with written bytes: a size beyond
// the data is reported, a size check that fails ends the file, and bytes
// between the parts that came are a hole. The runs are limited to files of
// 2 MiB, so that a fill stops the program instead of the disk.
TEST(YencDecode, ClaimedSizesAreNeverFilledUp)
{
    const std::string small = "hello, world";
    // The =ybegin line claims 10^12 bytes, but the data and the =yend size are 12 bytes.
    const std::string terabyte = "=ybegin line=128 size=1000000000000 name=big.bin\n" + yencLines(small, {}) +
                                 "=yend size=" + std::to_string(small.size()) + "\n";
    struct Case {
        const char *options;
        int exitCode;
        const char *message;
        const char *written; // null: nothing
    };
    // Plain decoding exits 2 and writes nothing. -d exits 3 and writes only the 12 bytes it has.
    // The -l listing exits 2 and marks the file damaged.
    const Case cases[] = {
        {"-i -p out", 2, "part 1 is damaged: size mismatch", nullptr},
        {"-i -d -p out", 3, "its size is 1000000000000 bytes, its parts hold 12", "hello, world"},
        {"-l", 2, "damaged\tbig.bin", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        Sandbox box;
        // The program runs under a shell that lowers the file size limit first. "$0" and "$@" pass
        // the program and its arguments through unchanged.
        box.env = "sh -c 'ulimit -f 2048; exec \"$0\" \"$@\"' ";
        writeFile(box.path("post"), terabyte);
        RunResult r = box.run(std::string(c.options) + " post");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, c.message)) << r.out << r.err;
        auto files = filesIn(box.out());
        if (c.written == nullptr) {
            EXPECT_TRUE(files.empty());
        } else {
            ASSERT_EQ(files.size(), 1u) << r.out << r.err;
            EXPECT_EQ(files.begin()->second, c.written);
        }
        // No scratch file may be left behind in any of the three modes.
        EXPECT_TRUE(box.scratchLeft().empty());
    }

    // Parts 1 and 3 of a file of 8 MB, the 8 MB part 2 missing: desperate
    // mode writes the two parts at their offsets, the range between them
    // takes no disk space.
    const std::string one = randomBytes(1000, 43), three = randomBytes(1000, 44);
    // Part 1 covers bytes 1 to 1000 and part 3 covers size - 999 to size, that is 8,000,001 to
    // 8,001,000. The bytes 1001 to 8,000,000 are missing and read back as 7,999,000 zeros.
    const int64_t size = 8'001'000;
    auto part = [&](int n, const std::string &bytes, int64_t begin) {
        return article("gap.bin", n, 3,
                       "=ybegin part=" + std::to_string(n) + " total=3 line=128 size=" + std::to_string(size) +
                           " name=gap.bin\n=ypart begin=" + std::to_string(begin) +
                           " end=" + std::to_string(begin + 999) + "\n" + yencLines(bytes, {}) +
                           "=yend size=1000 part=" + std::to_string(n) + " pcrc32=" + hex8(bitwiseCrc32(bytes)) +
                           "\n");
    };
    Sandbox box;
    writeFile(box.path("spool"), part(1, one, 1) + "\n" + part(3, three, size - 999));
    Decoded plain = decode(box, {"spool"}, "gap.bin");
    EXPECT_FALSE(plain.written) << plain.run.out;
    Decoded d = decode(box, {"spool"}, "gap.bin", "-d");
    ASSERT_TRUE(d.written) << d.run.out << d.run.err;
    EXPECT_TRUE(contains(d.run.out + d.run.err, "bytes 1001 to 8000000 are missing")) << d.run.out << d.run.err;
    EXPECT_EQ(d.bytes, one + std::string(size - 2000, '\0') + three);
    // Under 1 MiB of disk for an 8 MB file shows that the missing range was left as a hole and
    // never written.
    EXPECT_LT(diskBytes(box.out() + "gap.bin"), 1 << 20);
    EXPECT_TRUE(box.scratchLeft().empty());
}

// Filing reposts into a long chain of parts uses the chain's index instead
// of walking it: the outcome is the one of a short chain. A copy that
// states another CRC-32 or another part total is another file.
TEST(YencDecode, ManyRepostsFileAsAFew)
{
    const std::string data = randomBytes(5000, 45);
    auto outcome = [&](int copies) {
        Sandbox box;
        writeFile(box.path("spool"), spool(data, [&](auto &p) {
                      std::string other = p[2];
                      damage(other);
                      // The 7 skips "pcrc32=" and the 8 hex digits after it are replaced, so this
                      // damaged copy of part 3 claims a CRC-32 of its own.
                      std::size_t crc = other.find("pcrc32=") + 7;
                      other.replace(crc, 8, "0badc0de"); // another file's part 3
                      std::string total = p[1];
                      // A copy of part 2 that claims 6 parts belongs to another set.
                      total.replace(total.find("total=5"), 7, "total=6");
                      // The copies alternate between parts 3 and 4, so 200 copies are 100 reposts
                      // of each.
                      for (int k = 0; k < copies; ++k)
                          p.push_back(p[k % 2 == 0 ? 2 : 3]);
                      p.push_back(other);
                      p.push_back(total);
                  }));
        Decoded d = decode(box, {"spool"}, "f.bin");
        EXPECT_TRUE(d.written) << d.run.out << d.run.err;
        EXPECT_EQ(d.bytes, data);
        std::string found;
        // Collects every line that starts with "Found '", so the listings of the two runs can be
        // compared.
        for (std::size_t at = d.run.out.find("Found '"); at != std::string::npos; at = d.run.out.find("Found '", at + 1))
            found += d.run.out.substr(at, d.run.out.find('\n', at) - at) + "\n";
        return std::make_pair(d.run.exitCode, found);
    };
    auto few = outcome(2);
    // Exit status 3 and three "Found" lines: the outcome must not change when the reposts grow
    // from 2 to 200.
    EXPECT_EQ(few.first, 3);
    EXPECT_EQ(std::count(few.second.begin(), few.second.end(), '\n'), 3) << few.second;
    EXPECT_EQ(outcome(200), few);
}

TEST(YencDecode, SubjectNamesPartsWithoutANameAndTheListingSaysYenc)
{
    const std::string data = randomBytes(2500, 23);
    Sandbox box;
    std::string text;
    for (int n = 1; n <= 3; ++n) {
        std::string body = partArticle("x", data, 1000, n);
        // This poster left the name off the lines.
        body.replace(body.find(" name=x"), 7, "");
        text += article("subj.bin", n, 3, body) + "\n";
    }
    writeFile(box.path("spool"), text);
    Decoded d = decode(box, {"spool"}, "subj.bin");
    ASSERT_TRUE(d.written) << d.run.out << d.run.err;
    EXPECT_EQ(d.bytes, data);
    EXPECT_TRUE(contains(d.run.out, "Found 'subj.bin' State 16 yEnc Parts begin 1 2 3 end OK"))
        << d.run.out;
}

// ---------------------------------------------------------------------------
// Peers

// Runs a Python script under the system interpreter, where the Debian
// packages of both peers live.
RunResult python(const Sandbox &box, const std::string &script)
{
    // The script is written into the sandbox and run there, so the files it writes land next to
    // the inputs.
    writeFile(box.path("peer.py"), script);
    return testutil::run("/usr/bin/python3 peer.py", box.dir.str());
}

TEST(YencPeers, QuellinReadsWhatSabyencAndYencWrite)
{
    if (!havePythonPeers())
        GTEST_SKIP() << "python3-sabyenc and python3-yenc are not installed";
    Sandbox box;
    // Each peer encodes the data lines; the framing follows the format, with
    // CR LF line ends as on the wire. Three parts each, every byte value.
    RunResult r = python(box, R"PY(
import sabyenc3, _yenc, zlib
data = bytes(range(256)) * 400 + bytes(1000) + b'.' * 500
def lines(enc):
    return enc if enc.endswith(b'\r\n') else enc + b'\r\n'
def sab(piece):
    return lines(sabyenc3.encode(piece)[0])
def yenc(piece):
    enc = _yenc.encode_string(piece, 0, 0)[0]
    return lines(enc)
size = len(data)
per = 40000
total = (size + per - 1) // per
for peer, encode in (('sab', sab), ('yenc', yenc)):
    for n in range(1, total + 1):
        piece = data[(n - 1) * per : n * per]
        head = b'=ybegin part=%d total=%d line=128 size=%d name=%s.bin\r\n' % (n, total, size, peer.encode())
        head += b'=ypart begin=%d end=%d\r\n' % ((n - 1) * per + 1, (n - 1) * per + len(piece))
        tail = b'=yend size=%d part=%d pcrc32=%08x crc32=%08x\r\n' % (len(piece), n, zlib.crc32(piece), zlib.crc32(data))
        with open('%s.%d' % (peer, n), 'wb') as f:
            f.write(head + encode(piece) + tail)
open('original', 'wb').write(data)
)PY");
    // The data is 256 * 400 + 1000 + 500 = 103900 bytes, which at 40000 per part makes 3 parts for
    // each peer.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string original = readFile(box.path("original"));
    for (const std::string peer : {"sab", "yenc"}) {
        SCOPED_TRACE(peer);
        // The parts are passed in the order 3, 1, 2.
        Decoded d = decode(box, {peer + ".3", peer + ".1", peer + ".2"}, peer + ".bin");
        ASSERT_TRUE(d.written) << d.run.out << d.run.err;
        EXPECT_EQ(d.bytes, original);
    }
}

TEST(YencPeers, SabyencAndYencReadWhatQuelloutWrites)
{
    if (!havePythonPeers())
        GTEST_SKIP() << "python3-sabyenc and python3-yenc are not installed";
    Sandbox box;
    // Edge bytes that need escapes at line starts and ends, then random data.
    std::string data;
    // Seven byte values that need escapes in any column or at a line's edge, repeated, then every
    // byte value and 400000 random bytes.
    for (int i = 0; i < 3000; ++i)
        data += static_cast<char>(std::string("\x04\xDF\xF6\x13\xD6\xE0\xE3", 7)[i % 7]);
    data += allBytes(4) + randomBytes(400000, 31);
    writeFile(box.path("in.bin"), data);
    RunResult single = box.run("-y in.bin", "", QUELLOUT_BIN);
    ASSERT_EQ(single.exitCode, 0) << single.err;
    fs::create_directory(box.path("split"));
    RunResult split = box.run("-y -1000 -od split in.bin", "", QUELLOUT_BIN);
    ASSERT_EQ(split.exitCode, 0) << split.err;
    // The split run must make exactly four parts: in.004 exists and in.005 does not.
    ASSERT_TRUE(fs::exists(box.path("split/in.004")));
    EXPECT_FALSE(fs::exists(box.path("split/in.005")));

    // Both peers decode each part; parts are placed by their =ypart range
    // and every check the trailers carry is verified.
    RunResult r = python(box, R"PY(
import sabyenc3, _yenc, zlib, glob, re, sys
def keys(line):
    return dict(re.findall(rb'(\w+)=(\S+)', line.split(b' name=')[0]))
def peers(path):
    text = open(path, 'rb').read()
    lines = text.split(b'\n')
    begin = [l for l in lines if l.startswith(b'=ybegin ')][0]
    part = [l for l in lines if l.startswith(b'=ypart ')]
    end = [l for l in lines if l.startswith(b'=yend ')][0]
    body = [l for l in lines if l and not l.startswith(b'=y')]
    data, name, crc_ok = sabyenc3.decode_usenet_chunks([text.replace(b'\n', b'\r\n')])
    assert crc_ok and name == 'in.bin', (path, name, crc_ok)
    plain = b''.join(_yenc.decode_string(l, 0, 0)[0] for l in body)
    assert plain == data, path
    k = keys(end)
    if b'pcrc32' in k:
        assert int(k[b'pcrc32'], 16) == zlib.crc32(data), path
    start = int(keys(part[0])[b'begin']) - 1 if part else 0
    return start, data, k
for files in (['in.001'], sorted(glob.glob('split/in.*'))):
    out = bytearray()
    crc = None
    for f in files:
        start, data, k = peers(f)
        assert start == len(out), f
        out += data
        if b'crc32' in k:
            crc = int(k[b'crc32'], 16)
    original = open('in.bin', 'rb').read()
    assert bytes(out) == original, files
    assert crc == zlib.crc32(original), files
print('ok')
)PY");
    // The script prints "ok" only once both peers decode every part, the parts meet end to end,
    // and every crc32 and pcrc32 matches.
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "ok\n");
}

// ---------------------------------------------------------------------------
// quellout -y

TEST(YencEncode, LinesCarryNoCriticalCharacterBare)
{
    Sandbox box;
    std::string data;
    // The eight values become '.', TAB, space, '=', NUL, LF, CR and '*' after the shift by 42.
    // 20000 of them plus 20000 random bytes make 40000.
    for (int i = 0; i < 20000; ++i)
        data += static_cast<char>(std::string("\x04\xDF\xF6\x13\xD6\xE0\xE3\x00", 8)[i % 8]);
    data += randomBytes(20000, 41);
    writeFile(box.path("edge.bin"), data);
    RunResult r = box.run("-y -200 edge.bin", "", QUELLOUT_BIN);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string all;
    for (int n = 1; n <= 2; ++n)
        all += readFile(box.path("edge.00" + std::to_string(n)));
    // The first part holds 25600 bytes, which is 200 lines of 128, and the second holds 40000 -
    // 25600 = 14400.
    EXPECT_TRUE(contains(all, "=ybegin part=1 total=2 line=128 size=40000 name=edge.bin\n=ypart begin=1 end=25600\n"));
    EXPECT_TRUE(contains(all, "=yend size=14400 part=2 pcrc32=" + hex8(bitwiseCrc32(data.substr(25600))) +
                                  " crc32=" + hex8(bitwiseCrc32(data)) + "\n"));
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t nl = all.find('\n', pos);
        std::string line = all.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.rfind("=y", 0) == 0)
            continue;
        SCOPED_TRACE(line);
        // A data line holds at most 129 characters, the line length plus one for an escape written
        // in its last column.
        ASSERT_LE(line.size(), 129u);
        ASSERT_EQ(line.find('\0'), std::string::npos);
        ASSERT_EQ(line.find('\r'), std::string::npos);
        ASSERT_TRUE(line[0] != '.' && line[0] != ' ' && line[0] != '\t');
        // No line ends in '=', so an escape is never split across a line end.
        ASSERT_TRUE(line.back() != ' ' && line.back() != '\t' && line.back() != '=');
    }
    // And quellin reads the parts back.
    Decoded d = decode(box, {"edge.002", "edge.001"}, "edge.bin");
    EXPECT_EQ(d.bytes, data);
}

TEST(YencEncode, AttachModeRefusesYencAndStandardInputIsSpooled)
{
    Sandbox box;
    writeFile(box.path("a.bin"), "data");
    // -a and -y are refused together in either order, with exit status 1.
    for (const std::string args : {"-a -y a.bin", "-y -a a.bin"}) {
        RunResult r = box.run(args, "Subject: x\n\nbody\n", QUELLOUT_BIN);
        EXPECT_EQ(r.exitCode, 1) << args;
        EXPECT_TRUE(contains(r.err, "cannot attach yEnc")) << r.err;
    }
    // A pipe has no size for "=ybegin size=": it is read first.
    const std::string data = randomBytes(70000, 42);
    // 70000 bytes from standard input fill three parts of at most 25600 bytes: 25600, 25600 and
    // 18800.
    RunResult r = box.run("-y -200 - piped.bin", data, QUELLOUT_BIN);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Decoded d = decode(box, {"piped.001", "piped.002", "piped.003"}, "piped.bin");
    EXPECT_EQ(d.bytes, data);
}

// The library's entry points: where a yEnc file can stand, and where not.
class YencLibrary : public testutil::LibraryTest {};

TEST_F(YencLibrary, EntryPointsAcceptYencWhereTheFormatAllows)
{
    TempDir dir;
    const std::string data = randomBytes(60000, 43);
    writeFile(dir.file("in.bin"), data);
    QStream *out = QOpen(dir.file("refused").c_str(), "w");
    ASSERT_NE(out, nullptr);
    const std::string in = dir.file("in.bin");
    // MIME has no yEnc transfer encoding, and bare data lines carry no size.
    EXPECT_EQ(UUEncodeMulti(out, nullptr, in.c_str(), ENC_YENC, "in.bin", nullptr, 0644), RC_BAD_VALUE);
    EXPECT_EQ(UUEncodePartial(out, nullptr, in.c_str(), ENC_YENC, "in.bin", nullptr, 0644, 1, 200), RC_BAD_VALUE);
    QStream *src = QOpen(in.c_str(), "rb");
    EXPECT_EQ(UUEncodeStream(out, src, ENC_YENC, 0), RC_BAD_VALUE);
    QClose(src);
    QClose(out);

    // A posting in three articles, named in the subject's convention.
    std::vector<std::string> names;
    // Each call writes part n of 200 lines. RC_CONTINUE means more parts follow and RC_OK marks
    // the last. 60000 bytes give three parts.
    for (int n = 1;; ++n) {
        std::string name = dir.file("post" + std::to_string(n));
        QStream *o = QOpen(name.c_str(), "w");
        int rc = UUE_PrepPartial(o, nullptr, in.c_str(), ENC_YENC, "in.bin", 0644, n, 200, 0, "alt.test",
                                 "me@example.org", "holiday", 0);
        QClose(o);
        names.push_back(name);
        ASSERT_TRUE(rc == RC_CONTINUE || rc == RC_OK) << rc;
        if (rc == RC_OK)
            break;
    }
    ASSERT_EQ(names.size(), 3u);
    // The Subject carries the given subject, the quoted name, "yEnc (n/total)" and the file's
    // size.
    EXPECT_TRUE(contains(readFile(names[1]), "Subject: holiday - \"in.bin\" yEnc (2/3) 60000\n"));
    EXPECT_TRUE(contains(readFile(names[1]), "Newsgroups: alt.test\n"));

    std::string whole = dir.file("whole");
    QStream *o = QOpen(whole.c_str(), "w");
    EXPECT_EQ(UUEncodeToStream(o, nullptr, in.c_str(), ENC_YENC, "whole.bin", 0644), RC_OK);
    QClose(o);
    std::string single = dir.file("single");
    o = QOpen(single.c_str(), "w");
    EXPECT_EQ(UUE_PrepSingle(o, nullptr, in.c_str(), ENC_YENC, "one.bin", 0644, "you@example.org", nullptr, nullptr, 1),
              RC_OK);
    QClose(o);
    // The single article starts with its Subject and To headers, a blank line, and the =ybegin
    // line with no part keys.
    EXPECT_EQ(readFile(single).rfind("Subject: \"one.bin\" yEnc (1/1) 60000\nTo: you@example.org\n\n=ybegin line=128 "
                                     "size=60000 name=one.bin\n",
                                     0),
              0u);

    // Scanning the three posted articles, the whole encoding and the single article must give
    // three items: each yEnc, complete, and decoding to the original data.
    for (const auto &name : names)
        ASSERT_EQ(UUScanInput(name.c_str(), name.c_str(), 0), RC_OK);
    ASSERT_EQ(UUScanInput(whole.c_str(), whole.c_str(), 0), RC_OK);
    ASSERT_EQ(UUScanInput(single.c_str(), single.c_str(), 0), RC_OK);
    int found = 0;
    // The loop ends when UUListItem returns null past the last item.
    for (int i = 0; FileItem *item = UUListItem(i); ++i) {
        ASSERT_EQ(item->encoding, ENC_YENC);
        ASSERT_TRUE(item->state & FS_COMPLETE) << item->fileName;
        std::string target = dir.file(std::string("out.") + item->fileName);
        ASSERT_EQ(UUWriteTarget(item, target.c_str()), RC_OK);
        EXPECT_EQ(readFile(target), data);
        ++found;
    }
    EXPECT_EQ(found, 3);
}

TEST_F(YencLibrary, InfoShowsTheTextBeforeTheData)
{
    TempDir dir;
    const std::string data = randomBytes(300, 44);
    writeFile(dir.file("post"), article("i.bin", 1, 1, "Here it is:\n\n" + singleArticle("i.bin", data)));
    ASSERT_EQ(UUScanInput(dir.file("post").c_str(), dir.file("post").c_str(), 0), RC_OK);
    FileItem *item = UUListItem(0);
    ASSERT_NE(item, nullptr);
    std::vector<std::string> shown;
    // `opaque` carries the vector that gathers each line handed over, and returning 0 lets the
    // calls go on.
    auto collect = [](void *opaque, const char *line) {
        static_cast<std::vector<std::string> *>(opaque)->push_back(line);
        return 0;
    };
    ASSERT_EQ(UUShowInfo(item, &shown, collect), RC_OK);
    // Only the text before the =ybegin line is shown, one line per call with its line end kept.
    EXPECT_EQ(shown, (std::vector<std::string>{"Here it is:\n", "\n"}));
}

} // namespace
