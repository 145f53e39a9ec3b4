// Faults from outside: full disks, file-size limits, inputs that vanish
// between scanning and decoding, and interrupts in the middle of the work.
// The real programs run on real files; nothing may be lost, left behind or
// reported as a success.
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
using testutil::xxencode;


namespace {

const std::string kSmall = testutil::randomBytes(10 * 1024, 3);
const std::string kBig = testutil::randomBytes(200 * 1024, 4);

// True when this process may mount a small tmpfs in a private user and
// mount namespace: the way to fill a disk without touching the machine.
bool privateMountWorks()
{
    static const bool works = testutil::haveTool("unshare") &&
                              std::system("unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs /tmp' "
                                          ">/dev/null 2>&1") == 0;
    return works;
}

// Runs `command` in `cwd` with a 64 KiB tmpfs mounted on `mountDir` (relative
// to `cwd`); the listing of the small filesystem goes to `listing` before
// the mount disappears with the namespace.
RunResult runOnSmallDisk(const std::string &cwd, const std::string &mountDir, const std::string &command,
                         const std::string &listing, const char *size = "64k")
{
    std::string inner = "mount -t tmpfs -o size=" + std::string(size) + " tmpfs " + quote(mountDir) + " && " +
                        command + "; rc=$?; ls -A " + quote(mountDir) + " > " + quote(listing) + "; exit $rc";
    return testutil::run("unshare -rm sh -c " + quote(inner), cwd);
}

std::string quellinCommand(const Sandbox &sb, const std::string &args)
{
    return testutil::quellinCommand(QUELLIN_BIN, sb.tmp.str(), args);
}

} // namespace

// A target that cannot be written completely is reported and counted as
// failed; neither a partial target nor a scratch file stays, the files that
// did fit are whole, and the exit code tells that some files were written.
TEST(QuellinFaults, WriteFailuresAreCountedAndLeaveNothingBehind)
{
    Sandbox sb;
    writeFile(sb.path("small.txt"), message("small.bin", uuencode("small.bin", kSmall)));
    writeFile(sb.path("big.txt"), message("big.bin", uuencode("big.bin", kBig)));

    auto check = [&](const RunResult &r, const std::vector<std::string> &outFiles, const std::string &why) {
        EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("; the run stops, no further files are written"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.ends_with("1 file decoded from 2 input files, 1 failed\n")) << r.out;
        EXPECT_EQ(outFiles, std::vector<std::string>{"small.bin"});
        EXPECT_TRUE(sb.scratchLeft().empty());
    };

    {
        SCOPED_TRACE("file-size limit: the scratch file cannot grow");
        auto r = testutil::run("(ulimit -f 64; trap '' XFSZ; exec " + quellinCommand(sb, "-i -n -p out small.txt big.txt") +
                                   ")",
                               sb.dir.str());
        check(r, testutil::entryNames(sb.out()), "File too large");
        EXPECT_EQ(readFile(sb.out() + "small.bin"), kSmall);
    }

    if (!privateMountWorks())
        GTEST_SKIP() << "no private mount namespace for a small filesystem";
    {
        SCOPED_TRACE("full target filesystem: the copy to the target fails");
        fs::remove(sb.out() + "small.bin");
        auto r = runOnSmallDisk(sb.dir.str(), "out",
                                quellinCommand(sb, "-i -n -p out small.txt big.txt") + " > stdout 2> stderr",
                                sb.path("listing"));
        r.out = readFile(sb.path("stdout"));
        r.err = readFile(sb.path("stderr"));
        EXPECT_EQ(readFile(sb.path("listing")), "small.bin\n");
        check(r, {"small.bin"}, "Write error on target file out/big.bin: No space left on device");
    }
}

// The last word on a file that could not be written names the reason (a
// full disk, a size limit), not a bare "File I/O Error": it is what a user
// reads first. Nothing after it could be written either, so the run stops
// there.
TEST(QuellinFaults, TheFailureLineNamesTheReason)
{
    Sandbox sb;
    writeFile(sb.path("big.txt"), message("big.bin", uuencode("big.bin", kBig)));
    const std::string stops = "; the run stops, no further files are written\n";
    {
        SCOPED_TRACE("file-size limit: the scratch file cannot grow");
        auto r = testutil::run("(ulimit -f 64; trap '' XFSZ; exec " + quellinCommand(sb, "-i -n -p out big.txt") + ")",
                               sb.dir.str());
        EXPECT_NE(r.err.find(": File too large" + stops), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("File I/O Error\n"), std::string::npos) << r.err;
    }
    if (!privateMountWorks())
        GTEST_SKIP() << "no private mount namespace for a small filesystem";
    struct Case {
        const char *what;
        std::string mountDir;
        std::string expected;
    } cases[] = {
        {"full scratch filesystem", sb.tmp.str(), "ERROR: cannot write to " + sb.tmp.str()},
        {"full target filesystem", "out", "ERROR: cannot write to out/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = runOnSmallDisk(sb.dir.str(), c.mountDir,
                                quellinCommand(sb, "-i -n -p out big.txt") + " > stdout 2> stderr", sb.path("listing"));
        std::string err = readFile(sb.path("stderr"));
        EXPECT_EQ(r.exitCode, 2) << err;
        EXPECT_NE(err.find(c.expected + ": No space left on device" + stops), std::string::npos) << err;
    }
}

