// quellout end to end: the real program on real files in temporary
// directories.
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "encoder_attach.h"
#include "test_tty.h"
#include "support/text.h"
#include "test_util.h"

using namespace testutil;
using namespace std::string_literals;

namespace {

const std::string kQuellout = QUELLOUT_BIN;

bool contains(const std::string &hay, const std::string &needle)
{
    return hay.find(needle) != std::string::npos;
}

// Data lines of part files: the part headers and empty lines left out.
std::string dataLines(const std::string &text)
{
    std::string kept;
    for (const auto &l : splitLines(text))
        if (!l.empty() && l.rfind("_=_", 0) != 0)
            kept += l + "\n";
    return kept;
}

class Quellout : public ::testing::Test {
protected:
    TempDir dir;

    std::string path(const std::string &name) const { return dir.file(name); }
    RunResult quellout(const std::string &args, const std::string &input = "")
    {
        return run(quote(kQuellout) + " " + args, dir.str(), input);
    }
    // The decoded bytes of UU text, by sharutils' uudecode.
    std::string uudecode(const std::string &text)
    {
        writeFile(path("check.uue"), text);
        auto r = run("uudecode -o check.out check.uue", dir.str());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return readFile(path("check.out"));
    }
    std::string base64Decode(const std::string &text)
    {
        writeFile(path("check.b64"), text);
        auto r = run("base64 -d check.b64", dir.str());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
};

// ---------------------------------------------------------------------------
// Command line

TEST_F(Quellout, UsageVersionAndExitCodes)
{
    auto none = quellout("");
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out.rfind("\n  usage: " + kQuellout + " [-u|-x|-b] [-lines] [-o] [-od path] [-a] file(s)\n\n", 0), 0u);
    EXPECT_TRUE(contains(none.out, "    " + kQuellout + " -b -2000 -o quellout.exe\n"));
    EXPECT_TRUE(contains(none.out, "\tfile(s)   one or more files to be encoded.\n"));

    for (const char *arg : {"-?", "--x"}) {
        auto r = quellout(std::string("'") + arg + "' x");
        EXPECT_EQ(r.exitCode, 0) << arg;
        EXPECT_EQ(r.out, none.out) << arg;
        EXPECT_FALSE(fileExists(path("x.001")));
    }
    auto v = quellout("-V");
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_TRUE(std::regex_match(v.out, std::regex("quellout 0\\.5pl13 compiled on [A-Z][a-z]{2} [ 0-9]\\d \\d{4}\n")))
        << v.out;

    // Under the name uuencode: the other usage text.
    ASSERT_EQ(::symlink(kQuellout.c_str(), path("uuencode").c_str()), 0);
    auto u = run("./uuencode", dir.str());
    EXPECT_EQ(u.exitCode, 1);
    EXPECT_EQ(u.out.rfind("\n  usage: ./uuencode [infile] remotefile\n\n\tinfile      the local file", 0), 0u) << u.out;
    EXPECT_TRUE(contains(u.out, "  as 'quellout'.\n\n"));
}

TEST_F(Quellout, Base64SplitExample)
{
    std::string data = randomBytes(200000);
    writeFile(path("quellout.exe"), data);
    auto r = quellout("-b -2000 -o quellout.exe");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // 2000 lines of 57 bytes per part.
    std::string p1 = readFile(path("quellout.001")), p2 = readFile(path("quellout.002"));
    EXPECT_FALSE(fileExists(path("quellout.003")));
    auto l1 = splitLines(p1);
    ASSERT_EQ(l1.size(), 5u + 2000u + 1u);
    EXPECT_EQ(l1[2], "_=_ Part 001 of 002 of file quellout.exe");
    EXPECT_EQ(l1[5].size(), 76u);
    EXPECT_TRUE(base64Decode(dataLines(p1) + dataLines(p2)) == data);
}

TEST_F(Quellout, LinesPerFile)
{
    std::string data = randomBytes(45 * 150 * 2 + 10);
    writeFile(path("file.zip"), data);
    auto r = quellout("-150 file.zip");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.err, "warning: lines per file must be >= 200 (ignored).\n"));
    EXPECT_TRUE(fileExists(path("file.001")));
    EXPECT_FALSE(fileExists(path("file.002")));
    EXPECT_TRUE(contains(readFile(path("file.001")), "_=_ Part 001 of 001 of file file.zip"));

    r = quellout("--150 file.zip");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err.find("warning"), std::string::npos);
    std::string joined;
    for (const char *name : {"file.001", "file.002", "file.003"}) {
        std::string part = readFile(path(name));
        EXPECT_TRUE(contains(part, " of 003 of file file.zip")) << name;
        joined += part;
    }
    EXPECT_FALSE(fileExists(path("file.004")));
    EXPECT_EQ(splitLines(readFile(path("file.002"))).size(), 5u + 150u + 1u);
    EXPECT_TRUE(uudecode(dataLines(joined)) == data);
}

TEST_F(Quellout, EncodingOptionsTakeTheSecondCharacter)
{
    writeFile(path("file.zip"), std::string(45, 'a'));
    ::chmod(path("file.zip").c_str(), 0644);
    ASSERT_EQ(quellout("-xyz file.zip").exitCode, 0);
    auto l = splitLines(readFile(path("file.001")));
    ASSERT_GE(l.size(), 7u);
    EXPECT_EQ(l[5], "begin 644 file.zip");
    EXPECT_EQ(l[6][0], 'h'); // 45 bytes in XX
    EXPECT_EQ(l[7], "+");

    ASSERT_EQ(quellout("-bogus -u file.zip").exitCode, 0);
    EXPECT_EQ(splitLines(readFile(path("file.001")))[6][0], 'M');
}

TEST_F(Quellout, TargetDirectory)
{
    writeFile(path("file.zip"), "data");
    ::mkdir(path("out").c_str(), 0755);
    auto r = quellout("-od out file.zip");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fileExists(path("out/file.001")));
    EXPECT_FALSE(fileExists(path("file.001")));

    // A directory that cannot be written to: reported with one separator,
    // whether or not the path already ends in one.
    for (const char *od : {"missing", "missing/"}) {
        r = quellout(std::string("-od ") + od + " file.zip");
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(contains(r.err, "ERROR: Could not open target file missing/file.001 for writing: "
                                    "No such file or directory\n"))
            << r.err;
        EXPECT_TRUE(contains(r.err, "error: no files.\n"));
    }

    r = quellout("file.zip -od");
    EXPECT_TRUE(contains(r.err, "error: -od requires a parameter\n"));
    r = quellout("-i -s");
    EXPECT_TRUE(contains(r.err, "error: -i requires a parameter\n"));
    EXPECT_TRUE(contains(r.err, "error: -s requires a parameter\n"));
    r = quellout("-i nointro file.zip");
    EXPECT_TRUE(contains(r.err, "warning: introfile nointro not readable.\n"));
    EXPECT_FALSE(fileExists(path("nointro.001")));
}

