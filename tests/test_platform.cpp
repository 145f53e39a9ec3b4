// The platform stream and services: buffered reading and writing, seeking
// inside and outside the buffer, push-back, error indicators, scratch names
// and the paths the interrupt handler removes.
#include "test_util.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "platform/platform.h"

using testutil::TempDir;
using testutil::readFile;
using testutil::writeFile;

namespace {

std::string readAllLines(const std::string &path, int size)
{
    QStream *s = QOpen(path.c_str(), "rb");
    EXPECT_NE(s, nullptr);
    std::string all;
    std::string buf(static_cast<std::size_t>(size) + 1, '\0');
    while (QReadLine(buf.data(), size, s) != nullptr)
        all += std::string(buf.c_str()) + "|";
    QClose(s);
    return all;
}

} // namespace

TEST(PlatformStream, LineEndsOfAllConventionsBecomeOneLineFeed)
{
    TempDir dir;
    writeFile(dir.file("a"), "one\r\ntwo\rthree\nfour");
    EXPECT_EQ(readAllLines(dir.file("a"), 255), "one\n|two\n|three\n|four|");
    writeFile(dir.file("b"), "x\r\r\ny\n\rz\r");
    EXPECT_EQ(readAllLines(dir.file("b"), 255), "x\n|\n|y\n|\n|z\n|");
}

TEST(PlatformStream, CrLfSplitAcrossTheBufferIsOneLineEnd)
{
    TempDir dir;
    for (std::size_t shift : {std::size_t{1}, std::size_t{2}}) {
        std::string data(QSTREAM_BUFSIZE - shift, 'a');
        data += "\r\nnext\n";
        writeFile(dir.file("big"), data);
        QStream *s = QOpen(dir.file("big").c_str(), "rb");
        ASSERT_NE(s, nullptr);
        std::string buf(300, '\0');
        std::size_t total = 0;
        std::string last;
        int lines = 0;
        while (QReadLine(buf.data(), 255, s) != nullptr) {
            last = buf.c_str();
            total += last.size();
            ++lines;
        }
        QClose(s);
        EXPECT_EQ(last, "next\n");
        // Every 'a' is read once and the CR LF pair gives a single line feed.
        EXPECT_EQ(total, QSTREAM_BUFSIZE - shift + 1 + 5);
    }
}

// The line reader remembers where the next CR in its buffer is; seeking
// back, pushing a CR back and refilling must never make it miss or invent
// one. Checked against a plain reading of the same bytes.
TEST(PlatformStream, LineReaderAgreesWithAPlainSplitUnderSeeksAndPushBack)
{
    TempDir dir;
    std::string data;
    uint32_t x = 7;
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        return x >> 8;
    };
    while (data.size() < 3 * QSTREAM_BUFSIZE) {
        std::size_t run = next() % 90;
        data += std::string(run, static_cast<char>('a' + next() % 26));
        const char *ends[] = {"\n", "\r\n", "\r", "\n\r", "\r\r\n"};
        data += ends[next() % 5];
    }
    writeFile(dir.file("mixed"), data);

    std::string view = data; // what the stream shows, pushed-back bytes included
    auto plainLine = [&view](std::size_t &pos, int size) {
        std::string out;
        while (out.size() + 1 < static_cast<std::size_t>(size) && pos < view.size()) {
            char c = view[pos++];
            if (c == '\n' || c == '\r') {
                if (c == '\r' && pos < view.size() && view[pos] == '\n')
                    ++pos;
                out += '\n';
                break;
            }
            out += c;
        }
        return out;
    };

    QStream *s = QOpen(dir.file("mixed").c_str(), "rb");
    ASSERT_NE(s, nullptr);
    std::size_t pos = 0;
    std::size_t seekFloor = 0; // never seek back over a pushed-back byte
    std::string buf(1100, '\0');
    int step = 0;
    while (pos < view.size()) {
        ++step;
        unsigned op = next() % 10;
        if (op == 0 && pos > seekFloor) {
            std::size_t back = seekFloor + next() % (pos - seekFloor + 1);
            ASSERT_EQ(QSeek(s, static_cast<int64_t>(back)), 0);
            pos = back;
        } else if (op == 1 && view[pos] != '\r') {
            // Read one byte and push a CR back in its place.
            ASSERT_EQ(QGetc(s), static_cast<unsigned char>(view[pos]));
            ASSERT_EQ(QUngetc('\r', s), '\r');
            view[pos] = '\r';
            seekFloor = pos + 1;
        }
        const int sizes[] = {2, 5, 40, 255, 1024};
        int size = sizes[next() % 5];
        std::string expected = plainLine(pos, size);
        ASSERT_NE(QReadLine(buf.data(), size, s), nullptr) << "step " << step;
        ASSERT_EQ(std::string(buf.c_str()), expected) << "step " << step << " at " << pos;
        ASSERT_EQ(QTell(s), static_cast<int64_t>(pos)) << "step " << step;
    }
    EXPECT_EQ(QReadLine(buf.data(), 255, s), nullptr);
    QClose(s);
}

