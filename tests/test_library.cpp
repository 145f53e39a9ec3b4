// The library as programs outside the tree use it: the version, repeated
// start-up and shut-down, streams on descriptors, and the examples built
// against the public header alone.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"
#include "test_quellin_util.h"

namespace {

using quellintest::quote;
using quellintest::uuencode;
using testutil::readFile;
using testutil::run;
using testutil::TempDir;
using testutil::writeFile;

// Threads of this process that the library started (it names its worker).
std::size_t libraryThreads()
{
    std::size_t n = 0;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task"))
        if (readFile((task.path() / "comm").string()) == "quell-worker\n")
            ++n;
    return n;
}

// The worker's threads once every joined one has gone. A thread that was
// joined may still be listed for a moment: the kernel wakes the joiner
// before it removes the thread's entry. A thread that stays is a leak.
std::size_t threadsAfterJoin()
{
    for (int wait = 0; wait < 2000 && libraryThreads() > 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return libraryThreads();
}

TEST(Library, VersionMacrosMatchTheVersionText)
{
    char text[32] = "";
    UUQueryOption(OPT_VERSION_TEXT, nullptr, text, sizeof text);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%d.%dpl%d", QUELL_VERSION_MAJOR, QUELL_VERSION_MINOR,
                  QUELL_VERSION_PATCH);
    EXPECT_STREQ(text, expected);
}

// Each round reads a file large enough for the background reader and
// writes the decoded file; after each shut-down no thread of the library
// is left, and the next start-up works as the first. The worker is used
// whatever the machine's load, so that it is started every round.
TEST(Library, HundredStartUpsAndShutDownsLeaveNoThread)
{
    PlatSetWorkerPolicy(PlatWorkerPolicy::Always);
    TempDir dir;
    std::string data = testutil::randomBytes(600 * 1024, 17);
    std::string input = dir.file("big.uue");
    writeFile(input, uuencode("big.bin", data));
    ASSERT_EQ(libraryThreads(), 0u);
    bool sawWorker = false;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(UUStartUp(), RC_OK);
        ASSERT_EQ(UUScanInput(input.c_str(), nullptr, 0), RC_OK);
        sawWorker = sawWorker || libraryThreads() > 0;
        FileItem *item = UUListItem(0);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(item->state, FS_COMPLETE);
        std::string target = dir.file("out.bin");
        ASSERT_EQ(UUWriteTarget(item, target.c_str()), RC_OK);
        ASSERT_EQ(UUShutDown(), RC_OK);
        ASSERT_EQ(threadsAfterJoin(), 0u);
        if (round == 0 || round == 99) {
            ASSERT_EQ(readFile(target), data);
        }
    }
    PlatSetWorkerPolicy(PlatWorkerPolicy::Auto);
    EXPECT_TRUE(sawWorker);
}

// A stream made from a descriptor leaves the descriptor to its owner.
TEST(Library, StreamFromDescriptorEncodesAndLeavesItOpen)
{
    TempDir dir;
    std::string data = testutil::randomBytes(10000, 5);
    std::string original = dir.file("orig.bin"), encoded = dir.file("orig.uue");
    writeFile(original, data);
    int fd = ::open(encoded.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(UUStartUp(), RC_OK);
    QStream *in = UUStreamOpen(original.c_str(), "rb");
    QStream *out = UUStreamFromFd(fd, 1);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(UUEncodeToStream(out, in, original.c_str(), ENC_UU, "copy.bin", 0644), RC_OK);
    EXPECT_EQ(UUStreamClose(in), 0);
    EXPECT_EQ(UUStreamClose(out), 0);
    EXPECT_EQ(::write(fd, "\n", 1), 1) << "the descriptor was closed";
    ::close(fd);

    ASSERT_EQ(UUScanInput(encoded.c_str(), nullptr, 0), RC_OK);
    FileItem *item = UUListItem(0);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->fileName, "copy.bin");
    std::string target = dir.file("decoded.bin");
    ASSERT_EQ(UUWriteTarget(item, target.c_str()), RC_OK);
    UUShutDown();
    EXPECT_EQ(readFile(target), data);
    EXPECT_EQ(UUStreamOpen(dir.file("missing").c_str(), "rb"), nullptr);
}

// The C example decodes what the C++ example encodes, and an independent
// uudecode agrees; the C++ example decodes a file split over two messages.
TEST(Library, ExamplesEncodeAndDecode)
{
    TempDir dir;
    std::string data = testutil::randomBytes(200000, 9);
    writeFile(dir.file("pic.jpg"), data);
    auto enc = run(std::string(EXAMPLE_CODEC_BIN) + " encode pic.jpg", dir.str());
    ASSERT_EQ(enc.exitCode, 0) << enc.err;
    ASSERT_EQ(enc.out.rfind("begin 644 pic.jpg\n", 0), 0u) << enc.out.substr(0, 40);
    writeFile(dir.file("pic.uue"), enc.out);

    std::filesystem::create_directory(dir.file("c"));
    auto dec = run(std::string(EXAMPLE_DECODE_BIN) + " c pic.uue", dir.str());
    ASSERT_EQ(dec.exitCode, 0) << dec.out << dec.err;
    EXPECT_EQ(readFile(dir.file("c/pic.jpg")), data);

    if (testutil::haveTool("uudecode")) {
        auto peer = run("uudecode -o peer.jpg pic.uue", dir.str());
        ASSERT_EQ(peer.exitCode, 0) << peer.err;
        EXPECT_EQ(readFile(dir.file("peer.jpg")), data);
    }

    std::string whole = uuencode("pic.jpg", data);
    std::size_t cut = whole.find('\n', whole.size() / 2) + 1;
    writeFile(dir.file("two.txt"), quellintest::message("pic.jpg (2/2)", whole.substr(cut)) +
                                       quellintest::message("pic.jpg (1/2)", whole.substr(0, cut)));
    std::filesystem::create_directory(dir.file("cxx"));
    auto joined = run(std::string(EXAMPLE_CODEC_BIN) + " decode cxx " + quote("two.txt"), dir.str());
    ASSERT_EQ(joined.exitCode, 0) << joined.out << joined.err;
    EXPECT_EQ(readFile(dir.file("cxx/pic.jpg")), data);
}

} // namespace

