// The library's file operations end to end: real inputs scanned with
// UUScanInput, decoded and written with UUWriteTarget, compared byte for
// byte; overwriting, file modes, scratch files, progress and failures.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "session/library.h"
#include "test_util.h"

using testutil::LibraryTest;
using testutil::readFile;
using testutil::TempDir;
using testutil::inOtherProcess;
using testutil::writeFile;

namespace fs = std::filesystem;

namespace {

unsigned currentUmask()
{
    mode_t m = umask(0);
    umask(m);
    return static_cast<unsigned>(m);
}

// Targets are copied from their scratch files, not linked, while one of
// these lives: the tests of the copy's progress, cancelling and failures.
struct CopyingTargets {
    CopyingTargets() { PlatSetTempLinking(false); }
    ~CopyingTargets() { PlatSetTempLinking(true); }
    CopyingTargets(const CopyingTargets &) = delete;
    CopyingTargets &operator=(const CopyingTargets &) = delete;
};

class Ops : public LibraryTest {
protected:
    TempDir tmp;  // $TMP: where scratch files go
    TempDir work; // inputs and targets
    std::string oldTmp;
    bool hadTmp = false;

    void SetUp() override
    {
        const char *t = std::getenv("TMP");
        hadTmp = t != nullptr;
        if (hadTmp)
            oldTmp = t;
        setenv("TMP", tmp.str().c_str(), 1);
        LibraryTest::SetUp();
    }
    void TearDown() override
    {
        LibraryTest::TearDown();
        // Nothing of this run is left in the scratch directory.
        EXPECT_TRUE(scratchFiles().empty()) << scratchFiles().front();
        if (hadTmp)
            setenv("TMP", oldTmp.c_str(), 1);
        else
            unsetenv("TMP");
    }

    std::vector<std::string> scratchFiles() const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(tmp.path()))
            names.push_back(e.path().string());
        return names;
    }

    // Uuencodes `data` with sharutils under the name `name`.
    std::string uuencode(const std::string &data, const std::string &name)
    {
        auto r = testutil::peerUuencode(work.str(), data, name);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }

    std::string input(const std::string &name, const std::string &text)
    {
        std::string path = work.file(name);
        writeFile(path, text);
        return path;
    }

    // The encoded lines cut at the line end nearest past the middle and
    // written as two messages: {file name, subject} of each; their paths.
    std::pair<std::string, std::string> inTwoMessages(const std::string &encoded,
                                                      const std::pair<std::string, std::string> &first,
                                                      const std::pair<std::string, std::string> &second)
    {
        std::size_t half = encoded.find('\n', encoded.size() / 2) + 1;
        return {input(first.first, "Subject: " + first.second + "\n\n" + encoded.substr(0, half)),
                input(second.first, "Subject: " + second.second + "\n\n" + encoded.substr(half))};
    }

    static int count()
    {
        int n = 0;
        for (FileItem *i = session().fileList; i != nullptr; i = i->next)
            ++n;
        return n;
    }
};

#define NEED_UUENCODE() NEED_TOOL("uuencode")

TEST_F(Ops, ScanDecodeAndWriteMatchesTheOriginal)
{
    NEED_UUENCODE();
    std::string data = testutil::randomBytes(100000, 3);
    std::string path = input("news.txt", "From: a@b\nSubject: the data\n\n" + uuencode(data, "data.bin"));
    ASSERT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
    ASSERT_EQ(count(), 1);
    FileItem *item = UUListItem(0);
    EXPECT_EQ(item->state, FS_COMPLETE);
    EXPECT_STREQ(item->fileName, "data.bin");
    EXPECT_EQ(UUListItem(1), nullptr);
    EXPECT_EQ(UUListItem(-1), nullptr);
    EXPECT_TRUE(sawMessage("Loaded from " + path + ": 'the data'"));
    EXPECT_EQ(session().progress.action, PA_IDLE);

    std::string target = work.file("out.bin");
    ASSERT_EQ(UUWriteTarget(item, target.c_str()), RC_OK);
    EXPECT_EQ(readFile(target), data);
    EXPECT_EQ(item->state & (FS_DECODED | FS_HAS_SCRATCH), FS_DECODED);
    EXPECT_EQ(item->scratchFile, nullptr);
    EXPECT_TRUE(scratchFiles().empty());
    struct stat st{};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, (0644u & ~currentUmask()));
}

