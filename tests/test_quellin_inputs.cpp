// End-to-end tests of quellin on the inputs people have: directories
// (Maildir, MH folders, plain trees), compressed mailboxes made by the real
// gzip, bzip2, xz and zstd, an output directory that is missing or cannot
// take files, answers that never come, and options after the last input.
#include <sys/stat.h>
#include <unistd.h>

#include "test_quellin_util.h"

using namespace quellintest;

namespace {

const std::string kDataA = testutil::randomBytes(5000, 11);
const std::string kDataB = testutil::randomBytes(7000, 12);
const std::string kDataC = testutil::randomBytes(3000, 13);
const std::string kDataD = testutil::randomBytes(2000, 14);

std::string mail(const std::string &name, const std::string &data) { return message(name, uuencode(name, data)); }

std::size_t count(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// What `tool` (gzip, bzip2, xz, zstd, with its options) makes of the file
// `from` in `dir`: the real program compresses. Empty on failure.
std::string compressWith(const std::string &tool, const std::string &dir, const std::string &from)
{
    auto r = testutil::run(tool + " -c " + quote(from), dir);
    return r.exitCode == 0 ? r.out : std::string();
}

const char *const kTools[] = {"gzip", "bzip2", "xz", "zstd"};

} // namespace

// A Maildir is read through cur and new, never tmp; hidden files and
// directories stay unread; an MH folder's numbered messages and a nested
// plain directory are read to the bottom; messages name the file inside.
TEST(QuellinInputs, DirectoriesAreReadRecursively)
{
    Sandbox sb;
    fs::create_directories(sb.path("Maildir/cur"));
    fs::create_directories(sb.path("Maildir/new"));
    fs::create_directories(sb.path("Maildir/tmp"));
    fs::create_directories(sb.path("Maildir/.Sent/cur"));
    writeFile(sb.path("Maildir/cur/1700000000.M1P1.host:2,S"), mail("a.bin", kDataA));
    writeFile(sb.path("Maildir/new/1700000001.M2P2.host"), mail("b.bin", kDataB));
    writeFile(sb.path("Maildir/tmp/1700000002.M3P3.host"), mail("tmp.bin", kDataC));
    writeFile(sb.path("Maildir/.hidden"), mail("hidden.bin", kDataC));
    writeFile(sb.path("Maildir/.Sent/cur/1"), mail("sent.bin", kDataC));

    // An MH folder: a file posted in three parts, in messages 2, 10 and 9.
    std::string encoded = uuencode("parts.bin", kDataD);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < encoded.size();) {
        std::size_t end = encoded.find('\n', at);
        lines.push_back(encoded.substr(at, end - at + 1));
        at = end + 1;
    }
    std::string part[3];
    for (std::size_t i = 0; i < lines.size(); ++i)
        part[i * 3 / lines.size()] += lines[i];
    fs::create_directories(sb.path("mh/inbox"));
    writeFile(sb.path("mh/inbox/2"), message("parts.bin (1/3)", part[0]));
    writeFile(sb.path("mh/inbox/10"), message("parts.bin (3/3)", part[2]));
    writeFile(sb.path("mh/inbox/9"), message("parts.bin (2/3)", part[1]));
    writeFile(sb.path("mh/inbox/.mh_sequences"), "unseen: 2-10\n");

    // A plain tree, two levels deep, with a file that holds nothing.
    fs::create_directories(sb.path("tree/sub/deeper"));
    writeFile(sb.path("tree/sub/deeper/c.txt"), mail("c.bin", kDataC));
    writeFile(sb.path("tree/sub/notes.txt"), "nothing encoded here\n");

