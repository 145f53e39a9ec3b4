// The platform stream and services: buffered reading and writing, seeking
// inside and outside the buffer, push-back, error indicators, scratch names
// and the paths the interrupt handler removes.
#include "test_util.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"

using testutil::TempDir;
using testutil::inOtherProcess;
using testutil::readFile;
using testutil::writeFile;

namespace {

// The line readers: the stream's own and the library's checked wrapper
// around it. Every line case runs through both (named PlatformStream, so
// that the thread-sanitizer run includes them).
using LineReader = char *(*)(char *, int, QStream *);
struct NamedReader {
    const char *name;
    LineReader read;
};
void PrintTo(const NamedReader &reader, std::ostream *os) { *os << reader.name; }
class LineReaders : public ::testing::TestWithParam<NamedReader> {};
INSTANTIATE_TEST_SUITE_P(PlatformStream, LineReaders,
                         ::testing::Values(NamedReader{"QReadLine", QReadLine}, NamedReader{"ToolReadLine", ToolReadLine}),
                         [](const auto &param) { return std::string(param.param.name); });

// The reader's rules applied to a string: the lines as stored bytes, each
// with its length (NUL bytes included).
std::vector<std::string> modelLines(const std::string &data, int size)
{
    std::vector<std::string> lines;
    std::size_t i = 0;
    bool eof = false;
    while (!eof) {
        std::string line;
        bool done = false;
        while (!done) {
            if (static_cast<int>(line.size()) == size - 1) {
                done = true;
                break;
            }
            if (i >= data.size()) {
                eof = true;
                done = true;
                if (line.empty())
                    return lines;
                break;
            }
            char c = data[i++];
            if (c == '\r') {
                if (i < data.size() && data[i] == '\n')
                    ++i;
                else if (i >= data.size())
                    eof = true;
                line += '\n';
                done = true;
            } else if (c == '\n') {
                line += '\n';
                done = true;
            } else {
                line += c;
            }
        }
        lines.push_back(line);
        if (size == 1 && lines.size() > 3)
            return lines; // a size of 1 never advances
    }
    return lines;
}

// Reads the file with `read` (size) and checks every line, NUL bytes
// included, against the model; returns the number of lines.
std::size_t checkAgainstModel(LineReader read, const std::string &path, const std::string &data, int size)
{
    std::vector<std::string> expect = modelLines(data, size);
    QStream *in = QOpen(path.c_str(), "rb");
    EXPECT_NE(in, nullptr);
    if (in == nullptr)
        return 0;
    std::vector<char> buf(static_cast<std::size_t>(size) + 8, '\x7f');
    std::size_t n = 0;
    for (; n < expect.size(); ++n) {
        char *got = read(buf.data(), size, in);
        if (got == nullptr) {
            ADD_FAILURE() << "line " << n << " missing (size " << size << ")";
            break;
        }
        const std::string &e = expect[n];
        if (std::memcmp(buf.data(), e.data(), e.size()) != 0 || buf[e.size()] != '\0') {
            ADD_FAILURE() << "line " << n << " differs (size " << size << ")";
            break;
        }
        // Nothing beyond the terminator was touched.
        EXPECT_EQ(buf[static_cast<std::size_t>(size)], '\x7f');
    }
    if (size > 1 && n == expect.size()) {
        EXPECT_EQ(read(buf.data(), size, in), nullptr) << "size " << size;
    }
    QClose(in);
    return n;
}

// Every line of the file as `read` gives it, up to its terminator.
std::vector<std::string> readLines(LineReader read, const std::string &path, int size)
{
    std::vector<std::string> lines;
    QStream *in = QOpen(path.c_str(), "rb");
    if (in == nullptr)
        return lines;
    std::vector<char> buf(static_cast<std::size_t>(size));
    while (read(buf.data(), size, in) != nullptr)
        lines.emplace_back(buf.data());
    QClose(in);
    return lines;
}

TEST_P(LineReaders, LineEndConventions)
{
    const LineReader read = GetParam().read;
    TempDir dir;
    struct Case {
        const char *name;
        std::string data;
        std::vector<std::string> lines;
    } cases[] = {
        {"mixed ends, no final end", "one\r\ntwo\rthree\nfour", {"one\n", "two\n", "three\n", "four"}},
        {"lone CR at end", "last\r", {"last\n"}},
        {"CR CR is two ends", "a\r\rb\n", {"a\n", "\n", "b\n"}},
        {"LF then CR", "a\n\rb", {"a\n", "\n", "b"}},
        {"empty file", "", {}},
        {"only LF", "\n", {"\n"}},
        {"CR LF LF", "x\r\n\n", {"x\n", "\n"}},
        {"CR CR LF, LF CR, final CR", "x\r\r\ny\n\rz\r", {"x\n", "\n", "y\n", "\n", "z\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("in");
        writeFile(path, c.data);
        EXPECT_EQ(readLines(read, path, 255), c.lines);
    }
}

TEST_P(LineReaders, LongLinesComeInPieces)
{
    const LineReader read = GetParam().read;
    TempDir dir;
    std::string path = dir.file("long");
    writeFile(path, std::string(10, 'x') + "\n" + "abc\n");
    EXPECT_EQ(readLines(read, path, 5),
              (std::vector<std::string>{"xxxx", "xxxx", "xx\n", "abc\n"}));
    // The line feed counts among the size - 1 characters.
    EXPECT_EQ(readLines(read, path, 4), (std::vector<std::string>{"xxx", "xxx", "xxx", "x\n", "abc", "\n"}));

    // A size of 1 gives an empty string and consumes nothing.
    QStream *in = QOpen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char tiny[1] = {'Z'};
    EXPECT_EQ(read(tiny, 1, in), tiny);
    EXPECT_EQ(tiny[0], '\0');
    EXPECT_EQ(QTell(in), 0);
    char buf[32];
    EXPECT_STREQ(read(buf, sizeof buf, in), "xxxxxxxxxx\n");
    QClose(in);
}

TEST_P(LineReaders, NulBytesAreStoredAndOffsetsStayExact)
{
    const LineReader read = GetParam().read;
    TempDir dir;
    std::string path = dir.file("nul");
    writeFile(path, std::string("a\0b\nc\r\nd", 8));
    QStream *in = QOpen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char buf[16];
    ASSERT_NE(read(buf, sizeof buf, in), nullptr);
    EXPECT_EQ(std::memcmp(buf, "a\0b\n", 5), 0);
    EXPECT_EQ(QTell(in), 4);
    ASSERT_NE(read(buf, sizeof buf, in), nullptr);
    EXPECT_STREQ(buf, "c\n");
    EXPECT_EQ(QTell(in), 7); // the CR LF pair is consumed
    EXPECT_STREQ(read(buf, sizeof buf, in), "d");
    EXPECT_TRUE(QEof(in));
    // End of file already set: nothing is read.
    EXPECT_EQ(read(buf, sizeof buf, in), nullptr);
    QClose(in);
}

TEST_P(LineReaders, PushedBackByteStartsTheNextLine)
{
    const LineReader read = GetParam().read;
    TempDir dir;
    std::string path = dir.file("push");
    // A byte pushed back before anything was read sits outside the stream
    // buffer; the reader must take it first and pair a pushed CR with an LF
    // that follows in the file.
    struct Case {
        const char *name;
        std::string data;
        int pushed;
        std::vector<std::string> lines;
    } cases[] = {
        {"letter", "ab\ncd\n", 'q', {"qab\n", "cd\n"}},
        {"LF", "ab\n", '\n', {"\n", "ab\n"}},
        {"CR then LF in file", "\nab\n", '\r', {"\n", "ab\n"}},
        {"CR then text", "ab", '\r', {"\n", "ab"}},
        {"CR then end of file", "", '\r', {"\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.data);
        QStream *in = QOpen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(QUngetc(c.pushed, in), c.pushed);
        std::vector<std::string> lines;
        char buf[16];
        while (read(buf, sizeof buf, in) != nullptr)
            lines.emplace_back(buf);
        EXPECT_EQ(lines, c.lines);
        QClose(in);
    }

    // A byte pushed back after a read goes back into the buffer.
    writeFile(path, "ab\ncd\n");
    QStream *in = QOpen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char buf[16];
    QUngetc(QGetc(in), in);
    EXPECT_STREQ(read(buf, sizeof buf, in), "ab\n");
    EXPECT_EQ(QTell(in), 3);
    EXPECT_STREQ(read(buf, sizeof buf, in), "cd\n");
    QClose(in);
}

TEST_P(LineReaders, CrLfSplitAcrossTheStreamBuffer)
{
    const LineReader read = GetParam().read;
    TempDir dir;
    std::string path = dir.file("split");
    // The CR is the last byte of the first buffer fill, its LF the first
    // byte of the next: one line end, not two.
    std::string data(QSTREAM_BUFSIZE - 1, 'a');
    data += "\r\nnext\r";
    data += std::string(QSTREAM_BUFSIZE, 'b');
    data += "\rend";
    writeFile(path, data);
    QStream *in = QOpen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::vector<char> buf(3 * QSTREAM_BUFSIZE);
    int size = static_cast<int>(buf.size());
    ASSERT_NE(read(buf.data(), size, in), nullptr);
    EXPECT_EQ(std::strlen(buf.data()), QSTREAM_BUFSIZE); // the a's and the LF
    EXPECT_EQ(buf[QSTREAM_BUFSIZE - 1], '\n');
    EXPECT_EQ(QTell(in), static_cast<int64_t>(QSTREAM_BUFSIZE + 1));
    EXPECT_STREQ(read(buf.data(), size, in), "next\n");
    ASSERT_NE(read(buf.data(), size, in), nullptr);
    EXPECT_EQ(std::strlen(buf.data()), QSTREAM_BUFSIZE + 1);
    EXPECT_STREQ(read(buf.data(), size, in), "end");
    EXPECT_EQ(read(buf.data(), size, in), nullptr);
    QClose(in);
}

TEST_P(LineReaders, AgreesWithTheRulesOnRandomInput)
{
    const LineReader read = GetParam().read;
    TempDir dir;
    std::string path = dir.file("random");
    // Short alphabets make every pairing of CR, LF and NUL frequent; the
    // data spans several buffer fills.
    const char alphabet[] = {'a', 'b', '\r', '\n', '\0', '\r'};
    std::string raw = testutil::randomBytes(3 * QSTREAM_BUFSIZE + 777, 99);
    std::string data;
    for (char r : raw)
        data += alphabet[static_cast<unsigned char>(r) % sizeof alphabet];
    writeFile(path, data);
    for (int size : {2, 3, 7, 255, 1023, 70000}) {
        SCOPED_TRACE(size);
        EXPECT_GT(checkAgainstModel(read, path, data, size), 0u);
    }
    // Long runs without line ends, so lines are cut at the size limit at
    // buffer boundaries too.
    std::string sparse;
    for (std::size_t i = 0; i < raw.size(); ++i)
        sparse += (static_cast<unsigned char>(raw[i]) < 2) ? (raw[i] ? '\r' : '\n') : 'x';
    writeFile(path, sparse);
    for (int size : {255, 1023, 4096}) {
        SCOPED_TRACE(size);
        EXPECT_GT(checkAgainstModel(read, path, sparse, size), 0u);
    }
}

} // namespace

TEST_P(LineReaders, CrLfSplitAcrossTheBufferIsOneLineEnd)
{
    const LineReader read = GetParam().read;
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
        while (read(buf.data(), 255, s) != nullptr) {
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
TEST_P(LineReaders, AgreesWithAPlainSplitUnderSeeksAndPushBack)
{
    const LineReader read = GetParam().read;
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
        ASSERT_NE(read(buf.data(), size, s), nullptr) << "step " << step;
        ASSERT_EQ(std::string(buf.c_str()), expected) << "step " << step << " at " << pos;
        ASSERT_EQ(QTell(s), static_cast<int64_t>(pos)) << "step " << step;
    }
    EXPECT_EQ(read(buf.data(), 255, s), nullptr);
    QClose(s);
}

TEST_P(LineReaders, LongLinesComeInPiecesAndNulBytesAreKept)
{
    const LineReader read = GetParam().read;
    TempDir dir;
    std::string line(10, 'x');
    line[3] = '\0';
    writeFile(dir.file("a"), line + "\n");
    QStream *s = QOpen(dir.file("a").c_str(), "rb");
    ASSERT_NE(s, nullptr);
    char buf[8];
    ASSERT_NE(read(buf, 5, s), nullptr);
    EXPECT_EQ(std::string(buf, 4), std::string("xxx\0", 4));
    ASSERT_NE(read(buf, 5, s), nullptr);
    EXPECT_STREQ(buf, "xxxx");
    ASSERT_NE(read(buf, 5, s), nullptr);
    EXPECT_STREQ(buf, "xx\n");
    EXPECT_EQ(read(buf, 5, s), nullptr);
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

// Sets the worker policy for one test and puts the default back.
struct WorkerPolicy {
    explicit WorkerPolicy(PlatWorkerPolicy p) { PlatSetWorkerPolicy(p); }
    ~WorkerPolicy() { PlatSetWorkerPolicy(PlatWorkerPolicy::Auto); }
};

const char *policyName(PlatWorkerPolicy p)
{
    return p == PlatWorkerPolicy::Always ? "always" : p == PlatWorkerPolicy::Never ? "never" : "auto";
}

// Large files go through the background worker: the next buffer is read
// ahead, full buffers are written behind. Odd-sized writes and reads that
// straddle the buffers, seeks in both directions and a read-ahead limit
// must all give back exactly the bytes of the file, with the worker, on
// the caller's thread alone, and as the machine's load decides.
class WorkerPolicies : public ::testing::TestWithParam<PlatWorkerPolicy> {};

INSTANTIATE_TEST_SUITE_P(PlatformStream, WorkerPolicies,
                         ::testing::Values(PlatWorkerPolicy::Always, PlatWorkerPolicy::Never,
                                           PlatWorkerPolicy::Auto),
                         [](const auto &param) { return std::string(policyName(param.param)); });

TEST_P(WorkerPolicies, ReadAheadAndWriteBehindKeepEveryByte)
{
    WorkerPolicy policy(GetParam());
    TempDir dir;
    std::string data = testutil::randomBytes(5 * QSTREAM_BUFSIZE + 123, 11);
    QStream *w = QOpen(dir.file("big").c_str(), "wb");
    ASSERT_NE(w, nullptr);
    std::size_t at = 0;
    for (std::size_t step = 1; at < data.size(); step = step * 7 % 9973 + 1) {
        std::size_t n = std::min(step, data.size() - at);
        ASSERT_EQ(QWrite(data.data() + at, n, w), n);
        at += n;
        ASSERT_EQ(QTell(w), static_cast<int64_t>(at));
    }
    ASSERT_EQ(QClose(w), 0);
    ASSERT_EQ(readFile(dir.file("big")), data);

    QStream *r = QOpen(dir.file("big").c_str(), "rb");
    ASSERT_NE(r, nullptr);
    std::string got(data.size(), '\0');
    // Sequential in pieces, then back to the start, then forward past what
    // was read ahead, then to the end with a limit in the middle.
    ASSERT_EQ(QRead(got.data(), 3 * QSTREAM_BUFSIZE / 2, r), 3 * QSTREAM_BUFSIZE / 2);
    EXPECT_EQ(got.substr(0, 3 * QSTREAM_BUFSIZE / 2), data.substr(0, 3 * QSTREAM_BUFSIZE / 2));
    ASSERT_EQ(QSeek(r, 10), 0);
    EXPECT_EQ(QGetc(r), static_cast<unsigned char>(data[10]));
    std::size_t far = 4 * QSTREAM_BUFSIZE + 5;
    ASSERT_EQ(QSeek(r, static_cast<int64_t>(far)), 0);
    EXPECT_EQ(QGetc(r), static_cast<unsigned char>(data[far]));
    ASSERT_EQ(QSeek(r, 100), 0);
    QReadUpTo(r, 2 * QSTREAM_BUFSIZE);
    std::size_t n = 0;
    for (int c; (c = QGetc(r)) != QEOF; ++n)
        ASSERT_EQ(c, static_cast<unsigned char>(data[100 + n])) << "at " << 100 + n;
    EXPECT_EQ(100 + n, data.size());
    EXPECT_TRUE(QEof(r));
    EXPECT_EQ(QClose(r), 0);
}

// Several streams read and write at once: their jobs share the worker's
// queue, and a caller that needs a job the worker has not begun takes it
// back from anywhere in the queue. Every stream still sees its own bytes.
TEST_P(WorkerPolicies, ManyStreamsAtOnceKeepTheirOwnBytes)
{
    WorkerPolicy policy(GetParam());
    TempDir dir;
    constexpr int kStreams = 4;
    std::vector<std::string> data;
    std::vector<QStream *> in, out;
    for (int k = 0; k < kStreams; ++k) {
        data.push_back(testutil::randomBytes(6 * QSTREAM_BUFSIZE + 1000 * k, 40 + k));
        writeFile(dir.file("in" + std::to_string(k)), data.back());
        in.push_back(QOpen(dir.file("in" + std::to_string(k)).c_str(), "rb"));
        out.push_back(QOpen(dir.file("out" + std::to_string(k)).c_str(), "wb"));
        ASSERT_NE(in.back(), nullptr);
        ASSERT_NE(out.back(), nullptr);
    }
    // Round robin in pieces of odd sizes, so that the streams' jobs are
    // queued and finished in changing orders.
    std::string piece(QSTREAM_BUFSIZE, '\0');
    for (bool more = true; more;) {
        more = false;
        for (int k = 0; k < kStreams; ++k) {
            std::size_t n = QRead(piece.data(), 30000 + 7000 * k, in[k]);
            ASSERT_EQ(QWrite(piece.data(), n, out[k]), n);
            more = more || n != 0;
        }
    }
    for (int k = 0; k < kStreams; ++k) {
        EXPECT_FALSE(QError(in[k]));
        EXPECT_EQ(QClose(in[k]), 0);
        ASSERT_EQ(QClose(out[k]), 0);
        EXPECT_TRUE(readFile(dir.file("out" + std::to_string(k))) == data[k]) << "stream " << k;
    }
}

// A file cut short while it is being read ahead: the reader meets an end,
// and what comes back is the file up to its new size, then at most what
// the read ahead found there. A read that races with the cut may find the
// cut page already cleared past the new end (the kernel zeroes it), as any
// reader of a file cut under it may: those bytes are the old ones or zero.
TEST(PlatformStream, FileCutShortWhileReadingAhead)
{
    WorkerPolicy policy(PlatWorkerPolicy::Always);
    TempDir dir;
    std::string data = testutil::randomBytes(4 * QSTREAM_BUFSIZE, 12);
    writeFile(dir.file("f"), data);
    QStream *r = QOpen(dir.file("f").c_str(), "rb");
    ASSERT_NE(r, nullptr);
    std::string got(QSTREAM_BUFSIZE / 2, '\0');
    ASSERT_EQ(QRead(got.data(), got.size(), r), got.size());
    ASSERT_EQ(truncate(dir.file("f").c_str(), static_cast<off_t>(QSTREAM_BUFSIZE + 77)), 0);
    for (int c; (c = QGetc(r)) != QEOF;)
        got.push_back(static_cast<char>(c));
    EXPECT_FALSE(QError(r));
    EXPECT_TRUE(QEof(r));
    const std::size_t cut = QSTREAM_BUFSIZE + 77;
    ASSERT_GE(got.size(), cut);
    EXPECT_LE(got.size(), 2 * QSTREAM_BUFSIZE);
    EXPECT_EQ(got.substr(0, cut), data.substr(0, cut));
    for (std::size_t i = cut; i < got.size(); ++i)
        ASSERT_TRUE(got[i] == data[i] || got[i] == '\0') << "at " << i;
    QClose(r);
}

// A write the worker does in the background fails past the file-size
// limit: the failure must reach the caller, at the latest at the close.
TEST(PlatformStream, FailedBackgroundWriteIsReported)
{
    WorkerPolicy policy(PlatWorkerPolicy::Always);
    TempDir dir;
    std::string data = testutil::randomBytes(4 * QSTREAM_BUFSIZE, 13);
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = QSTREAM_BUFSIZE + 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QStream *w = QOpen(dir.file("out").c_str(), "wb");
    bool shortWrite = false;
    int closed = 0, closeErrno = 0;
    if (w != nullptr) {
        for (std::size_t i = 0; i < data.size() && !shortWrite; i += 1000) {
            std::size_t n = std::min<std::size_t>(1000, data.size() - i);
            shortWrite = QWrite(data.data() + i, n, w) != n;
        }
        closed = QClose(w);
        closeErrno = errno;
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(shortWrite || closed != 0);
    if (!shortWrite) {
        EXPECT_EQ(closeErrno, EFBIG);
    }
}

// QCopy moves bytes as a read followed by a write would: what the read
// buffer and a pushed-back byte hold first, then the rest of the file,
// between regular files through the kernel, into a pipe through user space,
// and from another file system however the kernel allows; at the end of
// the file it stops short with the end indicator set.
TEST(PlatformStream, CopyMovesExactlyTheBytesAReadWould)
{
    TempDir dir;
    std::string data = testutil::randomBytes(3 * QSTREAM_BUFSIZE + 999, 14);
    writeFile(dir.file("src"), data);
    // A source on another file system, when /dev/shm is one.
    std::string elsewhere;
    struct stat shm {}, here {};
    if (stat("/dev/shm", &shm) == 0 && stat(dir.str().c_str(), &here) == 0 && shm.st_dev != here.st_dev) {
        char name[] = "/dev/shm/quelltestXXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) {
            close(fd);
            elsewhere = name;
            writeFile(elsewhere, data);
        }
    }
    for (int into = 0; into < 3; ++into) {
        const bool pipeOut = into == 1;
        if (into == 2 && elsewhere.empty())
            continue;
        SCOPED_TRACE(into == 0 ? "into a file" : into == 1 ? "into a pipe" : "from another file system");
        QStream *in = QOpen(into == 2 ? elsewhere.c_str() : dir.file("src").c_str(), "rb");
        ASSERT_NE(in, nullptr);
        int fds[2] = {-1, -1};
        QStream *out;
        std::string drained;
        if (pipeOut) {
            ASSERT_EQ(pipe(fds), 0);
            ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
            out = QFromFd(fds[1], true);
        } else {
            out = QOpen(dir.file("dst").c_str(), "wb");
        }
        ASSERT_NE(out, nullptr);
        auto drain = [&] {
            if (!pipeOut)
                return;
            ASSERT_EQ(QFlush(out), 0);
            char chunk[65536];
            ssize_t k;
            while ((k = ::read(fds[0], chunk, sizeof chunk)) > 0)
                drained.append(chunk, static_cast<std::size_t>(k));
        };
        // A pipe holds 64 KiB: move it in pieces that fit and drain each.
        std::size_t piece = pipeOut ? 30000 : 2 * QSTREAM_BUFSIZE;
        std::string head(100, '\0');
        ASSERT_EQ(QRead(head.data(), head.size(), in), head.size());
        int c = QGetc(in);
        ASSERT_EQ(QUngetc(c, in), c);
        std::size_t moved = 100;
        while (!QEof(in)) {
            std::size_t got = QCopy(in, out, piece);
            ASSERT_FALSE(QError(in));
            ASSERT_FALSE(QError(out));
            if (got < piece) {
                ASSERT_TRUE(QEof(in));
            }
            moved += got;
            // Between copies the stream reads what is where it seeks to.
            if (!QEof(in)) {
                int64_t at = QTell(in);
                ASSERT_EQ(at, static_cast<int64_t>(moved));
                std::string back(3, '\0');
                ASSERT_EQ(QSeek(in, at - 3), 0);
                ASSERT_EQ(QRead(back.data(), 3, in), 3u);
                EXPECT_EQ(back, data.substr(static_cast<std::size_t>(at - 3), 3)) << "at " << at - 3;
            }
            drain();
        }
        EXPECT_EQ(moved, data.size());
        drain();
        EXPECT_EQ(QClose(out), 0);
        QClose(in);
        if (pipeOut) {
            close(fds[0]);
            close(fds[1]);
            EXPECT_EQ(head + drained, data);
        } else {
            EXPECT_EQ(head + readFile(dir.file("dst")), data);
        }
    }
    if (!elsewhere.empty())
        unlink(elsewhere.c_str());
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

namespace {

// $TMP set to `dir` for the life of the object.
class ScratchDirIs {
public:
    explicit ScratchDirIs(const std::string &dir)
    {
        const char *old = std::getenv("TMP");
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        setenv("TMP", dir.c_str(), 1);
    }
    ~ScratchDirIs()
    {
        if (had_)
            setenv("TMP", old_.c_str(), 1);
        else
            unsetenv("TMP");
    }
    ScratchDirIs(const ScratchDirIs &) = delete;
    ScratchDirIs &operator=(const ScratchDirIs &) = delete;

private:
    bool had_;
    std::string old_;
};

} // namespace

// Someone who may change the scratch directory puts a link to a private
// file of the user under a scratch file's name, then a file of their own:
// writing, reading and asking about the scratch file still reach the file
// that was created, and the private file is never touched.
TEST(PlatformServices, ScratchFilesAreNeverOpenedAgainByName)
{
    TempDir dir, home;
    ScratchDirIs scratchDir(dir.str());
    const std::string victim = home.file("private"), moved = dir.file("moved");
    writeFile(victim, "secret");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    char *name = PlatScratchName();
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(inOtherProcess([&] { return ::rename(name, moved.c_str()) == 0 && ::symlink(victim.c_str(), name) == 0; }));

    QStream *out = QOpen(name, "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(QPuts("decoded", out), 0);
    EXPECT_EQ(QClose(out), 0);
    EXPECT_EQ(readFile(victim), "secret");
    EXPECT_EQ(readFile(moved), "decoded");

    ASSERT_TRUE(inOtherProcess([&] {
        int fd = -1;
        return ::unlink(name) == 0 && (fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL, 0644)) >= 0 &&
               ::write(fd, "planted!", 8) == 8 && ::close(fd) == 0;
    }));
    QStream *in = QOpen(name, "rb");
    ASSERT_NE(in, nullptr);
    std::string back(16, '\0');
    back.resize(QRead(back.data(), back.size(), in));
    EXPECT_EQ(back, "decoded");
    int64_t size = 0;
    EXPECT_TRUE(PlatStat(name, &size, nullptr));
    EXPECT_EQ(size, 7);
    EXPECT_TRUE(PlatSameFile(name, in));
    PlatFileKey named{}, opened{};
    EXPECT_TRUE(PlatFileKeyOf(name, &named));
    EXPECT_TRUE(QFileKey(in, &opened));
    EXPECT_FALSE(named < opened || opened < named);
    QClose(in);
    // Writing again starts from nothing.
    out = QOpen(name, "w");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(QPuts("new", out), 0);
    EXPECT_EQ(QClose(out), 0);
    EXPECT_EQ(readFile(moved), "new");
    EXPECT_EQ(readFile(victim), "secret");
    EXPECT_EQ(PlatRemove(name), 0);
    std::free(name);
}

// A scratch directory where others may write is used only with the sticky
// bit, which keeps them from renaming or removing the user's files there;
// otherwise no scratch file is made and the reason says why.
TEST(PlatformServices, ScratchDirectoriesOpenToOthersNeedTheStickyBit)
{
    struct Case {
        mode_t mode;
        bool usable;
    } cases[] = {{0700, true}, {0755, true}, {01777, true}, {01770, true},
                 {0770, false}, {0707, false}, {0777, false}, {02775, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode);
        TempDir dir;
        ScratchDirIs scratchDir(dir.str());
        ASSERT_EQ(::chmod(dir.str().c_str(), c.mode), 0);
        errno = 0;
        char *name = PlatScratchName();
        if (c.usable) {
            ASSERT_NE(name, nullptr) << std::strerror(errno);
            EXPECT_EQ(PlatRemove(name), 0);
            std::free(name);
            continue;
        }
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(errno, EPERM);
        EXPECT_STREQ(PlatScratchFailure(EPERM),
                     "others may write to it and it has no sticky bit (set TMP to a private directory)");
        EXPECT_TRUE(testutil::entryNames(dir.str()).empty());
        ASSERT_EQ(::chmod(dir.str().c_str(), 0700), 0);
        EXPECT_STREQ(PlatScratchFailure(EPERM), std::strerror(EPERM));
    }
}

// A temporary file next to its target: private until finished, tracked for
// the interrupt handler, and renamed onto the target only as a directory
// entry; a taken name is never replaced where replacing is not allowed.
TEST(PlatformServices, TemporaryFilesReplaceOnlyEntriesAndOnlyWhenAllowed)
{
    TempDir dir;
    const std::string target = dir.file("t.bin"), outside = dir.file("outside");
    auto writeTemp = [&](const std::string &text, int mode) {
        char *temp = nullptr;
        QStream *s = PlatCreateTemp(target.c_str(), &temp);
        EXPECT_NE(s, nullptr);
        EXPECT_EQ(std::string(temp).rfind(dir.str() + "/.uu", 0), 0u);
        struct stat st{};
        EXPECT_EQ(::stat(temp, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        QPuts(text.c_str(), s);
        EXPECT_EQ(PlatFinishTemp(s, mode), 0);
        return temp;
    };
    mode_t mask = ::umask(022);
    ::umask(mask);

    struct Case {
        const char *name;
        bool replace;
        int expectedErrno; // 0: committed
    } cases[] = {
        {"nothing there, no replacing", false, 0},
        {"dangling link, no replacing", false, EEXIST},
        {"dangling link, replacing", true, 0},
        {"link to a file, replacing", true, 0},
        {"directory, replacing", true, EISDIR},
        {"FIFO, replacing", true, EEXIST},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(target);
        std::filesystem::remove(outside);
        std::string what = c.name;
        if (what.rfind("dangling", 0) == 0) {
            ASSERT_EQ(::symlink(outside.c_str(), target.c_str()), 0);
        }
        if (what.rfind("link to", 0) == 0) {
            writeFile(outside, "keep");
            ASSERT_EQ(::symlink(outside.c_str(), target.c_str()), 0);
        }
        if (what.rfind("directory", 0) == 0) {
            ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
        }
        if (what.rfind("FIFO", 0) == 0) {
            ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
        }

        char *temp = writeTemp("new", 0751);
        errno = 0;
        int rc = PlatCommitTemp(temp, target.c_str(), c.replace);
        if (c.expectedErrno == 0) {
            EXPECT_EQ(rc, 0);
            EXPECT_FALSE(std::filesystem::is_symlink(target));
            EXPECT_EQ(readFile(target), "new");
            struct stat st{};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0751u & ~mask);
            EXPECT_FALSE(testutil::fileExists(temp));
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(errno, c.expectedErrno);
            EXPECT_TRUE(testutil::fileExists(temp));
            PlatDiscardTemp(temp);
            EXPECT_FALSE(testutil::fileExists(temp));
        }
        EXPECT_FALSE(testutil::fileExists(outside) && readFile(outside) != "keep");
        std::free(temp);
    }
    // A temporary file not yet committed is one the interrupt handler removes.
    char *temp = writeTemp("x", 0644);
    PlatRemoveTrackedPaths();
    EXPECT_FALSE(testutil::fileExists(temp));
    std::free(temp);
}

// A finished scratch file becomes the temporary file by a second name, not
// a copy: the target gets its bytes and mode, the scratch file stays until
// its owner removes it, and a commit that fails leaves it private (0600)
// again. Across file systems the link is refused (the caller copies).
TEST(PlatformServices, ScratchFileLinkedAsTheTemporaryFile)
{
    TempDir dir;
    const std::string source = dir.file("scratch"), target = dir.file("t.bin");
    writeFile(source, "decoded");
    ASSERT_EQ(::chmod(source.c_str(), 0600), 0);
    mode_t mask = ::umask(022);
    ::umask(mask);
    auto link = [&](const std::string &at) {
        QStream *in = QOpen(source.c_str(), "rb");
        EXPECT_NE(in, nullptr);
        char *temp = nullptr;
        QStream *s = PlatLinkTemp(at.c_str(), source.c_str(), in, &temp);
        return std::make_tuple(in, s, temp);
    };

    auto [in, s, temp] = link(target);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(temp).rfind(dir.str() + "/.uu", 0), 0u);
    EXPECT_EQ(readFile(temp), "decoded");
    ASSERT_EQ(PlatFinishTemp(s, 0644), 0);
    ASSERT_EQ(PlatCommitTemp(temp, target.c_str(), false), 0);
    EXPECT_EQ(readFile(target), "decoded");
    EXPECT_FALSE(testutil::fileExists(temp));
    EXPECT_EQ(readFile(source), "decoded");
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
    QClose(in);
    std::free(temp);
    ASSERT_EQ(::unlink(target.c_str()), 0);

    // The commit refused (the target is taken): the name goes, the
    // scratch file is private again.
    writeFile(target, "old");
    std::tie(in, s, temp) = link(target);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(PlatFinishTemp(s, 0644), 0);
    EXPECT_EQ(PlatCommitTemp(temp, target.c_str(), false), -1);
    EXPECT_EQ(PlatUnlinkTemp(temp, in), 0);
    EXPECT_FALSE(testutil::fileExists(temp));
    EXPECT_EQ(readFile(target), "old");
    ASSERT_EQ(::stat(source.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QClose(in);
    std::free(temp);

    // A name that is no longer the open file is never linked,
    in = QOpen(source.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(::rename(source.c_str(), dir.file("moved").c_str()), 0);
    writeFile(source, "other");
    temp = nullptr;
    EXPECT_EQ(PlatLinkTemp(target.c_str(), source.c_str(), in, &temp), nullptr);
    EXPECT_EQ(temp, nullptr);
    QClose(in);
    // Nor one that has another name already.
    in = QOpen(source.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(::link(source.c_str(), dir.file("second").c_str()), 0);
    EXPECT_EQ(PlatLinkTemp(target.c_str(), source.c_str(), in, &temp), nullptr);
    EXPECT_EQ(temp, nullptr);
    QClose(in);

    ASSERT_EQ(::unlink(dir.file("second").c_str()), 0);
    struct stat shm{}, here{};
    if (::stat("/dev/shm", &shm) == 0 && ::stat(dir.str().c_str(), &here) == 0 && shm.st_dev != here.st_dev) {
        std::tie(in, s, temp) = link("/dev/shm/quell-link-test");
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(errno, EXDEV);
        EXPECT_EQ(temp, nullptr);
        QClose(in);
    }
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