TEST_F(Ops, PartsFromSeveralInputsJoinInAnyOrder)
{
    NEED_UUENCODE();
    std::string data = testutil::randomBytes(30000, 11);
    std::string encoded = uuencode(data, "joined.bin");
    // Split the encoded lines in two messages, second half first.
    auto [p1, p2] = inTwoMessages(encoded, {"p1.txt", "joined.bin (1/2)"}, {"p2.txt", "joined.bin (2/2)"});
    ASSERT_EQ(UUScanInput(p2.c_str(), nullptr, 0), RC_OK);
    ASSERT_EQ(UUScanInput(p1.c_str(), nullptr, 0), RC_OK);
    ASSERT_EQ(count(), 1);
    FileItem *item = UUListItem(0);
    EXPECT_EQ(item->state, FS_COMPLETE);

    // No target given: the target directory and the filtered name.
    UUChangeOption(OPT_TARGET_DIR, 0, (work.str() + "/").c_str());
    UUSetNameFilter(nullptr, UUShortNameFilter);
    ASSERT_EQ(UUWriteTarget(item, nullptr), RC_OK);
    EXPECT_EQ(readFile(work.file("joined.bin")), data);
}

TEST_F(Ops, ComposedTargetNeverLeavesTheTargetDirectory)
{
    NEED_UUENCODE();
    fs::create_directory(work.file("out"));
    std::string path = input("evil.txt", uuencode("payload", "../escaped.txt"));
    ASSERT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
    FileItem *item = UUListItem(0);
    ASSERT_NE(item, nullptr);
    // Even with no name filter installed.
    UUChangeOption(OPT_TARGET_DIR, 0, (work.str() + "/out/").c_str());
    ASSERT_EQ(UUWriteTarget(item, nullptr), RC_OK);
    EXPECT_FALSE(testutil::fileExists(work.file("escaped.txt")));
    EXPECT_EQ(readFile(work.file("out/escaped.txt")), "payload");
}

TEST_F(Ops, ExistingTargetIsKeptWithoutOverwrite)
{
    NEED_UUENCODE();
    std::string path = input("in.txt", uuencode("new contents", "f.txt"));
    ASSERT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
    FileItem *item = UUListItem(0);
    std::string target = input("f.txt", ""); // even an empty file counts
    UUChangeOption(OPT_ALLOW_OVERWRITE, 0, nullptr);
    EXPECT_EQ(UUWriteTarget(item, target.c_str()), RC_EXISTS);
    EXPECT_EQ(readFile(target), "");
    EXPECT_TRUE(sawMessage("ERROR: Target file " + target + " exists and overwriting is not allowed"));
    // The decoded data waits in its scratch file for another try.
    ASSERT_NE(item->scratchFile, nullptr);
    EXPECT_TRUE(testutil::fileExists(item->scratchFile));
    EXPECT_NE(item->state & FS_HAS_SCRATCH, 0);

    UUChangeOption(OPT_ALLOW_OVERWRITE, 1, nullptr);
    ASSERT_EQ(UUWriteTarget(item, target.c_str()), RC_OK);
    EXPECT_EQ(readFile(target), "new contents");
}

TEST_F(Ops, SetuidBitsAreStripped)
{
    NEED_UUENCODE();
    std::string encoded = uuencode("#!/bin/sh\n", "tool");
    encoded.replace(0, encoded.find(' ', 6), "begin 4755");
    std::string path = input("in.txt", encoded);
    ASSERT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
    FileItem *item = UUListItem(0);
    ASSERT_EQ(item->fileMode, 04755);
    UUChangeOption(OPT_TARGET_DIR, 0, (work.str() + "/").c_str());
    ASSERT_EQ(UUWriteTarget(item, nullptr), RC_OK);
    std::string target = work.file("tool");
    struct stat st{};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07000, 0u);
    EXPECT_EQ(item->fileMode, 0755);
    // The note names the composed path when no target was given.
    EXPECT_TRUE(sawMessage("Note: Stripped setuid/setgid bits from target file " + target + " mode 2541"));
}

