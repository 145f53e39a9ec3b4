// Safe writes and clean exits, end to end: whatever sits at a target path is
// never written through, files appear only whole, and every way the
// programs end leaves nothing behind but finished files.
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "test_quellin_util.h"

using namespace quellintest;

namespace {

const std::string kQuellout = QUELLOUT_BIN;

bool contains(const std::string &hay, const std::string &needle) { return hay.find(needle) != std::string::npos; }

mode_t currentUmask()
{
    mode_t m = ::umask(022);
    ::umask(m);
    return m;
}

// Starts `program` with `args` in `cwd` (TMP set to `tmp`), output
// discarded. No shell in between: a signal sent to the pid reaches the
// program.
pid_t start(const std::string &program, std::vector<std::string> args, const std::string &cwd,
            const std::string &tmp)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0)
            _exit(127);
        ::setenv("TMP", tmp.c_str(), 1);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

int waitFor(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return exitCode(status);
}

// Waits until the program has got to its work (`busy` holds), then `delay`
// longer, and sends it `sig`. Returns its exit code.
template <typename Busy>
int interruptAtWork(pid_t pid, Busy busy, std::chrono::microseconds delay, int sig)
{
    int status = 0;
    while (!busy()) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return exitCode(status); // done before it could be caught
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::this_thread::sleep_for(delay);
    kill(pid, sig);
    return waitFor(pid);
}

} // namespace

// What sits at the target path before quellin writes a.bin there. Nothing
// outside the output directory changes, links are replaced as entries, and
// anything that is not a file or a link is refused and counted as failed.
TEST(SafeWrites, WhatSitsAtTheTargetIsNeverWrittenThrough)
{
    const std::string data = testutil::randomBytes(70000, 21);
    enum Planted { Symlink, DanglingSymlink, HardLink, Fifo, Directory, Socket };
    struct Case {
        const char *name;
        Planted planted;
        bool written; // a.bin ends as the decoded file
    } cases[] = {
        {"symlink to a file outside", Symlink, true},
        {"dangling symlink", DanglingSymlink, true},
        {"hard link to a file outside", HardLink, true},
        {"FIFO", Fifo, false},
        {"directory", Directory, false},
        {"socket", Socket, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sb;
        writeFile(sb.path("in.txt"), message("a.bin", uuencode("a.bin", data, "751")));
        const std::string victim = sb.path("victim"), target = sb.out() + "a.bin";
        writeFile(victim, "precious");
        int listener = -1;
        switch (c.planted) {
        case Symlink: ASSERT_EQ(::symlink(victim.c_str(), target.c_str()), 0); break;
        case DanglingSymlink: ASSERT_EQ(::symlink(sb.path("created").c_str(), target.c_str()), 0); break;
        case HardLink: ASSERT_EQ(::link(victim.c_str(), target.c_str()), 0); break;
        case Fifo: ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0); break;
        case Directory: ASSERT_EQ(::mkdir(target.c_str(), 0755), 0); break;
        case Socket: {
            listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            ASSERT_LT(target.size(), sizeof addr.sun_path);
            std::memcpy(addr.sun_path, target.c_str(), target.size() + 1);
            ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
            break;
        }
        }
        // A FIFO opened for writing would wait for a reader forever.
        auto r = sb.run("-i -p out in.txt");
        if (listener >= 0)
            ::close(listener);

        EXPECT_EQ(readFile(victim), "precious");
        EXPECT_FALSE(fs::exists(sb.path("created")));
        struct stat st{};
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        if (c.written) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            ASSERT_TRUE(S_ISREG(st.st_mode));
            EXPECT_TRUE(readFile(target) == data);
            EXPECT_EQ(st.st_mode & 07777, 0751 & ~currentUmask()); // the begin line's mode
        } else {
            EXPECT_EQ(r.exitCode, 2) << r.err;
            EXPECT_FALSE(S_ISREG(st.st_mode));
            EXPECT_FALSE(contains(r.out, "successfully written")) << r.out;
            EXPECT_TRUE(contains(r.err, "Could not open target file out/a.bin for writing: ")) << r.err;
        }
        EXPECT_EQ(testutil::entryNames(sb.out()), std::vector<std::string>{"a.bin"}); // no unfinished file
        EXPECT_TRUE(sb.scratchLeft().empty());
    }
}