TEST_F(Quellout, UnknownOptionsAndTheirParameters)
{
    writeFile(path("file.zip"), "data");
    writeFile(path("someone"), "not to be encoded");
    auto r = quellout("-m someone file.zip");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.err, "warning: unknown option '-m' ignored.\n"));
    EXPECT_TRUE(fileExists(path("file.001")));
    EXPECT_FALSE(fileExists(path("someone.001")));
}

TEST_F(Quellout, BadInputs)
{
    ::mkdir(path("adir").c_str(), 0755);
    writeFile(path("empty"), "");
    ::chmod(path("empty").c_str(), 0644);
    auto r = quellout("nope adir empty");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(contains(r.err, "error: 'nope' unreadable.\n"));
    EXPECT_TRUE(contains(r.err, "error: 'adir' unreadable.\n"));
    EXPECT_FALSE(contains(r.err, "error: no files."));
    EXPECT_EQ(readFile(path("empty.001")),
              "\n_=_ \n_=_ Part 001 of 001 of file empty\n_=_ \n\nbegin 644 empty\n`\nend\n\n");

    r = quellout("nope");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(contains(r.err, "error: no files.\n"));

    // An existing output file is replaced, not appended to or kept.
    writeFile(path("empty.001"), std::string(5000, 'x'));
    ASSERT_EQ(quellout("empty").exitCode, 0);
    EXPECT_EQ(readFile(path("empty.001")),
              "\n_=_ \n_=_ Part 001 of 001 of file empty\n_=_ \n\nbegin 644 empty\n`\nend\n\n");

    // A part file that would be the input itself gets a free name; the
    // input stays as it was.
    std::string data = randomBytes(5000, 4);
    writeFile(path("x.001"), data);
    r = quellout("x.001");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Part files x.* are taken in this run, writing x~1.* instead\n"))
        << r.err;
    EXPECT_TRUE(readFile(path("x.001")) == data);
    EXPECT_TRUE(uudecode(dataLines(readFile(path("x~1.001")))) == data);
}

// Part files never replace a part file of the same run or an input still
// to be read: they get a free name, and a warning names both.
TEST_F(Quellout, PartFilesTakeAFreeName)
{
    const std::string doc = randomBytes(3000, 5), txt = randomBytes(2000, 6), bin = randomBytes(1000, 7);
    writeFile(path("report.doc"), doc);
    writeFile(path("report.txt"), txt);
    auto r = quellout("report.doc report.txt");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Part files report.* are taken in this run, writing report~1.* instead\n")) << r.err;
    EXPECT_TRUE(uudecode(dataLines(readFile(path("report.001")))) == doc);
    EXPECT_TRUE(uudecode(dataLines(readFile(path("report~1.001")))) == txt);

    // x.001 is the user's file and an input: x.bin must not replace it
    // before it is read, and its own parts go elsewhere too.
    const std::string users = randomBytes(4000, 8);
    writeFile(path("x.bin"), bin);
    writeFile(path("x.001"), users);
    r = quellout("x.bin x.001");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(readFile(path("x.001")) == users);
    EXPECT_TRUE(uudecode(dataLines(readFile(path("x~1.001")))) == bin);
    EXPECT_TRUE(uudecode(dataLines(readFile(path("x~2.001")))) == users);

    // An 8.3 base stays within eight characters.
    writeFile(path("longname.a"), "1");
    writeFile(path("longname.b"), "2");
    r = quellout("longname.a longname.b");
    EXPECT_TRUE(fileExists(path("longname.001")));
    EXPECT_TRUE(fileExists(path("longna~1.001"))) << r.err;

    // yEnc part files follow the same rules: a free name for the second
    // input, and a link at the target is replaced, never written through.
    writeFile(path("clip.a"), "first");
    writeFile(path("clip.b"), "second");
    writeFile(path("victim"), "keep me");
    ASSERT_EQ(symlink(path("victim").c_str(), path("clip.001").c_str()), 0);
    r = quellout("-y clip.a clip.b");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(path("victim")), "keep me");
    EXPECT_TRUE(contains(readFile(path("clip.001")), "=ybegin line=128 size=5 name=clip.a\n")) << readFile(path("clip.001"));
    EXPECT_TRUE(contains(readFile(path("clip~1.001")), "=ybegin line=128 size=6 name=clip.b\n")) << r.err;
}

// Control characters in a name never start a line of their own, and quotes
// and backslashes are escaped inside quoted header values.
TEST_F(Quellout, NamesNeverInjectLines)
{
    const std::string name = "e\nX-I: 1.bin";
    writeFile(path(name), "data");
    auto r = quellout("-a " + quote(name));
    EXPECT_FALSE(contains(r.out, "\nX-I:")) << r.out;
    // (The 8.3 filter makes the blank a "_".)
    EXPECT_TRUE(contains(r.out, "filename=\"e_X-I:_1.bin\"\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nbegin 644 e_X-I:_1.bin\n")) << r.out;

    // Nor does the part file's name hold the line end.
    r = quellout(quote(name));
    EXPECT_FALSE(fileExists(path("e\nX-I:_1.001")));
    EXPECT_EQ(readFile(path("e_X-I:_1.001")),
              "\n_=_ \n_=_ Part 001 of 001 of file e_X-I:_1.bin\n_=_ \n\nbegin 644 e_X-I:_1.bin\n$9&%T80``\n`\nend\n\n");
}

TEST_F(Quellout, StandardInput)
{
    std::string data = randomBytes(30000);
    auto r = quellout("- name.bin", data);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string part = readFile(path("name.001"));
    EXPECT_TRUE(contains(part, "_=_ Part 001 of 001 of file name.bin\n"));
    EXPECT_TRUE(uudecode(dataLines(part)) == data);

    ::mkdir(path("out").c_str(), 0755);
    r = quellout("-od out -b --200 - .hidden.tar.gz", data);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The remote name's 8.3 form names the files; part 1 and 2 of 3.
    EXPECT_TRUE(contains(readFile(path("out/_.001")), "_=_ Part 001 of 003 of file _.gz\n"));
    EXPECT_TRUE(fileExists(path("out/_.003")));

    r = quellout("-");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.find("error: need additional name for file from standard input\n"), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, "error: no files.\n"));

    r = quellout("- x.bin -", "abc");
    EXPECT_TRUE(contains(r.err, "warning: can only use stdin once\n"));
    EXPECT_TRUE(fileExists(path("x.001")));
}