TEST_F(Ops, IgnoredFileModeGivesReadWriteFiles)
{
    NEED_UUENCODE();
    std::string encoded = uuencode("x", "ro.txt");
    encoded.replace(0, encoded.find(' ', 6), "begin 400");
    std::string path = input("in.txt", encoded);
    ASSERT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
    UUChangeOption(OPT_IGNORE_FILE_MODE, 1, nullptr);
    std::string target = work.file("ro.txt");
    ASSERT_EQ(UUWriteTarget(UUListItem(0), target.c_str()), RC_OK);
    struct stat st{};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, (0666u & ~currentUmask()));
}

TEST_F(Ops, EarlyEndWritesOnlyInDesperateMode)
{
    NEED_UUENCODE();
    std::string data = testutil::randomBytes(9000, 5);
    std::string encoded = uuencode(data, "cut.bin");
    // Keep the begin line and some data, drop the rest and the end line.
    std::size_t cut = 0;
    for (int i = 0; i < 40; ++i)
        cut = encoded.find('\n', cut) + 1;
    std::string path = input("cut.txt", encoded.substr(0, cut));
    ASSERT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
    FileItem *item = UUListItem(0);
    ASSERT_NE(item, nullptr);
    std::string target = work.file("cut.bin");
    EXPECT_EQ(UUWriteTarget(item, target.c_str()), RC_EARLY_EOF);
    EXPECT_FALSE(testutil::fileExists(target));
    EXPECT_TRUE(scratchFiles().empty());

    UUChangeOption(OPT_DESPERATE_MODE, 1, nullptr);
    item->state &= ~FS_FAILED;
    ASSERT_EQ(UUWriteTarget(item, target.c_str()), RC_OK);
    EXPECT_EQ(readFile(target), data.substr(0, 39 * 45));
}

TEST_F(Ops, OverlongTargetPathIsRefused)
{
    NEED_UUENCODE();
    std::string path = input("in.txt", uuencode("abc", "short.txt"));
    ASSERT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
    FileItem *item = UUListItem(0);
    std::string longTarget = work.str() + "/" + std::string(1100, 'd');
    EXPECT_EQ(UUWriteTarget(item, longTarget.c_str()), RC_BAD_VALUE);
    EXPECT_TRUE(sawMessage("ERROR: Could not open target file " + work.str() + "/ddd"));
    // Composed from a long target directory: refused the same way; a path
    // cut at 1023 bytes would have named a different file.
    UUChangeOption(OPT_TARGET_DIR, 0, (work.str() + "/" + std::string(1015 - work.str().size(), 'e') + "/").c_str());
    EXPECT_EQ(UUWriteTarget(item, nullptr), RC_BAD_VALUE);
    for (const auto &e : fs::directory_iterator(work.path()))
        EXPECT_EQ(e.path().filename().string().find("dd"), std::string::npos);
    // Still decodable afterwards.
    ASSERT_EQ(UUWriteTarget(item, work.file("ok.txt").c_str()), RC_OK);
    EXPECT_EQ(readFile(work.file("ok.txt")), "abc");
}

TEST_F(Ops, WriteErrorRemovesTheTargetAndKeepsTheScratchFile)
{
    NEED_UUENCODE();
    CopyingTargets copying; // the copy to the target is what is tested
    // Files may not grow past 4 KiB. A large target fails while copying
    // (the stream buffer overflows); a small one only when it is closed.
    // The second round finds an earlier file at the target: a failed write
    // leaves it as it was.
    std::string before;
    for (std::size_t size : {std::size_t{200000}, std::size_t{10000}}) {
        SCOPED_TRACE(size);
        messages.clear();
        std::string data = testutil::randomBytes(size, 9);
        std::string path = input("in" + std::to_string(size) + ".txt", uuencode(data, "big.bin"));
        ASSERT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
        FileItem *item = UUListItem(count() - 1);
        ASSERT_EQ(UUDecodeToScratch(item), RC_OK);

        // One target per file: a file this run wrote is never written over.
        // The second round's target holds the first round's data, put there
        // before the run's write as a file of an earlier run would be.
        std::string target = work.file("big" + std::to_string(size) + ".bin");
        if (!before.empty())
            writeFile(target, before);
        struct rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        int rc = UUWriteTarget(item, target.c_str());
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_EQ(rc, RC_IO_ERROR);
        if (before.empty())
            EXPECT_FALSE(testutil::fileExists(target));
        else
            EXPECT_EQ(readFile(target), before);
        for (const auto &e : fs::directory_iterator(work.path()))
            EXPECT_NE(e.path().filename().string().rfind(".uu", 0), 0u) << "unfinished file left";
        EXPECT_TRUE(sawMessage("ERROR: Write error on target file " + target + ": "));
        EXPECT_NE(UUQueryOption(OPT_LAST_ERRNO, nullptr, nullptr, 0), 0);
        EXPECT_EQ(session().progress.action, PA_IDLE);
        EXPECT_EQ(item->state & FS_DECODED, 0);
        ASSERT_NE(item->scratchFile, nullptr);
        EXPECT_TRUE(testutil::fileExists(item->scratchFile));
        ASSERT_EQ(UUWriteTarget(item, target.c_str()), RC_OK);
        EXPECT_EQ(readFile(target), data);
        before = data;
    }
}