// Without -o the interactive dialogue asks before a link is replaced, a
// dangling one included; answered "n", nothing is written anywhere.
TEST(SafeWrites, ALinkIsReplacedOnlyWhereOverwritingIsAllowed)
{
    Sandbox sb;
    writeFile(sb.path("in.txt"), message("a.bin", uuencode("a.bin", "payload")));
    const std::string target = sb.out() + "a.bin";
    ASSERT_EQ(::symlink(sb.path("created").c_str(), target.c_str()), 0);
    auto r = sb.run("-p out in.txt", "d\nn\nq\n");
    EXPECT_TRUE(contains(r.out, "*** Target File out/a.bin exists!")) << r.out;
    EXPECT_FALSE(fs::exists(sb.path("created")));
    EXPECT_TRUE(fs::is_symlink(target));

    // Answered "o", the link itself is replaced.
    r = sb.run("-p out in.txt", "d\no\nq\n");
    EXPECT_FALSE(fs::exists(sb.path("created")));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(readFile(target), "payload");
}

// Runs writing different files under one name into one directory: while
// they work, the name only ever shows one of the files whole, and at the end
// it holds one of them, never a mixture.
TEST(SafeWrites, ATargetAppearsOnlyWholeAndConcurrentRunsNeverMix)
{
    Sandbox sb;
    const int runs = 6;
    std::vector<std::string> datas;
    for (int i = 0; i < runs; ++i) {
        // Sizes differ, so that a file cut by another run's truncation shows.
        datas.push_back(testutil::randomBytes(3000000 + 40000 * static_cast<std::size_t>(i),
                                              100 + static_cast<uint32_t>(i)));
        writeFile(sb.path("in" + std::to_string(i) + ".txt"), message("s.bin", uuencode("s.bin", datas.back())));
    }
    std::vector<pid_t> pids;
    for (int i = 0; i < runs; ++i)
        pids.push_back(start(QUELLIN_BIN, {"-i", "-p", "out", "in" + std::to_string(i) + ".txt"}, sb.dir.str(),
                             sb.tmp.str()));
    const std::string target = sb.out() + "s.bin";
    std::vector<std::size_t> seen;
    for (int left = runs; left > 0;) {
        struct stat st{};
        if (::stat(target.c_str(), &st) == 0)
            seen.push_back(static_cast<std::size_t>(st.st_size));
        for (pid_t &pid : pids) {
            int status = 0;
            if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                pid = 0;
                --left;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (std::size_t size : seen)
        EXPECT_TRUE(std::any_of(datas.begin(), datas.end(), [&](const std::string &d) { return d.size() == size; }))
            << "the target was seen with " << size << " bytes";
    std::string result = readFile(target);
    EXPECT_NE(std::find(datas.begin(), datas.end(), result), datas.end()) << "a mixed file of " << result.size();
    EXPECT_EQ(testutil::entryNames(sb.out()), std::vector<std::string>{"s.bin"});
}

// SIGTERM and SIGHUP end quellin like SIGINT, at any moment of its work: exit
// code 99, no scratch file, no unfinished target, and every target that is
// there is whole.
TEST(SafeWrites, TerminationSignalsAtRandomMomentsLeaveOnlyWholeFiles)
{
    std::vector<std::string> datas;
    std::string folder;
    for (int i = 0; i < 4; ++i) {
        datas.push_back(testutil::randomBytes(400000, 200 + static_cast<uint32_t>(i)));
        std::string name = "f" + std::to_string(i) + ".bin";
        folder += message(name, uuencode(name, datas.back()));
    }
    int interrupted = 0;
    for (int attempt = 0; attempt < 24; ++attempt) {
        const int signals[] = {SIGINT, SIGTERM, SIGHUP};
        int sig = signals[attempt % 3];
        SCOPED_TRACE(attempt);
        Sandbox sb;
        writeFile(sb.path("in.txt"), folder);
        pid_t pid = start(QUELLIN_BIN, {"-i", "-p", "out", "in.txt"}, sb.dir.str(), sb.tmp.str());
        // Decoding has begun once a scratch file exists; from there on the
        // delay spreads the signals over decoding and writing.
        int code = interruptAtWork(
            pid, [&] { return !sb.scratchLeft().empty(); }, std::chrono::microseconds(1000 * attempt), sig);
        EXPECT_TRUE(code == 0 || code == 99) << code;
        if (code == 99)
            ++interrupted;
        EXPECT_TRUE(sb.scratchLeft().empty());
        for (const auto &name : testutil::entryNames(sb.out())) {
            ASSERT_EQ(name.size(), 6u) << "unfinished file " << name;
            EXPECT_TRUE(readFile(sb.out() + name) == datas[static_cast<std::size_t>(name[1] - '0')]) << name;
        }
    }
    EXPECT_GT(interrupted, 0) << "no run was caught at work";
}

// A closed pipe on standard output does not end the run half-way.
TEST(SafeWrites, AClosedOutputPipeLeavesNothingBehind)
{
    Sandbox sb;
    std::string folder;
    for (int i = 0; i < 300; ++i) {
        std::string name = "n" + std::to_string(i) + ".txt";
        folder += message(name, uuencode(name, "file " + std::to_string(i)));
    }
    writeFile(sb.path("in.txt"), folder);
    auto r = testutil::run("env TMP=" + quote(sb.tmp.str()) + " " + quote(QUELLIN_BIN) + " -i -p out in.txt 2>/dev/null | true",
                           sb.dir.str());
    EXPECT_EQ(testutil::entryNames(sb.out()).size(), 300u);
    EXPECT_EQ(readFile(sb.out() + "n299.txt"), "file 299");
    EXPECT_TRUE(sb.scratchLeft().empty());
}

// An early exit after an input marked for deletion removes the scratch
// files only: the input has not been decoded.
TEST(SafeWrites, EarlyExitKeepsMarkedInputs)
{
    for (const char *option : {"-V", "-z"}) {
        SCOPED_TRACE(option);
        Sandbox sb;
        writeFile(sb.path("in.txt"), message("a.bin", uuencode("a.bin", "payload")));
        auto r = sb.run(std::string("'|in.txt' ") + option);
        EXPECT_TRUE(fs::exists(sb.path("in.txt")));
        EXPECT_TRUE(sb.scratchLeft().empty());
        EXPECT_TRUE(testutil::entryNames(sb.out()).empty());
    }
}

// A scratch directory that is missing or cannot be written is named with
// the reason, not taken for a lack of memory.
TEST(SafeWrites, AnUnusableScratchDirectoryIsReportedAsSuch)
{
    Sandbox sb;
    writeFile(sb.path("in.txt"), message("a.bin", uuencode("a.bin", "payload")));
    const std::string missing = sb.path("no-such-dir");
    struct Case {
        const char *args;
        std::string expected;
    } cases[] = {
        {"-i -p out in.txt", "Could not get name for temporary file in " + missing + ": No such file or directory"},
        {"-i -p out -", "proc_stdin: cannot get temporary file in " + missing + ": No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        auto r = testutil::run("env TMP=" + quote(missing) + " " + quote(QUELLIN_BIN) + " " + c.args, sb.dir.str(),
                               readFile(sb.path("in.txt")));
        EXPECT_TRUE(contains(r.err, c.expected)) << r.err;
        EXPECT_FALSE(contains(r.err, "Not Enough Memory")) << r.err;
        // The input was not read: that is a failure, never a clean run.
        EXPECT_EQ(r.exitCode, 2) << r.err;
    }

    // A directory others may write to without the sticky bit (a group's
    // shared TMP): nothing is made there, and the message says why.
    const std::string shared = sb.path("shared");
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const std::string why = ": others may write to it and it has no sticky bit (set TMP to a private directory)";
    for (const auto &c : {std::pair<std::string, std::string>{"-i -p out in.txt", "Could not get name for temporary file in "},
                          {"-i -p out -", "proc_stdin: cannot get temporary file in "}}) {
        SCOPED_TRACE(c.first);
        auto r = testutil::run("env TMP=" + quote(shared) + " " + quote(QUELLIN_BIN) + " " + c.first, sb.dir.str(),
                               readFile(sb.path("in.txt")));
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(contains(r.err, c.second + shared + why)) << r.err;
        EXPECT_TRUE(testutil::entryNames(shared).empty());
        EXPECT_TRUE(testutil::entryNames(sb.out()).empty());
    }
    // quellout -y reads a long pipe into a scratch file to learn its size.
    writeFile(sb.path("big.bin"), testutil::randomBytes(300000, 5));
    auto r = testutil::run("{ cat big.bin | env TMP=" + quote(shared) + " " + quote(kQuellout) + " -y -od out - x.bin; }",
                           sb.dir.str());
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "Could not get name for temporary file in " + shared + why)) << r.err;
    EXPECT_TRUE(testutil::entryNames(shared).empty());
    EXPECT_TRUE(testutil::entryNames(sb.out()).empty());
}

