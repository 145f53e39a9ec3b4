// The everyday command-line conventions of both programs, end to end: the
// full help, --version, unknown options, progress only on a terminal, how
// standard input is named and treated, files found without a name, and the
// bash completions.
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "test_quellin_util.h"
#include "test_tty.h"

using namespace quellintest;

namespace {

const std::string kQuellout = QUELLOUT_BIN;
// Built once; decoded files in several tests are compared against this same string.
const std::string kPayload = testutil::randomBytes(3000, 19);
// This is written last on a terminal to wipe the progress line. Its 70 blanks are also the longest
// a progress line may be.
const std::string kRubOut = "\r" + std::string(70, ' ') + "\r";

// Two levels above the fixtures directory. The completion scripts are read from its completions
// directory.
std::string sourceDir() { return std::string(QUELL_FIXTURES) + "/../.."; }
// The directory of the quellin binary: put first on PATH for the completion scripts and used as
// the build tree for cmake --install.
std::string buildDir() { return fs::path(QUELLIN_BIN).parent_path().string(); }

bool contains(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }

// Each separator closes a piece, even an empty one, so "a\n\nb" gives "a", "", "b". Only an empty
// last piece is dropped, so a trailing separator adds nothing.
std::vector<std::string> splitAt(const std::string &text, const std::string &separators)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (separators.find(c) != std::string::npos) {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    return pieces;
}

// What stays visible of terminal output once every line written before a
// carriage return has been written over: the text after a line's last "\r".
std::string visible(const std::string &terminal)
{
    // Lines are cut at line feeds and keep only the text after their last carriage return. So
    // "scan 5%\rdone\n" shows "done\n", and a line ending in a rub-out shows as empty. A line feed
    // is added back only where one was found.
    std::string shown;
    for (std::size_t start = 0; start < terminal.size();) {
        std::size_t end = terminal.find('\n', start);
        std::string line = terminal.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::size_t cr = line.rfind('\r');
        shown += cr == std::string::npos ? line : line.substr(cr + 1);
        if (end == std::string::npos)
            break;
        shown += '\n';
        start = end + 1;
    }
    return shown;
}

// The lines that end in a carriage return: progress lines and rub-outs.
std::vector<std::string> overwrittenLines(const std::string &terminal)
{
    // Both line feeds and carriage returns start a new piece, but only pieces closed by a carriage
    // return are kept. For "x\ry\n\r" the result is "x" and "". kRubOut therefore yields an empty
    // piece and then the 70 blanks.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < terminal.size(); ++i) {
        if (terminal[i] == '\n') {
            start = i + 1;
        } else if (terminal[i] == '\r') {
            lines.push_back(terminal.substr(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

// The options a full help lists: its option lines begin with two spaces and
// a column of 15 characters such as "-p PATH" or "-V, --version".
std::set<std::string> helpOptions(const std::string &help)
{
    // Lines not starting with two blanks and a dash or plus are skipped. The column is split at ",
    // " and each spec is cut at its first blank, so "-p PATH" gives "-p" and "-V, --version" gives
    // "-V" and "--version".
    std::set<std::string> options;
    for (const auto &line : splitAt(help, "\n")) {
        if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || (line[2] != '-' && line[2] != '+'))
            continue;
        std::string column = line.substr(2, 15);
        for (std::size_t start = 0; start < column.size();) {
            std::size_t comma = column.find(", ", start);
            std::string spec = column.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            options.insert(spec.substr(0, spec.find(' ')));
            start = comma == std::string::npos ? column.size() : comma + 2;
        }
    }
    return options;
}

// A mail folder holding each of `files` (name, data) uuencoded in a message.
std::string folder(const std::vector<std::pair<std::string, std::string>> &files)
{
    // The messages follow each other in the order of `files`.
    std::string text;
    for (const auto &[name, data] : files)
        text += message(name, uuencode(name, data));
    return text;
}

struct Program {
    const char *name;
    std::string path;
};
// The loops over this list run each check against quellin and quellout alike.
const Program kPrograms[] = {{"quellin", QUELLIN_BIN}, {"quellout", QUELLOUT_BIN}};

} // namespace

// ---------------------------------------------------------------------------
// Help, version, unknown options

TEST(CommandLine, HelpListsEveryOptionTheProgramTakes)
{
    for (const auto &program : kPrograms) {
        SCOPED_TRACE(program.name);
        Sandbox sb;
        auto help = sb.run("--help", "", program.path);
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_TRUE(help.out.starts_with("Usage: ")) << help.out;
        auto shortForm = sb.run("-h", "", program.path);
        EXPECT_EQ(shortForm.exitCode, 0);
        EXPECT_EQ(shortForm.out, help.out);

        std::set<std::string> listed = helpOptions(help.out);
        // Checking these four first shows that the column parser works before the letter sweep is
        // compared with its result.
        EXPECT_TRUE(listed.count("--help") && listed.count("--version") && listed.count("-h") && listed.count("-V"));
        // Every letter the program takes as an option is listed, and no other.
        for (char letter = 'A'; letter <= 'z'; ++letter) {
            // The range 'A' to 'z' also covers the six punctuation characters between Z and a;
            // they are skipped.
            if (!std::isalpha(static_cast<unsigned char>(letter)))
                continue;
            std::string option = std::string("-") + letter;
            auto r = sb.run(option + " nothing.txt", "", program.path);
            // quellin answers an unknown option with exit code 99 (see
            // UnknownOptionIsNamedAndTheUsageStays); quellout is judged by its message. A letter
            // must be known exactly when the help lists it, so both an undocumented option and a
            // listed one that is not handled fail.
            bool known = program.path == QUELLIN_BIN ? r.exitCode != 99 : !contains(r.err, "unknown option");
            EXPECT_EQ(known, listed.count(option) == 1) << option << "\n" << r.err;
        }
    }
    Sandbox sb;
    auto help = sb.run("--help");
    // The default program of sb.run is quellin here. Its help must name the QUELLIN variable with
    // a description after the blanks, and list the plus options +i and +e.
    EXPECT_TRUE(std::regex_search(help.out, std::regex("\n  QUELLIN +\\S"))) << help.out;
    EXPECT_TRUE(helpOptions(help.out).count("+i") && helpOptions(help.out).count("+e"));
}

TEST(CommandLine, HelpStopsTheRunWithoutTouchingAnything)
{
    // Inputs named before the help are scanned, but nothing is written.
    Sandbox sb;
    writeFile(sb.path("in.txt"), folder({{"a.bin", kPayload}}));
    auto r = sb.run("-i -p out in.txt --help");
    EXPECT_EQ(r.exitCode, 0);
    // With -p out a decoded a.bin would appear under out/; its absence shows that the help ended
    // the run before any decoding.
    EXPECT_FALSE(fs::exists(sb.out() + "a.bin"));
    EXPECT_TRUE(sb.scratchLeft().empty());
}

TEST(CommandLine, UnknownOptionIsNamedAndTheUsageStays)
{
    Sandbox sb;
    // Without arguments the usage goes to standard output with exit code 99. Each unknown option
    // must reproduce exactly that output plus a one-line error.
    auto usage = sb.run("");
    ASSERT_EQ(usage.exitCode, 99);
    // A bare "--" and "--helpme", whose start matches --help, must be rejected too, so neither is
    // taken as an end of options or an abbreviation.
    for (const char *option : {"--bogus", "-z", "--", "--helpme", "+Z"}) {
        SCOPED_TRACE(option);
        auto r = sb.run(std::string("-i ") + option + " x.txt");
        EXPECT_EQ(r.exitCode, 99);
        EXPECT_EQ(r.out, usage.out);
        EXPECT_EQ(r.err, std::string("ERROR: unknown option '") + option + "' (quellin --help lists the options)\n");
    }
}

TEST(CommandLine, VersionLongAndShort)
{
    for (const auto &program : kPrograms) {
        SCOPED_TRACE(program.name);
        Sandbox sb;
        auto shortForm = sb.run("-V", "", program.path);
        auto longForm = sb.run("--version", "", program.path);
        EXPECT_EQ(longForm.exitCode, 0);
        // The date part is a capitalised three-letter month, a two-character day that may begin
        // with a blank, and a four-digit year.
        EXPECT_TRUE(std::regex_match(shortForm.out, std::regex(std::string(program.name) +
                                                               " 0\\.5pl13 compiled on [A-Z][a-z]{2} [ 0-9]\\d \\d{4}\n")))
            << shortForm.out;
        // quellin's long form adds the compressed formats it reads.
        if (std::string(program.name) == "quellin")
            EXPECT_EQ(longForm.out, shortForm.out + "compressed inputs: gzip bzip2 xz zstd\n");
        else
            EXPECT_EQ(longForm.out, shortForm.out);
    }
}

// ---------------------------------------------------------------------------
// Progress display

TEST(Progress, QuellinShowsItOnlyOnATerminal)
{
    Sandbox sb;
    // Enough lines for the scanner to report progress.
    writeFile(sb.path("in.txt"), folder({{"a.bin", testutil::randomBytes(45 * 300, 3)}}));
    // These runs are started outside the sandbox's runner, so QUELLIN is removed and TMP is set to
    // the sandbox's scratch directory by hand.
    const std::string command = "env -u QUELLIN TMP=" + quote(sb.tmp.str()) + " " + quote(QUELLIN_BIN);

    auto piped = sb.run("-i -p out in.txt");
    auto terminal = testutil::runOnTerminal(command + " -i -p out in.txt", sb.dir.str());
    // -n turns progress off even on a terminal. Apart from -n, the three runs differ only in where
    // standard error goes.
    auto silenced = testutil::runOnTerminal(command + " -n -i -p out in.txt", sb.dir.str());
    for (const auto *r : {&piped, &terminal, &silenced})
        EXPECT_EQ(r->exitCode, 0) << r->err;

    // Piped or with -n, no carriage return may appear at all. On a terminal the output must end
    // with the rub-out, so the line is blank when the program exits.
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
    EXPECT_EQ(silenced.err.find('\r'), std::string::npos) << silenced.err;
    EXPECT_TRUE(contains(terminal.err, "scanned ")) << terminal.err;
    EXPECT_TRUE(terminal.err.ends_with(kRubOut)) << terminal.err;
    // Messages, listing and summary do not change.
    EXPECT_EQ(terminal.out, piped.out);
    EXPECT_EQ(silenced.out, piped.out);
    // visible() drops the overwritten progress text, so what is left must equal the piped messages
    // exactly.
    EXPECT_EQ(visible(terminal.err), visible(piped.err));
    EXPECT_EQ(readFile(sb.out() + "a.bin"), testutil::randomBytes(45 * 300, 3));
}

TEST(Progress, LongInputNamesAreShortenedToTheirEnd)
{
    const std::string bulk = testutil::randomBytes(45 * 300, 4);
    // The name field is 50 characters wide. "short.txt" (9) gets 41 blanks, and a 50-character
    // name fills it exactly. The 72-character name keeps its last 47 characters behind "..." (3 +
    // 35 + 12 = 50).
    struct Case {
        std::string name;
        std::string shown; // as the scanning line shows it
    } cases[] = {
        {"short.txt", "short.txt" + std::string(41, ' ')},
        {std::string(46, 'b') + ".txt", std::string(46, 'b') + ".txt"},
        {std::string(60, 'c') + "-the-end.txt", "..." + std::string(35, 'c') + "-the-end.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        writeFile(sb.path(c.name), folder({{"a.bin", bulk}}));
        auto r = testutil::runOnTerminal(quote(QUELLIN_BIN) + " -i -p out " + c.name, sb.dir.str());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The shown name must come directly before the carriage return, which checks the padding
        // and the shortening exactly.
        EXPECT_TRUE(std::regex_search(r.err, std::regex("scanned +[0-9]+% of " + c.shown + "\r"))) << r.err;
        // Every progress line fits under the rub-out.
        auto progressLines = overwrittenLines(r.err);
        // At least one progress line plus the rub-out's own 70 blanks are expected; both are held
        // to the 70-character limit.
        EXPECT_GE(progressLines.size(), 2u);
        for (const auto &line : progressLines)
            EXPECT_LE(line.size(), 70u) << line;
    }
}

TEST(Progress, QuelloutShowsItOnlyOnATerminalWithV)
{
    Sandbox sb;
    // 100 bytes short of three parts of 200 lines of 45 bytes, so --200 makes the three parts the
    // regex below expects.
    writeFile(sb.path("f.bin"), testutil::randomBytes(45 * 200 * 3 - 100));
    const std::string command = quote(kQuellout);
    struct Case {
        const char *args;
        bool onTerminal;
        bool progress;
    } cases[] = {
        {"-v --200 f.bin", true, true},
        {"-v --200 f.bin", false, false},
        {"--200 f.bin", true, false},
        // A library message (the target directory is missing) is not
        // preceded by a rub-out either.
        {"-od missing --200 f.bin", true, false},
        {"-v -od missing --200 f.bin", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.args) + (c.onTerminal ? " on a terminal" : " in a file"));
        auto r = c.onTerminal ? testutil::runOnTerminal(command + " " + c.args, sb.dir.str())
                              : testutil::run(command + " " + c.args, sb.dir.str());
        // The "missing" cases fail on the absent target directory, so only their message is
        // checked, not their exit code.
        if (!contains(c.args, "missing")) {
            EXPECT_EQ(r.exitCode, 0);
        }
        if (c.progress) {
            std::smatch m;
            // The part numbers are padded to two places, and the bar is 25 characters of '#' and
            // '.'.
            ASSERT_TRUE(std::regex_search(r.err, m, std::regex("encoding part  1 of  3 ([#.]{25})\r"))) << r.err;
            EXPECT_TRUE(r.err.ends_with(std::string(70, ' ') + "\r")) << r.err;
        } else {
            EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
        }
        if (contains(c.args, "missing")) {
            EXPECT_TRUE(contains(r.err, "missing")) << r.err;
        }
    }
}

// ---------------------------------------------------------------------------
// Standard input

TEST(StandardInput, MessagesCallItStandardInput)
{
    Sandbox sb;
    // The name "-" reads standard input. No message may name a path under the sandbox's TMP or one
    // containing "/uu" instead.
    auto r = sb.run("-i -p out -", "just some text\nand more\n");
    EXPECT_TRUE(contains(r.err, "Note: No encoded data found in standard input\n")) << r.err;
    EXPECT_FALSE(contains(r.err, sb.tmp.str())) << r.err;
    EXPECT_FALSE(contains(r.err, "/uu")) << r.err;

    // The scanning line on a terminal says so too.
    std::string bulk;
    // 400 lines give the scanner enough input to report progress on a terminal.
    for (int i = 0; i < 400; ++i)
        bulk += "line " + std::to_string(i) + " of plain text\n";
    auto t = testutil::runOnTerminal("env TMP=" + quote(sb.tmp.str()) + " " + quote(QUELLIN_BIN) + " -i -p out -",
                                     sb.dir.str(), bulk);
    EXPECT_TRUE(std::regex_search(t.err, std::regex("scanned +[0-9]+% of standard input +\r"))) << t.err;
    EXPECT_FALSE(contains(t.err, sb.tmp.str())) << t.err;
    EXPECT_TRUE(sb.scratchLeft().empty());
}

TEST(StandardInput, WithoutATerminalNothingIsAskedAndNothingOverwritten)
{
    const std::string kept = "the file that was here first\n";
    const std::string data = folder({{"a.bin", kPayload}, {"b.bin", kPayload.substr(7)}});
    const std::string kNote = "Note: standard input holds the data, so no questions can be asked: every file is "
                              "decoded without asking";
    // Without -o or -i the existing a.bin is kept and counted as failed (exit 3). -o overwrites
    // wherever it stands, even after "-". -i overwrites without the note. -q keeps the file and
    // prints neither the note nor the failure count.
    struct Case {
        const char *args;
        bool overwritten;
        const char *note; // after kNote; null: no note
        int exitCode;
    } cases[] = {
        {"-p out -", false, ", and existing files are not overwritten (-o overwrites them)\n", 3},
        {"-o -p out -", true, "\n", 0},
        {"-p out - -o", true, "\n", 0},
        {"-i -p out -", true, nullptr, 0},
        {"-q -p out -", false, nullptr, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        Sandbox sb;
        writeFile(sb.out() + "a.bin", kept);
        auto r = sb.run(c.args, data);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(readFile(sb.out() + "a.bin"), c.overwritten ? kPayload : kept);
        // b.bin did not exist before, so every case writes it, whatever the overwrite rule.
        EXPECT_EQ(readFile(sb.out() + "b.bin"), kPayload.substr(7));
        if (c.note != nullptr) {
            // Said once, however many files follow.
            std::size_t at = r.err.find(kNote + c.note);
            EXPECT_NE(at, std::string::npos) << r.err;
            EXPECT_EQ(r.err.find(kNote, at + 1), std::string::npos) << r.err;
        } else {
            EXPECT_FALSE(contains(r.err, kNote)) << r.err;
        }
        // The error for the kept file must appear exactly when it was not overwritten, with or
        // without -q.
        EXPECT_EQ(contains(r.err, "ERROR: Target File out/a.bin exists, not overwritten (-o overwrites it)\n"),
                  !c.overwritten)
            << r.err;
        EXPECT_EQ(contains(r.out, "1 failed"), !c.overwritten && c.note != nullptr) << r.out;
    }

    // A terminal on standard error changes nothing: answers would come from
    // standard input, which holds the data.
    Sandbox sb;
    writeFile(sb.out() + "a.bin", kept);
    auto t = testutil::runOnTerminal("env TMP=" + quote(sb.tmp.str()) + " " + quote(QUELLIN_BIN) + " -p out -",
                                     sb.dir.str(), data);
    EXPECT_EQ(t.exitCode, 3) << t.err;
    // The terminal run's standard error also holds overwritten progress lines, so the note is
    // looked for in what stays visible.
    EXPECT_TRUE(contains(visible(t.err), kNote + ", and existing files")) << t.err;
    EXPECT_EQ(readFile(sb.out() + "a.bin"), kept);
}

// ---------------------------------------------------------------------------
// Files without a name

TEST(NamelessFiles, AreReportedOrWrittenUnderAGeneratedName)
{
    // The second part of a posting whose first part (with the begin line and
    // the name) never arrived; its subject names no file.
    std::string encoded = uuencode("lost.bin", kPayload);
    // The cut falls at the start of the first line after the middle of the encoding, so the second
    // half begins with a whole encoded line.
    std::size_t half = encoded.find('\n', encoded.size() / 2) + 1;
    std::string secondHalf = encoded.substr(half);
    Sandbox sb;
    // The second message holds a complete file, so the run both decodes ok.bin and reports the
    // nameless part.
    writeFile(sb.path("in.txt"), message("(2/2)", secondHalf) + message("here it is", uuencode("ok.bin", kPayload)));

    auto r = sb.run("-i -p out in.txt");
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("ERROR: File without a name \\(.*\\): [A-Za-z() ]+ \\([0-9]+\\)\n")))
        << r.out;
    EXPECT_TRUE(contains(r.out, "1 file decoded from 1 input file, 1 failed\n")) << r.out;
    EXPECT_EQ(readFile(sb.out() + "ok.bin"), kPayload);

    // Going back past it and forth again does not report it twice.
    writeFile(sb.path("three.txt"), message("first", uuencode("a.bin", kPayload)) + message("(2/2)", secondHalf) +
                                        message("third", uuencode("c.bin", kPayload)));
    r = sb.run("-p out three.txt", "n\nb\nn\nd\n");
    std::size_t reported = 0;
    // Each search resumes one character past the last match, so every report is counted once.
    for (std::size_t at = 0; (at = r.out.find("ERROR: File without a name", at)) != std::string::npos; ++at)
        ++reported;
    EXPECT_EQ(reported, 1u) << r.out;
    EXPECT_TRUE(contains(r.out, "1 file decoded from 1 input file, 1 failed\n")) << r.out;
    EXPECT_EQ(readFile(sb.out() + "c.bin"), kPayload);

    // Desperate mode writes it under a generated name: the bytes of the
    // second half, as far as they can be decoded without their begin line.
    r = sb.run("-d -i -p out in.txt");
    EXPECT_TRUE(contains(r.err, "Note: file without a name")) << r.err;
    EXPECT_TRUE(contains(r.err, "is written as unnamed.001\n")) << r.err;
    std::string written = readFile(sb.out() + "unnamed.001");
    // The data lines before the cut are the line feeds in the first half minus the begin line, 45
    // bytes each. With 33 data lines before the cut (34 line feeds), 1485 bytes are lost, and the
    // written file must equal the payload from byte 1485 on.
    std::size_t lineBytes = 45 * (std::count(encoded.begin(), encoded.begin() + static_cast<long>(half), '\n') - 1);
    EXPECT_EQ(written, kPayload.substr(lineBytes)) << written.size();
}

// ---------------------------------------------------------------------------
// Bash completion

namespace {

// The words bash's completion function offers for the command line `words`
// (the last word being completed), run in `cwd` with the programs on PATH.
std::vector<std::string> complete(const std::string &program, const std::string &words, const std::string &cwd)
{
    // COMP_WORDS is filled from `words` unquoted, so bash splits them into words. COMP_CWORD
    // points at the last one, and the function _<program> fills COMPREPLY, which is printed one
    // word per line.
    std::string script = "source " + quote(sourceDir() + "/completions/" + program) +
                         "; COMP_WORDS=(" + words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _" + program +
                         " 2>/dev/null; printf '%s\\n' \"${COMPREPLY[@]}\"";
    // The build directory goes first on PATH, so the scripts find the built programs rather than
    // any installed ones.
    auto r = testutil::run("PATH=" + quote(buildDir()) + ":$PATH bash -c " + quote(script), cwd);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> offered;
    for (const auto &line : splitAt(r.out, "\n"))
        if (!line.empty())
            offered.push_back(line);
    // Sorted, so comparisons do not depend on the order bash produced.
    std::sort(offered.begin(), offered.end());
    return offered;
}

using Words = std::vector<std::string>;

} // namespace

TEST(Completion, OptionsFilesAndDirectories)
{
    Sandbox sb;
    // A directory and a file that both start with "s" tell directory completion from file
    // completion: -p and -od must offer only "sub".
    fs::create_directory(sb.path("sub"));
    writeFile(sb.path("subfile"), "");

    for (const auto &program : kPrograms) {
        SCOPED_TRACE(program.name);
        // Every option of the help, and only options.
        auto help = sb.run("--help", "", program.path);
        // Only plain option words count: "-x", "+x", "-x9" forms and long options.
        std::set<std::string> expected;
        for (const auto &option : helpOptions(help.out))
            if (std::regex_match(option, std::regex("[-+][a-zA-Z][a-z0-9]*|--[a-z-]+")))
                expected.insert(option);
        auto offered = complete(program.name, std::string(program.name) + " -", sb.dir.str());
        // A bare "-" must offer exactly the dashed options; the plus options are asked for
        // separately with "+".
        std::set<std::string> dashed;
        for (const auto &option : expected)
            if (option[0] == '-')
                dashed.insert(option);
        EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), dashed);
        EXPECT_EQ(complete(program.name, std::string(program.name) + " --v", sb.dir.str()), Words{"--version"});
        // Input files: any file.
        EXPECT_EQ(complete(program.name, std::string(program.name) + " -i s", sb.dir.str()), (Words{"sub", "subfile"}));
    }
    EXPECT_EQ(complete("quellin", "quellin -p s", sb.dir.str()), Words{"sub"});
    EXPECT_EQ(complete("quellin", "quellin --j", sb.dir.str()), Words{"--json"});
    EXPECT_EQ(complete("quellin", "quellin +", sb.dir.str()), (Words{"+e", "+i"}));
    // A word starting with "@" completes to file names with the "@" kept.
    EXPECT_EQ(complete("quellin", "quellin @s", sb.dir.str()), (Words{"@sub", "@subfile"}));
    EXPECT_EQ(complete("quellout", "quellout -b -od s", sb.dir.str()), Words{"sub"});
}

TEST(Completion, InstalledIntoTheBashCompletionDirectory)
{
    testutil::TempDir prefix;
    // Installing into a fresh prefix shows where the completion files land. Each must match its
    // source byte for byte, and the programs must be installed too.
    auto r = testutil::run("cmake --install " + quote(buildDir()) + " --prefix " + quote(prefix.str()));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const auto &program : kPrograms) {
        std::string installed = prefix.file("share/bash-completion/completions/" + std::string(program.name));
        EXPECT_EQ(readFile(installed), readFile(sourceDir() + "/completions/" + program.name)) << installed;
        EXPECT_TRUE(fs::exists(prefix.file("bin/" + std::string(program.name))));
    }
}
