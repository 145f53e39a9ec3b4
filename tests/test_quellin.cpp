// End-to-end tests of quellin's command line and batch run: the real
// program on real files in temporary directories.
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "test_quellin_util.h"
#include "test_uuscan_util.h"

using namespace quellintest;

namespace {

const std::string kPayload = testutil::randomBytes(1000, 7);
const std::string kUsageHead = "\n  quellin 0.5pl13 -- decode uuencoded, xxencoded, Base64 and BinHex files\n"
                               "  usage:\n    quellin [options] [file ...]\n\n";

// A mail folder with one complete uuencoded file.
std::string singleFile(const std::string &name, const std::string &data)
{
    return message(name, uuencode(name, data));
}

// The uuencoded lines of `data` cut into `parts` messages "name (i/n)".
std::vector<std::string> splitPosting(const std::string &name, const std::string &data, int parts)
{
    std::string encoded = uuencode(name, data);
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos < encoded.size();) {
        std::size_t nl = encoded.find('\n', pos);
        lines.push_back(encoded.substr(pos, nl - pos + 1));
        pos = nl + 1;
    }
    std::vector<std::string> messages;
    for (int i = 0; i < parts; ++i) {
        std::string body;
        for (std::size_t l = lines.size() * i / parts; l < lines.size() * (i + 1) / parts; ++l)
            body += lines[l];
        messages.push_back(message(name + " (" + std::to_string(i + 1) + "/" + std::to_string(parts) + ")", body));
    }
    return messages;
}

} // namespace

