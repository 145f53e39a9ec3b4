// quellin on mail as today's clients send it: names in RFC 2231 and RFC 2047
// forms, under -L as sent and by default as 8.3 names; the -l listing and
// the info answer. Fixtures come from Python's email package, mpack and
// makemime (tests/fixtures/names/make_mail.py) and are compared byte for
// byte with the originals.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/text.h"
#include "test_quellin_util.h"

namespace {

using namespace quellintest;

std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> result;
    std::size_t pos = 0;
    for (;;) {
        std::size_t tab = line.find('\t', pos);
        result.push_back(line.substr(pos, tab - pos));
        if (tab == std::string::npos)
            return result;
        pos = tab + 1;
    }
}

// The attachments of the generated folder: name as sent and bytes, in
// the order of the folder.
struct Attachment {
    std::string name;
    std::string data;
};

class SentMail : public ::testing::Test {
protected:
    Sandbox box;
    std::vector<Attachment> attachments;

    void SetUp() override
    {
        if (!testutil::haveTool("/usr/bin/python3"))
            GTEST_SKIP() << "needs /usr/bin/python3";
        std::string script = std::string(QUELL_FIXTURES) + "/names/make_mail.py";
        RunResult made = testutil::run("/usr/bin/python3 " + quote(script) + " fixture", box.dir.str());
        ASSERT_EQ(made.exitCode, 0) << made.err;
        for (const std::string &line : testutil::splitLines(readFile(box.path("fixture/manifest.tsv")))) {
            std::vector<std::string> f = fields(line);
            ASSERT_EQ(f.size(), 2u) << line;
            attachments.push_back({f[1], readFile(box.path("fixture/originals/" + f[0]))});
        }
        // The folder holds every kind the script makes; mpack and makemime
        // are installed with the test peers.
        ASSERT_GE(attachments.size(), 16u);
    }
};

// Under -L every attachment comes out under the name its sender gave,
// repeats of one name as "name (N).ext", and nothing else is written.
TEST_F(SentMail, TodaysMailWritesEveryAttachmentUnderItsSentName)
{
    RunResult r = box.run("-L -i -n -p out fixture/mail.mbox");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::map<std::string, std::string> expected;
    std::map<std::string, int> seen;
    for (const Attachment &a : attachments) {
        int n = seen[a.name]++;
        std::string name = a.name;
        if (n > 0) {
            std::size_t dot = name.rfind('.');
            name = name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
        }
        expected[name] = a.data;
    }
    EXPECT_EQ(seen["image001.png"], 5);
    auto written = filesIn(box.out());
    EXPECT_EQ(written.size(), expected.size()) << r.out << r.err;
    for (const auto &[name, data] : expected) {
        SCOPED_TRACE(name);
        ASSERT_EQ(written.count(name), 1u) << r.out << r.err;
        EXPECT_TRUE(written[name] == data);
    }
}

