// Transport damage: what the independent writers of tests/transport_damage.py
// encode, damaged as mail and news transports damage it, is either decoded
// byte for byte or reported failed, never decoded into other bytes. The
// inputs go through the library as quellin takes them (scan, the merge
// passes, decoding every complete item to its scratch file).
//
// QUELL_DAMAGE_CASES, QUELL_DAMAGE_SEED and QUELL_DAMAGE_MAX_SIZE make the
// longer run of scripts/fuzz-smoke.sh.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/programs.h"
#include "support/text.h"
#include "test_quellin_util.h"
#include "test_util.h"

using namespace quellintest;
using testutil::LibraryTest;

namespace {

// ---------------------------------------------------------------------------
// Regressions: transport noise decodes exactly; sure signs of damage make
// the file fail (written with -d, said where); lines between parts are
// never data.

std::vector<std::string> linesOf(const std::string &text) { return testutil::splitLines(text, true); }

// No separator is added: each line from linesOf carries its own ending, so joining gives back the
// text.
std::string joined(const std::vector<std::string> &lines)
{
    std::string s;
    for (const auto &l : lines)
        s += l;
    return s;
}

// `text` with `f` applied to every line of data (`begin`/`end` lines and
// the closing zero-length line excluded).
template <typename F>
std::string eachDataLine(const std::string &text, F f)
{
    auto lines = linesOf(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        // Lines under four characters, ending included, are skipped. That removes the closing
        // zero-length line, but it also leaves a data line that short unchanged. The index passed
        // to f counts every line, not only data lines.
        if (l.rfind("begin", 0) == 0 || l.rfind("end", 0) == 0 || l.size() < 4)
            continue;
        lines[i] = f(l, i);
    }
    return joined(lines);
}

std::string withEnd(const std::string &line, const std::string &tail)
{
    // The tail goes between the text and its ending: "abc\r\n" with "\t" becomes "abc\t\r\n". A
    // line with no ending simply gets the tail appended.
    std::string text = line.substr(0, line.find_first_of("\r\n"));
    return text + tail + line.substr(text.size());
}

// A multipart message whose second part is declared base64 for doc.bin; data lines follow the
// blank line directly, and mime() closes it with "--XyZ--".
const char kHead[] = "From: a@example.org\nSubject: the file\nMIME-Version: 1.0\n"
                     "Content-Type: multipart/mixed; boundary=\"XyZ\"\n\n--XyZ\nContent-Type: text/plain\n\n"
                     "Here it is.\n\n--XyZ\nContent-Type: application/octet-stream; name=\"doc.bin\"\n"
                     "Content-Transfer-Encoding: base64\n\n";

std::string mime(const std::string &lines) { return kHead + lines + "--XyZ--\n"; }

// A message that ends without its closing boundary (cut by a server).
std::string mimeCut(const std::string &lines) { return kHead + lines; }

// Wraps the body in a message from the test support, under the name doc.bin.
std::string uuMail(const std::string &body) { return message("doc.bin", body); }

// uuencode -m: Base64 between "begin-base64 MODE NAME" and "====".
std::string base64Block(const std::string &lines) { return "begin-base64 644 doc.bin\n" + lines + "====\n"; }

// The last data line with the characters at `at` replaced by `c`.
std::string lastLineMangled(const std::string &lines, std::initializer_list<std::size_t> at, char c)
{
    // Positions are indexes into the last line's text, so each must lie inside it.
    auto v = linesOf(lines);
    for (std::size_t i : at)
        v.back()[i] = c;
    return joined(v);
}

// The line `index` of the data (0: the first data line) replaced by `f(line)`.
template <typename F>
std::string atDataLine(const std::string &lines, std::size_t index, F f)
{
    // The index counts every line of the text. For base64Lines output, 0 is the first data line.
    // uuencode and xxencode output starts with its begin line, so there data line k sits at index
    // k. The index is not checked.
    auto v = linesOf(lines);
    v[index] = f(v[index]);
    return joined(v);
}

// input builds the whole mailbox text from a random payload of size bytes.
struct NoiseCase {
    const char *what;
    std::size_t size;
    std::function<std::string(const std::string &data)> input;
};
// Gives gtest the case name to print in place of the parameter's bytes.
void PrintTo(const NoiseCase &c, std::ostream *os) { *os << c.what; }

class TransportNoise : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(TransportNoise, IsIgnoredAndTheFileDecodesExactly)
{
    const NoiseCase &c = GetParam();
    Sandbox box;
    // The fixed second argument makes every run use the same payload.
    const std::string data = testutil::randomBytes(c.size, 11);
    writeFile(box.path("in.mbox"), c.input(data));
    RunResult r = box.run("-i -n -p out in.mbox");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    auto files = filesIn(box.out());
    // Noise must neither split the file nor drop it: exactly one file, equal to the payload, and
    // no mention of damage.
    ASSERT_EQ(files.size(), 1u) << r.out << r.err;
    EXPECT_EQ(files.begin()->second, data) << r.err;
    EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
}

// UU data that writes 0 as a blank (old encoders), every line ending in
// one that a gateway stripped, and blanks inside every line.
std::string blankStyleUU(const std::string &data)
{
    // Every backquote becomes a blank, which turns the zero-length line into " ". That line is
    // under four characters, so it keeps its blank.
    std::string text = testutil::uuencode("doc.bin", data);
    for (char &ch : text)
        if (ch == '`')
            ch = ' ';
    return eachDataLine(text, [](const std::string &l, std::size_t) {
        // Blanks at the end of each data line are stripped, as a gateway would.
        std::string t = l.substr(0, l.find('\n'));
        while (!t.empty() && t.back() == ' ')
            t.pop_back();
        return t + "\n";
    });
}

std::string blankStyleData()
{
    // Twenty lines of 45 bytes, one UU line each.
    std::string data = testutil::randomBytes(45 * 20, 5);
    for (std::size_t i = 0; i < data.size(); i += 45) {
        // Bytes 3 to 5 form one whole group, so three zero bytes encode as four blanks inside the
        // line.
        data[i + 3] = data[i + 4] = data[i + 5] = '\0'; // a group of blanks inside
        // The last group is bytes 42 to 44. Its fourth character is 0x40 & 0x3F = 0, a blank; its
        // third is (0x11 & 0x0F) << 2 | 0x40 >> 6 = 5, not a blank. Stripping therefore removes
        // exactly one character per line.
        data[i + 43] = '\x11';                           // the last character is 0: a blank
        data[i + 44] = '\x40';
    }
    return data;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, TransportNoise,
    ::testing::Values(
        NoiseCase{"Base64TabAtEveryLineEnd", 3000,
                  [](const std::string &d) {
                      return mime(eachDataLine(testutil::base64Lines(d),
                                               [](const std::string &l, std::size_t) { return withEnd(l, "\t"); }));
                  }},
        NoiseCase{"Base64BlanksTabsAndMixedLineEnds", 4000,
                  [](const std::string &d) {
                      return mime(eachDataLine(testutil::base64Lines(d), [](const std::string &l, std::size_t i) {
                          // The tail cycles with the line index through " \t ", two blanks, and
                          // nothing.
                          std::string noisy = withEnd(l, i % 3 == 0 ? " \t " : i % 3 == 1 ? "  " : "");
                          // On even lines the trailing newline becomes CRLF, mixing line endings
                          // within one part.
                          return i % 2 == 0 ? noisy.substr(0, noisy.size() - 1) + "\r\n" : noisy;
                      }));
                  }},
        NoiseCase{"Base64LongLinesWithTabs", 5000,
                  [](const std::string &d) {
                      // Lines of 300 characters reach the decoder in pieces.
                      std::string b64 = eachDataLine(testutil::base64Lines(d), [](const std::string &l, std::size_t) {
                          return l.substr(0, l.size() - 1);
                      });
                      std::string out;
                      for (std::size_t i = 0; i < b64.size(); i += 300)
                          out += b64.substr(i, 300) + "\t\n";
                      return mime(out);
                  }},
        NoiseCase{"UUTrailingBlanksAndTabs", 3000,
                  [](const std::string &d) {
                      return uuMail(eachDataLine(testutil::uuencode("doc.bin", d), [](const std::string &l, std::size_t i) {
                          return withEnd(l, i % 2 == 0 ? " \t " : "\t");
                      }));
                  }},
        NoiseCase{"XXTrailingTabsAndCrLf", 3000,
                  [](const std::string &d) {
                      return uuMail(eachDataLine(testutil::xxencode("doc.bin", d), [](const std::string &l, std::size_t) {
                          // With the newline removed, withEnd finds no ending and appends, so each
                          // line ends in "\t\r\n".
                          return withEnd(l.substr(0, l.size() - 1), "\t\r") + "\n";
                      }));
                  }},
        NoiseCase{"Base64FollowedByAFooterRule", 3000,
                  [](const std::string &d) {
                      // 3000 bytes: no padding marks the end; a mailing
                      // list's rule after the data is text.
                      return mime(testutil::base64Lines(d) + "_______________________________________________\n");
                  }},
        NoiseCase{"Base64BlockWithBlanksAfterItsShortLastLine", 57 * 3 + 5,
                  [](const std::string &d) {
                      // 176 bytes give three full lines and a last line of 8 characters with one
                      // '='. That line also gets the tail, being over four characters.
                      return uuMail(base64Block(eachDataLine(
                          testutil::base64Lines(d), [](const std::string &l, std::size_t) { return withEnd(l, "\t\t "); })));
                  }},
        NoiseCase{"Base64ShortLastLineEndsTheData", 3001,
                  [](const std::string &d) { return mime(testutil::base64Lines(d)); }},
        NoiseCase{"Base64PaddedEndThenTheMessageWasCut", 3001,
                  [](const std::string &d) { return mimeCut(testutil::base64Lines(d)); }},
        NoiseCase{"UUShortLastGroupWrittenWithTheCharactersItNeeds", 3001,
                  [](const std::string &d) {
                      // 3001 = 66 * 45 + 31: the last line's last group
                      // carries one byte, written with two characters.
                      return uuMail(atDataLine(testutil::uuencode("doc.bin", d), 67, [](const std::string &l) {
                          // The full last line is the length character, 44 characters for 11
                          // groups, and a newline: 46 in all. Dropping three characters and
                          // re-adding the newline keeps 40 characters for the ten whole groups and
                          // 2 for the final byte.
                          return l.substr(0, l.size() - 3) + "\n";
                      }));
                  }}));

// Old encoders wrote 0 as a blank, and gateways strip blanks at line ends:
// a line one blank short is whole again with the blank put back.
TEST(TransportNoiseData, UUBlanksForZeroLostAtLineEnds)
{
    Sandbox box;
    // blankStyleData is deterministic, so building it twice gives equal payloads.
    writeFile(box.path("in.mbox"), uuMail(blankStyleUU(blankStyleData())));
    RunResult r = box.run("-i -n -p out in.mbox");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(box.out() + "doc.bin"), blankStyleData());
}

