// Names as mail clients send them: encoded words, RFC 2231 parameters,
// charsets, and the header fields that carry them.
#include <chrono>
#include <string>

#include "test_util.h"
#include "names/sent_names.h"
#include "assemble/records.h"
#include "scan/scanner.h"

namespace {

namespace nm = quell::name;

TEST(EncodedWords, Decoding)
{
    struct Case {
        const char *text;
        const char *expect;
    } cases[] = {
        // B and Q, UTF-8 and ISO-8859-1, any case of the encoding letter.
        {"=?UTF-8?B?UsOpc3Vtw6kucGRm?=", "R\xC3\xA9sum\xC3\xA9.pdf"},
        {"=?utf-8?q?R=C3=A9sum=C3=A9_final.pdf?=", "R\xC3\xA9sum\xC3\xA9 final.pdf"},
        {"=?ISO-8859-1?Q?K=E4se.txt?=", "K\xC3\xA4se.txt"},
        {"=?iso-8859-1?b?S+RzZS50eHQ=?=", "K\xC3\xA4se.txt"},
        // Whitespace between adjacent words is dropped, also across a fold;
        // around plain text it stays.
        {"=?UTF-8?Q?a?= =?UTF-8?Q?b?=", "ab"},
        {"=?UTF-8?Q?a?=\r\n =?UTF-8?Q?b?=", "ab"},
        {"Re: =?UTF-8?Q?a?= x =?UTF-8?Q?b?= end", "Re: a x b end"},
        // A character split between two words of one charset.
        {"=?UTF-8?B?w6k=?==?UTF-8?B?wqk=?=", "\xC3\xA9\xC2\xA9"},
        {"=?UTF-8?Q?=C3?= =?UTF-8?Q?=A9?=", "\xC3\xA9"},
        // Words of different charsets each converted.
        {"=?ISO-8859-1?Q?=E9?= =?UTF-8?Q?=C3=A9?=", "\xC3\xA9\xC3\xA9"},
        // RFC 2231 language suffix on the charset.
        {"=?UTF-8*de?Q?=C3=A4?=", "\xC3\xA4"},
        // Windows-1252 and ISO-8859-15 differ from ISO-8859-1.
        {"=?windows-1252?Q?=80=96=93?=", "\xE2\x82\xAC\xE2\x80\x93\xE2\x80\x9C"},
        {"=?ISO-8859-15?Q?=A4?=", "\xE2\x82\xAC"},
        {"=?ISO-8859-1?Q?=A4?=", "\xC2\xA4"},
        // Malformed or unterminated words stay as they are.
        {"=?UTF-8?B?UsOpc3Vt", "=?UTF-8?B?UsOpc3Vt"},
        {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
        {"=?UTF-8?B?***?=", "=?UTF-8?B?***?="},
        {"=?UTF-8?B?QUJDR?=", "=?UTF-8?B?QUJDR?="},
        {"=??B?QQ==?=", "=??B?QQ==?="},
        {"=?UTF-8?Q?a b?=", "=?UTF-8?Q?a b?="},
        {"=?", "=?"},
        {"=?UTF-8?", "=?UTF-8?"},
        {"=?UTF-8?Q", "=?UTF-8?Q"},
        {"plain name.txt", "plain name.txt"},
        // Q keeps a "=" that starts no hex pair.
        {"=?UTF-8?Q?a=ZZb=4?=", "a=ZZb=4"},
        // Base64 without its padding.
        {"=?UTF-8?B?QUI?=", "AB"},
        // An unknown charset name keeps the bytes.
        {"=?x-no-such-charset?Q?=E9?=", "\xE9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(nm::decodeWords(c.text), c.expect);
    }
}

TEST(EncodedWords, OtherCharsetsThroughIconv)
{
    // KOI8-R "\xF0\xD2\xC9" is "При"; without iconv the bytes stay.
    std::string got = nm::decodeWords("=?KOI8-R?Q?=F0=D2=C9?=");
    EXPECT_TRUE(got == "\xD0\x9F\xD1\x80\xD0\xB8" || got == "\xF0\xD2\xC9") << got;
}

TEST(EncodedWords, HostileInputStaysBounded)
{
    // Many unterminated word starts: each is looked at once, the text
    // passes through whole.
    std::string starts;
    for (int i = 0; i < 20000; ++i)
        starts += "=?a?";
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(nm::decodeWords(starts), starts);
    std::string words;
    for (int i = 0; i < 5000; ++i)
        words += "=?UTF-8?Q?=FF=FF=FF?= ";
    std::string decoded = nm::decodeWords(words);
    // Three bytes a word; the blank behind the last word stays.
    EXPECT_EQ(decoded.size(), 15001u);
    EXPECT_LE(decoded.size(), words.size() * 4);
    // Generous: a quadratic scan of these inputs takes minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
}

TEST(ExtendedParams, Rfc2231)
{
    struct Case {
        const char *field;
        const char *param;
        bool found;
        const char *expect;
    } cases[] = {
        {"Content-Disposition: attachment; filename*=utf-8''R%C3%A9sum%C3%A9.pdf", "filename", true,
         "R\xC3\xA9sum\xC3\xA9.pdf"},
        {"Content-Type: text/plain; name*=iso-8859-1'de'K%E4se.txt", "name", true, "K\xC3\xA4se.txt"},
        // Quoted, as some clients send it.
        {"Content-Disposition: attachment; filename*=\"UTF-8''a%20b.txt\"", "filename", true, "a b.txt"},
        // Continuations: encoded and plain sections, out of order; the
        // charset comes from section 0.
        {"Content-Disposition: attachment; filename*1*=%C3%A9.pdf; filename*0*=utf-8''R%C3%A9sum", "filename", true,
         "R\xC3\xA9sum\xC3\xA9.pdf"},
        {"Content-Disposition: attachment; filename*0=\"long name \"; filename*1=\"part two.txt\"", "filename",
         true, "long name part two.txt"},
        // A gap leaves the sections there are, in order.
        {"Content-Type: a/b; name*0=a; name*2=c", "name", true, "ac"},
        // The plain parameter of the same name is not an RFC 2231 value;
        // nor is another parameter that merely begins like it.
        {"Content-Disposition: attachment; filename=\"plain.txt\"", "filename", false, ""},
        {"Content-Type: a/b; names*=utf-8''x", "name", false, ""},
        {"Content-Type: a/b; xname*=utf-8''x", "name", false, ""},
        // Without the charset prefix the value is taken as it is.
        {"Content-Type: a/b; name*=a%41b", "name", true, "aAb"},
        // A bad percent sequence stays.
        {"Content-Type: a/b; name*=utf-8''a%4gb%", "name", true, "a%4gb%"},
        // Section numbers beyond the bound and overlong digit runs are ignored.
        {"Content-Type: a/b; name*0=a; name*64=b; name*99999999999999999999=c", "name", true, "a"},
        // Case does not matter.
        {"Content-Disposition: attachment; FILENAME*=UTF-8''x.bin", "filename", true, "x.bin"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        std::string got;
        ASSERT_EQ(nm::extendedParam(c.field, c.param, got), c.found);
        if (c.found) {
            EXPECT_EQ(got, c.expect);
        }
    }
}

TEST(ExtendedParams, ManySectionsStayBounded)
{
    std::string field = "Content-Type: a/b";
    for (int i = 0; i < 100000; ++i)
        field += "; name*" + std::to_string(i % 200) + "*=%41";
    auto begin = std::chrono::steady_clock::now();
    std::string got;
    ASSERT_TRUE(nm::extendedParam(field, "name", got));
    // One byte per section number below the bound, the first of each wins.
    EXPECT_EQ(got, std::string(nm::kMaxSections, 'A'));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
}

TEST(PlainParams, WholeValue)
{
    std::string got;
    ASSERT_TRUE(nm::plainParam("Content-Type: a/b; filename=\"x\"; name=\"a\\\"b c\"", "name", got));
    EXPECT_EQ(got, "a\"b c");
    ASSERT_TRUE(nm::plainParam("Content-Type: a/b; name==?UTF-8?Q?x?= ; y=1", "name", got));
    EXPECT_EQ(got, "=?UTF-8?Q?x?=");
    EXPECT_FALSE(nm::plainParam("Content-Type: a/b; filename=x", "name", got));
    // An unterminated quote runs to the end of the field.
    ASSERT_TRUE(nm::plainParam("Content-Type: a/b; name=\"abc", "name", got));
    EXPECT_EQ(got, "abc");
}

TEST(Utf8Cut, NeverSplitsACharacter)
{
    const std::string text = "ab\xC3\xA9\xE2\x82\xAC";
    EXPECT_EQ(nm::utf8Cut(text, 100), text.size());
    EXPECT_EQ(nm::utf8Cut(text, 2), 2u);
    EXPECT_EQ(nm::utf8Cut(text, 3), 2u);
    EXPECT_EQ(nm::utf8Cut(text, 4), 4u);
    EXPECT_EQ(nm::utf8Cut(text, 5), 4u);
    EXPECT_EQ(nm::utf8Cut(text, 6), 4u);
    // A run of stray continuation bytes is no character: cut at the limit.
    EXPECT_EQ(nm::utf8Cut(std::string(10, '\x80'), 5), 5u);
}

// The header layer stores names and subjects decoded.
class SentNames : public testutil::LibraryTest {
protected:
    std::string fileNameOf(std::initializer_list<const char *> fields)
    {
        HeaderInfo info{};
        for (const char *f : fields)
            UUStoreHeaderField(&info, f);
        std::string name = info.fileName != nullptr ? info.fileName : "(none)";
        UUClearHeaderInfo(&info);
        return name;
    }
};

TEST_F(SentNames, FileNameFromFields)
{
    struct Case {
        std::initializer_list<const char *> fields;
        const char *expect;
    } cases[] = {
        // Outlook: encoded words inside the quoted name.
        {{"Content-Type: application/pdf; name=\"=?UTF-8?B?UsOpc3Vtw6kucGRm?=\""}, "R\xC3\xA9sum\xC3\xA9.pdf"},
        {{"Content-Disposition: attachment; filename=\"=?iso-8859-1?Q?K=E4se.txt?=\""}, "K\xC3\xA4se.txt"},
        // RFC 2231 wins over the plain value of the same parameter.
        {{"Content-Disposition: attachment; filename=\"fallback.pdf\"; filename*=utf-8''R%C3%A9sum%C3%A9.pdf"},
         "R\xC3\xA9sum\xC3\xA9.pdf"},
        {{"Content-Type: text/plain; name*0*=utf-8''a%C3%A9; name*1=\"b.txt\""}, "a\xC3\xA9" "b.txt"},
        // The Content-Type name still wins over the disposition's filename.
        {{"Content-Type: text/plain; name=\"type.txt\"", "Content-Disposition: attachment; filename*=utf-8''disp.txt"},
         "type.txt"},
        {{"Content-Disposition: attachment; filename*=utf-8''disp.txt", "Content-Type: text/plain; name=\"type.txt\""},
         "type.txt"},
        // Decoding makes no control characters or line ends, NUL included.
        {{"Content-Disposition: attachment; filename*=utf-8''a%0Ab%00c%09.txt"}, "a_b_c_.txt"},
        {{"Content-Type: a/b; name=\"=?UTF-8?Q?a=0D=0Ab?=\""}, "a__b"},
        // Plain names are read as before.
        {{"Content-Disposition: attachment; filename=\"plain name.txt\""}, "plain name.txt"},
        {{"Content-Type: text/plain"}, "(none)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(*c.fields.begin());
        EXPECT_EQ(fileNameOf(c.fields), c.expect);
    }
}

TEST_F(SentNames, LongEncodedNameReadWhole)
{
    // 120 "é" in B words: the quoted value is longer than 255 characters,
    // and the name must come out whole.
    std::string words;
    std::string expect;
    for (int i = 0; i < 10; ++i) {
        words += (i != 0 ? " " : "") + std::string("=?UTF-8?B?w6nDqcOpw6nDqcOpw6nDqcOpw6nDqcOp?=");
        for (int j = 0; j < 12; ++j)
            expect += "\xC3\xA9";
    }
    std::string field = "Content-Type: application/octet-stream; name=\"" + words + "\"";
    ASSERT_GT(words.size(), 255u);
    EXPECT_EQ(fileNameOf({field.c_str()}), expect);
}

TEST_F(SentNames, SubjectAndSenderDecoded)
{
    HeaderInfo info{};
    UUStoreHeaderField(&info, "Subject: =?UTF-8?Q?Urlaubsbilder_K=C3=B6ln?= (1/2) \"k\xC3\xB6ln.jpg\"");
    UUStoreHeaderField(&info, "From: =?ISO-8859-1?Q?J=F6rg?= <j@example.org>");
    ASSERT_NE(info.subject, nullptr);
    EXPECT_STREQ(info.subject, "Urlaubsbilder K\xC3\xB6ln (1/2) \"k\xC3\xB6ln.jpg\"");
    EXPECT_STREQ(info.from, "J\xC3\xB6rg <j@example.org>");
    UUClearHeaderInfo(&info);

    // A long decoded subject is cut to 255 bytes between characters.
    std::string subject = "Subject: =?UTF-8?Q?";
    for (int i = 0; i < 150; ++i)
        subject += "=C3=A9";
    subject += "?=";
    UUStoreHeaderField(&info, subject.c_str());
    ASSERT_NE(info.subject, nullptr);
    std::string expect;
    for (int i = 0; i < 127; ++i)
        expect += "\xC3\xA9";
    EXPECT_EQ(std::string(info.subject), expect);
    UUClearHeaderInfo(&info);
}

} // namespace
