// Files that used to be missed or misnamed, through the real quellin on
// real files: parts numbered without brackets in any arrival order, encoded
// files inside Base64 and quoted-printable text bodies, named attachments
// of no bytes, Apple Mail's AppleDouble attachments and "begin-base64"
// blocks. Inputs come from independent tools: sharutils uuencode, Python's
// email package and macutils binhex (tests/fixtures/found/make_found.sh
// wrote the fixtures; their attachments are payload(n, mul, add)).
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "support/text.h"
#include "test_quellin_util.h"

namespace {

using namespace quellintest;

// Byte i is (i * mul + add) % 256, as the fixture script writes them.
std::string payload(std::size_t n, unsigned mul, unsigned add)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * mul + add) % 256);
    return s;
}

std::string fixture(const std::string &name) { return readFile(std::string(QUELL_FIXTURES) + "/found/" + name); }

// Runs quellin with `options` on the fixture `name` (copied into the
// sandbox) and returns what it wrote into the output directory.
std::map<std::string, std::string> decodeFixture(Sandbox &box, const std::string &options, const std::string &name,
                                                 RunResult &r)
{
    writeFile(box.path(name), fixture(name));
    fs::remove_all(box.out());
    fs::create_directory(box.out());
    r = box.run(options + " -i -n -p out/ " + name);
    return filesIn(box.out());
}

// ---------------------------------------------------------------------------
// Part numbers without brackets

// A file uuencoded by sharutils in three parts, posted with each subject
// form in every order of arrival: the file comes out whole, alone, exit 0.
TEST(FoundParts, CountsWithoutBracketsJoinInAnyOrder)
{
    NEED_TOOL("uuencode");
    Sandbox box;
    const std::string data = testutil::randomBytes(9000, 77);
    RunResult enc = testutil::peerUuencode(box.dir.str(), data, "photos.zip");
    ASSERT_EQ(enc.exitCode, 0) << enc.err;
    const std::vector<std::string> lines = testutil::splitLines(enc.out, true);
    ASSERT_GT(lines.size(), 30u);
    std::string parts[3];
    for (std::size_t i = 0; i < lines.size(); ++i)
        parts[i * 3 / lines.size()] += lines[i];

    // "#" stands for the part number.
    const std::string forms[] = {"photos.zip #/3", "photos.zip - #/3", "File # of 3 - photos.zip",
                                 "photos.zip (# of 3)"};
    for (const std::string &form : forms) {
        int order[3] = {1, 2, 3};
        do {
            std::string box_name;
            std::string folder;
            for (int n : order) {
                std::string subject = form;
                subject.replace(subject.find('#'), 1, std::to_string(n));
                folder += "From poster@example.org Mon Jan  1 10:00:00 2024\n" + message(subject, parts[n - 1]);
                box_name += std::to_string(n);
            }
            SCOPED_TRACE(form + ", arriving " + box_name);
            writeFile(box.path("in"), folder);
            fs::remove_all(box.out());
            fs::create_directory(box.out());
            RunResult r = box.run("-i -n -p out/ in");
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            auto written = filesIn(box.out());
            EXPECT_EQ(written.size(), 1u) << r.out << r.err;
            EXPECT_TRUE(written["photos.zip"] == data) << r.out << r.err;
        } while (std::next_permutation(order, order + 3));
    }
}

// ---------------------------------------------------------------------------
// Encoded files inside text bodies

// A uuencoded file in a Base64 body, BinHex in a quoted-printable body
// part, yEnc in a Base64 body part, xxencoded in a quoted-printable body:
// each comes out exact, by default and
// under -L, and the body it travelled in is no file of its own (the other
// attachment still is). Scratch files are gone afterwards.
TEST(FoundInsideText, EncodedFilesInsideBase64AndQuotedPrintableBodies)
{
    struct Case {
        const char *fixture;
        std::map<std::string, std::string> files;
    };
    std::string counting(256, '\0');
    for (int i = 0; i < 256; ++i)
        counting[static_cast<std::size_t>(i)] = static_cast<char>(i);
    const Case cases[] = {
        {"b64_uu.eml", {{"inner.bin", payload(1500, 7, 3)}}},
        {"qp_binhex.eml", {{"mac.bin", payload(1200, 11, 5)}, {"other.bin", counting}}},
        {"b64_yenc.eml", {{"ybody.bin", payload(2000, 13, 1)}}},
        {"qp_xx.eml", {{"x.bin", payload(900, 5, 7)}}},
    };
    Sandbox box;
    RunResult r;
    for (const Case &c : cases) {
        for (const char *options : {"", "-L"}) {
            SCOPED_TRACE(std::string(c.fixture) + " " + options);
            auto written = decodeFixture(box, options, c.fixture, r);
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_TRUE(written == c.files) << r.out << r.err;
            EXPECT_EQ(r.err.find("No encoded data"), std::string::npos) << r.err;
            EXPECT_TRUE(box.scratchLeft().empty());
        }
    }
    // Four Base64 bodies deep, each a message forwarded as text.
    for (const char *options : {"", "-L"}) {
        SCOPED_TRACE(std::string("nested4.eml ") + options);
        auto written = decodeFixture(box, options, "nested4.eml", r);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(written == (std::map<std::string, std::string>{{"inner.bin", payload(1500, 7, 3)}})) << r.out;
        EXPECT_TRUE(box.scratchLeft().empty());
    }
}