// Between decoding and writing, someone who may change the scratch
// directory swaps the scratch file for a link to a private file of the
// user: the target still gets the decoded data, never that file.
TEST_F(Ops, ASwappedScratchFileNeverReachesTheTarget)
{
    NEED_UUENCODE();
    TempDir home;
    const std::string victim = home.file("private"), moved = tmp.file("moved");
    writeFile(victim, "the user's secret");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    std::string data = testutil::randomBytes(50000, 31);
    std::string path = input("in.txt", uuencode(data, "a.bin"));
    ASSERT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
    FileItem *item = UUListItem(0);
    ASSERT_EQ(UUDecodeToScratch(item), RC_OK);
    const char *name = item->scratchFile;
    ASSERT_TRUE(inOtherProcess([&] { return ::rename(name, moved.c_str()) == 0 && ::symlink(victim.c_str(), name) == 0; }));

    std::string target = work.file("a.bin");
    ASSERT_EQ(UUWriteTarget(item, target.c_str()), RC_OK);
    EXPECT_TRUE(readFile(target) == data);
    EXPECT_EQ(readFile(victim), "the user's secret");
    struct stat st{};
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fs::remove(moved);
}

namespace {

std::vector<std::string> g_madeLinks;
int g_linkTempCalls = 0;

// Someone else links the scratch file into a directory of theirs the
// moment the temporary link beside the target exists.
void linkLikeAnotherUser(const char *sourcePath)
{
    ++g_linkTempCalls;
    if (!g_madeLinks.empty()) {
        EXPECT_EQ(::link(sourcePath, g_madeLinks.back().c_str()), 0) << std::strerror(errno);
    }
}

// Counts the links PlatLinkTemp makes while it lives.
struct WatchedLinking {
    explicit WatchedLinking(const std::string &planted = "")
    {
        g_madeLinks.clear();
        if (!planted.empty())
            g_madeLinks.push_back(planted);
        g_linkTempCalls = 0;
        PlatSetLinkTempHook(linkLikeAnotherUser);
    }
    ~WatchedLinking() { PlatSetLinkTempHook(nullptr); }
    WatchedLinking(const WatchedLinking &) = delete;
    WatchedLinking &operator=(const WatchedLinking &) = delete;
};

} // namespace

// A link someone made to the scratch file before its name went would reach
// the target's data once the file has the target's mode: the target is
// copied instead, and their link keeps the private scratch file.
TEST_F(Ops, ALinkMadeToTheScratchFileMeanwhileGetsNothing)
{
    NEED_UUENCODE();
    TempDir theirs;
    const std::string planted = theirs.file("grab");
    std::string data = testutil::randomBytes(50000, 32);
    std::string path = input("in.txt", uuencode(data, "a.bin"));
    ASSERT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
    FileItem *item = UUListItem(0);
    std::string target = work.file("a.bin");
    {
        WatchedLinking watch(planted);
        ASSERT_EQ(UUWriteTarget(item, target.c_str()), RC_OK);
        EXPECT_EQ(g_linkTempCalls, 1);
    }
    EXPECT_TRUE(readFile(target) == data);
    struct stat t{}, p{};
    ASSERT_EQ(::stat(target.c_str(), &t), 0);
    ASSERT_EQ(::stat(planted.c_str(), &p), 0);
    EXPECT_NE(t.st_ino, p.st_ino);
    EXPECT_EQ(t.st_nlink, 1u);
    EXPECT_EQ(t.st_mode & 0777, 0644u & ~currentUmask());
    EXPECT_EQ(p.st_mode & 0777, 0600u);
    for (const auto &e : fs::directory_iterator(work.path()))
        EXPECT_NE(e.path().filename().string().rfind(".uu", 0), 0u) << "unfinished file left";
}