struct DamageCase {
    const char *what;
    std::size_t size;
    std::function<std::string(const std::string &data)> input;
    // A fragment that must appear in stderr.
    const char *says; // what the message says of the damage
};
void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.what; }

class SureDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(SureDamage, FailsAndDesperateModeWritesItMarkedDamaged)
{
    const DamageCase &c = GetParam();
    Sandbox box;
    const std::string data = testutil::randomBytes(c.size, 13);
    writeFile(box.path("in.mbox"), c.input(data));

    RunResult r = box.run("-i -n -p out in.mbox");
    // Without -d the damaged file fails: exit 2 and nothing written.
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_TRUE(filesIn(box.out()).empty()) << r.err;
    EXPECT_NE(r.err.find("doc.bin is damaged"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("of in.mbox"), std::string::npos) << r.err;

    // With -d the same input is written anyway, flagged damaged, with exit 3.
    r = box.run("-i -n -d -p out in.mbox");
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_EQ(filesIn(box.out()).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("File doc.bin is damaged, written as decoded"), std::string::npos) << r.err;
}

std::string cutAt(const std::string &text, std::size_t at) { return text.substr(0, at); }

INSTANTIATE_TEST_SUITE_P(
    Damage, SureDamage,
    ::testing::Values(
        DamageCase{"Base64CutInsideALineWithoutClosingBoundary", 3000,
                   [](const std::string &d) {
                       const std::string m = mimeCut(testutil::base64Lines(d));
                       // 1161 bytes encode to 1548 characters, plus 20 newlines for 20 full lines,
                       // plus 2: offset 1570. That is 30 characters into the 21st line (1570 - 20
                       // * 77), and 30 mod 4 = 2 puts the cut inside a group.
                       return cutAt(m, std::string(kHead).size() + 1161 * 4 / 3 + 1161 / 57 + 2);
                   },
                   "inside a group of four characters"},
        DamageCase{"Base64CutAtALineEndWithoutClosingBoundary", 3000,
                   [](const std::string &d) {
                       auto lines = linesOf(testutil::base64Lines(d));
                       // Twenty whole lines of whole groups remain, so only the missing closing
                       // boundary shows.
                       lines.resize(20);
                       return mimeCut(joined(lines));
                   },
                   "without its closing boundary"},
        DamageCase{"Base64LineWithACharacterOutsideTheAlphabet", 3000,
                   [](const std::string &d) {
                       return mime(atDataLine(testutil::base64Lines(d), 10, [](std::string l) {
                           l[30] = '!';
                           return l;
                       }));
                   },
                   "outside the alphabet"},
        DamageCase{"Base64LastLineWithACharacterOutsideTheAlphabet", 3001,
                   [](const std::string &d) {
                       auto lines = linesOf(testutil::base64Lines(d));
                       lines.back()[3] = '*';
                       return mime(joined(lines));
                   },
                   "outside the alphabet"},
        DamageCase{"Base64LineCutToWholeGroups", 3000,
                   [](const std::string &d) {
                       // 40 is ten whole groups, so only the length against the 76 of neighbouring
                       // lines shows the damage.
                       return mime(atDataLine(testutil::base64Lines(d), 7,
                                              [](const std::string &l) { return l.substr(0, 40) + "\n"; }));
                   },
                   "has 40 characters where the lines around it have 76"},
        DamageCase{"Base64LineCutInsideAGroup", 3000,
                   [](const std::string &d) {
                       // 41 is not a multiple of four.
                       return mime(atDataLine(testutil::base64Lines(d), 7,
                                              [](const std::string &l) { return l.substr(0, 41) + "\n"; }));
                   },
                   "has 41 characters"},
        DamageCase{"Base64ShortLastLineWithACharacterOutsideTheAlphabet", 57 * 10 + 2,
                   [](const std::string &d) {
                       auto lines = linesOf(testutil::base64Lines(d));
                       // 572 bytes leave a last line of two bytes, written as four characters
                       // ending in '='.
                       lines.back()[1] = '!';
                       return mime(joined(lines));
                   },
                   "outside the alphabet"},
        DamageCase{"Base64ShortLastLineWithHalfItsCharactersMangled", 57 * 2 + 2,
                   [](const std::string &d) { return mime(lastLineMangled(testutil::base64Lines(d), {0, 3}, '$')); },
                   "outside the alphabet"},
        DamageCase{"Base64OnlyLineMangled", 2,
                   [](const std::string &d) { return mime(lastLineMangled(testutil::base64Lines(d), {3}, '*')); },
                   "outside the alphabet"},
        DamageCase{"Base64BlockWithThreeOfItsLastFourCharactersMangled", 57 * 20 + 2,
                   [](const std::string &d) {
                       // The last line holds two bytes as four characters. Positions 1 to 3 are
                       // mangled, leaving only the first character valid.
                       return uuMail(base64Block(lastLineMangled(testutil::base64Lines(d), {1, 2, 3}, '?')));
                   },
                   "outside the alphabet"},
        DamageCase{"Base64FirstOfTwoLinesCutInsideAGroup", 59,
                   [](const std::string &d) {
                       // The padding of the last line then falls inside a group.
                       return mime(atDataLine(testutil::base64Lines(d), 0,
                                              [](const std::string &l) { return l.substr(0, 11) + "\n"; }));
                   },
                   "inside a group of four characters"},
        DamageCase{"Base64FirstOfTwoLinesCut", 95,
                   [](const std::string &d) {
                       // 95 bytes give a 76-character line and a 52-character line. The first is
                       // cut to 48 characters: whole groups, but shorter than a full line.
                       return mime(atDataLine(testutil::base64Lines(d), 0,
                                              [](const std::string &l) { return l.substr(0, 48) + "\n"; }));
                   },
                   "characters where the lines around it have 48"},
        DamageCase{"UULineShorterThanItsLengthCharacter", 3000,
                   [](const std::string &d) {
                       return uuMail(atDataLine(testutil::uuencode("doc.bin", d), 5,
                                                [](const std::string &l) { return l.substr(0, 52) + "\n"; }));
                   },
                   "shorter than its length character says"},
        DamageCase{"UULineThatLostItsLastCharacter", 3000,
                   [](const std::string &d) {
                       return uuMail(atDataLine(testutil::uuencode("doc.bin", d), 5,
                                                [](const std::string &l) { return l.substr(0, 60) + "\n"; }));
                   },
                   "shorter than its length character says"},
        DamageCase{"UULineWithAnEightBitByte", 3000,
                   [](const std::string &d) {
                       return uuMail(atDataLine(testutil::uuencode("doc.bin", d), 9, [](std::string l) {
                           // A byte with its high bit set, at position 20 of the tenth data line.
                           l[20] = '\xe9';
                           return l;
                       }));
                   },
                   "outside the alphabet"},
        DamageCase{"XXLineShorterThanItsLengthCharacter", 3000,
                   [](const std::string &d) {
                       return uuMail(atDataLine(testutil::xxencode("doc.bin", d), 12,
                                                [](const std::string &l) { return l.substr(0, 33) + "\n"; }));
                   },
                   "shorter than its length character says"},
        DamageCase{"UUTextLineInsideTheData", 3000,
                   [](const std::string &d) {
                       return uuMail(atDataLine(testutil::uuencode("doc.bin", d), 30, [](const std::string &l) {
                           // The text line goes before the thirtieth data line, so data continues
                           // after it.
                           return "this line is not data\n" + l;
                       }));
                   },
                   "is not data, and data follows it"}));

// A file posted in two parts, damaged where one part ends and the next
// begins: the second part's first data line cut (to a long piece, or to a
// few characters: "M<6:" reads like no word), or the first part's last
// line with its length character mangled.
TEST(SureDamageAcrossParts, LineAtThePartBoundaryCutOrMangled)
{
    const std::size_t half = 11;
    const struct {
        std::size_t line;
        std::function<std::string(const std::string &)> damage;
        const char *says;
    } cases[] = {
        {half, [](const std::string &l) { return l.substr(0, 30) + "\n"; }, "shorter than its length character says"},
        {half, [](const std::string &l) { return l.substr(0, 4) + "\n"; }, "shorter than its length character says"},
        {half - 1, [](const std::string &l) { return "\xe9" + l.substr(1); }, "outside the alphabet"},
    };
    for (const auto &c : cases) {
        Sandbox box;
        const std::string data = testutil::randomBytes(45 * 20, 19);
        auto lines = linesOf(testutil::uuencode("doc.bin", data));
        lines[c.line] = c.damage(lines[c.line]);
        std::vector<std::string> first(lines.begin(), lines.begin() + half), second(lines.begin() + half, lines.end());
        // The first part ends with a signature after its data and the second opens with a line of
        // text, so the boundary lines sit among non-data lines.
        writeFile(box.path("in.mbox"), message("doc.bin (1/2)", joined(first) + "\n-- \nposter\n") +
                                           message("doc.bin (2/2)", "Part two\n\n" + joined(second)));
        RunResult r = box.run("-i -n -p out in.mbox");
        EXPECT_EQ(r.exitCode, 2) << c.says << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(filesIn(box.out()).empty()) << r.err;
    }
}

// A news batch: "#! rnews N" before each article of a file posted in two
// parts, the first ending right after its data. The separator after it is
// no line of the file.
TEST(LinesBetweenParts, NewsBatchSeparatorsAreNeverData)
{
    Sandbox box;
    const std::string data = testutil::randomBytes(5000, 17);
    auto lines = linesOf(testutil::uuencode("big.bin", data));
    std::string batch;
    const std::size_t half = lines.size() / 2;
    for (int part = 1; part <= 2; ++part) {
        std::vector<std::string> piece(lines.begin() + (part == 1 ? 0 : half),
                                       part == 1 ? lines.begin() + half : lines.end());
        const std::string article = "Path: news!not-for-mail\nFrom: p@example.org\nNewsgroups: alt.binaries\n"
                                    "Subject: big.bin (" + std::to_string(part) + "/2)\nMessage-ID: <" +
                                    std::to_string(part) + "@x>\n\n" + joined(piece) +
                                    (part == 1 ? "" : "\n-- \n#1 poster\n");
        // The rnews count is the article's size in bytes. Part one ends right after its data, and
        // part two has a signature.
        batch += "#! rnews " + std::to_string(article.size()) + "\n" + article;
    }
    writeFile(box.path("batch"), batch);
    RunResult r = box.run("-i -n -p out batch");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(readFile(box.out() + "big.bin") == data) << r.err;
}

long envNumber(const char *name, long fallback)
{
    const char *v = std::getenv(name);
    // Unset or empty gives the fallback; text strtol cannot read gives 0.
    return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

struct Case {
    // The fields of one manifest line, separated by whitespace and in this order.
    std::string id, name, expect, writer, damage;
};

// What became of one case's file: decoded exactly, decoded into other
// bytes, or not decoded (failed, or not found as a file at all).
enum class Verdict { Exact, Wrong, Failed };

// Points TMP at a scratch directory before the library starts, so decoded scratch files land
// there, and restores it after the library is shut down.
class TransportDamage : public LibraryTest {
protected:
    TempDir scratch;
    std::string oldTmp;
    bool hadTmp = false;

    void SetUp() override
    {
        if (const char *t = std::getenv("TMP")) {
            hadTmp = true;
            oldTmp = t;
        }
        setenv("TMP", scratch.str().c_str(), 1);
        LibraryTest::SetUp();
    }
    void TearDown() override
    {
        LibraryTest::TearDown();
        if (hadTmp)
            setenv("TMP", oldTmp.c_str(), 1);
        else
            unsetenv("TMP");
    }

    // Decodes every complete item of `input` as quellin does and judges the
    // ones that are not text against `payload`; `detail` says what went
    // wrong.
    Verdict judge(const std::string &input, const std::string &payload, std::string &detail)
    {
        // The library is restarted for every case so that items from an earlier input cannot merge
        // into this one. Collected messages are cleared with it.
        UUShutDown();
        messages.clear();
        EXPECT_EQ(UUStartUp(), RC_OK);
        // input is a path name; the scan reads the file.
        UUScanInput(input.c_str(), nullptr, 0);
        UUMergePass(0);
        UUMergePass(1);
        // Merge passes run in this order after the scan, as the overview at the top describes.
        UUMergePass(99);
        Verdict verdict = Verdict::Failed;
        for (int i = 0;; ++i) {
            FileItem *item = UUListItem(i);
            if (item == nullptr)
                break;
            // Plain text, quoted-printable and incomplete items are not judged.
            if (item->encoding == ENC_PLAIN || item->encoding == ENC_QP || (item->state & FS_COMPLETE) == 0)
                continue;
            // An item that fails to decode only leaves the verdict at Failed; it never counts as
            // wrong.
            if (UUDecodeToScratch(item) != RC_OK || (item->state & FS_FAILED) != 0 ||
                item->scratchFile == nullptr)
                continue;
            const std::string got = readFile(item->scratchFile);
            if (got == payload) {
                // Exact is taken only over Failed, so once any item decodes to other bytes the
                // verdict stays Wrong, whatever order the items come in.
                if (verdict == Verdict::Failed)
                    verdict = Verdict::Exact;
            } else {
                detail += std::string(" item ") + (item->fileName ? item->fileName : "?") + " decoded to " +
                          std::to_string(got.size()) + " bytes of " + std::to_string(payload.size());
                verdict = Verdict::Wrong;
            }
        }
        for (const auto &m : messages)
            if (m.level >= MSG_WARNING)
                detail += " [" + m.text + "]";
        return verdict;
    }
};

TEST_F(TransportDamage, DecodedExactlyOrReportedFailed)
{
    if (!testutil::haveTool("uuencode") || !testutil::haveTool("base64") ||
        testutil::run("/usr/bin/python3 -c 'import sabyenc3'").exitCode != 0)
        GTEST_SKIP() << "python3 with sabyenc3, sharutils and coreutils are needed";
    // Defaults: 400 cases, seed 1, payloads up to 1 << 20 = 1048576 bytes.
    const long cases = envNumber("QUELL_DAMAGE_CASES", 400);
    const long seed = envNumber("QUELL_DAMAGE_SEED", 1);
    const long maxSize = envNumber("QUELL_DAMAGE_MAX_SIZE", 1 << 20);
    TempDir dir;
    const std::string script = std::string(QUELL_FIXTURES) + "/../transport_damage.py";
    // The script takes the output directory, the seed, the case count and the maximum size, and
    // writes a manifest with <id>.in and <id>.bin per case.
    const auto gen = testutil::run("/usr/bin/python3 " + testutil::quote(script) + " " + testutil::quote(dir.str()) +
                                   " " + std::to_string(seed) + " " + std::to_string(cases) + " " +
                                   std::to_string(maxSize));
    ASSERT_EQ(gen.exitCode, 0) << gen.err;

    std::ifstream manifest(dir.file("manifest"));
    std::map<std::string, int> exactByKind, failedByKind;
    int judged = 0;
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream fields(line);
        Case c;
        fields >> c.id >> c.name >> c.expect >> c.writer >> c.damage;
        std::string detail;
        // The .in file is the damaged input and the .bin file is the payload it should decode to.
        const Verdict v = judge(dir.file(c.id + ".in"), readFile(dir.file(c.id + ".bin")), detail);
        ++judged;
        const std::string what = "case " + c.id + " (" + c.writer + ", " + c.damage + ", seed " +
                                 std::to_string(seed) + ")";
        // Decoding to other bytes is wrong for every case; a case expected exact may not fail
        // either.
        EXPECT_NE(v, Verdict::Wrong) << what << " reported other bytes as decoded:" << detail;
        if (c.expect == "exact") {
            EXPECT_EQ(v, Verdict::Exact) << what << " carries only transport noise and must decode exactly:"
                                         << detail;
        }
        (v == Verdict::Exact ? exactByKind : failedByKind)[c.damage]++;
    }
    // The manifest must hold one line per requested case.
    EXPECT_EQ(judged, cases);
    // Reading failedByKind[kind] inserts zero counts, which the second loop then skips through its
    // count check.
    for (const auto &[kind, n] : exactByKind)
        std::printf("%-14s exact %d, failed %d\n", kind.c_str(), n, failedByKind[kind]);
    for (const auto &[kind, n] : failedByKind)
        if (exactByKind.count(kind) == 0)
            std::printf("%-14s exact 0, failed %d\n", kind.c_str(), n);
    // The damage must have been seen, not only missed: each kind that
    // leaves a trace fails some of its cases.
    for (const char *kind : {"line-cut", "bad-chars", "tail-cut"})
        if (exactByKind[kind] + failedByKind[kind] >= 10) {
            EXPECT_GT(failedByKind[kind], 0) << kind;
        }
}

} // namespace
