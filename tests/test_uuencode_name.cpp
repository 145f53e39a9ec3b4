// The encoder's forms of a file's real name: MIME parameters (RFC 2045
// quoted strings, RFC 2231 extended values, RFC 2047 encoded words) and
// names cut to a length limit on UTF-8 boundaries.
#include <functional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "test_util.h"
#include "encode/mime_names.h"
#include "encode/encoder.h"

using namespace quell;
using namespace testutil;

namespace {

// Decodes RFC 4648 Base64 (no line breaks; padding allowed).
std::string base64Decode(const std::string &text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=')
            break;
        bits = bits << 6 | static_cast<unsigned>(alphabet.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>(bits >> count & 0xFF);
        }
    }
    return out;
}

// Whether `s` is valid UTF-8 (as a check independent of the encoder's own).
bool isValidUtf8(const std::string &s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

} // namespace

TEST(EncodeName, HeaderParameters)
{
    struct Case {
        const char *label;
        std::string name;
        std::string nameParameter;
        std::string filenameParameter;
    } cases[] = {
        {"plain", "a.txt", "name=\"a.txt\"", "filename=\"a.txt\""},
        {"spaces and specials are quoted, not encoded", "Holiday Video 2024 (edited).zip",
         "name=\"Holiday Video 2024 (edited).zip\"", "filename=\"Holiday Video 2024 (edited).zip\""},
        {"quote and backslash escaped", "say \"hi\" \\ bye.txt", "name=\"say \\\"hi\\\" \\\\ bye.txt\"",
         "filename=\"say \\\"hi\\\" \\\\ bye.txt\""},
        {"UTF-8", "R\xC3\xA9sum\xC3\xA9.pdf", "name=\"=?UTF-8?B?UsOpc3Vtw6kucGRm?=\"",
         "filename*=UTF-8''R%C3%A9sum%C3%A9.pdf"},
        {"characters RFC 2231 must encode", "\xC3\xBC 100%'*\"(x).txt", "name=\"=?UTF-8?B?w7wgMTAwJScqIih4KS50eHQ=?=\"",
         "filename*=UTF-8''%C3%BC%20100%25%27%2A%22%28x%29.txt"},
        {"ASCII that a reader would take for an encoded word", "=?utf-8?Q?x?=.txt",
         "name=\"=?UTF-8?B?PT91dGYtOD9RP3g/PS50eHQ=?=\"", "filename*=UTF-8''%3D%3Futf-8%3FQ%3Fx%3F%3D.txt"},
        {"bytes that are no UTF-8 become _", "a\xFF\xC3.b\xE2\x82in", "name=\"a__.b__in\"", "filename=\"a__.b__in\""},
        {"overlong form and surrogate are no UTF-8", "\xC0\xAFx\xED\xA0\x80", "name=\"__x___\"", "filename=\"__x___\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(mimeNameParameter(c.name), c.nameParameter);
        EXPECT_EQ(mimeFilenameParameter(c.name), c.filenameParameter);
    }
}

// Encoded words hold whole characters and at most 75 characters each
// (RFC 2047), whatever the width of the characters at the word ends.
TEST(EncodeName, EncodedWordsSplitBetweenCharacters)
{
    const std::string wide[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    const std::regex word("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]+)\\?=");
    for (const std::string &character : wide) {
        for (int lead = 0; lead < 4; ++lead) {
            std::string name = std::string(lead, 'a');
            while (name.size() < 150)
                name += character;
            name += ".bin";
            SCOPED_TRACE(testing::Message() << character.size() << "-byte characters after " << lead << " ASCII");
            std::string parameter = mimeNameParameter(name);
            ASSERT_EQ(parameter.rfind("name=\"", 0), 0u);
            ASSERT_EQ(parameter.back(), '"');
            std::string inside = parameter.substr(6, parameter.size() - 7);
            std::string joined;
            std::size_t words = 0;
            for (std::size_t start = 0; start < inside.size();) {
                std::size_t space = inside.find(' ', start);
                std::string w = inside.substr(start, space == std::string::npos ? std::string::npos : space - start);
                std::smatch m;
                ASSERT_TRUE(std::regex_match(w, m, word)) << w;
                EXPECT_LE(w.size(), 75u);
                std::string bytes = base64Decode(m[1]);
                EXPECT_TRUE(isValidUtf8(bytes)) << w;
                joined += bytes;
                ++words;
                start = space == std::string::npos ? inside.size() : space + 1;
            }
            EXPECT_GE(words, 4u);
            EXPECT_EQ(joined, name);
        }
    }
}

// A name longer than a file system takes is cut on a character boundary,
// its extension kept; headers carry it cut the same way.
TEST(EncodeName, LengthLimit)
{
    struct Case {
        const char *label;
        std::string name;
        std::size_t max;
        std::string expect;
    } cases[] = {
        {"fits", "abc.zip", 7, "abc.zip"},
        {"stem cut, extension kept", "abcdef.zip", 8, "abcd.zip"},
        {"no extension", "abcdefgh", 5, "abcde"},
        {"a leading dot is no extension", ".abcdefgh", 5, ".abcd"},
        {"character at the cut dropped whole", "ab\xE2\x82\xAC.x", 5, "ab.x"},
        {"extension longer than the limit allows", "a.verylongextension", 6, "a.very"},
        {"extension cut on a boundary too", std::string("a.") + "\xC3\xA9\xC3\xA9\xC3\xA9", 5, "a.\xC3\xA9"},
        // The long-name filter cuts with the same rule: an extension of up
        // to 64 bytes (dot included) is kept, a longer one is cut as stem.
        {"extension of 64 bytes kept", "abcdef." + std::string(63, 'e'), 66, "ab." + std::string(63, 'e')},
        {"extension of 65 bytes cut", "abcdef." + std::string(64, 'e'), 66, "abcdef." + std::string(59, 'e')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::string name = c.name;
        fitNameLength(&name, c.max);
        EXPECT_EQ(name, c.expect);
    }

    std::string longName;
    for (int i = 0; i < 200; ++i)
        longName += "\xC3\xA9";
    longName += ".tar.gz";
    std::string parameter = mimeFilenameParameter(longName);
    ASSERT_EQ(parameter.rfind("filename*=UTF-8''", 0), 0u);
    // The extension is ".gz": 126 characters of two bytes and it fill 255
    // bytes, and ".tar" is cut with the rest of the stem.
    std::string expect = "filename*=UTF-8''";
    for (int i = 0; i < 126; ++i)
        expect += "%C3%A9";
    expect += ".gz";
    EXPECT_EQ(parameter, expect);
}

namespace {

// The library's mail and news preparers under today's conventions.
class EncodeNameLibrary : public LibraryTest {
protected:
    TempDir dir;
    void SetUp() override
    {
        LibraryTest::SetUp();
        UUChangeOption(OPT_TODAYS_MAIL, 1, nullptr);
        UUSetNameFilter(nullptr, UULongNameFilter);
    }
    void TearDown() override
    {
        UUChangeOption(OPT_TODAYS_MAIL, 0, nullptr);
        LibraryTest::TearDown();
    }
    std::string capture(const std::function<void(QStream *)> &body)
    {
        std::string path = dir.file("out.txt");
        QStream *out = QOpen(path.c_str(), "w");
        EXPECT_NE(out, nullptr);
        body(out);
        EXPECT_EQ(QClose(out), 0);
        return readFile(path);
    }
};

} // namespace

TEST_F(EncodeNameLibrary, MailMessagesNameTheFileInHeaderForms)
{
    const std::string name = "R\xC3\xA9sum\xC3\xA9.pdf";
    const std::string file = dir.file(name);
    writeFile(file, randomBytes(60000));

    std::string single = capture([&](QStream *out) {
        EXPECT_EQ(UUE_PrepSingle(out, nullptr, file.c_str(), ENC_BASE64, nullptr, 0, "you@example.org", nullptr,
                                 nullptr, 1),
                  RC_OK);
    });
    // 78 characters: not folded yet.
    EXPECT_NE(single.find("\nContent-Type: Application/Octet-Stream; name=\"=?UTF-8?B?UsOpc3Vtw6kucGRm?=\"\n"),
              std::string::npos)
        << single;

    // A partial series: the id stays ASCII, the enclosed headers of part 1
    // take the RFC 2231 and 2047 forms, the begin line the name as it is.
    int rc = -1;
    std::string first = capture([&](QStream *out) {
        rc = UUE_PrepPartial(out, nullptr, file.c_str(), ENC_UU, nullptr, 0, 1, 500, 0, "you@example.org", nullptr,
                             nullptr, 1);
    });
    EXPECT_EQ(rc, RC_CONTINUE);
    std::smatch id;
    ASSERT_TRUE(std::regex_search(first, id, std::regex("\tid=\"QUEL-[0-9]+\\.60000\\.([^\"]*)\"\n"))) << first;
    EXPECT_EQ(id[1], "oops");
    EXPECT_NE(first.find("\nContent-Type: Application/Octet-Stream; name=\"=?UTF-8?B?UsOpc3Vtw6kucGRm?=\"\n"
                         "Content-Transfer-Encoding: x-uuencode\n"
                         "Content-Disposition: attachment; filename*=UTF-8''R%C3%A9sum%C3%A9.pdf\n\nbegin 644 " +
                         name + "\n"),
              std::string::npos)
        << first;
    UUEncodeReset(); // the series is given up
}