// Only a scratch directory nobody else may write to gives its files to
// targets by a second name; from one others share (sticky or not) they
// are copied.
TEST_F(Ops, LinkingOnlyFromAPrivateScratchDirectory)
{
    NEED_UUENCODE();
    std::string data = testutil::randomBytes(30000, 33);
    std::string path = input("in.txt", uuencode(data, "a.bin"));
    ASSERT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
    FileItem *item = UUListItem(0);
    struct Case {
        mode_t mode;
        int links;
    } cases[] = {{0700, 1}, {0755, 1}, {01777, 0}, {01730, 0}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode);
        ASSERT_EQ(::chmod(tmp.str().c_str(), c.mode), 0);
        ASSERT_EQ(UUDecodeToScratch(item), RC_OK);
        std::string target = work.file("a" + std::to_string(n++) + ".bin");
        WatchedLinking watch;
        ASSERT_EQ(UUWriteTarget(item, target.c_str()), RC_OK);
        EXPECT_EQ(g_linkTempCalls, c.links);
        EXPECT_TRUE(readFile(target) == data);
        item->state &= ~FS_DECODED;
    }
    ASSERT_EQ(::chmod(tmp.str().c_str(), 0700), 0);
}

// In a directory with the set-group-ID bit a target belongs to the
// directory's group, linked or copied, as any file created there.
TEST_F(Ops, TargetsTakeTheGroupOfASetgidDirectory)
{
    NEED_UUENCODE();
    gid_t other = 0;
    if (::geteuid() == 0) {
        other = ::getegid() != 4242 ? 4242 : 4243; // root may give any group
    } else {
        std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
        groups.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
        auto it = std::find_if(groups.begin(), groups.end(), [](gid_t g) { return g != ::getegid(); });
        if (it == groups.end())
            GTEST_SKIP() << "no supplementary group to give the directory";
        other = *it;
    }
    const std::string shared = work.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chown(shared.c_str(), static_cast<uid_t>(-1), other), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
    std::string data = testutil::randomBytes(30000, 34);
    std::string path = input("in.txt", uuencode(data, "a.bin"));
    ASSERT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
    FileItem *item = UUListItem(0);
    for (bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copied" : "linked");
        PlatSetTempLinking(!copy);
        ASSERT_EQ(UUDecodeToScratch(item), RC_OK);
        std::string target = shared + (copy ? "/copied.bin" : "/linked.bin");
        WatchedLinking watch;
        int rc = UUWriteTarget(item, target.c_str());
        PlatSetTempLinking(true);
        ASSERT_EQ(rc, RC_OK);
        EXPECT_EQ(g_linkTempCalls, copy ? 0 : 1);
        EXPECT_TRUE(readFile(target) == data);
        struct stat st{};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, other);
        item->state &= ~FS_DECODED;
    }
}

TEST_F(Ops, CanceledCopyRemovesTheTarget)
{
    NEED_UUENCODE();
    CopyingTargets copying; // the copy to the target is what is tested
    std::string data = testutil::randomBytes(120000, 2);
    std::string path = input("in.txt", uuencode(data, "c.bin"));
    ASSERT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
    FileItem *item = UUListItem(0);
    ASSERT_EQ(UUDecodeToScratch(item), RC_OK);
    struct Seen {
        int calls = 0;
        int action = -1;
        int64_t size = 0;
    } seen;
    UUSetProgressHandler(&seen, [](void *opaque, ProgressInfo *info) {
        auto *s = static_cast<Seen *>(opaque);
        ++s->calls;
        s->action = info->action;
        s->size = info->size;
        return 1;
    }, 0);
    session().pollCounter = 0;
    std::string target = work.file("c.bin");
    EXPECT_EQ(UUWriteTarget(item, target.c_str()), RC_CANCELED);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.action, PA_COPYING);
    EXPECT_EQ(seen.size, 120000);
    EXPECT_TRUE(sawMessage("Note: Decode operation canceled"));
    EXPECT_FALSE(testutil::fileExists(target));
    EXPECT_TRUE(testutil::fileExists(item->scratchFile));
}