// Without -L the same names go through the 8.3 filter: decoded first, so
// that no name keeps encoded-word debris, and no byte of 0x80 or above.
TEST_F(SentMail, DefaultWritesDecodedNamesAsShortNames)
{
    RunResult r = box.run("-i -n -p out fixture/mail.mbox");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::map<std::string, std::string> sentToShort = {
        {"R\xC3\xA9sum\xC3\xA9.pdf", "R_sum_.pdf"},
        {"Gr\xC3\xBC\xC3\x9F" "e.txt.gz", "Gr__e.gz"},
        {"K\xC3\xA4se.bin", "K_se.bin"},
        {"Stra\xC3\x9F" "enplan \xC3\xBC" "bersicht.pdf", "Stra_enp.pdf"},
        {"Bild vom Strand \xC3\x9C" "bersicht.jpg", "Bild_vom.jpg"},
        {"M\xC3\xBCnchen Pl\xC3\xA4ne.zip", "M_nchen_.zip"},
        {"Quarterly report 2026 final.xlsx", "Quarterl.xls"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.doc", "___.doc"},
        {"Holiday Video 2024 (edited).zip", "Holiday_.zip"},
        {"na\xC3\xAFve plan.dat", "na_ve_pl.dat"},
    };
    auto written = filesIn(box.out());
    for (const Attachment &a : attachments) {
        auto it = sentToShort.find(a.name);
        if (it == sentToShort.end())
            continue;
        SCOPED_TRACE(a.name);
        ASSERT_EQ(written.count(it->second), 1u) << r.out << r.err;
        EXPECT_TRUE(written[it->second] == a.data);
    }
    // The five image001.png keep the default free names.
    for (const char *name : {"image001.png", "image0~1.png", "image0~2.png", "image0~3.png", "image0~4.png"})
        EXPECT_EQ(written.count(name), 1u) << name;
    for (const auto &entry : written)
        for (unsigned char c : entry.first)
            EXPECT_LT(c, 0x80) << entry.first;
}

// -l lists every file with its sent name, state and facts and writes
// nothing; QUELLIN may hold -L.
TEST_F(SentMail, ListingShowsEveryFileAndWritesNothing)
{
    box.env = "QUELLIN=-L ";
    RunResult r = box.run("-l -n fixture/mail.mbox");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> table = testutil::splitLines(r.out);
    ASSERT_EQ(table.size(), attachments.size() + 1) << r.out;
    EXPECT_EQ(table[0], "state\tname\tsize\tencoding\tparts\tmissing\tsender\tdate\tsubject");
    std::vector<std::string> first = fields(table[1]);
    ASSERT_EQ(first.size(), 9u);
    EXPECT_EQ(first[0], "complete");
    EXPECT_EQ(first[1], attachments[0].name);
    EXPECT_EQ(first[2], std::to_string(attachments[0].data.size()));
    EXPECT_EQ(first[3], "Base64");
    EXPECT_EQ(first[4], "1");
    EXPECT_EQ(first[5], "-");
    EXPECT_EQ(first[6], "J\xC3\xB6rg Example <joerg@example.org>");
    EXPECT_EQ(first[7], "Mon, 14 Dec 2026 06:00:00 +0000");
    EXPECT_EQ(first[8], "Lebenslauf");
    for (std::size_t i = 1; i < table.size(); ++i) {
        std::vector<std::string> f = fields(table[i]);
        ASSERT_EQ(f.size(), 9u) << table[i];
        EXPECT_EQ(f[0], "complete") << table[i];
        EXPECT_EQ(f[1], attachments[i - 1].name);
        EXPECT_EQ(f[2], std::to_string(attachments[i - 1].data.size()));
    }
    EXPECT_TRUE(filesIn(box.out()).empty());
    EXPECT_EQ(filesIn(box.dir.str()).size(), 0u);
    EXPECT_TRUE(box.scratchLeft().empty());
}

// A posting in two parts whose subjects are encoded words, each part in
// another encoding: the parts meet only when the subjects are decoded.
TEST(EncodedSubjects, PartsOfOnePostingJoinAcrossWordEncodings)
{
    Sandbox box;
    const std::string data = testutil::randomBytes(4000, 77);
    std::string encoded = uuencode("foto.jpg", data);
    std::size_t half = encoded.find('\n', encoded.size() / 2) + 1;
    // "Bilder aus Köln - foto.jpg (1/2)" and "(2/2)", in Q and in B.
    std::string one = message("=?UTF-8?Q?Bilder_aus_K=C3=B6ln_-_foto=2Ejpg_=281=2F2=29?=", encoded.substr(0, half));
    std::string two = message("=?UTF-8?B?QmlsZGVyIGF1cyBLw7ZsbiAtIGZvdG8uanBnICgyLzIp?=", encoded.substr(half));
    writeFile(box.path("in.mbox"), two + one);
    RunResult r = box.run("-i -n -p out in.mbox");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    auto written = filesIn(box.out());
    ASSERT_EQ(written.size(), 1u) << r.out << r.err;
    EXPECT_TRUE(written["foto.jpg"] == data);
}

// The exit code of -l: as if the complete files had been written.
TEST(Listing, ExitCodeAndStatesInWords)
{
    const std::string data = testutil::randomBytes(3000, 5);
    std::string encoded = uuencode("half.bin", data);
    std::size_t half = encoded.find('\n', encoded.size() / 2) + 1;
    const std::string incomplete = message("half.bin (1/2)", encoded.substr(0, half));
    const std::string complete = message("whole", uuencode("whole.bin", data));
    struct Case {
        std::string input;
        int exitCode;
        std::vector<std::string> states;
    } cases[] = {
        {complete, 0, {"complete"}},
        {incomplete, 2, {"incomplete: parts missing"}},
        {complete + incomplete, 3, {"complete", "incomplete: parts missing"}},
        {message("tail.bin (2/2)", encoded.substr(half)), 2, {"no begin"}},
    };
    for (const Case &c : cases) {
        Sandbox box;
        writeFile(box.path("in.mbox"), c.input);
        RunResult r = box.run("-l -n in.mbox");
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        std::vector<std::string> table = testutil::splitLines(r.out);
        ASSERT_EQ(table.size(), c.states.size() + 1) << r.out;
        for (std::size_t i = 0; i < c.states.size(); ++i)
            EXPECT_EQ(fields(table[i + 1])[0], c.states[i]) << r.out;
        EXPECT_EQ(filesIn(box.dir.str()).size(), 1u) << "only the input";
        EXPECT_TRUE(filesIn(box.out()).empty());
    }
}

// The info answer of a MIME attachment, which has no text before its
// data, shows what is known of the file.
TEST(InfoAnswer, MimeAttachmentShowsItsFacts)
{
    Sandbox box;
    writeFile(box.path("in.mbox"),
              "From: a@example.org\nSubject: Bericht\nDate: Tue, 1 Dec 2026 10:00:00 +0000\nMIME-Version: 1.0\n"
              "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nhi\n--b\n"
              "Content-Type: application/pdf; name=\"=?UTF-8?Q?Pr=C3=BCfung.pdf?=\"\n"
              "Content-Transfer-Encoding: base64\n\nAAECAwQF\n--b--\n");
    RunResult r = box.run("-L -n -p out in.mbox", "i\nn\n");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("State     complete\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Name      Pr\xC3\xBC" "fung.pdf\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("From      a@example.org\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Date      Tue, 1 Dec 2026 10:00:00 +0000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Subject   Bericht\n"), std::string::npos) << r.out;
}

// A repeat of a name of 255 bytes gets its " (1)" inside the limit: the
// base is cut between UTF-8 characters, the extension kept.
TEST(RepeatedNames, FreeNameOfALongNameKeepsTo255Bytes)
{
    std::string base;
    for (int i = 0; i < 125; ++i)
        base += "\xC3\xA9"; // "é", two bytes
    const std::string name = base + "x.pdf"; // 255 bytes
    std::string percent;
    for (unsigned char c : name) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        percent += hex;
    }
    auto mail = [&](const std::string &payload) {
        return "From: x@example.org\nSubject: s\nMIME-Version: 1.0\nContent-Type: application/pdf\n"
               "Content-Disposition: attachment; filename*=utf-8''" +
               percent + "\nContent-Transfer-Encoding: base64\n\n" + payload + "\n\n";
    };
    Sandbox box;
    writeFile(box.path("in.mbox"), mail("AAECAwQF") + mail("BgcICQoL"));
    RunResult r = box.run("-L -i -n -p out in.mbox");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // 255 - " (1).pdf" leaves 247 bytes: 123 characters, the 124th would
    // be cut in half.
    std::string cut;
    for (int i = 0; i < 123; ++i)
        cut += "\xC3\xA9";
    const std::map<std::string, std::string> expected = {
        {name, std::string("\x00\x01\x02\x03\x04\x05", 6)},
        {cut + " (1).pdf", "\x06\x07\x08\x09\x0A\x0B"},
    };
    EXPECT_EQ(filesIn(box.out()), expected) << r.out << r.err;
}

// Names that decode to paths stay inside the target directory, under
// either filter.
TEST(HostileNames, DecodedPathsStayInTheTargetDirectory)
{
    struct Case {
        const char *field;
        const char *longName;
        const char *shortName;
    } cases[] = {
        {"Content-Disposition: attachment; filename*=utf-8''..%2F..%2Fevil.sh", "evil.sh", "evil.sh"},
        {"Content-Type: application/octet-stream; name=\"=?UTF-8?B?L2V0Yy9wYXNzd2Q=?=\"", "passwd", "passwd"},
        {"Content-Type: application/octet-stream; name=\"=?UTF-8?Q?..=5C..=5Cwin.ini?=\"", "win.ini", "win.ini"},
        // A name of ".." gets the library's generated name when it is filed,
        // under -L the long-name filter's "unnamed".
        {"Content-Disposition: attachment; filename*=utf-8''%2E%2E", "unnamed", "UNKNOWN.001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        for (bool todays : {true, false}) {
            Sandbox box;
            fs::create_directories(box.path("deep/er"));
            writeFile(box.path("deep/er/in.mbox"),
                      std::string("From: x@example.org\nSubject: s\nMIME-Version: 1.0\n") + c.field +
                          "\nContent-Transfer-Encoding: base64\n\nAAECAwQF\n");
            RunResult r = box.run(std::string(todays ? "-L " : "") + "-i -n -p out deep/er/in.mbox");
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            auto written = filesIn(box.out());
            ASSERT_EQ(written.size(), 1u) << r.out << r.err;
            EXPECT_EQ(written.begin()->first, todays ? c.longName : c.shortName);
            EXPECT_EQ(written.begin()->second, std::string("\x00\x01\x02\x03\x04\x05", 6));
            EXPECT_EQ(filesIn(box.path("deep")).size(), 0u);
            EXPECT_EQ(filesIn(box.path("deep/er")).size(), 1u);
        }
    }
}

} // namespace
