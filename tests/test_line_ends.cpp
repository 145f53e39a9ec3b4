// Line ends must not change what is found and decoded, nor how lines are
// counted for the progress polls. The scanner and the
// body decoder take clean lines straight from the input buffer, but only
// lines ending in a bare line feed; a CR LF line goes through the line
// reader, which hands it on as the same line. Decoding an input and the
// same input with CR LF line ends therefore compares the shortcuts with
// the general way, on random documents and on every byte value in every
// kind of position of a Base64, UU and XX line.
#include "test_uuscan_util.h"

#include <random>
#include <string>
#include <vector>

#include "session/library.h"

using testutil::LibraryTest;
using testutil::TempDir;
using testutil::writeFile;

namespace {

struct Outcome {
    std::string name;
    int state = 0;
    int encoding = 0;
    int rc = 0;
    std::string data;
    bool operator==(const Outcome &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Outcome &o)
{
    return os << "{" << o.name << " state " << o.state << " enc " << o.encoding << " rc " << o.rc << " "
              << o.data.size() << " bytes}";
}

std::string withCrLf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

class LineEnds : public LibraryTest {
protected:
    TempDir dir;

    // Scans `text` as one input and decodes every file found; the last
    // outcome holds the count of lines and blocks for the progress polls.
    std::vector<Outcome> decodeAll(const std::string &text)
    {
        UUShutDown();
        EXPECT_EQ(UUStartUp(), RC_OK);
        // Damaged data fails its file; desperate mode keeps what was
        // decoded of it, so that it is compared too.
        UUChangeOption(OPT_DESPERATE_MODE, 1, nullptr);
        session().pollCounter = 0;
        std::string path = dir.file("input");
        writeFile(path, text);
        UUScanInput(path.c_str(), nullptr, 0);
        std::vector<Outcome> all;
        for (int i = 0; FileItem *item = UUListItem(i); ++i) {
            Outcome o;
            o.rc = UUDecodeToScratch(item);
            o.name = scantest::str(item->fileName);
            o.state = item->state;
            o.encoding = item->encoding;
            if (item->scratchFile != nullptr)
                o.data = testutil::readFile(item->scratchFile);
            all.push_back(o);
        }
        Outcome count;
        count.name = "lines counted";
        count.rc = static_cast<int>(session().pollCounter);
        all.push_back(count);
        return all;
    }