// The input of a scanned file changes before the file is decoded: the write
// fails with an I/O error and no scratch file is left.
class InputVanishes : public testutil::LibraryTest {
protected:
    TempDir dir;
    TempDir scratch;
    std::string savedTmp;

    void SetUp() override
    {
        const char *tmp = std::getenv("TMP");
        savedTmp = tmp != nullptr ? tmp : "";
        setenv("TMP", scratch.str().c_str(), 1);
        LibraryTest::SetUp();
    }
    void TearDown() override
    {
        LibraryTest::TearDown();
        if (savedTmp.empty())
            unsetenv("TMP");
        else
            setenv("TMP", savedTmp.c_str(), 1);
    }
};

TEST_F(InputVanishes, WriteTargetFailsWithoutScratch)
{
    struct Case {
        const char *what;
        std::function<void(const std::string &)> change;
    };
    const Case cases[] = {
        {"removed", [](const std::string &p) { fs::remove(p); }},
        {"replaced by a directory",
         [](const std::string &p) {
             fs::remove(p);
             fs::create_directory(p);
         }},
        {"cut short before the data", [](const std::string &p) { fs::resize_file(p, 40); }},
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string input = dir.file("in" + std::to_string(round));
        std::string target = dir.file("target" + std::to_string(round));
        ++round;
        writeFile(input, message("data.bin", uuencode("data.bin", kSmall)));
        ASSERT_EQ(UUScanInput(input.c_str(), nullptr, 0), RC_OK);
        FileItem *item = nullptr;
        for (int i = 0; (item = UUListItem(i)) != nullptr; ++i)
            if (item->fileName != nullptr && std::string(item->fileName) == "data.bin" &&
                (item->state & FS_DECODED) == 0)
                break;
        ASSERT_NE(item, nullptr);
        c.change(input);

        int rc = UUWriteTarget(item, target.c_str());
        EXPECT_NE(rc, RC_OK);
        EXPECT_TRUE(rc == RC_IO_ERROR || rc == RC_EARLY_EOF || rc == RC_NO_DATA) << UUErrorText(rc);
        EXPECT_FALSE(fs::exists(target));
        EXPECT_TRUE(testutil::entryNames(scratch.str()).empty());
        EXPECT_EQ(item->state & FS_DECODED, 0);
    }
}

