// The library as programs outside the tree use it: the version, repeated
// start-up and shut-down, streams on descriptors, and the examples built
// against the public header alone.
#include <cstdio>
#include <filesystem>
#include <string>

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
        ASSERT_EQ(libraryThreads(), 0u);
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