// The copy to the target counts one step per 1024-byte read of the scratch
// file (the last one meets its end) and polls on every 50th, with the
// percentage of the block it is about to copy: also when the blocks move
// many at a time.
TEST_F(Ops, CopyPollsEveryFiftiethBlock)
{
    NEED_UUENCODE();
    CopyingTargets copying; // the copy to the target is what is tested
    struct Case {
        std::size_t size;
        uint64_t startCount;
    };
    for (Case c : {Case{300000, 0}, Case{102400, 0}, Case{51200, 37}, Case{1000, 49}}) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes from count " + std::to_string(c.startCount));
        std::string data = testutil::randomBytes(c.size, 3);
        std::string path = input("in" + std::to_string(c.size), uuencode(data, "p.bin"));
        ASSERT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
        FileItem *item = UUListItem(0);
        ASSERT_EQ(UUDecodeToScratch(item), RC_OK);
        std::vector<int> percents;
        UUSetProgressHandler(&percents, [](void *opaque, ProgressInfo *info) {
            if (info->action == PA_COPYING)
                static_cast<std::vector<int> *>(opaque)->push_back(info->percent);
            return 0;
        }, 0);
        session().pollCounter = c.startCount;
        std::string target = work.file("p.bin");
        ASSERT_EQ(UUWriteTarget(item, target.c_str()), RC_OK);
        EXPECT_EQ(readFile(target), data);

        uint64_t reads = c.size / 1024 + 1;
        std::vector<int> expected;
        for (uint64_t i = 1; i <= reads; ++i)
            if ((c.startCount + i) % 50 == 0)
                expected.push_back(static_cast<int>((i - 1) * 1024 / (c.size / 100 + 1)));
        EXPECT_EQ(percents, expected);
        EXPECT_EQ(session().pollCounter, c.startCount + reads);
        UUSetProgressHandler(nullptr, nullptr, 0);
        UUShutDown();
        ASSERT_EQ(UUStartUp(), RC_OK);
        std::filesystem::remove(target);
    }
}

TEST_F(Ops, ScratchFilesGoWithDropAndShutDown)
{
    NEED_UUENCODE();
    std::string path = input("in.txt", uuencode("one", "a.txt") + "\n" + uuencode("two", "b.txt"));
    ASSERT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
    ASSERT_EQ(count(), 2);
    ASSERT_EQ(UUDecodeToScratch(UUListItem(0)), RC_OK);
    ASSERT_EQ(UUDecodeToScratch(UUListItem(1)), RC_OK);
    EXPECT_EQ(scratchFiles().size(), 2u);
    EXPECT_EQ(UUDropScratch(UUListItem(0)), RC_OK);
    EXPECT_EQ(UUListItem(0)->scratchFile, nullptr);
    EXPECT_EQ(UUListItem(0)->state & FS_HAS_SCRATCH, 0);
    EXPECT_EQ(scratchFiles().size(), 1u);
    EXPECT_EQ(UUDropScratch(UUListItem(0)), RC_OK); // nothing left to drop
    EXPECT_EQ(UUDropScratch(nullptr), RC_BAD_VALUE);
    UUShutDown();
    EXPECT_TRUE(scratchFiles().empty());
    ASSERT_EQ(UUStartUp(), RC_OK);
}

TEST_F(Ops, InputsMarkedForDeletionGoAtShutDown)
{
    std::string marked = input("marked.txt", "nothing encoded here\n");
    std::string withId = input("with-id.txt", "nothing either\n");
    ASSERT_EQ(UUScanInput(marked.c_str(), nullptr, 1), RC_OK);
    ASSERT_EQ(UUScanInput(withId.c_str(), "some id", 1), RC_OK);
    EXPECT_TRUE(testutil::fileExists(marked));
    UUShutDown();
    EXPECT_FALSE(testutil::fileExists(marked));
    EXPECT_TRUE(testutil::fileExists(withId)); // an identifier means the caller owns it
    ASSERT_EQ(UUStartUp(), RC_OK);
}