namespace {

// Size of the regular file at `path`, or -1.
int64_t sizeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

// Starts quellin on `input` marked for deletion and stops it (SIGSTOP) as
// soon as the file returned by `watched` is partly written. Returns the
// process id, or -1 when the program finished before it could be caught.
pid_t startAndCatch(const Sandbox &sb, const std::string &scratchDir, const std::function<std::string()> &watched,
                    int64_t full)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, sb.path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, sb.path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, sb.dir.str().c_str());
    std::string tmpVar = "TMP=" + scratchDir;
    // Fast mode: the scan stops after the begin line, so the time goes into
    // decoding and copying.
    const char *args[] = {QUELLIN_BIN, "-i", "-f", "-p", "out", "|big.txt", nullptr};
    char *envp[] = {tmpVar.data(), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, QUELLIN_BIN, &actions, nullptr, const_cast<char **>(args), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    for (;;) {
        std::string path = watched();
        int64_t size = path.empty() ? -1 : sizeOf(path);
        if (size > 0 && size < full) {
            kill(pid, SIGSTOP);
            if (sizeOf(path) < full)
                return pid;
            kill(pid, SIGCONT);
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace

// An interrupt while a large file is decoded or copied to its target: exit
// code 99, and the scratch file, the input marked for deletion and the
// unfinished target (written under a temporary name next to it) are all
// gone. The scratch file is copied only when it lies on another file
// system than the target (else it is linked): the copying stage puts it
// in /dev/shm, and is left out where that is not another file system.
TEST(QuellinFaults, InterruptWhileDecodingOrCopying)
{
    const std::string data = testutil::randomBytes(24 * 1024 * 1024, 9);
    const std::string encoded = uuencode("big.bin", data);
    const int64_t full = static_cast<int64_t>(data.size());
    struct stat shm{};
    struct stat here{};
    const bool otherFs = ::stat("/dev/shm", &shm) == 0 && ::stat(fs::temp_directory_path().c_str(), &here) == 0 &&
                         shm.st_dev != here.st_dev && ::access("/dev/shm", W_OK) == 0;
    enum Stage { Decoding, Copying };
    for (Stage stage : {Decoding, Copying}) {
        if (stage == Copying && !otherFs)
            continue;
        SCOPED_TRACE(stage == Decoding ? "decoding" : "copying");
        bool caught = false;
        // The window is a fraction of a second; a busy machine may miss it.
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            Sandbox sb;
            writeFile(sb.path("big.txt"), encoded);
            std::string scratchDir = sb.tmp.str();
            if (stage == Copying) {
                char tmpl[] = "/dev/shm/quelltestXXXXXX";
                ASSERT_NE(::mkdtemp(tmpl), nullptr);
                scratchDir = tmpl;
            }
            auto scratchLeft = [&] { return testutil::entryNames(scratchDir); };
            auto watched = [&]() -> std::string {
                if (stage == Copying) {
                    auto written = testutil::entryNames(sb.out());
                    return written.empty() ? std::string() : sb.out() + written.front();
                }
                auto left = scratchLeft();
                return left.empty() ? std::string() : scratchDir + "/" + left.front();
            };
            pid_t pid = startAndCatch(sb, scratchDir, watched, full);
            if (pid < 0 && stage == Copying)
                fs::remove_all(scratchDir);
            if (pid < 0)
                continue;
            caught = true;
            if (stage == Copying) {
                EXPECT_FALSE(scratchLeft().empty());
            }
            kill(pid, SIGINT);
            kill(pid, SIGCONT);
            int status = 0;
            waitpid(pid, &status, 0);

            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 99);
            EXPECT_NE(readFile(sb.path("stdout")).find("\nReceived Signal (2), cleaning up temp files.\n"),
                      std::string::npos);
            EXPECT_TRUE(scratchLeft().empty());
            EXPECT_FALSE(fs::exists(sb.path("big.txt")));
            EXPECT_TRUE(testutil::entryNames(sb.out()).empty()); // no partial target
            if (stage == Copying)
                fs::remove_all(scratchDir);
        }
        EXPECT_TRUE(caught) << "the program was never caught in the middle of the work";
    }
}

namespace {

RunResult quellout(const TempDir &dir, const std::string &args)
{
    return testutil::run("(ulimit -f 50; trap '' XFSZ; exec " + quote(QUELLOUT_BIN) + " " + args + ")", dir.str());
}

} // namespace

// The encoder's output fills up in the middle of a part: the error is
// reported, the part being written is removed and the parts already done
// stay whole.
TEST(QuelloutFaults, OutputFullInTheMiddleOfAPart)
{
    TempDir dir;
    writeFile(dir.file("big.bin"), kBig);

    // A file-size limit below one part: nothing is left at all.
    auto r = quellout(dir, "-1000 big.bin");
    EXPECT_NE(r.err.find("ERROR: Error while encoding big.bin: File too large"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("error: no files.\n"), std::string::npos) << r.err;
    EXPECT_EQ(testutil::entryNames(dir.str()), std::vector<std::string>{"big.bin"});

    if (!privateMountWorks())
        GTEST_SKIP() << "no private mount namespace for a small filesystem";
    // A small disk that holds the first part of 1000 lines but not the second.
    fs::create_directory(dir.file("full"));
    fs::create_directory(dir.file("free"));
    fs::create_directory(dir.file("whole"));
    r = runOnSmallDisk(dir.str(), "full",
                       quote(QUELLOUT_BIN) + " -1000 -od full big.bin > stdout 2> stderr; cp full/* free/",
                       dir.file("listing"), "100k");
    std::string err = readFile(dir.file("stderr"));
    EXPECT_NE(err.find("ERROR: Error while encoding big.bin: No space left on device"), std::string::npos) << err;
    EXPECT_EQ(readFile(dir.file("listing")), "big.001\n");

    r = testutil::run(quote(QUELLOUT_BIN) + " -1000 -od whole big.bin", dir.str());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readFile(dir.file("free/big.001")), readFile(dir.file("whole/big.001")));
}

// The last line of a short xxencoded file can also pass the UU check; it
// was dropped as a line of the wrong encoding, and the file was written
// empty or cut short and reported as decoded.
TEST(QuellinFaults, XxLinesThatAlsoPassAsUuencodedAreKept)
{
    // Encodes to "e0jTzbNqRbNqRbNrzzzzzzzzzzzzzzzzrxzTrxsZTBE5rWJwk+E-YME+j".
    const std::string tail("\x0a\xf7\xff\x9d\x9d\x9d\x9d\x9d\x9d\x9d\x9d\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
                           "\xff\xff\xf7\xf7\xf7\xf7\xf7\x89\x5f\x35\x01\xf7\x89\x5f\x30\x01\x00\x64\x61\x00\x2f",
                           42);
    ASSERT_NE(xxencode("t", tail).find("\ne0jTzbNqRbNqRbNrzzzzzzzzzzzzzzzzrxzTrxsZTBE5rWJwk+E-YME+j\n"),
              std::string::npos);
    for (const std::string &data : {tail, testutil::randomBytes(3 * 45, 8) + tail}) {
        SCOPED_TRACE(data.size());
        Sandbox sb;
        writeFile(sb.path("in.txt"), message("short.xx", xxencode("short.xx", data)));
        auto r = sb.run("-i -n -p out in.txt");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("Found 'short.xx' State 16 XXdata"), std::string::npos) << r.out;
        EXPECT_TRUE(readFile(sb.out() + "short.xx") == data) << readFile(sb.out() + "short.xx").size();
    }
}