TEST(PlatformStream, LongLinesComeInPiecesAndNulBytesAreKept)
{
    TempDir dir;
    std::string line(10, 'x');
    line[3] = '\0';
    writeFile(dir.file("a"), line + "\n");
    QStream *s = QOpen(dir.file("a").c_str(), "rb");
    ASSERT_NE(s, nullptr);
    char buf[8];
    ASSERT_NE(QReadLine(buf, 5, s), nullptr);
    EXPECT_EQ(std::string(buf, 4), std::string("xxx\0", 4));
    ASSERT_NE(QReadLine(buf, 5, s), nullptr);
    EXPECT_STREQ(buf, "xxxx");
    ASSERT_NE(QReadLine(buf, 5, s), nullptr);
    EXPECT_STREQ(buf, "xx\n");
    EXPECT_EQ(QReadLine(buf, 5, s), nullptr);
    QClose(s);
}

TEST(PlatformStream, SeekTellAndPushBack)
{
    TempDir dir;
    std::string data = testutil::randomBytes(3 * QSTREAM_BUFSIZE + 17);
    writeFile(dir.file("a"), data);
    QStream *s = QOpen(dir.file("a").c_str(), "rb");
    ASSERT_NE(s, nullptr);
    for (int64_t off : {int64_t{5}, int64_t{2 * QSTREAM_BUFSIZE + 3}, int64_t{7},
                        static_cast<int64_t>(data.size() - 1)}) {
        ASSERT_EQ(QSeek(s, off), 0);
        EXPECT_EQ(QTell(s), off);
        int c = QGetc(s);
        EXPECT_EQ(c, static_cast<unsigned char>(data[static_cast<std::size_t>(off)]));
        EXPECT_EQ(QTell(s), off + 1);
        EXPECT_EQ(QUngetc(c, s), c);
        EXPECT_EQ(QTell(s), off);
        EXPECT_EQ(QGetc(s), c);
    }
    EXPECT_EQ(QGetc(s), QEOF);
    EXPECT_TRUE(QEof(s));
    ASSERT_EQ(QSeek(s, 0), 0);
    EXPECT_FALSE(QEof(s));
    std::string back(data.size(), '\0');
    EXPECT_EQ(QRead(back.data(), back.size(), s), data.size());
    EXPECT_EQ(back, data);
    QClose(s);
}

TEST(PlatformStream, WritesRoundTripAndFailuresAreReported)
{
    TempDir dir;
    std::string data = testutil::randomBytes(200000, 7);
    QStream *w = QOpen(dir.file("out").c_str(), "wb");
    ASSERT_NE(w, nullptr);
    for (std::size_t i = 0; i < data.size(); i += 1000)
        ASSERT_EQ(QWrite(data.data() + i, 1000, w), 1000u);
    EXPECT_EQ(QClose(w), 0);
    EXPECT_EQ(readFile(dir.file("out")), data);

    // A full device fails at the latest when the stream is closed.
    QStream *full = QOpen("/dev/full", "wb");
    if (full != nullptr) {
        QWrite(data.data(), data.size(), full);
        EXPECT_NE(QClose(full), 0);
    }
    EXPECT_EQ(QOpen(dir.file("missing").c_str(), "rb"), nullptr);
    EXPECT_EQ(QOpen(dir.str().c_str(), "rb"), nullptr); // a directory is no input
}

TEST(PlatformServices, ScratchNamesAreFreshPrivateFilesInTmp)
{
    TempDir dir;
    std::string old = std::getenv("TMP") ? std::getenv("TMP") : "";
    setenv("TMP", dir.str().c_str(), 1);
    char *a = PlatScratchName();
    char *b = PlatScratchName();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STRNE(a, b);
    EXPECT_EQ(std::string(a).rfind(dir.str() + "/uu", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(a, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The interrupt handler's cleanup removes tracked files only.
    PlatUntrackPath(b);
    PlatRemoveTrackedPaths();
    EXPECT_FALSE(testutil::fileExists(a));
    EXPECT_TRUE(testutil::fileExists(b));
    EXPECT_EQ(PlatRemove(b), 0);
    std::free(a);
    std::free(b);
    if (old.empty())
        unsetenv("TMP");
    else
        setenv("TMP", old.c_str(), 1);
}

TEST(PlatformServices, CommandsRunThroughTheInterpreter)
{
    TempDir dir;
    std::string marker = dir.file("ran");
    unsetenv("COMSPEC");
    std::string cmd = "echo hi > '" + marker + "'";
    EXPECT_EQ(PlatRunCommand(cmd.c_str()), 0);
    EXPECT_EQ(readFile(marker), "hi\n");
}