TEST_F(Ops, InterruptHandlerCanRemoveScratchFilesAndMarkedInputs)
{
    NEED_UUENCODE();
    std::string marked = input("marked.txt", uuencode("data", "d.txt"));
    ASSERT_EQ(UUScanInput(marked.c_str(), nullptr, 1), RC_OK);
    ASSERT_EQ(UUDecodeToScratch(UUListItem(0)), RC_OK);
    ASSERT_EQ(scratchFiles().size(), 1u);
    // What the decoder's interrupt handler does before it exits.
    PlatRemoveTrackedPaths();
    EXPECT_FALSE(testutil::fileExists(marked));
    EXPECT_TRUE(scratchFiles().empty());
}

TEST_F(Ops, ReadErrorWhileScanningIsAFailure)
{
    // Reading /proc/self/mem at offset 0 fails with EIO: the scan must not
    // end as if the input were simply used up.
    const char *path = "/proc/self/mem";
    QStream *probe = QOpen(path, "rb");
    if (probe == nullptr || !QStat(probe, nullptr, nullptr) || QGetc(probe) != QEOF || !QError(probe)) {
        if (probe != nullptr)
            QClose(probe);
        GTEST_SKIP() << "no input that fails to read";
    }
    QClose(probe);
    EXPECT_EQ(UUScanInput(path, nullptr, 0), RC_IO_ERROR);
    EXPECT_TRUE(sawMessage("ERROR: Error reading from /proc/self/mem: "));
    EXPECT_FALSE(sawMessage("No encoded data found"));
    EXPECT_EQ(session().progress.action, PA_IDLE);
}

TEST_F(Ops, ScanningWithoutDataAndScanFailures)
{
    std::string empty = input("text.txt", "Subject: hello\n\njust words\n");
    ASSERT_EQ(UUScanInput(empty.c_str(), nullptr, 0), RC_OK);
    EXPECT_TRUE(sawMessage("Note: No encoded data found in " + empty));

    messages.clear();
    UUChangeOption(OPT_FAST_MODE, 1, nullptr);
    ASSERT_EQ(UUScanInput(empty.c_str(), nullptr, 0), RC_OK);
    EXPECT_FALSE(sawMessage("No encoded data found"));
    UUChangeOption(OPT_FAST_MODE, 0, nullptr);

    std::string missing = work.file("absent.txt");
    EXPECT_EQ(UUScanInput(missing.c_str(), nullptr, 0), RC_IO_ERROR);
    EXPECT_TRUE(sawMessage("ERROR: Could not open source file " + missing + ": "));
    EXPECT_NE(UUQueryOption(OPT_LAST_ERRNO, nullptr, nullptr, 0), 0);
    EXPECT_EQ(UUScanInput(work.str().c_str(), nullptr, 0), RC_IO_ERROR); // a directory
}

TEST_F(Ops, TextPartsAreKeptOnlyWhenAsked)
{
    const std::string mail = "From: a@b\nSubject: plain words\nMime-Version: 1.0\n"
                             "Content-Type: text/plain\n\nsome text\nmore text\n";
    std::string first = input("mail1.txt", mail);
    std::string second = input("mail2.txt", mail);
    ASSERT_EQ(UUScanInput(first.c_str(), nullptr, 0), RC_OK);
    EXPECT_EQ(count(), 0);
    UUChangeOption(OPT_TEXT_PARTS, 1, nullptr);
    ASSERT_EQ(UUScanInput(second.c_str(), nullptr, 0), RC_OK);
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(UUListItem(0)->encoding, ENC_PLAIN);
}

TEST_F(Ops, TheSameInputScannedTwiceGivesTheSameParts)
{
    // The second scan starts from a fresh scanner state, not from where the
    // first one stopped (which left an empty text part behind).
    UUChangeOption(OPT_TEXT_PARTS, 1, nullptr);
    std::string path = input("twice.txt", "From: a@b\nSubject: notes\n\nsome text\n");
    ASSERT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
    ASSERT_EQ(count(), 1);
    ASSERT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
    ASSERT_EQ(count(), 2);
    for (int i = 0; i < 2; ++i) {
        ScanRecord *scan = UUListItem(i)->parts->scan;
        EXPECT_EQ(scan->startOffset, 0) << i;
        EXPECT_EQ(scan->encoding, ENC_PLAIN) << i;
    }
}

TEST_F(Ops, FastModeStopsAfterTheFirstPart)
{
    NEED_UUENCODE();
    std::string path = input("two.txt", uuencode("first", "1.txt") + "\n" + uuencode("second", "2.txt"));
    UUChangeOption(OPT_FAST_MODE, 1, nullptr);
    ASSERT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
    EXPECT_EQ(count(), 1);
}