// The decoded file reaches its target as a second name of the scratch file
// where both lie on one file system, and as a copy where they do not
// (/dev/shm, when it is another file system): the same bytes and mode
// either way, a target written over only with -o, no scratch file left.
TEST(SafeWrites, TargetsFromScratchFilesLinkedOrCopiedAreTheSame)
{
    const std::string data = testutil::randomBytes(300000, 23);
    struct stat shm{};
    struct stat here{};
    const bool otherFs = ::stat("/dev/shm", &shm) == 0 && ::stat(fs::temp_directory_path().c_str(), &here) == 0 &&
                         shm.st_dev != here.st_dev && ::access("/dev/shm", W_OK) == 0;
    for (bool copied : {false, true}) {
        if (copied && !otherFs)
            continue;
        for (bool existing : {false, true}) {
            SCOPED_TRACE(std::string(copied ? "copied" : "linked") + (existing ? ", written over" : ""));
            Sandbox sb;
            std::string shmDir;
            if (copied) {
                char tmpl[] = "/dev/shm/quelltestXXXXXX";
                ASSERT_NE(::mkdtemp(tmpl), nullptr);
                shmDir = tmpl;
                sb.env = "TMP=" + quote(shmDir) + " ";
            }
            writeFile(sb.path("in.txt"), message("a.bin", uuencode("a.bin", data, "640")));
            if (existing)
                writeFile(sb.out() + "a.bin", "old");
            auto r = sb.run(std::string(existing ? "-o " : "") + "-i -p out in.txt");
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(readFile(sb.out() + "a.bin") == data);
            struct stat st{};
            ASSERT_EQ(::stat((sb.out() + "a.bin").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0640u & ~currentUmask());
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(testutil::entryNames(sb.out()), std::vector<std::string>{"a.bin"});
            EXPECT_TRUE(sb.scratchLeft().empty());
            if (copied) {
                EXPECT_TRUE(testutil::entryNames(shmDir).empty());
                fs::remove_all(shmDir);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// quellout

// An interrupted split leaves only whole part files: each one that exists
// holds its full number of lines and decodes.
TEST(SafeWrites, InterruptedQuelloutLeavesOnlyWholeParts)
{
    const std::string data = testutil::randomBytes(16000000, 31);
    // 57 bytes a line, 2000 lines a part: 141 parts.
    const std::string lastPart = "big.141";
    int interrupted = 0;
    for (int attempt = 0; attempt < 12; ++attempt) {
        SCOPED_TRACE(attempt);
        TempDir dir;
        writeFile(dir.file("big.bin"), data);
        pid_t pid = start(kQuellout, {"-b", "-2000", "big.bin"}, dir.str(), dir.str());
        int code = interruptAtWork(
            pid, [&] { return testutil::entryNames(dir.str()).size() > 1; }, std::chrono::microseconds(2000 * attempt),
            attempt % 2 == 0 ? SIGTERM : SIGINT);
        EXPECT_TRUE(code == 0 || code == 99) << code;
        if (code == 99)
            ++interrupted;
        for (const auto &name : testutil::entryNames(dir.str())) {
            if (name == "big.bin")
                continue;
            // Only whole part files, big.001 to big.141: no temporary file
            // is left behind.
            const bool partName = name.size() == 7 && name.rfind("big.", 0) == 0 &&
                                  std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
            ASSERT_TRUE(partName) << "unfinished file " << name;
            std::string part = readFile(dir.file(name));
            // Five header lines, 2000 data lines and an empty line, except
            // for the last part.
            std::size_t lines = static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n'));
            if (name != lastPart) {
                EXPECT_EQ(lines, 2006u) << name;
            }
        }
    }
    EXPECT_GT(interrupted, 0) << "no run was caught at work";
}

TEST(SafeWrites, QuelloutOdEmptyIsTheCurrentDirectory)
{
    TempDir dir;
    writeFile(dir.file("odq.bin"), "data");
    bool before = fs::exists("/odq.001");
    auto r = testutil::run(quote(kQuellout) + " -od '' odq.bin", dir.str());
    bool wroteToRoot = !before && fs::exists("/odq.001");
    if (wroteToRoot)
        fs::remove("/odq.001");
    EXPECT_FALSE(wroteToRoot);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(testutil::entryNames(dir.str()), (std::vector<std::string>{"odq.001", "odq.bin"}));
}