    // Returns the bytes decoded from `text`, so that a test can tell that
    // there was something to compare.
    std::size_t expectSameBothWays(const std::string &text, const std::string &what)
    {
        std::vector<Outcome> lf = decodeAll(text);
        std::vector<Outcome> crlf = decodeAll(withCrLf(text));
        EXPECT_EQ(lf, crlf) << what;
        std::size_t decoded = 0;
        for (const Outcome &o : lf)
            decoded += o.data.size();
        return decoded;
    }
};

std::string mimeMessage(const std::string &body, const char *encoding)
{
    return std::string("From: a@example.com\nSubject: test\nMime-Version: 1.0\n"
                       "Content-Type: multipart/mixed; boundary=\"zz\"\n\n--zz\n"
                       "Content-Type: application/octet-stream; name=\"f.bin\"\n"
                       "Content-Transfer-Encoding: ") +
           encoding + "\n\n" + body + "--zz--\n";
}

} // namespace

TEST_F(LineEnds, EveryByteInEveryPositionOfADataLine)
{
    const std::string data = testutil::randomBytes(40 * 57, 21);
    struct Kind {
        const char *name;
        std::string text;  // the clean document
        std::size_t line;  // start of the line to damage
        std::vector<std::size_t> positions;
    };
    std::vector<Kind> kinds;
    {
        std::string body = scantest::base64Lines(data);
        std::string text = mimeMessage(body, "base64");
        std::size_t at = text.find(body) + 20 * 77;
        kinds.push_back({"base64 attachment", text, at, {0, 1, 31, 32, 33, 63, 64, 72, 75}});
        text = "Subject: f.bin\n\n" + body;
        kinds.push_back({"bare base64", text, text.find(body) + 20 * 77, {0, 31, 32, 63, 75}});
    }
    for (const char *alphabet : {scantest::kUU, scantest::kXX}) {
        std::string body = scantest::lengthLines(data, alphabet);
        std::string text = "Subject: f.bin\n\nbegin 644 f.bin\n" + body + "end\n";
        kinds.push_back({alphabet == scantest::kUU ? "uuencoded" : "xxencoded", text,
                         text.find(body) + 20 * 62, {0, 1, 2, 30, 59, 60}});
    }
    for (const Kind &k : kinds) {
        for (std::size_t pos : k.positions) {
            for (int b = 0; b < 256; ++b) {
                if (b == '\n' || b == '\r')
                    continue;
                std::string text = k.text;
                text[k.line + pos] = static_cast<char>(b);
                EXPECT_GT(expectSameBothWays(text, std::string(k.name) + ": byte " + std::to_string(b) +
                                                       " at " + std::to_string(pos)),
                          1000u);
                if (HasFailure())
                    return;
            }
        }
    }
}

// Documents of random pieces: headers, text, blank lines, lines that look
// like boundaries, headers or begin/end lines, MIME messages, bare Base64,
// UU and XX files, with damage here and there.
TEST_F(LineEnds, RandomDocumentsDecodeTheSame)
{
    std::mt19937 rng(20261213);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char *oddLines[] = {"--zz\n", "--\n", "Content-Type: text/plain\n", "Subject: more\n",
                              "end\n", "begin 644 x.bin\n", "`\n", "+\n", "\n", " \n", "M\n",
                              "BEGIN --- CUT HERE\n", "_=_ Part 002 of 003 of file f.bin\n"};
    int withData = 0;
    for (int doc = 0; doc < 150; ++doc) {
        std::string text;
        int pieces = 1 + pick(5);
        for (int p = 0; p < pieces; ++p) {
            std::string data = testutil::randomBytes(static_cast<std::size_t>(1 + pick(4000)),
                                                     static_cast<uint32_t>(doc * 10 + p));
            std::string name = "f" + std::to_string(p) + ".bin";
            switch (pick(6)) {
            case 0:
                text += mimeMessage(scantest::base64Lines(data), "base64");
                break;
            case 1:
                text += "Subject: " + name + "\n\n" + scantest::base64Lines(data);
                break;
            case 2:
                text += "Subject: " + name + "\n\n" + testutil::uuencode(name, data);
                break;
            case 3:
                text += "begin 644 " + name + "\n" + scantest::lengthLines(data, scantest::kXX) + "end\n";
                break;
            case 4:
                text += "Some text before the data.\nAnd more.\n\n";
                break;
            default:
                text += oddLines[pick(static_cast<int>(std::size(oddLines)))];
                break;
            }
        }
        // Damage: a changed byte, a lost line end, an odd line put in.
        for (int d = pick(4); d > 0 && !text.empty(); --d) {
            std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(text.size())));
            switch (pick(3)) {
            case 0: {
                int b = pick(256);
                if (text[at] != '\n' && b != '\n' && b != '\r')
                    text[at] = static_cast<char>(b);
                break;
            }
            case 1:
                if (text[at] == '\n')
                    text.erase(at, 1);
                break;
            default: {
                std::size_t lineStart = text.rfind('\n', at);
                lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
                text.insert(lineStart, oddLines[pick(static_cast<int>(std::size(oddLines)))]);
                break;
            }
            }
        }
        if (expectSameBothWays(text, "document " + std::to_string(doc)) > 0)
            ++withData;
        if (HasFailure())
            return;
    }
    EXPECT_GT(withData, 75);
}

// Inputs of several buffers: lines cut by a buffer's end go the general way
// and the rest the shortcuts, with the next buffer read ahead. Damage near
// the buffer ends too.
TEST_F(LineEnds, LargeInputsAcrossBufferEnds)
{
    std::mt19937 rng(7);
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        std::string text = mimeMessage(scantest::base64Lines(testutil::randomBytes(300000, seed)), "base64") +
                           "Subject: u.bin\n\n" + testutil::uuencode("u.bin", testutil::randomBytes(300000, seed + 10)) +
                           "\nbegin 644 x.bin\n" +
                           scantest::lengthLines(testutil::randomBytes(200000, seed + 20), scantest::kXX) + "end\n";
        std::vector<std::size_t> spots;
        for (std::size_t k = 1; k * QSTREAM_BUFSIZE < text.size(); ++k)
            spots.push_back(k * QSTREAM_BUFSIZE - 1 + rng() % 3);
        for (int i = 0; i < 8; ++i)
            spots.push_back(rng() % text.size());
        for (std::size_t at : spots)
            if (at < text.size() && text[at] != '\n')
                text[at] = static_cast<char>(seed == 1 ? '!' : seed == 2 ? '\0' : '~');
        EXPECT_GT(expectSameBothWays(text, "seed " + std::to_string(seed)), 500000u);
    }
}
