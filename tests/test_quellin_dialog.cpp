// End-to-end tests of quellin's interactive mode: answers are fed through
// standard input, prompts and results are compared byte for byte.
#include "test_quellin_util.h"

using namespace quellintest;

namespace {

// Each file gets its own size and generator argument, so if one file's data ended up under
// another's name, the comparison would show it.
const std::string kDataA = testutil::randomBytes(700, 1);
const std::string kDataB = testutil::randomBytes(900, 2);
const std::string kDataC = testutil::randomBytes(300, 3);

// Names are padded to 15 columns: "a.bin" gets 10 spaces, and names of 15 or more characters get
// none.
std::string padded(const std::string &name) { return name + std::string(name.size() < 15 ? 15 - name.size() : 0, ' '); }
// The question asked for each file. It ends without a newline, and the answers are not echoed, so
// the next output follows it directly in r.out.
std::string prompt(const std::string &name) { return "  -rw-r--r-- " + padded(name) + " is OK   [d] (?=help) "; }
std::string listed(const std::string &name) { return "Found '" + name + "' State 16 UUdata Parts begin 1 end OK\n"; }
// The question asked when the target already exists; its default is o.
const std::string kOverwrite = "*** (O)verwrite, Overwrite (A)ll, (R)ename, (N)ext, (P)ath [o] ";

// A sandbox whose in.txt holds a.bin, b.bin and c.bin, in this order.
struct Dialog : Sandbox {
    Dialog()
    {
        // All three files sit in one input file, which is why every summary reports 1 input file.
        writeFile(path("in.txt"), message("a.bin", uuencode("a.bin", kDataA)) +
                                      message("b.bin", uuencode("b.bin", kDataB)) +
                                      message("c.bin", uuencode("c.bin", kDataC)));
    }
    std::string listing() const { return "\n" + listed("a.bin") + listed("b.bin") + listed("c.bin") + "\n"; }
    std::string written(const std::string &name) const
    {
        return "    File successfully written to out/" + name + "\n";
    }
    // -n turns off the progress display so that only dialogue text reaches r.out, and extra
    // options go in front of the input file name.
    RunResult answer(const std::string &answers, const std::string &extra = "") const
    {
        return run("-n -p out " + extra + " in.txt", answers);
    }
};

} // namespace

TEST(QuellinDialog, AnswersThatEndAFile)
{
    struct Case {
        const char *answers;
        bool written;
    } cases[] = {{"d\n", true}, {"y\n", true}, {"X\n", true}, {"\n", true},  {"  \t\n", true},
                 {"n\n", false}, {"N\n", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answers);
        Dialog d;
        auto r = d.answer(std::string(c.answers) + "n\nn\n");
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(fs::exists(d.out() + "a.bin"), c.written);
        std::string expected = d.listing() + prompt("a.bin") + (c.written ? d.written("a.bin") : "") +
                               prompt("b.bin") + prompt("c.bin") +
                               (c.written ? "1 file decoded from 1 input file, 0 failed\n" : "");
        EXPECT_EQ(r.out, expected);
        if (c.written) {
            EXPECT_EQ(readFile(d.out() + "a.bin"), kDataA);
        }
    }
}

TEST(QuellinDialog, EndOfInputWritesNothing)
{
    Dialog d;
    // b.bin and c.bin find no answer left. Each of their prompts is followed by a newline, and
    // only those two are counted as kept.
    auto r = d.answer("n\n");
    // Without an answer a file is passed over as with "n", and counted as kept.
    EXPECT_EQ(r.out, d.listing() + prompt("a.bin") + prompt("b.bin") + "\n" + prompt("c.bin") + "\n" +
                         "0 files decoded from 1 input file, 0 failed, 2 kept\n");
    EXPECT_TRUE(testutil::entryNames(d.out()).empty());
    EXPECT_EQ(r.exitCode, 0);
}