TEST_F(Ops, ProgressNameKeepsTheEndOfLongPaths)
{
    std::string dir = work.str();
    while (dir.size() < 400) {
        dir += "/" + std::string(60, 'p');
        fs::create_directory(dir);
    }
    std::string path = dir + "/scan-me.txt";
    writeFile(path, "no data\n");
    ASSERT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
    EXPECT_EQ(std::string(session().progress.name), path.substr(path.size() - 255));
}

TEST_F(Ops, RenameAndShowInfo)
{
    NEED_UUENCODE();
    std::string path = input("post.txt", "From: x@y\nSubject: with notes\n\nHello there.\nSee below.\n\n" +
                                             uuencode("payload", "p.bin"));
    ASSERT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
    FileItem *item = UUListItem(0);
    ASSERT_NE(item, nullptr);

    EXPECT_EQ(UUSetTargetName(item, "renamed.bin"), RC_OK);
    EXPECT_STREQ(item->fileName, "renamed.bin");
    EXPECT_EQ(UUSetTargetName(nullptr, "x"), RC_BAD_VALUE);

    std::vector<std::string> lines;
    auto collect = [](void *opaque, const char *line) {
        static_cast<std::vector<std::string> *>(opaque)->push_back(line);
        return 0;
    };
    ASSERT_EQ(UUShowInfo(item, &lines, collect), RC_OK);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Hello there.\n"), lines.end());
    EXPECT_EQ(lines.back(), "\n"); // stops right before the begin line
    for (const auto &l : lines)
        EXPECT_NE(l.rfind("begin ", 0), 0u);

    // A nonzero answer stops the listing.
    lines.clear();
    ASSERT_EQ(UUShowInfo(item, &lines, [](void *opaque, const char *line) {
                  static_cast<std::vector<std::string> *>(opaque)->push_back(line);
                  return 1;
              }), RC_OK);
    EXPECT_EQ(lines.size(), 1u);

    // Through a file handler that maps the source name to a path.
    struct Mapper {
        std::string path;
        int acquired = 0;
        int released = 0;
    } mapper{path};
    UUSetFileHandler(&mapper, [](void *opaque, const char *, char *buffer, int acquire) {
        auto *m = static_cast<Mapper *>(opaque);
        if (acquire) {
            ++m->acquired;
            ToolStrCopyN(buffer, m->path.c_str(), 1024);
        } else {
            ++m->released;
        }
        return 0;
    });
    lines.clear();
    ASSERT_EQ(UUShowInfo(item, &lines, collect), RC_OK);
    EXPECT_FALSE(lines.empty());
    EXPECT_EQ(mapper.acquired, 1);
    EXPECT_EQ(mapper.released, 1);

    // A source that went away.
    UUSetFileHandler(nullptr, nullptr);
    fs::remove(path);
    EXPECT_EQ(UUShowInfo(item, &lines, collect), RC_IO_ERROR);
    EXPECT_TRUE(sawMessage("ERROR: Could not open file " + path + ": "));
}

TEST_F(Ops, MergePassOnScannedParts)
{
    NEED_UUENCODE();
    std::string data = testutil::randomBytes(20000, 21);
    std::string encoded = uuencode(data, "m.bin");
    // The subjects differ, so the parts are filed apart; only the merge
    // pass brings them together.
    auto [p1, p2] = inTwoMessages(encoded, {"m1.txt", "m.bin (1/2)"}, {"m2.txt", "rest-of-it (2/2)"});
    ASSERT_EQ(UUScanInput(p1.c_str(), nullptr, 0), RC_OK);
    ASSERT_EQ(UUScanInput(p2.c_str(), nullptr, 0), RC_OK);
    ASSERT_EQ(count(), 2);
    int merged = UUMergePass(0) + UUMergePass(1) + UUMergePass(99);
    EXPECT_EQ(merged, 1);
    ASSERT_EQ(count(), 1);
    FileItem *item = UUListItem(0);
    EXPECT_EQ(item->state, FS_COMPLETE);
    std::string target = work.file("m.bin");
    ASSERT_EQ(UUWriteTarget(item, target.c_str()), RC_OK);
    EXPECT_EQ(readFile(target), data);
}

} // namespace