// A Base64 text body without files is what it was: written as a file by
// default (as the body of a single-part message in Base64 always was), left
// to -t under -L, with no error, and no scratch file left. A file deeper
// than the rescans go is not looked for.
TEST(FoundInsideText, PlainTextBodiesAndTheDepthBound)
{
    Sandbox box;
    RunResult r;
    auto written = decodeFixture(box, "", "b64_text.eml", r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_EQ(written.size(), 1u) << r.out << r.err;
    EXPECT_EQ(written.begin()->second, "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\nbegin at nine\n");
    for (const char *options : {"-L", "-L -d"}) {
        SCOPED_TRACE(options);
        written = decodeFixture(box, options, "b64_text.eml", r);
        EXPECT_TRUE(written.empty()) << r.out << r.err;
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
        EXPECT_TRUE(box.scratchLeft().empty());
    }
    written = decodeFixture(box, "-L", "nested5.eml", r);
    EXPECT_TRUE(written.empty()) << r.out << r.err;
    EXPECT_TRUE(box.scratchLeft().empty());
}

// ---------------------------------------------------------------------------
// Named attachments of no bytes

// An empty attachment sent 7bit is an empty file under -L (and with -t), as
// the same in Base64 always was; by default named text stays left to -t.
TEST(FoundEmpty, AnEmptyNamedAttachmentIsWrittenEmpty)
{
    Sandbox box;
    RunResult r;
    for (const char *options : {"-L", "-t", "-L -t"}) {
        SCOPED_TRACE(options);
        auto written = decodeFixture(box, options, "empty_7bit.eml", r);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        ASSERT_EQ(written.count("empty.log"), 1u) << r.out << r.err;
        EXPECT_EQ(written["empty.log"], "");
        EXPECT_EQ(written.count("empty64.log"), 1u);
        EXPECT_EQ(written["empty64.log"], "");
        EXPECT_NE(r.out.find(std::string("empty.log")), std::string::npos) << r.out;
    }
    auto written = decodeFixture(box, "", "empty_7bit.eml", r);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(written.size(), 1u);
    EXPECT_EQ(written.count("empty64.log"), 1u);
}

// ---------------------------------------------------------------------------
// Apple Mail's multipart/appledouble

// The data fork takes the name; the AppleDouble header part is written under
// no name at all, in both naming modes.
TEST(FoundAppleDouble, TheDataForkTakesTheName)
{
    Sandbox box;
    RunResult r;
    for (const char *options : {"", "-L"}) {
        SCOPED_TRACE(options);
        auto written = decodeFixture(box, options, "appledouble.eml", r);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(written.size(), 1u) << r.out << r.err;
        EXPECT_TRUE(written["report.pdf"] == payload(3000, 7, 3)) << r.out << r.err;
    }
}

// ---------------------------------------------------------------------------
// begin-base64 blocks

// "uuencode -m" output in a mail body takes the name and mode of its
// begin-base64 line, and ends at "====" (the "Ciao" after it passes for
// Base64 but is no data).
TEST(FoundBeginBase64, TakesNameAndModeAndEndsAtItsEndLine)
{
    Sandbox box;
    RunResult r;
    for (const char *options : {"", "-L"}) {
        SCOPED_TRACE(options);
        auto written = decodeFixture(box, options, "begin_base64.txt", r);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(written.size(), 1u) << r.out << r.err;
        EXPECT_TRUE(written["report.dat"] == payload(2000, 3, 1)) << r.out << r.err;
        struct stat st{};
        ASSERT_EQ(::stat(box.path("out/report.dat").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

} // namespace