    auto r = sb.run("-L -i -n -p out Maildir mh/inbox tree/");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(filesIn(sb.out()), (std::map<std::string, std::string>{
                                     {"a.bin", kDataA}, {"b.bin", kDataB}, {"c.bin", kDataC}, {"parts.bin", kDataD}}));
    EXPECT_EQ(r.err.find("Is a directory"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Loaded from Maildir/cur/1700000000.M1P1.host:2,S: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Loaded from mh/inbox/10: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No encoded data found in tree/sub/notes.txt"), std::string::npos) << r.err;
    // MH messages in the order of their numbers.
    EXPECT_LT(r.err.find("Loaded from mh/inbox/9: "), r.err.find("Loaded from mh/inbox/10: "));
    // Each file counts as one input: 2 + 3 + 2.
    EXPECT_TRUE(r.out.ends_with("4 files decoded from 7 input files, 0 failed\n")) << r.out;
    EXPECT_EQ(r.err.find("tmp.bin"), std::string::npos);
    EXPECT_EQ(r.err.find("hidden"), std::string::npos);
    EXPECT_EQ(r.err.find("sent.bin"), std::string::npos);
    EXPECT_EQ(r.err.find("mh_sequences"), std::string::npos);

    // A directory that cannot be read is a failed input, named.
    if (::geteuid() != 0) {
        fs::create_directories(sb.path("locked"));
        fs::permissions(sb.path("locked"), fs::perms::none);
        auto locked = sb.run("-i -n -p out locked");
        fs::permissions(sb.path("locked"), fs::perms::owner_all);
        EXPECT_EQ(locked.exitCode, 2);
        EXPECT_NE(locked.err.find("ERROR: while reading from locked: Permission denied"), std::string::npos)
            << locked.err;
    }
}

// Mailboxes compressed by the real tools decode under any name, standard
// input included, and concatenated streams are read to their end.
TEST(QuellinInputs, CompressedInputsAreReadDecompressed)
{
    Sandbox sb;
    writeFile(sb.path("box"), mail("a.bin", kDataA) + mail("b.bin", kDataB));
    writeFile(sb.path("second"), mail("c.bin", kDataC));
    int tried = 0;
    for (const char *tool : kTools) {
        SCOPED_TRACE(tool);
        if (!testutil::haveTool(tool)) {
            ADD_FAILURE() << tool << " is not installed";
            continue;
        }
        ++tried;
        // Two streams one after the other, under a name that says nothing.
        std::string one = compressWith(tool, sb.dir.str(), "box");
        std::string two = compressWith(tool, sb.dir.str(), "second");
        ASSERT_FALSE(one.empty() || two.empty());
        writeFile(sb.path("mailbox.data"), one + two);
        testutil::removeEntries(sb.out());
        auto r = sb.run("-i -n -p out mailbox.data");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(filesIn(sb.out()),
                  (std::map<std::string, std::string>{{"a.bin", kDataA}, {"b.bin", kDataB}, {"c.bin", kDataC}}));
        EXPECT_NE(r.err.find("Loaded from mailbox.data: "), std::string::npos) << r.err;

        // Standard input.
        testutil::removeEntries(sb.out());
        auto in = sb.run("-i -n -p out -", one);
        EXPECT_EQ(in.exitCode, 0) << in.err;
        EXPECT_EQ(filesIn(sb.out()), (std::map<std::string, std::string>{{"a.bin", kDataA}, {"b.bin", kDataB}}));
        EXPECT_NE(in.err.find("Loaded from standard input: "), std::string::npos) << in.err;
        EXPECT_TRUE(sb.scratchLeft().empty());
    }
    EXPECT_EQ(tried, 4);
}

// Damaged compressed data is an error naming the input; the files found
// before the damage are written.
TEST(QuellinInputs, CorruptCompressedInputKeepsWhatCameBefore)
{
    Sandbox sb;
    // a.bin, then plenty of data that does not compress, then b.bin: a cut
    // or a damaged byte in the middle leaves a.bin whole.
    const std::string filler = uuencode("filler.bin", testutil::randomBytes(200 * 1024, 15));
    writeFile(sb.path("box"), mail("a.bin", kDataA) + message("filler", filler) + mail("b.bin", kDataB));
    for (const char *tool : kTools) {
        if (!testutil::haveTool(tool)) {
            ADD_FAILURE() << tool << " is not installed";
            continue;
        }
        // bzip2 in blocks of 100 kB, so that the damage falls behind the first.
        std::string whole =
            compressWith(std::string(tool) + (std::string(tool) == "bzip2" ? " -1" : ""), sb.dir.str(), "box");
        ASSERT_FALSE(whole.empty());
        struct Damage {
            const char *what;
            std::string data;
        };
        std::string flipped = whole;
        for (std::size_t i = whole.size() * 6 / 10; i < whole.size() * 6 / 10 + 64; ++i)
            flipped[i] = static_cast<char>(flipped[i] ^ 0x55);
        const Damage damages[] = {{"cut short", whole.substr(0, whole.size() * 6 / 10)},
                                  {"bytes changed", flipped},
                                  {"followed by other data", whole + "this is not compressed\n"}};
        for (const auto &d : damages) {
            SCOPED_TRACE(std::string(tool) + ": " + d.what);
            writeFile(sb.path("box.z"), d.data);
            testutil::removeEntries(sb.out());
            auto r = sb.run("-i -n -p out box.z");
            EXPECT_EQ(readFile(sb.out() + "a.bin"), kDataA) << r.err;
            EXPECT_NE(r.err.find("ERROR: Error reading from box.z: " + std::string(tool) + " data: "),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("ERROR: while reading from box.z"), std::string::npos) << r.err;
            EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
            EXPECT_TRUE(sb.scratchLeft().empty());
        }
    }
}

// A missing output directory is made with its parents, under the umask,
// and the program says so.
TEST(QuellinInputs, MissingOutputDirectoryIsMade)
{
    Sandbox sb;
    writeFile(sb.path("box"), mail("a.bin", kDataA) + mail("b.bin", kDataB) + mail("c.bin", kDataC));
    auto r = testutil::run("umask 027; exec " + testutil::quellinCommand(QUELLIN_BIN, sb.tmp.str(),
                                                                         "-i -n -p new/deeper/out/ box"),
                           sb.dir.str());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(filesIn(sb.path("new/deeper/out")),
              (std::map<std::string, std::string>{{"a.bin", kDataA}, {"b.bin", kDataB}, {"c.bin", kDataC}}));
    EXPECT_EQ(count(r.err, "Note: made the output directory new/deeper/out/\n"), 1u) << r.err;
    for (const char *dir : {"new", "new/deeper", "new/deeper/out"}) {
        struct stat st {};
        ASSERT_EQ(::stat(sb.path(dir).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0750u) << dir;
    }

    // Listing writes nothing and makes nothing.
    auto listing = sb.run("-l -p other box");
    EXPECT_FALSE(fs::exists(sb.path("other")));
    EXPECT_EQ(listing.exitCode, 0);
}

// An output directory that cannot be made or written, and a full disk, stop
// the run at the first failure with one message naming the reason.
TEST(QuellinInputs, RunStopsWhenNothingCanBeWritten)
{
    Sandbox sb;
    writeFile(sb.path("box"), mail("a.bin", kDataA) + mail("b.bin", kDataB) + mail("c.bin", kDataC));
    writeFile(sb.path("plain"), "a regular file\n");
    {
        SCOPED_TRACE("a part of the path is a regular file");
        auto r = sb.run("-i -n -p plain/out box");
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(count(r.err, "ERROR"), 1u) << r.err;
        EXPECT_NE(r.err.find("plain/out/: Not a directory"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(sb.path("plain")), "a regular file\n");
        EXPECT_TRUE(sb.scratchLeft().empty());
    }
    {
        SCOPED_TRACE("a file-size limit: the first file does not fit");
        // The large file first: the run stops there, so the small ones after
        // it are not tried either.
        writeFile(sb.path("big"), mail("big.bin", testutil::randomBytes(300 * 1024, 16)) + mail("a.bin", kDataA));
        auto r = testutil::run("(ulimit -f 100; trap '' XFSZ; exec " +
                                   testutil::quellinCommand(QUELLIN_BIN, sb.tmp.str(), "-i -n -p out big") + ")",
                               sb.dir.str());
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_EQ(count(r.err, "the run stops"), 1u) << r.err;
        EXPECT_NE(r.err.find("File too large; the run stops"), std::string::npos) << r.err;
        EXPECT_TRUE(testutil::entryNames(sb.out()).empty());
        EXPECT_TRUE(sb.scratchLeft().empty());
    }
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root: permission bits do not keep root from writing to a directory";
    {
        SCOPED_TRACE("a directory without write permission");
        fs::create_directories(sb.path("locked"));
        fs::permissions(sb.path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
        auto r = sb.run("-i -n -p locked box");
        fs::permissions(sb.path("locked"), fs::perms::owner_all);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(count(r.err, "the run stops"), 1u) << r.err;
        EXPECT_NE(r.err.find("cannot write to locked/: Permission denied"), std::string::npos) << r.err;
        EXPECT_EQ(count(r.err, "ERROR"), 2u) << r.err; // the library's line and the stop
        EXPECT_TRUE(testutil::entryNames(sb.path("locked")).empty());
    }
}

// No answer is no consent: at the end of input nothing is written and no
// file is overwritten; an empty line still takes the default.
TEST(QuellinInputs, NoAnswerNeverOverwrites)
{
    Sandbox sb;
    const std::map<std::string, std::string> data = {{"a.bin", kDataA}, {"b.bin", kDataB}, {"c.bin", kDataC}};
    std::string box;
    for (const auto &[name, bytes] : data)
        box += mail(name, bytes);
    writeFile(sb.path("box"), box);
    for (const auto &[name, bytes] : data)
        writeFile(sb.out() + name, "edited " + name);

    // Standard input at its end (as from /dev/null, or under cron).
    auto r = sb.run("-n -p out box", "");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const auto &[name, bytes] : data)
        EXPECT_EQ(readFile(sb.out() + name), "edited " + name);
    EXPECT_TRUE(r.out.ends_with("0 files decoded from 1 input file, 0 failed, 3 kept\n")) << r.out;
    EXPECT_EQ(count(r.err, "Note: no answer (end of input)"), 1u) << r.err;

    // Answered "decode", then nothing at the overwrite question: kept.
    r = sb.run("-n -p out box", "d\n");
    EXPECT_EQ(readFile(sb.out() + "a.bin"), "edited a.bin");
    EXPECT_NE(r.out.find("    out/a.bin kept\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("0 files decoded from 1 input file, 0 failed, 3 kept\n")) << r.out;

    // Enter takes the defaults: decode, then overwrite.
    r = sb.run("-n -p out box", "\n\n\n\n\n\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(filesIn(sb.out()), data);
    EXPECT_TRUE(r.out.ends_with("3 files decoded from 1 input file, 0 failed\n")) << r.out;

    // A new file with nobody to answer is not written either.
    testutil::removeEntries(sb.out());
    r = sb.run("-n -p out box", "");
    EXPECT_TRUE(testutil::entryNames(sb.out()).empty());
}

// Options that change how inputs are read act on the inputs named after
// them; after the last input they act on none, and a warning says so.
TEST(QuellinInputs, OptionsAfterTheLastInputAreNamed)
{
    Sandbox sb;
    writeFile(sb.path("box"), mail("a.bin", kDataA));
    const std::string warning = " comes after the last input and applies to reading none";
    auto r = sb.run("-i -n -p out box -s -b1 -t -m -o");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.err.find("WARNING: option -s" + warning), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("WARNING: option -b1" + warning), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("WARNING: option -t" + warning), std::string::npos) << r.err;
    // -m, -o and -p act when files are written: no warning.
    EXPECT_EQ(count(r.err, "WARNING"), 3u) << r.err;
    EXPECT_EQ(readFile(sb.out() + "a.bin"), kDataA);

    // Before an input, or before a later one, they are used.
    r = sb.run("-i -n -p out -s box -t box");
    EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
    r = sb.run("-i -n -p out - -d", mail("a.bin", kDataA));
    EXPECT_NE(r.err.find("WARNING: option -d" + warning), std::string::npos) << r.err;
}