// Parts of UU and XX files whose lines all pass as Base64 besides the
// begin line: xxencoded zero bytes ("h+++...") and uuencoded bytes that give
// only capital letters ("MAAA..."). The "+" or "`" line and the "end" line
// still close the data, so the file is complete and decodes; it was
// reported as having no end.
TEST(QuellinFaults, UuAndXxPartsThatPassAsBase64AreComplete)
{
    struct Case {
        const char *encoding;
        std::string data;
        std::function<std::string(const std::string &, const std::string &)> encode;
        std::string fullLine;
    };
    std::string capitals;
    for (int i = 0; i < 45 * 19 / 3 + 7; ++i)
        capitals += "\x86\x18\x61";
    const Case cases[] = {
        {"XXdata", std::string(45 * 19 + 20, '\0'), xxencode, "h" + std::string(60, '+') + "\n"},
        {"UUdata", capitals, [](const std::string &n, const std::string &d) { return uuencode(n, d); },
         "M" + std::string(60, 'A') + "\n"},
    };
    for (const auto &c : cases) {
        std::string encoded = c.encode("file.bin", c.data);
        std::vector<std::string> lines;
        for (std::size_t pos = 0; pos < encoded.size();) {
            std::size_t nl = encoded.find('\n', pos);
            lines.push_back(encoded.substr(pos, nl - pos + 1));
            pos = nl + 1;
        }
        ASSERT_EQ(lines.size(), 23u); // begin, 20 data lines, the empty line, "end"
        ASSERT_EQ(lines[1], c.fullLine);
        // Parts: begin and 5 lines; the lines up to the cut; the rest. The
        // final part is long enough to be taken for Base64 before its end,
        // too short to be recognised by its data lines alone, or holds only
        // one of them.
        for (std::size_t cut : {13u, 18u, 20u}) {
            SCOPED_TRACE(std::string(c.encoding) + " " + std::to_string(cut));
            std::string parts[3];
            for (std::size_t i = 0; i < lines.size(); ++i)
                parts[i < 6 ? 0 : i < cut ? 1 : 2] += lines[i];
            Sandbox sb;
            std::string args = "-i -n -p out";
            for (int i = 0; i < 3; ++i) {
                std::string name = "p" + std::to_string(i + 1);
                writeFile(sb.path(name), message("file.bin (" + std::to_string(i + 1) + "/3)", parts[i]));
                args += " " + name;
            }
            auto r = sb.run(args);
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("Found 'file.bin' State 16 " + std::string(c.encoding) + " Parts begin 1 2 3 end OK"),
                      std::string::npos)
                << r.out;
            EXPECT_TRUE(readFile(sb.out() + "file.bin") == c.data);
        }
    }
}

// quellout's Base64 part files whose last part holds one to three lines:
// too few to be taken for Base64 on their own, but the part marker
// announces them. The last part was dropped and the file was written
// short, reported as decoded.
TEST(QuellinFaults, ShortLastBase64PartOfAnEncodingIsDecoded)
{
    for (std::size_t extra : {10u, 100u, 150u, 171u}) {
        SCOPED_TRACE(extra);
        Sandbox sb;
        const std::string data = testutil::randomBytes(200 * 57 + extra, static_cast<uint32_t>(extra));
        writeFile(sb.path("file.bin"), data);
        auto e = testutil::run(quote(QUELLOUT_BIN) + " -b -200 file.bin", sb.dir.str());
        ASSERT_EQ(e.exitCode, 0) << e.err;
        ASSERT_TRUE(fs::exists(sb.path("file.002")));
        ASSERT_FALSE(fs::exists(sb.path("file.003")));
        auto r = sb.run("-i -n -p out file.001 file.002");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("Found 'file.bin' State 16 Base64 Parts 1 2 OK"), std::string::npos) << r.out;
        EXPECT_TRUE(readFile(sb.out() + "file.bin") == data) << readFile(sb.out() + "file.bin").size();
    }
}