TEST(QuellinBatch, DecodesTheBundledSamplesByteForByte)
{
    Sandbox sb;
    auto r = sb.run("-i -n -p out " + quote(example("news.spool")) + " " + quote(example("mime.eml")) + " " +
                    quote(example("notes.hqx")));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char *name : {"sample.bin", "chart.png", "notes.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readFile(sb.out() + name), original(name));
        EXPECT_NE(r.out.find("    File successfully written to out/" + std::string(name) + "\n"), std::string::npos);
    }
    // The three articles come in the order 2, 3, 1 and are joined all the same.
    EXPECT_NE(r.out.find("\nFound 'sample.bin' State 16 UUdata Parts begin 1 2 3 end OK\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  -rw-r--r-- sample.bin      is OK   [d] (?=help) d\n"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("3 files decoded from 3 input files, 0 failed\n")) << r.out;
    EXPECT_TRUE(sb.scratchLeft().empty());
}

// Inputs of many stream buffers: with two processors the large files
// stream through the background worker, with one (taskset) everything
// stays on one thread; both write every byte.
TEST(QuellinBatch, LargeFilesWithAndWithoutTheBackgroundWorker)
{
    const std::string uuData = testutil::randomBytes(3'000'000, 31);
    const std::string b64Data = testutil::randomBytes(2'000'000, 32);
    const std::string b64 = scantest::base64Lines(b64Data);
    const std::string mime = "From: a@example.org\nSubject: big\nMime-Version: 1.0\n"
                             "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
                             "Content-Type: application/octet-stream; name=\"big.dat\"\n"
                             "Content-Transfer-Encoding: base64\n\n" +
                             b64 + "--b--\n";
    bool haveTaskset = testutil::haveTool("taskset");
    for (bool oneProcessor : {false, true}) {
        if (oneProcessor && !haveTaskset)
            continue;
        SCOPED_TRACE(oneProcessor ? "one processor" : "as many as there are");
        Sandbox sb;
        writeFile(sb.path("spool"), message("big.bin (1/1)", uuencode("big.bin", uuData)));
        writeFile(sb.path("mime.eml"), mime);
        if (oneProcessor)
            sb.env = "taskset -c 0 ";
        auto r = sb.run("-i -n -q -p out spool mime.eml");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(readFile(sb.out() + "big.bin") == uuData);
        EXPECT_TRUE(readFile(sb.out() + "big.dat") == b64Data);
        EXPECT_TRUE(sb.scratchLeft().empty());
    }
}

TEST(QuellinBatch, ListingPromptAndSummaryTexts)
{
    Sandbox sb;
    writeFile(sb.path("in.txt"), singleFile("data.bin", kPayload));
    auto r = sb.run("-i -n -p out in.txt");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "\nFound 'data.bin' State 16 UUdata Parts begin 1 end OK\n\n"
                     "  -rw-r--r-- data.bin        is OK   [d] (?=help) d\n"
                     "    File successfully written to out/data.bin\n"
                     "1 file decoded from 1 input file, 0 failed\n");
    EXPECT_EQ(readFile(sb.out() + "data.bin"), kPayload);
    struct stat st {};
    ASSERT_EQ(stat((sb.out() + "data.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(QuellinBatch, ExitCodesAndSkippedFiles)
{
    auto parts = splitPosting("part.bin", kPayload, 3);
    Sandbox sb;
    writeFile(sb.path("whole.txt"), singleFile("whole.bin", kPayload));
    writeFile(sb.path("broken.txt"), parts[0] + parts[2]); // part 2 missing

    // Nothing to do: no summary at all.
    writeFile(sb.path("empty.txt"), "");
    auto r = sb.run("-i -n empty.txt");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");

    r = sb.run("-i -n -p out broken.txt");
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(r.out.find("ERROR: File part.bin ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("): Missing Part(s) ("), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("0 files decoded from 1 input file, 1 failed\n")) << r.out;
    EXPECT_FALSE(fs::exists(sb.out() + "part.bin"));

    r = sb.run("-i -n -p out whole.txt broken.txt");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.out.ends_with("1 file decoded from 2 input files, 1 failed\n")) << r.out;

    // Desperate mode writes what there is of the incomplete file, says so
    // and counts it as failed (something was written: 3).
    r = sb.run("-i -n -d -p out broken.txt");
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("WARNING: File part.bin is incomplete (Missing Part(s)), written as found to out/part.bin"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.out.ends_with("0 files decoded from 1 input file, 1 failed\n")) << r.out;
    EXPECT_NE(r.out.find("is in error (DESPERATE MODE)   [d] (?=help) d\n"), std::string::npos) << r.out;
    std::string partial = readFile(sb.out() + "part.bin");
    EXPECT_FALSE(partial.empty());
    EXPECT_LT(partial.size(), kPayload.size());
    EXPECT_TRUE(kPayload.starts_with(partial));
}

TEST(QuellinBatch, UsageVersionAndUnknownOptions)
{
    Sandbox sb;
    auto r = sb.run("");
    EXPECT_EQ(r.exitCode, 99);
    EXPECT_TRUE(r.out.starts_with(kUsageHead)) << r.out;
    EXPECT_TRUE(r.out.ends_with("\tThis decodes all .jpg or .gif files encountered in <newsfile>\n\twithout asking.\n\n"));

    r = sb.run("-i -z");
    EXPECT_EQ(r.exitCode, 99);
    EXPECT_TRUE(r.out.starts_with(kUsageHead));

    r = sb.run("-V");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.starts_with("quellin 0.5pl13 compiled on ")) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);

    // An unknown option after standard input was copied still removes the copy.
    r = sb.run("- -z", singleFile("a.bin", kPayload));
    EXPECT_EQ(r.exitCode, 99);
    EXPECT_TRUE(sb.scratchLeft().empty());
}

TEST(QuellinBatch, ExtensionLists)
{
    Sandbox sb;
    writeFile(sb.path("in.txt"), singleFile("pic.GIF", "gif data") + singleFile("pic.jpg", "jpg data") +
                                     singleFile("README", "plain"));
    struct Case {
        const char *args;
        bool gif, jpg;
    } cases[] = {
        {"+e .gif", true, false},
        {"-e .gif", false, true},
        {"+e .png.jpg", false, true},
        {"-e .jpg -e .gif", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        fs::remove_all(sb.out());
        fs::create_directory(sb.out());
        auto r = sb.run(std::string(c.args) + " -i -n -p out in.txt");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(fs::exists(sb.out() + "pic.GIF"), c.gif);
        EXPECT_EQ(fs::exists(sb.out() + "pic.jpg"), c.jpg);
        EXPECT_EQ(readFile(sb.out() + "README"), "plain"); // no dot: always handled
    }
    // Interactive mode names the files it passes over.
    fs::remove_all(sb.out());
    fs::create_directory(sb.out());
    auto r = sb.run("+e .gif -n -p out in.txt", "d\nd\nd\n");
    EXPECT_NE(r.out.find("  -rw-r--r-- pic.jpg ignored.\n"), std::string::npos) << r.out;

    // A word without a leading dot is no extension list but an input file.
    r = sb.run("-e in.txt -i -n -p out");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readFile(sb.out() + "pic.jpg"), "jpg data");
}

TEST(QuellinBatch, OptionsApplyToTheFilesNamedAfterThem)
{
    Sandbox sb;
    // Fast mode takes one file from each input file.
    writeFile(sb.path("both.txt"), singleFile("one.bin", kPayload) + singleFile("two.bin", kPayload));
    auto r = sb.run("-i -n -p out both.txt -f");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(readFile(sb.out() + "one.bin"), kPayload);
    EXPECT_EQ(readFile(sb.out() + "two.bin"), kPayload);

    fs::remove_all(sb.out());
    fs::create_directory(sb.out());
    r = sb.run("-i -n -p out -f both.txt");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(readFile(sb.out() + "one.bin"), kPayload);
    EXPECT_FALSE(fs::exists(sb.out() + "two.bin"));
}

TEST(QuellinBatch, OptionsReachTheLibrary)
{
    Sandbox sb;
    // Parts numbered by brackets, while the parentheses say 1/1 each.
    std::string encoded = uuencode("data.bin", kPayload);
    std::size_t half = encoded.find('\n', encoded.size() / 2) + 1;
    writeFile(sb.path("brackets.txt"), message("data.bin (1/1) [2/2]", encoded.substr(half)) +
                                           message("data.bin (1/1) [1/2]", encoded.substr(0, half)));
    for (const char *option : {"-b", "-b1", "-b[", "+b1"}) {
        SCOPED_TRACE(option);
        fs::remove_all(sb.out());
        fs::create_directory(sb.out());
        auto r = sb.run(std::string(option) + " -i -n -p out brackets.txt");
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(readFile(sb.out() + "data.bin"), kPayload);
    }
    for (const char *option : {"-b0", "-b(", "-b1 -b0", "-b9"}) {
        SCOPED_TRACE(option);
        auto r = sb.run(std::string(option) + " -i -n -p out brackets.txt");
        EXPECT_EQ(r.exitCode, 2) << r.out;
    }

    // -t keeps the text body of a MIME message as a file.
    auto r = sb.run("-t -i -n -p out " + quote(example("mime.eml")));
    EXPECT_EQ(readFile(sb.out() + "0001.txt"), "Hello,\n\nthe chart of this week is attached.\n");
    EXPECT_EQ(readFile(sb.out() + "chart.png"), original("chart.png"));

    // -m: the mode of the begin line is not used.
    writeFile(sb.path("private.txt"), message("secret.bin", uuencode("secret.bin", kPayload, "600")));
    mode_t mask = umask(0);
    umask(mask);
    struct Case {
        const char *option;
        unsigned mode;
    } cases[] = {{"", 0600u}, {"-m", 0666u & ~mask}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        fs::remove_all(sb.out());
        fs::create_directory(sb.out());
        r = sb.run(std::string(c.option) + " -i -n -p out private.txt");
        struct stat st {};
        ASSERT_EQ(stat((sb.out() + "secret.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode);
    }
}

TEST(QuellinBatch, QuietAndProgressSettings)
{
    Sandbox sb;
    writeFile(sb.path("in.txt"), singleFile("data.bin", kPayload));
    writeFile(sb.path("plain.txt"), "no data at all\n");

    // -q: no listing, prompt, success line or summary; notes vanish, errors stay.
    auto r = sb.run("-i -q -n -p out in.txt plain.txt missing.txt");
    EXPECT_EQ(r.exitCode, 3); // the missing input counts as a failure
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("Note: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ERROR: while reading from missing.txt: File I/O Error No such file or directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(sb.out() + "data.bin"), kPayload);

    // Without -q the note about the file without data is shown.
    r = sb.run("-i -n -p out plain.txt");
    EXPECT_NE(r.err.find("Note: No encoded data found in plain.txt\n"), std::string::npos) << r.err;

    // Standard error is not a terminal here: no progress display, with or
    // without -n.
    r = sb.run("-i -n -p out in.txt");
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    r = sb.run("-i -p out in.txt");
    EXPECT_EQ(r.err.find('\r'), std::string::npos);

    // -v: no listing and no summary.
    r = sb.run("-i -v -n -p out in.txt");
    EXPECT_EQ(r.out.find("Found"), std::string::npos);
    EXPECT_EQ(r.out.find("decoded from"), std::string::npos);
    EXPECT_NE(r.out.find("File successfully written"), std::string::npos);
}

TEST(QuellinBatch, BadInputsAreReportedAndTheRunGoesOn)
{
    Sandbox sb;
    writeFile(sb.path("in.txt"), singleFile("data.bin", kPayload));
    writeFile(sb.path("empty.txt"), "");
    fs::create_directory(sb.path("adir"));
    auto r = sb.run("-i -n -p out missing.txt adir empty.txt in.txt");
    // The input that cannot be read counts as a failure; the empty
    // directory holds no input.
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("ERROR: while reading from missing.txt: File I/O Error No such file or directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Note: No files to read in directory adir\n"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(sb.out() + "data.bin"), kPayload);
    EXPECT_TRUE(r.out.ends_with("1 file decoded from 3 input files, 1 failed\n")) << r.out;

    if (geteuid() != 0) {
        writeFile(sb.path("secret.txt"), singleFile("secret.bin", kPayload));
        chmod(sb.path("secret.txt").c_str(), 0);
        r = sb.run("-i -n -p out secret.txt");
        EXPECT_NE(r.err.find("ERROR: while reading from secret.txt: File I/O Error Permission denied\n"),
                  std::string::npos);
    }
}

TEST(QuellinBatch, TargetDirectoryProblems)
{
    Sandbox sb;
    writeFile(sb.path("in.txt"), singleFile("data.bin", kPayload));
    writeFile(sb.path("afile"), "x");

    // A target directory that cannot exist: the run stops, and the file
    // is counted as failed.
    auto r = sb.run("-i -n -p afile/sub in.txt");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("ERROR: cannot make the output directory afile/sub/: Not a directory"), std::string::npos)
        << r.err;
    EXPECT_TRUE(r.out.ends_with("0 files decoded from 1 input file, 1 failed\n")) << r.out;
    EXPECT_TRUE(sb.scratchLeft().empty());

    // A path too long for the target path is refused; the previous one stays.
    r = sb.run("-i -n -p " + std::string(600, 'd') + " in.txt");
    EXPECT_NE(r.err.find("is too long"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(sb.path("data.bin")), kPayload);

    // An empty path means the current directory, not the root.
    fs::remove(sb.path("data.bin"));
    r = sb.run("-i -n -p '' in.txt");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("    File successfully written to data.bin\n"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(sb.path("data.bin")), kPayload);
}

TEST(QuellinBatch, ExistingTargets)
{
    Sandbox sb;
    writeFile(sb.path("in.txt"), singleFile("data.bin", kPayload));

    // -i overwrites without a question.
    writeFile(sb.out() + "data.bin", "old");
    auto r = sb.run("-i -n -p out in.txt");
    EXPECT_EQ(r.out.find("exists"), std::string::npos);
    EXPECT_EQ(readFile(sb.out() + "data.bin"), kPayload);

    // An empty file counts as absent: no question.
    writeFile(sb.out() + "data.bin", "");
    r = sb.run("-n -p out in.txt", "d\n");
    EXPECT_EQ(r.out.find("exists"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(sb.out() + "data.bin"), kPayload);
}

TEST(QuellinBatch, ParameterFiles)
{
    Sandbox sb;
    writeFile(sb.path("in.txt"), singleFile("data.bin", kPayload));
    writeFile(sb.path("params"), "# decode without asking\n\n-i -n\r\n-p out\nin.txt\n");
    auto r = sb.run("@params");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(sb.out() + "data.bin"), kPayload);
    EXPECT_FALSE(fs::exists(sb.path("params")));

    // Empty parameter files are deleted too; a missing one is reported.
    writeFile(sb.path("empty"), "");
    r = sb.run("@empty @nothere -i -n");
    EXPECT_FALSE(fs::exists(sb.path("empty")));
    EXPECT_EQ(r.err, "Couldn't load parameter file nothere: No such file or directory (ignored)\n");

    // A parameter file that names itself is read once, then deleted.
    fs::remove(sb.out() + "data.bin");
    writeFile(sb.path("self"), "-i -n -p out\n@self\nin.txt\n");
    r = sb.run("@self");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Couldn't load parameter file self: it is already being read (ignored)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(sb.out() + "data.bin"), kPayload);
    EXPECT_FALSE(fs::exists(sb.path("self")));
}

TEST(QuellinBatch, StandardInputAndMarkedInputs)
{
    Sandbox sb;
    auto r = sb.run("-i -n -p out - -", singleFile("data.bin", kPayload));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(sb.out() + "data.bin"), kPayload);
    EXPECT_NE(r.err.find("proc_stdin: cannot process stdin twice\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Found"), std::string::npos); // no listing after standard input
    EXPECT_TRUE(sb.scratchLeft().empty());

    // "+i" after standard input cannot interact.
    r = sb.run("- +i -n -p out", singleFile("data.bin", kPayload));
    EXPECT_NE(r.err.find("WARNING: cannot interact when reading from stdin\n"), std::string::npos);

    // "|name" is scanned, then deleted.
    writeFile(sb.path("copy.txt"), singleFile("other.bin", kPayload));
    r = sb.run("-i -n -p out '|copy.txt'");
    EXPECT_EQ(readFile(sb.out() + "other.bin"), kPayload);
    EXPECT_FALSE(fs::exists(sb.path("copy.txt")));
}

TEST(QuellinBatch, UudecodePersonality)
{
    Sandbox sb;
    fs::create_symlink(QUELLIN_BIN, sb.path("uudecode"));
    writeFile(sb.path("data.bin"), "old contents");
    auto r = sb.run("", singleFile("data.bin", kPayload), sb.path("uudecode"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFile(sb.path("data.bin")), kPayload);
    EXPECT_TRUE(sb.scratchLeft().empty());

    // Files named on the command line work too; a directory named like the
    // personality does not switch it on.
    fs::create_directory(sb.path("uudecode.d"));
    fs::create_symlink(QUELLIN_BIN, sb.path("uudecode.d/quellin"));
    r = sb.run("", "", sb.path("uudecode.d/quellin"));
    EXPECT_EQ(r.exitCode, 99);
}

TEST(QuellinBatch, EnvironmentWords)
{
    Sandbox sb;
    writeFile(sb.path("in.txt"), singleFile("data.bin", kPayload));
    sb.env = "QUELLIN=" + quote("  -i -p out in.txt") + " ";
    auto r = sb.run("-n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(sb.out() + "data.bin"), kPayload);
    EXPECT_TRUE(r.out.ends_with("1 file decoded from 1 input file, 0 failed\n")) << r.out;

    // The command line comes after the environment and wins.
    fs::remove(sb.out() + "data.bin");
    sb.env = "QUELLIN=" + quote("-p nowhere") + " ";
    r = sb.run("-i -n -p out in.txt");
    EXPECT_EQ(readFile(sb.out() + "data.bin"), kPayload);
}

TEST(QuellinBatch, InterruptRemovesScratchAndMarkedFiles)
{
    Sandbox sb;
    writeFile(sb.path("marked.txt"), singleFile("data.bin", kPayload));

    int toChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addopen(&actions, 1, sb.path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, sb.path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string tmpVar = "TMP=" + sb.tmp.str();
    std::string marked = "|" + sb.path("marked.txt");
    char *argv[] = {const_cast<char *>(QUELLIN_BIN), const_cast<char *>("-i"), const_cast<char *>("-n"),
                    marked.data(), const_cast<char *>("-"), nullptr};
    char *envp[] = {tmpVar.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, QUELLIN_BIN, &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);

    // Feed part of a message and keep the pipe open: the program waits in
    // the copy of standard input, with its scratch file made.
    std::string head = "Subject: big.bin\n\n" + std::string(64 * 1024, 'x') + "\n";
    ASSERT_EQ(write(toChild[1], head.data(), head.size()), static_cast<ssize_t>(head.size()));
    for (int i = 0; i < 200 && sb.scratchLeft().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(sb.scratchLeft().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    close(toChild[1]);

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 99);
    EXPECT_EQ(readFile(sb.path("stdout")), "\nReceived Signal (2), cleaning up temp files.\n");
    EXPECT_TRUE(sb.scratchLeft().empty());
    EXPECT_FALSE(fs::exists(sb.path("marked.txt")));
}