namespace {

// What one start-up to shut-down over `input` gives: the messages, and the
// name and bytes of every file written to `outDir`.
struct Outcome {
    std::vector<std::string> messages;
    std::map<std::string, std::string> files;
    bool operator==(const Outcome &) const = default;
};

void keepMessage(void *opaque, const char *text, int level)
{
    static_cast<Outcome *>(opaque)->messages.push_back(std::to_string(level) + " " + text);
}

Outcome decodeAll(const std::string &input, const std::string &outDir)
{
    Outcome out;
    UUSetMessageHandler(&out, keepMessage);
    if (UUStartUp() != RC_OK)
        return out;
    UUChangeOption(OPT_TARGET_DIR, 0, (outDir + "/").c_str());
    UUScanInput(input.c_str(), nullptr, 0);
    UUMergePass(0);
    UUMergePass(1);
    UUMergePass(99);
    FileItem *item;
    for (int i = 0; (item = UUListItem(i)) != nullptr; ++i)
        if ((item->state & FS_COMPLETE) != 0)
            UUWriteTarget(item, nullptr);
    UUShutDown();
    UUSetMessageHandler(nullptr, nullptr);
    out.files = testutil::filesIn(outDir);
    testutil::removeEntries(outDir);
    // Messages name the input and target paths, which differ by thread.
    for (auto &m : out.messages) {
        for (const std::string &path : {input, outDir})
            for (std::size_t at; (at = m.find(path)) != std::string::npos;)
                m.replace(at, path.size(), "PATH");
    }
    return out;
}

// A mailbox of a file posted in three parts in the order 3, 1, 2, a Base64
// attachment and a damaged uuencoded file, with bytes of its own.
std::string mailbox(uint32_t seed)
{
    const std::string posted = testutil::randomBytes(45 * 30, seed);
    const auto lines = testutil::uuLines(posted);
    std::string parts[3];
    for (std::size_t i = 0; i < lines.size(); ++i)
        parts[i * 3 / lines.size()] += lines[i] + "\n";
    parts[0] = "begin 644 posted.bin\n" + parts[0];
    parts[2] += "`\nend\n";
    std::string box;
    for (int n : {3, 1, 2})
        box += "From poster Mon Dec 14 10:00:00 2026\nSubject: posted.bin (" + std::to_string(n) + "/3)\n\n" +
               parts[n - 1] + "\n";
    box += "From sender Mon Dec 14 10:00:00 2026\nMIME-Version: 1.0\nSubject: report\n"
           "Content-Type: application/octet-stream; name=\"report.pdf\"\nContent-Transfer-Encoding: base64\n\n" +
           testutil::base64Lines(testutil::randomBytes(5000, seed + 1)) + "\n";
    std::string damaged = testutil::uuencode("damaged.bin", testutil::randomBytes(900, seed + 2));
    damaged.replace(damaged.find('\n', 200) + 1, 30, "this line is not data at all\n");
    box += "From other Mon Dec 14 10:00:00 2026\nSubject: damaged\n\n" + damaged;
    return box;
}

} // namespace

// Each thread that calls the library has its own session: two threads that
// scan, decode and write their own inputs at the same time get what one
// thread alone gets, every time.
TEST(Library, TwoThreadsDecodeTheirOwnInputsAsOneThreadDoes)
{
    TempDir dir;
    std::string inputs[2], outDirs[2];
    Outcome alone[2];
    for (int t = 0; t < 2; ++t) {
        inputs[t] = dir.file("box" + std::to_string(t));
        ASSERT_TRUE(writeFile(inputs[t], mailbox(100 + static_cast<uint32_t>(t))));
        outDirs[t] = dir.str() + "/out" + std::to_string(t);
        std::filesystem::create_directory(outDirs[t]);
        alone[t] = decodeAll(inputs[t], outDirs[t]);
        ASSERT_EQ(alone[t].files.size(), 2u) << t; // posted.bin and report.pdf
        ASSERT_FALSE(alone[t].messages.empty());
    }
    ASSERT_NE(alone[0].files, alone[1].files);

    int differing[2] = {0, 0};
    auto work = [&](int t) {
        for (int round = 0; round < 100; ++round)
            if (!(decodeAll(inputs[t], outDirs[t]) == alone[t]))
                ++differing[t];
    };
    std::thread first(work, 0), second(work, 1);
    first.join();
    second.join();
    EXPECT_EQ(differing[0], 0);
    EXPECT_EQ(differing[1], 0);
}