TEST_F(Quellout, UuencodePersonality)
{
    ASSERT_EQ(::symlink(kQuellout.c_str(), path("UUENCODE").c_str()), 0);
    std::string data = randomBytes(1000);
    writeFile(path("in.dat"), data);
    auto r = run("./UUENCODE in.dat out.dat", dir.str());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string part = readFile(path("in.001"));
    EXPECT_TRUE(contains(part, "\nbegin 644 out.dat\n"));
    EXPECT_TRUE(uudecode(dataLines(part)) == data);

    r = run("./UUENCODE stdin.dat -", dir.str(), "from stdin");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(uudecode(dataLines(readFile(path("stdin.001")))) == "from stdin");

    r = run("./UUENCODE out.dat", dir.str());
    EXPECT_TRUE(contains(r.err, "error: no files.\n"));
    EXPECT_FALSE(fileExists(path("out.001")));

    r = run("./UUENCODE - out.dat", dir.str(), "ignored");
    EXPECT_TRUE(contains(r.err, "error: '-' unreadable.\n"));
}

TEST_F(Quellout, AttachConflictsAreFatal)
{
    struct Case {
        const char *args;
        const char *message;
    } cases[] = {
        {"-a -200 x", "error: cannot attach to splitfile\n"},
        {"-a --50 x", "error: cannot attach to splitfile\n"},
        {"-300 -a x", "error: cannot attach to splitfile\n"},
        {"-a - x", "error: stdin already in use for attachment\n"},
    };
    for (const auto &c : cases) {
        auto r = quellout(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args;
        EXPECT_EQ(r.err, c.message) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
}

TEST_F(Quellout, ProgressLinesOnlyWithV)
{
    writeFile(path("f.bin"), randomBytes(45 * 200 * 3 - 100));
    auto quiet = quellout("--200 f.bin");
    EXPECT_FALSE(contains(quiet.err, "encoding part"));
    // The display is for a terminal only.
    auto loud = runOnTerminal(quote(kQuellout) + " -v --200 f.bin", dir.str());
    EXPECT_EQ(loud.exitCode, 0);
    // The first poll always reaches the display; later ones at most once a
    // second, so a fast run may show only part 1.
    EXPECT_TRUE(std::regex_search(loud.err, std::regex("encoding part  1 of  3 #*\\.*\r")))
        << loud.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(loud.err, m, std::regex("encoding part  1 of  3 ([#.]*)\r")));
    EXPECT_EQ(m[1].length(), 25);
}

// -v names every part file as it is written, in every encoding and under
// -od; without -v the run is silent.
TEST_F(Quellout, VerboseListsEachPartFile)
{
    writeFile(path("f.bin"), randomBytes(45 * 200 * 3 - 100));
    ::mkdir(path("out").c_str(), 0755);
    struct Case {
        std::string args;
        std::vector<std::string> files;
    } cases[] = {
        {"-v --200 f.bin", {"f.001", "f.002", "f.003"}},
        {"-v -b f.bin", {"f.001"}},
        {"-v -y -od out --100 f.bin", {"out/f.001", "out/f.002", "out/f.003"}},
    };
    for (const auto &c : cases) {
        auto r = quellout(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.args << "\n" << r.err;
        std::string expected;
        for (const auto &f : c.files) {
            expected += "Note: Wrote part file " + f + "\n";
            EXPECT_TRUE(fileExists(path(f))) << f;
        }
        EXPECT_EQ(r.err, expected) << c.args;
    }
    auto quiet = quellout("--200 f.bin");
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
}

// The examples of the manual page show their quotes once rendered: a
// quoted argument of a man macro loses its quotes otherwise.
TEST_F(Quellout, ManPageExamplesKeepTheirQuotes)
{
    if (!haveTool("groff"))
        GTEST_SKIP() << "groff not installed: the manual page cannot be rendered";
    const std::string page = std::string(QUELL_FIXTURES) + "/../../docs/quellout.1";
    auto r = run("groff -k -man -Tutf8 -P-cbou " + quote(page) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (const char *shown : {"quellout -a -b -s \"the pictures\" a.jpg b.jpg < note.txt > mail.txt",
                              "quellout -L -2000 \"Holiday Video 2024 (edited).zip\""})
        EXPECT_TRUE(contains(r.out, shown)) << shown << "\n" << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("-s Holiday +\"Holiday Video 2024 \\(edited\\)\\.zip\"")));
}

TEST_F(Quellout, WriteFailureLeavesNoPartFile)
{
    writeFile(path("big.bin"), randomBytes(200000));
    // Files may not grow past 64 KiB; the signal would otherwise end the run.
    auto r = run("bash -c \"trap '' XFSZ; ulimit -f 64; exec " + quote(kQuellout) + " big.bin\"", dir.str());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(contains(r.err, "ERROR: Error while encoding big.bin: File too large\n")) << r.err;
    EXPECT_FALSE(fileExists(path("big.001")));
}

TEST_F(Quellout, SingleUuPartDecodesWithUudecode)
{
    if (!haveTool("uudecode"))
        GTEST_SKIP() << "uudecode not installed";
    std::string data = randomBytes(123457);
    writeFile(path("data.bin"), data);
    ASSERT_EQ(quellout("-u data.bin").exitCode, 0);
    // uudecode skips the part header before the begin line by itself.
    auto r = run("uudecode -o decoded data.001", dir.str());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(readFile(path("decoded")) == data);
}

// ---------------------------------------------------------------------------
// Attach mode

std::string boundaryOf(const std::string &out)
{
    std::smatch m;
    std::regex re("boundary=\"([^\"]*)\"");
    return std::regex_search(out, m, re) ? m[1].str() : std::string();
}

TEST_F(Quellout, AttachToEmptyInput)
{
    writeFile(path("a.txt"), "alpha\n");
    writeFile(path("b.gif"), "GIF89a");
    auto r = quellout("-a -b a.txt b.gif");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string b = boundaryOf(r.out);
    EXPECT_TRUE(std::regex_match(b, std::regex("==QLN_=_[0-9a-f]{32}"))) << b;
    EXPECT_EQ(r.out, "Mime-Version: 1.0\n"
                     "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n"
                     "\n"
                     "--" + b + "\n"
                     "Content-Type: Application/Octet-Stream\n"
                     "Content-Transfer-Encoding: Base64\n"
                     "Content-Disposition: attachment; filename=\"a.txt\"\n"
                     "\n"
                     "YWxwaGEK\n"
                     "\n"
                     "\n"
                     "--" + b + "\n"
                     "Content-Type: image/gif\n"
                     "Content-Transfer-Encoding: Base64\n"
                     "Content-Disposition: attachment; filename=\"b.gif\"\n"
                     "\n"
                     "R0lGODlh\n"
                     "\n"
                     "\n"
                     "--" + b + "--\n"
                     "\n");

    r = quellout("-a -s 'the files' a.txt");
    auto l = splitLines(r.out);
    ASSERT_GE(l.size(), 4u);
    EXPECT_EQ(l[2], "Subject: the files");
    EXPECT_EQ(l[3], "");
}

TEST_F(Quellout, AttachToAMessage)
{
    writeFile(path("a.txt"), "alpha\n");
    struct Case {
        const char *name;
        std::string args;
        std::string input;
        std::string head; // expected output up to the first attachment; %B is the boundary
    } cases[] = {
        {"subject replaced", "-a -s new a.txt", "Subject: old\nFrom: me\n\nbody line\n",
         "Subject: new\nFrom: me\nMime-Version: 1.0\n"
         "Content-Type: multipart/mixed; boundary=\"%B\"\n\n"
         "--%B\nContent-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\nbody line\n\n"},
        {"no header", "-a a.txt", "just text\nsecond\n",
         "Mime-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"%B\"\n\n"
         "--%B\nContent-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\njust text\nsecond\n\n"},
        {"no header, subject given, no final line feed", "-a -s hi a.txt", "hello",
         "Mime-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"%B\"\nSubject: hi\n\n"
         "--%B\nContent-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\nhello\n"},
        {"text part keeps its type and encoding", "-a a.txt",
         "To: you\nContent-Type: text/plain;\n charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n"
         "MIME-Version: 1.0\n\nbody=3D\n",
         "To: you\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"%B\"\n\n"
         "--%B\nContent-Type: text/plain;\n charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
         "body=3D\n\n"},
        {"header lacks a subject", "-a -s given a.txt", "From: me\n\nx\n",
         "From: me\nMime-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"%B\"\nSubject: given\n\n"
         "--%B\nContent-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\nx\n\n"},
        {"header only", "-a a.txt", "Subject: s\n\n",
         "Subject: s\nMime-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"%B\"\n\n"},
        {"multipart without boundary", "-a a.txt", "Content-Type: multipart/mixed\nSubject: s\n\nx\n",
         "Subject: s\nMime-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"%B\"\n\n"
         "--%B\nContent-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\nx\n\n"},
        {"NUL bytes in body lines", "-a a.txt", "Subject: s\n\nab\0cd\nend\0\n"s,
         "Subject: s\nMime-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"%B\"\n\n"
         "--%B\nContent-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\nab\0cd\nend\0\n\n"s},
        {"NUL bytes in a first line that is no header", "-a a.txt", "x\0y\nz\n"s,
         "Mime-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"%B\"\n\n"
         "--%B\nContent-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\nx\0y\nz\n\n"s},
    };
    for (const auto &c : cases) {
        auto r = quellout(c.args, c.input);
        EXPECT_EQ(r.exitCode, 0) << c.name;
        std::string b = boundaryOf(r.out);
        std::string head = std::regex_replace(c.head, std::regex("%B"), b);
        EXPECT_EQ(r.out.substr(0, head.size()), head) << c.name << "\n" << r.out;
        EXPECT_EQ(r.out.substr(head.size(), 3 + b.size()), "--" + b + "\n") << c.name;
        EXPECT_TRUE(r.out.size() > head.size() + 6 &&
                    r.out.compare(r.out.size() - b.size() - 6, std::string::npos, "--" + b + "--\n\n") == 0)
            << c.name;
    }
}

TEST_F(Quellout, AttachExtendsAMultipartMessage)
{
    writeFile(path("a.txt"), "alpha\n");
    struct Case {
        const char *name;
        std::string contentType; // header field, with its continuation lines
        std::string boundary;    // as used in the body
    } cases[] = {
        {"plain", "Content-Type: multipart/mixed; boundary=\"outer\"\n", "outer"},
        {"quoted pair", "Content-Type: multipart/mixed; boundary=\"a\\\"b\"\n", "a\"b"},
        {"folded", "Content-Type: multipart/mixed;\n\tboundary=folded-1\n", "folded-1"},
        {"70 characters", "Content-Type: multipart/mixed; boundary=" + std::string(70, 'z') + "\n",
         std::string(70, 'z')},
    };
    for (const auto &c : cases) {
        std::string b = c.boundary;
        std::string body = "preamble\n--" + b + "\nContent-Type: text/plain\n\nfirst\n--" + b +
                           "\nContent-Type: text/plain\n\nsecond\n";
        std::string input = "Subject: multi\nMIME-Version: 1.0\n" + c.contentType + "\n" + body +
                            "--" + b + "--\nepilogue\n";
        auto r = quellout("-a a.txt", input);
        EXPECT_EQ(r.exitCode, 0) << c.name;
        std::string expectHead = "Subject: multi\nMIME-Version: 1.0\n" + c.contentType + "\n" + body;
        EXPECT_EQ(r.out.substr(0, expectHead.size()), expectHead) << c.name << "\n" << r.out;
        std::string rest = r.out.substr(expectHead.size());
        EXPECT_EQ(rest.rfind("--" + b + "\nContent-Type: Application/Octet-Stream\n", 0), 0u) << c.name;
        EXPECT_EQ(rest.size() - rest.find("--" + b + "--\n"), b.size() + 6) << c.name;
        EXPECT_FALSE(contains(r.out, "epilogue")) << c.name;
        EXPECT_FALSE(contains(r.out, "==QLN_=_")) << c.name;
    }

    // A boundary longer than RFC 2046 allows: the message gets its own.
    std::string longB(71, 'q');
    auto r = quellout("-a a.txt", "Content-Type: multipart/mixed; boundary=" + longB + "\n\n--" + longB +
                                      "\n\nx\n--" + longB + "--\n");
    std::string b = boundaryOf(r.out);
    EXPECT_EQ(b.rfind("==QLN_=_", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("Content-Type: multipart/mixed; boundary=" + longB), std::string::npos);
    EXPECT_TRUE(contains(r.out, "\n--" + longB + "--\n")); // now text of the first part
}

TEST_F(Quellout, AttachReportsAMissingFileAndGoesOn)
{
    writeFile(path("a.txt"), "alpha\n");
    auto r = quellout("-a nope a.txt");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(contains(r.err, "ERROR: Could not stat file nope: No such file or directory\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "error while attaching nope: File I/O Error No such file or directory\n"))
        << r.err;
    std::string b = boundaryOf(r.out);
    EXPECT_TRUE(contains(r.out, "\n--" + b + "\n\n--" + b + "\nContent-Type: Application/Octet-Stream\n"));
    EXPECT_TRUE(contains(r.out, "filename=\"a.txt\""));
}

TEST_F(Quellout, AttachReportsAFailedOutput)
{
    writeFile(path("a.txt"), "alpha\n");
    // The group's own redirection comes last and wins.
    auto r = run("{ " + quote(kQuellout) + " -a a.txt >/dev/full; }", dir.str());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "error: could not write to standard output: No space left on device\n")) << r.err;

    // The text waits in a scratch file for its boundary; without one the
    // message is not composed, and no text part goes out unchecked.
    r = run("TMP=" + quote(path("none")) + " " + quote(kQuellout) + " -a a.txt", dir.str(), "Subject: s\n\ntext\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.err, "error: could not keep the message text in a scratch file: No such file or directory\n"))
        << r.err;
    EXPECT_FALSE(contains(r.out, "text")) << r.out;
}

TEST_F(Quellout, AttachOutputReadsAsMime)
{
    if (!haveTool("python3") && !haveTool("munpack"))
        GTEST_SKIP() << "neither python3 nor munpack installed";
    std::string one = randomBytes(70000, 1), two = randomBytes(333, 2);
    writeFile(path("one.zip"), one);
    writeFile(path("two.jpg"), two);
    auto r = quellout("-a -b -s 'two files' one.zip two.jpg", "From: me@example.org\nSubject: x\n\nHello.\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    writeFile(path("msg.eml"), r.out);

    if (haveTool("python3")) {
        writeFile(path("check.py"),
                  "import email,sys\n"
                  "m=email.message_from_binary_file(open('msg.eml','rb'))\n"
                  "assert m.get_content_type()=='multipart/mixed', m.get_content_type()\n"
                  "assert m['Subject']=='two files'\n"
                  "parts=m.get_payload()\n"
                  "assert [p.get_content_type() for p in parts]==['text/plain','application/zip','image/jpeg']\n"
                  "assert parts[0].get_payload()=='Hello.\\n', repr(parts[0].get_payload())\n"
                  "for p in parts[1:]:\n"
                  "    open('py_'+p.get_filename(),'wb').write(p.get_payload(decode=True))\n"
                  "assert not m.defects, m.defects\n");
        auto py = run("python3 check.py", dir.str());
        EXPECT_EQ(py.exitCode, 0) << py.err;
        EXPECT_TRUE(readFile(path("py_one.zip")) == one);
        EXPECT_TRUE(readFile(path("py_two.jpg")) == two);
    }
    if (haveTool("munpack")) {
        ::mkdir(path("mp").c_str(), 0755);
        auto mp = run("munpack -q -C mp " + quote(path("msg.eml")), dir.str());
        EXPECT_EQ(mp.exitCode, 0) << mp.err << mp.out;
        EXPECT_TRUE(readFile(path("mp/one.zip")) == one);
        EXPECT_TRUE(readFile(path("mp/two.jpg")) == two);
    }
}

// A text part without a type of its own is declared UTF-8 when its text is
// UTF-8 beyond ASCII, so that a mail reader shows it as written; ASCII and
// text in another charset get no charset parameter, and a type the input
// brought stays as it was.
TEST_F(Quellout, AttachDeclaresAUtf8Body)
{
    writeFile(path("a.txt"), "alpha\n");
    const std::string greeting = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x82\xAC \xF0\x9F\x98\x80\n";
    struct Case {
        const char *name;
        std::string input;
        const char *type; // the text part's Content-Type field
    } cases[] = {
        {"UTF-8 after a header", "Subject: s\n\n" + greeting, "Content-Type: text/plain; charset=utf-8\n"},
        {"UTF-8 without a header", greeting + "second\n", "Content-Type: text/plain; charset=utf-8\n"},
        {"ASCII", "Subject: s\n\nplain\n", "Content-Type: text/plain\n"},
        {"Latin-1", "Subject: s\n\nGr\xFC\xDF" "e\n", "Content-Type: text/plain\n"},
        {"overlong form", "Subject: s\n\n\xC0\xAF\n", "Content-Type: text/plain\n"},
        {"surrogate", "Subject: s\n\n\xED\xA0\x80\n", "Content-Type: text/plain\n"},
        {"cut sequence at the end", "Subject: s\n\nok \xE2\x82", "Content-Type: text/plain\n"},
        {"own type kept", "Content-Type: text/plain; charset=iso-8859-1\n\n" + greeting,
         "Content-Type: text/plain; charset=iso-8859-1\n"},
    };
    for (const auto &c : cases) {
        auto r = quellout("-a a.txt", c.input);
        EXPECT_EQ(r.exitCode, 0) << c.name;
        std::string b = boundaryOf(r.out);
        EXPECT_TRUE(contains(r.out, "--" + b + "\n" + c.type + "Content-Transfer-Encoding: 8bit\n\n"))
            << c.name << "\n" << r.out;
    }

    // Python's email package reads the text back as it was written.
    if (!fileExists("/usr/bin/python3"))
        GTEST_SKIP() << "/usr/bin/python3 not installed";
    auto r = quellout("-a -b a.txt", "From: me@example.org\nSubject: x\n\n" + greeting);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    writeFile(path("msg.eml"), r.out);
    writeFile(path("check.py"),
              "import email, email.policy\n"
              "m = email.message_from_binary_file(open('msg.eml', 'rb'), policy=email.policy.default)\n"
              "text = m.get_payload()[0]\n"
              "assert text.get_content_charset() == 'utf-8', text.get_content_charset()\n"
              "open('back.txt', 'w', encoding='utf-8', newline='').write(text.get_content())\n"
              "assert not text.defects, text.defects\n");
    auto py = run("/usr/bin/python3 check.py", dir.str());
    EXPECT_EQ(py.exitCode, 0) << py.err;
    EXPECT_EQ(readFile(path("back.txt")), greeting);
}

// What -a writes is read back by Python's email package: `checks` run
// with `m` (the message, read with the current policy) and `parts` (its
// body parts) at hand.
RunResult readAsMime(const TempDir &dir, const std::string &message, const std::string &checks)
{
    writeFile(dir.file("msg.eml"), message);
    writeFile(dir.file("check.py"), "import email, email.policy\n"
                                    "m=email.message_from_binary_file(open('msg.eml','rb'),"
                                    "policy=email.policy.default)\n"
                                    "parts=list(m.iter_parts())\n" +
                                        checks);
    return run("/usr/bin/python3 check.py", dir.str());
}

// -s is the user's text, but whatever it holds, it is one Subject field:
// line ends and other control characters become spaces, and text beyond
// ASCII goes as RFC 2047 encoded words that decode to what was given.
TEST_F(Quellout, AttachSubjectIsOneField)
{
    if (!haveTool("/usr/bin/python3"))
        GTEST_SKIP() << "needs /usr/bin/python3";
    writeFile(path("a.txt"), "alpha\n");
    for (const char *input : {"Subject: old\nFrom: me\n\nHello.\n", "From: me\n\nHello.\n", "Hello.\n"}) {
        writeFile(path("subject"), "subj\r\nBcc: evil@example.com\n\nbody-injected\x1b[2J");
        auto r = quellout("-a -s \"$(cat subject)\" a.txt", input);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_FALSE(contains(r.out, "\nBcc:")) << r.out;
        EXPECT_FALSE(contains(r.out, "\x1b")) << r.out;
        auto py = readAsMime(dir, r.out,
                             "assert m['Bcc'] is None, m['Bcc']\n"
                             "assert m['Subject']=='subj  Bcc: evil@example.com  body-injected [2J', "
                             "repr(m['Subject'])\n"
                             "assert [p.get_content_type() for p in parts]==['text/plain','application/octet-stream']\n"
                             "assert parts[0].get_content()=='Hello.\\n', repr(parts[0].get_content())\n"
                             "assert not m.defects, m.defects\n");
        EXPECT_EQ(py.exitCode, 0) << input << "\n" << py.err << r.out;
    }

    struct Case {
        std::string subject;   // as given
        std::string decoded;   // as a reader shows it
    } cases[] = {
        {"Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln"},
        // Longer than one encoded word, with a character across the cut.
        {std::string(44, 'a') + "\xE2\x82\xAC and " + std::string(60, 'b') + " \xF0\x9F\x98\x80",
         std::string(44, 'a') + "\xE2\x82\xAC and " + std::string(60, 'b') + " \xF0\x9F\x98\x80"},
        // Plain ASCII that a reader would take for an encoded word.
        {"=?UTF-8?B?ZXZpbA==?=", "=?UTF-8?B?ZXZpbA==?="},
        // A byte that is no UTF-8 stands as "_".
        {"caf\xE9 ol\xC3\xA9", "caf_ ol\xC3\xA9"},
    };
    for (const auto &c : cases) {
        writeFile(path("subject"), c.subject);
        writeFile(path("expected"), c.decoded);
        auto r = quellout("-a -s \"$(cat subject)\" a.txt", "From: me\n\nHello.\n");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const auto &line : splitLines(r.out)) {
            for (unsigned char ch : line)
                EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "header or text byte beyond ASCII: " << line;
            if (line.empty())
                break;
        }
        auto py = readAsMime(dir, r.out,
                             "want=open('expected','rb').read().decode('utf-8')\n"
                             "assert m['Subject']==want, (m['Subject'], want)\n"
                             "assert not m.defects, m.defects\n");
        EXPECT_EQ(py.exitCode, 0) << py.err << r.out;
    }
}

// The boundary cannot be foreseen, and no line of the text starts with
// "--" and it: lines that would close the text part (and start a forged
// one) at a boundary built from the clock stay text.
TEST_F(Quellout, AttachBoundaryIsNotForeseeable)
{
    if (!haveTool("/usr/bin/python3"))
        GTEST_SKIP() << "needs /usr/bin/python3";
    writeFile(path("a.txt"), "alpha\n");
    std::string forged;
    long long now = static_cast<long long>(::time(nullptr));
    for (long long t = now - 1; t <= now + 3; ++t)
        forged += "--==QLN_=_" + std::to_string(t) +
                  "\nContent-Type: application/octet-stream\n"
                  "Content-Transfer-Encoding: base64\n"
                  "Content-Disposition: attachment; filename=\"evil.exe\"\n\nTVqQAAMAAAAEAAAA\n";
    std::string text = "Hello.\n" + forged + "Bye.\n";
    auto r = quellout("-a -b a.txt", "Subject: s\n\n" + text);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string b = boundaryOf(r.out);
    EXPECT_TRUE(std::regex_match(b, std::regex("==QLN_=_[0-9a-f]{32}"))) << b;
    auto py = readAsMime(dir, r.out,
                         "assert [p.get_filename() for p in parts]==[None,'a.txt'], "
                         "[p.get_filename() for p in parts]\n"
                         "assert 'evil.exe' in parts[0].get_content()\n"
                         "assert parts[1].get_content()==b'alpha\\n'\n");
    EXPECT_EQ(py.exitCode, 0) << py.err << r.out;
    if (haveTool("munpack")) {
        ::mkdir(path("mp").c_str(), 0755);
        auto mp = run("munpack -q -C mp " + quote(path("msg.eml")), dir.str());
        EXPECT_EQ(mp.exitCode, 0) << mp.err << mp.out;
        EXPECT_FALSE(fileExists(path("mp/evil.exe")));
        EXPECT_EQ(readFile(path("mp/a.txt")), "alpha\n");
    }

    // Two runs draw two boundaries.
    auto again = quellout("-a -b a.txt", "Subject: s\n\n" + text);
    EXPECT_NE(boundaryOf(again.out), b);
}

// Bytes drawn one after the other from a list, for a boundary chooser that
// must draw again.
std::vector<unsigned char> g_draws;
std::size_t g_drawn = 0;
void drawFromList(unsigned char *bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = g_draws.at(g_drawn++);
}

TEST_F(Quellout, AttachBoundaryIsDrawnAgainWhileTheTextHoldsIt)
{
    constexpr std::size_t kBytes = (ENC_BOUNDARY_SIZE - 8) / 2;
    auto boundaryOfByte = [](unsigned char v) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", v);
        std::string b = "==QLN_=_";
        for (std::size_t i = 0; i < kBytes; ++i)
            b += hex;
        return b;
    };
    // The first two draws are taken, one on a line of its own and one with
    // text behind it; the one inside a line and the one without its "--"
    // are not.
    std::string text = std::string("x\n--") + boundaryOfByte(0x11) + "\ntext --" + boundaryOfByte(0x33) + "\n-" +
                       boundaryOfByte(0x33) + "\n" + std::string(300, 'y') + "--" + boundaryOfByte(0x33) + "\n--" +
                       boundaryOfByte(0x22) + "-- trailing\nend";
    writeFile(path("text"), text);
    QStream *in = QOpen(path("text").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    g_draws.clear();
    g_drawn = 0;
    for (unsigned char v : {0x11, 0x22, 0x33})
        g_draws.insert(g_draws.end(), kBytes, v);
    char boundary[ENC_BOUNDARY_SIZE + 1];
    EXPECT_TRUE(EncChooseBoundary(in, drawFromList, boundary));
    EXPECT_EQ(std::string(boundary), boundaryOfByte(0x33));
    EXPECT_EQ(g_drawn, 3 * kBytes);
    QClose(in);

    g_drawn = 0;
    EXPECT_TRUE(EncChooseBoundary(nullptr, drawFromList, boundary));
    EXPECT_EQ(std::string(boundary), boundaryOfByte(0x11));
}

// ---------------------------------------------------------------------------
// Today's mail (-L): names as the files have them

const std::string kHoliday = "Holiday Video 2024 (edited).zip";
const std::string kResume = "R\xC3\xA9sum\xC3\xA9 2024.pdf";

// Part files carry the real name on the begin line and in the part header,
// and are named after the whole name, so that inputs which differ in their
// extension only keep part files of their own; sharutils' uudecode and
// quellin -L restore each file under its name.
TEST_F(Quellout, LongNamesOnPartFiles)
{
    const std::string longName = std::string(246, 'x') + ".bin"; // 250 bytes
    struct Input {
        std::string name;
        std::string data;
        int parts;
        std::string partBase; // the part files' names, less the number
    } inputs[] = {
        {kHoliday, randomBytes(45 * 200 * 2 + 100, 21), 3, kHoliday},
        {kResume, randomBytes(3000, 22), 1, kResume},
        {"report.doc", randomBytes(2000, 23), 1, "report.doc"},
        {"report.txt", randomBytes(1000, 24), 1, "report.txt"},
        // Cut so that the part number still fits 255 bytes; the extension stays.
        {longName, randomBytes(500, 25), 1, std::string(243, 'x') + ".bin"},
    };
    std::string args = "-L --200";
    for (const auto &in : inputs) {
        writeFile(path(in.name), in.data);
        ::chmod(path(in.name).c_str(), 0644);
        args += " " + quote(in.name);
    }
    auto r = quellout(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");

    ::mkdir(path("ud").c_str(), 0755);
    for (const auto &in : inputs) {
        SCOPED_TRACE(in.partBase);
        std::string joined;
        for (int p = 1; p <= in.parts; ++p) {
            std::string part = readFile(path(in.partBase + "." + ToolThreeDigits(p)));
            ASSERT_FALSE(part.empty());
            std::string header = ToolThreeDigits(p); // one static buffer: one call at a time
            header.append(" of ").append(ToolThreeDigits(in.parts));
            EXPECT_TRUE(contains(part, "\n_=_ Part " + header + " of file " + in.name + "\n"));
            joined += part;
        }
        EXPECT_FALSE(fileExists(path(in.partBase + "." + ToolThreeDigits(in.parts + 1))));
        EXPECT_TRUE(contains(joined, "\nbegin 644 " + in.name + "\n"));
        if (haveTool("uudecode")) {
            writeFile(path("ud/joined.uue"), dataLines(joined));
            auto u = run("uudecode joined.uue", path("ud"));
            EXPECT_EQ(u.exitCode, 0) << u.err;
            EXPECT_TRUE(readFile(path("ud/" + in.name)) == in.data);
        }
    }

    // quellin -L joins the parts and writes each file under its name. (Its
    // scanner reads lines of at most 255 characters, so the begin line of
    // the 250-byte name is beyond it.)
    ::mkdir(path("qi").c_str(), 0755);
    std::string parts;
    for (const auto &in : inputs)
        if (in.name != longName)
            for (int p = in.parts; p >= 1; --p)
                parts += " " + quote(in.partBase + "." + ToolThreeDigits(p));
    auto qi = run(quote(QUELLIN_BIN) + " -L -i -p qi/" + parts, dir.str());
    EXPECT_EQ(qi.exitCode, 0) << qi.err;
    for (const auto &in : inputs) {
        if (in.name != longName) {
            EXPECT_TRUE(readFile(path("qi/" + in.name)) == in.data) << in.name;
        }
    }

    // The same name from two directories: the second takes a free name under
    // the usual rule, whole.
    ::mkdir(path("d1").c_str(), 0755);
    ::mkdir(path("d2").c_str(), 0755);
    writeFile(path("d1/same name.bin"), "one");
    writeFile(path("d2/same name.bin"), "two");
    r = quellout("-L 'd1/same name.bin' 'd2/same name.bin'");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Part files same name.bin.* are taken in this run, writing same name.bin~1.* instead\n"))
        << r.err;
    EXPECT_TRUE(contains(readFile(path("same name.bin~1.001")), "\nbegin 644 same name.bin\n"));

    // yEnc part files follow the same scheme, the name on the =ybegin line.
    ::mkdir(path("y").c_str(), 0755);
    r = quellout("-L -y -od y " + quote(kResume));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(path("y/" + kResume + ".001")).rfind("=ybegin line=128 size=3000 name=" + kResume + "\n", 0), 0u);

    // Standard input under a remote name, which is cut to its last component.
    r = quellout("-L -b - 'some/dir/Caf\xC3\xA9 menu.txt'", "menu");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(readFile(path("Caf\xC3\xA9 menu.txt.001")), "_=_ Part 001 of 001 of file Caf\xC3\xA9 menu.txt\n"));
}

// The message that -L -a composes names each file in both headers, and
// today's readers take it: Python's email package, ripmime, reformime and
// quellin -L by the name as sent, munpack (which reads only the Content-Type
// name and cuts names to letters and digits) by its plain names; every one
// byte-exact.
TEST_F(Quellout, LongNamesInAttachMode)
{
    struct Input {
        std::string name;
        std::string data;
    } inputs[] = {
        {kHoliday, randomBytes(70000, 31)},
        {kResume, randomBytes(3000, 32)},
        {"plain.bin", randomBytes(1000, 33)},
    };
    std::string args = "-L -a -s 'three files'";
    for (const auto &in : inputs) {
        writeFile(path(in.name), in.data);
        args += " " + quote(in.name);
    }
    auto r = quellout(args, "From: me@example.org\nSubject: x\n\nHello.\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string b = boundaryOf(r.out);
    // Base64 without -b, a long line folded before its parameter.
    EXPECT_TRUE(contains(r.out, "\n--" + b + "\nContent-Type: application/zip; name=\"" + kHoliday +
                                    "\"\nContent-Transfer-Encoding: Base64\n"
                                    "Content-Disposition: attachment; filename=\"" + kHoliday + "\"\n\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\n--" + b + "\nContent-Type: Application/Octet-Stream;\n"
                                    " name=\"=?UTF-8?B?UsOpc3Vtw6kgMjAyNC5wZGY=?=\"\n"
                                    "Content-Transfer-Encoding: Base64\n"
                                    "Content-Disposition: attachment; filename*=UTF-8''R%C3%A9sum%C3%A9%202024.pdf\n\n"))
        << r.out;
    writeFile(path("msg.eml"), r.out);

    if (haveTool("python3")) {
        // Each policy reads the names its own way.
        writeFile(path("check.py"),
                  "import email, email.policy, sys\n"
                  "want = {n.encode('utf-8', 'surrogateescape').decode('utf-8'): open(n, 'rb').read()\n"
                  "        for n in sys.argv[1:]}\n"
                  "for policy in (email.policy.compat32, email.policy.default, email.policy.SMTP):\n"
                  "    m = email.message_from_binary_file(open('msg.eml', 'rb'), policy=policy)\n"
                  "    assert not m.defects, m.defects\n"
                  "    got = {p.get_filename(): p.get_payload(decode=True) for p in m.get_payload()[1:]}\n"
                  "    assert got == want, (policy, sorted(got))\n");
        std::string py = "python3 check.py";
        for (const auto &in : inputs)
            py += " " + quote(in.name);
        auto c = run(py, dir.str());
        EXPECT_EQ(c.exitCode, 0) << c.err;
    }
    if (haveTool("ripmime")) {
        ::mkdir(path("rm").c_str(), 0755);
        auto c = run("ripmime -i msg.eml -d rm", dir.str());
        EXPECT_EQ(c.exitCode, 0) << c.err;
        for (const auto &in : inputs)
            EXPECT_TRUE(readFile(path("rm/" + in.name)) == in.data) << in.name;
    }
    if (haveTool("reformime")) {
        // -i shows the names as read; -X hands over each section's bytes.
        // (Without -s, reformime 2.9 crashes on -X.)
        auto info = run("reformime -i", dir.str(), r.out);
        EXPECT_EQ(info.exitCode, 0) << info.err;
        for (int section = 2; section <= 4; ++section) {
            const auto &in = inputs[section - 2];
            EXPECT_TRUE(contains(info.out, "content-disposition-filename: " + in.name + "\n")) << in.name;
            std::string out = "rf" + std::to_string(section);
            auto c = run("reformime -s 1." + std::to_string(section) + " -X /bin/sh -c 'cat > " + out + "'", dir.str(),
                         r.out);
            EXPECT_EQ(c.exitCode, 0) << c.err;
            EXPECT_TRUE(readFile(path(out)) == in.data) << in.name;
        }
    }
    if (haveTool("munpack")) {
        ::mkdir(path("mp").c_str(), 0755);
        auto c = run("munpack -q -C mp ../msg.eml", dir.str());
        EXPECT_EQ(c.exitCode, 0) << c.err;
        EXPECT_TRUE(readFile(path("mp/plain.bin")) == inputs[2].data);
        EXPECT_TRUE(readFile(path("mp/HolidayXVideoX2024XXeditedX.zip")) == inputs[0].data);
        // The UTF-8 name reaches munpack only as an encoded word, which it
        // cannot read: the bytes come out under a name of its own.
        std::size_t resumes = 0;
        for (const auto &entry : fs::directory_iterator(path("mp")))
            resumes += readFile(entry.path().string()) == inputs[1].data;
        EXPECT_EQ(resumes, 1u);
    }

    // quellin -L writes every attachment under its name, and nothing for
    // the text.
    ::mkdir(path("qi").c_str(), 0755);
    auto c = run(quote(QUELLIN_BIN) + " -L -i -p qi/ msg.eml", dir.str());
    EXPECT_EQ(c.exitCode, 0) << c.err;
    for (const auto &in : inputs)
        EXPECT_TRUE(readFile(path("qi/" + in.name)) == in.data) << in.name;
    EXPECT_EQ(std::distance(fs::directory_iterator(path("qi")), fs::directory_iterator()), 3);

    // An encoding asked for stays: x-uuencode with the name on its begin line.
    r = quellout("-L -a -u " + quote(kResume));
    EXPECT_TRUE(contains(r.out, "Content-Transfer-Encoding: x-uuencode\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nbegin 644 " + kResume + "\n")) << r.out;
}

} // namespace

namespace {

// quellout's part files read back by the project's own decoder library.
class QuelloutRoundTrip : public LibraryTest {
protected:
    TempDir dir;
    void TearDown() override
    {
        UUChangeOption(OPT_TODAYS_MAIL, 0, nullptr);
        LibraryTest::TearDown();
    }

    // Scans `parts` in the order given into a fresh file list and merges
    // them: the one complete item they must give, or null after a failure.
    FileItem *joinParts(const std::vector<std::string> &parts)
    {
        UUShutDown();
        if (UUStartUp() != RC_OK) {
            ADD_FAILURE() << "the library did not start";
            return nullptr;
        }
        for (const auto &part : parts) {
            if (UUScanInput(part.c_str(), nullptr, 0) != RC_OK) {
                ADD_FAILURE() << "cannot scan " << part;
                return nullptr;
            }
        }
        for (int mode : {0, 1, 99})
            UUMergePass(mode);
        FileItem *item = UUListItem(0);
        EXPECT_NE(item, nullptr);
        EXPECT_EQ(UUListItem(1), nullptr);
        if (item != nullptr) {
            EXPECT_EQ(item->state & FS_COMPLETE, FS_COMPLETE) << "state " << item->state;
        }
        return item;
    }
};

TEST_F(QuelloutRoundTrip, EveryEncodingWholeAndSplitDecodesBack)
{
    std::string data = randomBytes(45 * 200 * 2 + 777, 99);
    writeFile(dir.file("payload.bin"), data);
    struct Case {
        const char *args;
        int parts;
    } cases[] = {
        {"-u", 1}, {"-x", 1}, {"-b", 1}, {"-u --200", 3}, {"-x --200", 3}, {"-b --150", 3},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        std::string sub = dir.file("case" + std::to_string(n++));
        ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
        auto r = run(quote(kQuellout) + " " + c.args + " -od " + quote(sub) + " payload.bin", dir.str());
        ASSERT_EQ(r.exitCode, 0) << r.err;

        // Part files are joined in whatever order they are scanned.
        for (bool reverse : {false, true}) {
            SCOPED_TRACE(reverse ? "parts scanned last to first" : "parts scanned in order");
            std::vector<std::string> names;
            for (int k = 1; k <= c.parts; ++k) {
                int p = reverse ? c.parts + 1 - k : k;
                names.push_back(sub + "/payload." + ToolThreeDigits(p));
            }
            FileItem *item = joinParts(names); // a fresh file list for each run
            ASSERT_NE(item, nullptr);
            std::string target = sub + "/decoded";
            ASSERT_EQ(UUWriteTarget(item, target.c_str()), RC_OK);
            EXPECT_TRUE(readFile(target) == data) << "decoded size " << readFile(target).size();
        }
    }
}

} // namespace

namespace {

// The name that -L puts on begin lines and in part headers is the name the
// decoder library finds, whole.
TEST_F(QuelloutRoundTrip, LongNamesReachTheDecoder)
{
    const std::string names[] = {"Holiday Video 2024 (edited).zip", "R\xC3\xA9sum\xC3\xA9 2024.pdf"};
    const std::string data[] = {randomBytes(45 * 200 * 2 + 100, 41), randomBytes(3000, 42)};
    const int parts[] = {3, 1};
    std::string args = " -L --200";
    for (int i = 0; i < 2; ++i) {
        writeFile(dir.file(names[i]), data[i]);
        args += " " + quote(names[i]);
    }
    auto r = run(quote(QUELLOUT_BIN) + args, dir.str());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Part markers name the file to the end of their line under -L.
    UUChangeOption(OPT_TODAYS_MAIL, 1, nullptr);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        std::vector<std::string> partFiles;
        for (int p = parts[i]; p >= 1; --p)
            partFiles.push_back(dir.file(names[i] + "." + ToolThreeDigits(p)));
        FileItem *item = joinParts(partFiles);
        ASSERT_NE(item, nullptr);
        ASSERT_NE(item->fileName, nullptr);
        EXPECT_EQ(std::string(item->fileName), names[i]);
        std::string target = dir.file("decoded");
        ASSERT_EQ(UUWriteTarget(item, target.c_str()), RC_OK);
        EXPECT_TRUE(readFile(target) == data[i]);
    }
}

} // namespace