TEST(QuellinDialog, QuitBackAndDecodeAll)
{
    Dialog d;
    // q ends the run at once, with no summary and nothing written.
    auto r = d.answer("q\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, d.listing() + prompt("a.bin"));
    EXPECT_TRUE(fs::is_empty(d.out()));

    // b at the first file, back from the second to the first, then all.
    r = d.answer("b\nn\nb\nd\nA\n");
    EXPECT_EQ(r.out, d.listing() + prompt("a.bin") + "*** Already at the beginning of the list\n" +
                         prompt("a.bin") + prompt("b.bin") + prompt("a.bin") + d.written("a.bin") +
                         prompt("b.bin") + d.written("b.bin") + d.written("c.bin") +
                         "3 files decoded from 1 input file, 0 failed\n");
    EXPECT_EQ(readFile(d.out() + "a.bin"), kDataA);
    EXPECT_EQ(readFile(d.out() + "b.bin"), kDataB);
    EXPECT_EQ(readFile(d.out() + "c.bin"), kDataC);
}

TEST(QuellinDialog, BackSkipsFilesThatAreNotOffered)
{
    Dialog d;
    // b.bin is passed over by the extension list; going back from c.bin
    // lands on a.bin.
    writeFile(d.path("in.txt"), message("a.bin", uuencode("a.bin", kDataA)) +
                                    message("b.gif", uuencode("b.gif", kDataB)) +
                                    message("c.bin", uuencode("c.bin", kDataC)));
    // Answers: n at a.bin, b at c.bin, n at a.bin, n at c.bin. b.gif's ignored line appears each
    // time the walk passes it, yet it never takes an answer.
    auto r = d.run("-n -p out -e .gif in.txt", "n\nb\nn\nn\n");
    // substr starts at the first prompt so that the listing, which here includes b.gif, is left
    // out of the comparison.
    EXPECT_EQ(r.out.substr(r.out.find(prompt("a.bin"))),
              prompt("a.bin") + "  -rw-r--r-- b.gif ignored.\n" + prompt("c.bin") + prompt("a.bin") +
                  "  -rw-r--r-- b.gif ignored.\n" + prompt("c.bin"));
}

TEST(QuellinDialog, HelpCopyrightUnknownAndDebug)
{
    Dialog d;
    auto r = d.answer("?\nn\nq\n");
    // After the help text the same file is asked about again, and the help shows the current
    // decode path, out/.
    EXPECT_EQ(r.out, d.listing() + prompt("a.bin") +
                         "\n\tYou can ...\n\t  - (d)ecode the file\n\t  - (y)es - same as (d)\n"
                         "\t  - e(x)tract - same as (d)\n\t  - decode (a)ll files\n\t  - go to (n)ext file\n"
                         "\t  - show file (i)nfo\n\t  - (e)xecute a command\n\t  - (l)ist textfile\n"
                         "\t  - (r)ename file\n\t  - decode (a)ll files\n\t  - go (b)ack to the previous file\n"
                         "\t  - set decode (p)ath: out/\n\t  - (q)uit program\n"
                         "\t  - display (c)opyright\n\n" +
                         prompt("a.bin") + prompt("b.bin"));

    r = d.answer("c\nq\n");
    std::string dashes(79, '-');
    EXPECT_TRUE(r.out.starts_with(d.listing() + prompt("a.bin") + "\n\n" + dashes + "\n")) << r.out;
    EXPECT_NE(r.out.find("quellin"), std::string::npos);
    EXPECT_TRUE(r.out.ends_with(dashes + "\n\n" + prompt("a.bin"))) << r.out;

    // An unknown answer decodes the file first, then says so.
    r = d.answer("z\nn\nq\n");
    // The error line is followed by the same prompt, and nothing is written for a.bin.
    EXPECT_EQ(r.out, d.listing() + prompt("a.bin") + "ERROR: unknown action 'z'. Enter ? for list of options.\n" +
                         prompt("a.bin") + prompt("b.bin"));
    EXPECT_TRUE(fs::is_empty(d.out()));

    // The debug code switches debugging messages over before the answer.
    r = d.answer("42 d\n42n\nq\n");
    EXPECT_EQ(r.out, d.listing() + prompt("a.bin") + "*** Debugging Mode On\n" + d.written("a.bin") +
                         prompt("b.bin") + "*** Debugging Mode Off\n" + prompt("c.bin") +
                         "1 file decoded from 1 input file, 0 failed\n");
}

TEST(QuellinDialog, RenameAndPath)
{
    Dialog d;
    fs::create_directory(d.path("sub"));
    // r with an argument, r asking for the name, R (upper case: no argument).
    auto r = d.answer("r  first.bin\nd\nr\nsecond.bin\nd\nR z.bin\nthird.bin\nd\n");
    EXPECT_EQ(r.out, d.listing() + prompt("a.bin") + prompt("first.bin") + d.written("first.bin") +
                         prompt("b.bin") + "Enter new filename: " + prompt("second.bin") + d.written("second.bin") +
                         prompt("c.bin") + "Enter new filename: " + prompt("third.bin") + d.written("third.bin") +
                         "3 files decoded from 1 input file, 0 failed\n");
    EXPECT_EQ(readFile(d.out() + "first.bin"), kDataA);
    EXPECT_EQ(readFile(d.out() + "second.bin"), kDataB);
    EXPECT_EQ(readFile(d.out() + "third.bin"), kDataC);

    // New names pass the name filter: no directories, 8.3.
    r = d.answer("r ../escaped name.jpeg\nd\nq\n");
    EXPECT_EQ(readFile(d.out() + "escaped_.jpe"), kDataA);
    EXPECT_FALSE(fs::exists(d.path("escaped_.jpe")));

    // An empty new name changes nothing; a path holds for later files.
    fs::remove_all(d.out());
    fs::create_directory(d.out());
    // The empty name leaves a.bin as it was, and "p sub" prompts for a.bin again. The path then
    // applies to both a.bin and b.bin, while q at c.bin leaves that file unwritten.
    r = d.answer("r\n\np sub\nd\nd\nq\n");
    EXPECT_EQ(r.out, d.listing() + prompt("a.bin") + "Enter new filename: " + prompt("a.bin") + prompt("a.bin") +
                         "    File successfully written to sub/a.bin\n" + prompt("b.bin") +
                         "    File successfully written to sub/b.bin\n" + prompt("c.bin") +
                         "2 files decoded from 1 input file, 0 failed\n");
    EXPECT_EQ(readFile(d.path("sub/a.bin")), kDataA);
    EXPECT_EQ(readFile(d.path("sub/b.bin")), kDataB);

    // p asking for the path.
    fs::remove_all(d.path("sub"));
    fs::create_directory(d.path("sub"));
    // A trailing slash on the entered path does not double the separator in "sub/a.bin".
    r = d.answer("p\nsub/\nd\nq\n");
    EXPECT_NE(r.out.find(prompt("a.bin") + "Enter new path: " + prompt("a.bin") +
                         "    File successfully written to sub/a.bin\n"),
              std::string::npos)
        << r.out;
}

TEST(QuellinDialog, OverwriteDialogue)
{
    struct Case {
        const char *name;
        const char *answers;
        // An empty newFile means no data was written anywhere, which is checked by the missing
        // "successfully" line.
        const char *newFile; // where the data went, "" if nowhere
        bool oldKept;
    } cases[] = {
        {"next", "d\nn\nq\n", "", true},
        {"overwrite", "d\no\nq\n", "out/a.bin", false},
        {"overwrite all", "d\na\nq\n", "out/a.bin", false},
        {"end of input keeps the file", "d\n", "", true},
        {"empty line takes the default", "d\n\nq\n", "out/a.bin", false},
        {"unknown keys ask again", "d\nx\nq\nn\nq\n", "", true},
        {"rename", "d\nr fresh.bin\nq\n", "out/fresh.bin", true},
        {"rename asking", "d\nr\nfresh.bin\nq\n", "out/fresh.bin", true},
        {"rename onto the same", "d\nr a.bin\nn\nq\n", "", true},
        {"path", "d\np sub\nq\n", "sub/a.bin", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Dialog d;
        fs::create_directory(d.path("sub"));
        writeFile(d.out() + "a.bin", "old contents");
        auto r = d.answer(c.answers);
        EXPECT_EQ(r.exitCode, 0);
        // Every case first reports the existing target and asks the overwrite question.
        EXPECT_TRUE(r.out.starts_with(d.listing() + prompt("a.bin") + "*** Target File out/" +
                                      "a.bin exists!\n" + kOverwrite))
            << r.out;
        EXPECT_EQ(readFile(d.out() + "a.bin") == "old contents", c.oldKept);
        if (*c.newFile != '\0') {
            EXPECT_EQ(readFile(d.path(c.newFile)), kDataA);
        } else {
            EXPECT_EQ(r.out.find("successfully"), std::string::npos);
        }
    }

    // Overwrite all holds for the later files too.
    Dialog d;
    writeFile(d.out() + "a.bin", "old");
    writeFile(d.out() + "b.bin", "old");
    // After "a" for a.bin, b.bin is overwritten without the question being asked again.
    auto r = d.answer("d\na\nd\nq\n");
    EXPECT_EQ(r.out, d.listing() + prompt("a.bin") + "*** Target File out/" + "a.bin exists!\n" + kOverwrite +
                         d.written("a.bin") + prompt("b.bin") + d.written("b.bin") + prompt("c.bin") +
                         "2 files decoded from 1 input file, 0 failed\n");
    EXPECT_EQ(readFile(d.out() + "b.bin"), kDataB);
}

TEST(QuellinDialog, OverlongAnswerLineIsOneAnswer)
{
    Dialog d;
    // Were the rest of the line left in the input, its q's would quit.
    auto r = d.answer("n" + std::string(9999, 'q') + "\nd\n?" + std::string(10000, 'q') + "\nd\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(fs::exists(d.out() + "a.bin"));
    EXPECT_EQ(readFile(d.out() + "b.bin"), kDataB);
    EXPECT_EQ(readFile(d.out() + "c.bin"), kDataC);
    EXPECT_TRUE(r.out.ends_with("\t  - display (c)opyright\n\n" + prompt("c.bin") + d.written("c.bin") +
                                "2 files decoded from 1 input file, 0 failed\n"))
        << r.out;
}

TEST(QuellinDialog, InfoShowsTheTextBeforeTheData)
{
    Sandbox sb;
    writeFile(sb.path("in.txt"), message("a.bin", "Here it is,\r\nas promised.\n\n" + uuencode("a.bin", kDataA)));
    auto r = sb.run("-n -p out in.txt", "i\nq\n");
    std::string dashes(79, '-');
    // The message text appears between 79-dash rules, with the CR LF turned into a plain newline
    // and <<END>> after the last line.
    EXPECT_EQ(r.out, "\n" + listed("a.bin") + "\n" + prompt("a.bin") + "\nFile info ...\n\n" + dashes + "\n" +
                         "Here it is,\nas promised.\n\n<<END>>\n" + dashes + "\n\n" + prompt("a.bin"));
}

TEST(QuellinDialog, ListThroughThePager)
{
    std::string text;
    for (int i = 1; i <= 30; ++i)
        text += "line " + std::to_string(i) + " " + std::string(40, 'a' + i % 26) + "\n";
    std::string longLine(1000, 'L');
    Sandbox sb;
    writeFile(sb.path("in.txt"), message("text.txt", uuencode("text.txt", text + longLine + "\n")));
    std::string dashes(78, '-');
    std::string head = "\nContents of file ...\n\n" + dashes + "\n";

    // Screen sizes that are not usable fall back to 24 lines of 80 columns.
    for (const char *env : {"LINES=0 COLUMNS=0", "LINES=-5 COLUMNS=-5", "LINES=4 COLUMNS=29", "LINES=x COLUMNS=y"}) {
        SCOPED_TRACE(env);
        // The trailing space keeps the settings apart from the command that follows.
        sb.env = std::string(env) + " ";
        // l lists the file, the two empty lines continue past the <<MORE pauses, and q then quits
        // the program.
        auto r = sb.run("-n -p out in.txt", "l\n\n\nq\n");
        EXPECT_EQ(r.exitCode, 0);
        std::size_t start = r.out.find(head);
        ASSERT_NE(start, std::string::npos) << r.out;
        std::string shown = r.out.substr(start + head.size());
        EXPECT_EQ(shown.substr(0, shown.find("<<MORE")), text.substr(0, text.find("line 23 ")));
        EXPECT_NE(shown.find("<<MORE -- (q) to quit>>line 23 "), std::string::npos);
        // The long line comes in pieces of the pager's line buffer, cut to 79 columns.
        EXPECT_NE(shown.find("\n" + std::string(79, 'L') + "\n" + std::string(79, 'L') + "\n"), std::string::npos);
    }

    // Huge sizes: no pause, the long line in pieces of 255 characters.
    sb.env = "LINES=100000 COLUMNS=100000 ";
    auto r = sb.run("-n -p out in.txt", "l\nq\n");
    std::size_t start = r.out.find(head);
    ASSERT_NE(start, std::string::npos);
    std::string shown = r.out.substr(start + head.size());
    EXPECT_EQ(shown.find("<<MORE"), std::string::npos);
    // The 1000-character line is split into pieces of at most 255 characters.
    EXPECT_TRUE(shown.starts_with(text + std::string(255, 'L') + "\n" + std::string(255, 'L') + "\n")) << shown;
    EXPECT_NE(shown.find("<<END>>\n" + dashes + "\n\n"), std::string::npos);

    // A small screen pauses; q ends the listing.
    sb.env = "LINES=6 COLUMNS=30 ";
    r = sb.run("-n -p out in.txt", "l\nq\nn\n");
    start = r.out.find(head);
    ASSERT_NE(start, std::string::npos);
    shown = r.out.substr(start + head.size());
    // Lines longer than the screen come in pieces of 29 characters.
    EXPECT_TRUE(shown.starts_with("line 1 " + std::string(22, 'b') + "\n" + std::string(18, 'b') + "\n" + "line 2 " +
                                  std::string(22, 'c') + "\n" + std::string(18, 'c') + "\n" +
                                  "<<MORE -- (q) to quit>><<END>>\n" + dashes + "\n\n"))
        << shown;
}

TEST(QuellinDialog, ExecuteACommandOnTheDecodedData)
{
    Dialog d;
    // The empty command line asks again. $ stands for a temporary file under d.tmp whose name
    // starts with "uu" and which holds the decoded data; "a\$b" comes out as a literal "a$b".
    // Running a command writes nothing to out/.
    auto r = d.answer("e\n\ncp $ copy.bin\ne\necho 'a\\$b' \\x $ > said.txt\nn\nq\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string dashes(78, '-');
    EXPECT_EQ(r.out, d.listing() + prompt("a.bin") + "Enter command line ($) for file: " +
                         "Enter command line ($) for file: " + dashes + "\n" + dashes + "\n\n" + prompt("a.bin") +
                         "Enter command line ($) for file: " + dashes + "\n" + dashes + "\n\n" + prompt("a.bin") +
                         prompt("b.bin"));
    EXPECT_EQ(readFile(d.path("copy.bin")), kDataA);
    std::string said = readFile(d.path("said.txt"));
    EXPECT_TRUE(said.starts_with("a$b x " + d.tmp.str() + "/uu")) << said;
    // The temporary file is gone after each command.
    EXPECT_TRUE(d.scratchLeft().empty());
    EXPECT_FALSE(fs::exists(d.out() + "a.bin"));

    // At the end of input the question is not asked again and again, and
    // the file without an answer is not written.
    r = d.answer("e\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, d.listing() + prompt("a.bin") + "Enter command line ($) for file: " +
                         "\nERROR: Could not get Command line: end of input\n" + prompt("a.bin") + "\n" +
                         prompt("b.bin") + "\n" + prompt("c.bin") + "\n" +
                         "0 files decoded from 1 input file, 0 failed, 3 kept\n");
    EXPECT_FALSE(fs::exists(d.out() + "a.bin"));
}

TEST(QuellinDialog, DecodingFailureEndsTheFile)
{
    Sandbox sb;
    writeFile(sb.path("one.txt"), message("a.bin", uuencode("a.bin", kDataA)));
    writeFile(sb.path("two.txt"), message("b.bin", uuencode("b.bin", kDataB)));
    // The command removes the input of the second file before it is listed.
    auto r = sb.run("-n -p out one.txt two.txt", "e\nrm two.txt\nd\nl\nd\n");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(readFile(sb.out() + "a.bin"), kDataA);
    EXPECT_NE(r.err.find("ERROR: while decoding b.bin ("), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.ends_with(prompt("b.bin") + "1 file decoded from 2 input files, 1 failed\n")) << r.out;
}
