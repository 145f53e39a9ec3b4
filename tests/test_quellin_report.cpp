// End-to-end tests of what quellin reports beyond its listing: the JSON
// Lines of --json (read by Python's json module, hashes checked with
// sha256sum), the missing parts of an incomplete file named on standard
// error, and the closing note of a run under the 8.3 name filter.
#include "test_quellin_util.h"
#include "support/text.h"

using namespace quellintest;
using testutil::JsonRecord;
using testutil::parseJsonLines;
using testutil::peerSha256;

namespace {

// A JSON string as the parser helper writes it back.
std::string js(const std::string &text) { return "\"" + text + "\""; }

// The uuencoded lines of `data` cut into `total` messages "name (i/n)",
// the parts numbered in `dropped` left out.
std::string postingWithout(const std::string &name, const std::string &data, int total, const std::vector<int> &dropped)
{
    std::string encoded = uuencode(name, data);
    std::vector<std::string> lines = testutil::splitLines(encoded, true);
    std::string box;
    for (int i = 0; i < total; ++i) {
        if (std::find(dropped.begin(), dropped.end(), i + 1) != dropped.end())
            continue;
        std::string body;
        for (std::size_t l = lines.size() * i / total; l < lines.size() * (i + 1) / total; ++l)
            body += lines[l];
        box += message(name + " (" + std::to_string(i + 1) + "/" + std::to_string(total) + ")", body);
    }
    return box;
}

std::string mailWithDate(const std::string &subject, const std::string &date, const std::string &body)
{
    return "From: Sender <sender@example.org>\nSubject: " + subject + "\nMessage-ID: <" + subject +
           "@example.org>\nDate: " + date + "\n\n" + body + "\n";
}

std::string base64(const std::string &data)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size())
            v |= static_cast<unsigned char>(data[i + 1]) << 8;
        if (i + 2 < data.size())
            v |= static_cast<unsigned char>(data[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? kAlphabet[v & 63] : '=';
        if ((i / 3 + 1) % 19 == 0)
            out += '\n';
    }
    return out + "\n";
}

// A MIME message: a text body, two named text attachments and, when
// `binary` is not empty, a Base64 attachment "chart.png".
std::string mimeMail(const std::string &binary)
{
    std::string text = "From: a@example.org\nSubject: notes\nMessage-ID: <notes@example.org>\n"
                       "Date: Wed, 6 Mar 2024 09:00:00 -0500\nMime-Version: 1.0\n"
                       "Content-Type: multipart/mixed; boundary=\"b\"\n\n"
                       "--b\nContent-Type: text/plain\n\nHello, the notes are attached.\n\n"
                       "--b\nContent-Type: text/plain; name=\"notes.txt\"\n"
                       "Content-Disposition: attachment; filename=\"notes.txt\"\n"
                       "Content-Transfer-Encoding: 7bit\n\nline one\nline two\n\n"
                       "--b\nContent-Type: text/x-diff\nContent-Disposition: attachment\n"
                       "Content-Transfer-Encoding: quoted-printable\n\ndiff =3D a\n";
    if (!binary.empty())
        text += "--b\nContent-Type: Image/PNG; name=\"chart.png\"\n"
                "Content-Disposition: Attachment; filename=\"chart.png\"\n"
                "Content-Transfer-Encoding: base64\n\n" +
                base64(binary);
    return text + "--b--\n";
}

const JsonRecord *recordNamed(const std::vector<JsonRecord> &records, const std::string &name)
{
    for (const auto &r : records)
        if (r.count("name") != 0 && r.at("name") == js(name))
            return &r;
    return nullptr;
}

} // namespace

// Every file found has one record; the hashes and sizes are those of the
// files written, computed by sha256sum; a file that was there stays and is
// "kept"; stdout holds nothing but the records.
TEST(QuellinJson, RecordsDescribeTheFilesWritten)
{
    const std::string uuData = testutil::randomBytes(3000, 41);
    const std::string pngData = testutil::randomBytes(700, 42);
    const std::string keptData = testutil::randomBytes(500, 43);
    Sandbox sb;
    const std::string whole =
        mailWithDate("data.bin", "Tue, 5 Mar 2024 14:07:00 +0100 (CET)", uuencode("data.bin", uuData));
    writeFile(sb.path("whole.txt"), whole);
    writeFile(sb.path("mime.eml"), mimeMail(pngData));
    writeFile(sb.path("split.txt"), postingWithout("part.bin", uuData, 3, {2}));
    writeFile(sb.path("kept.txt"), message("kept.bin", uuencode("kept.bin", keptData)));
    writeFile(sb.out() + "kept.bin", "was here");

    auto r = sb.run("--json -n -p out whole.txt mime.eml split.txt kept.txt");
    EXPECT_EQ(r.exitCode, 3) << r.err; // something written, something not
    bool ok = false;
    auto records = parseJsonLines(r.out, ok);
    ASSERT_TRUE(ok) << r.out;
    ASSERT_EQ(records.size(), 4u) << r.out;
    for (const auto &rec : records) {
        EXPECT_EQ(rec.at("schema"), "1");
        for (const char *key : {"name", "path", "state", "size", "sha256", "encoding", "mime_type", "disposition",
                                "parts", "missing", "sources", "message_id", "from", "subject", "date", "date_iso"})
            EXPECT_EQ(rec.count(key), 1u) << key;
    }
    EXPECT_EQ(r.err.find("decoded from"), std::string::npos);
    EXPECT_NE(r.err.find("ERROR: File part.bin ("), std::string::npos) << r.err;

    const JsonRecord *data = recordNamed(records, "data.bin");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->at("path"), js("out/data.bin"));
    EXPECT_EQ(data->at("state"), js("complete"));
    EXPECT_EQ(data->at("size"), std::to_string(uuData.size()));
    EXPECT_EQ(readFile(sb.out() + "data.bin"), uuData);
    EXPECT_EQ(data->at("sha256"), js(peerSha256(sb.out() + "data.bin")));
    EXPECT_EQ(data->at("encoding"), js("uu"));
    EXPECT_EQ(data->at("parts"), "[1]");
    EXPECT_EQ(data->at("missing"), "[]");
    EXPECT_EQ(data->at("message_id"), js("<data.bin@example.org>"));
    EXPECT_EQ(data->at("from"), js("Sender <sender@example.org>"));
    EXPECT_EQ(data->at("subject"), js("data.bin"));
    EXPECT_EQ(data->at("date"), js("Tue, 5 Mar 2024 14:07:00 +0100 (CET)"));
    EXPECT_EQ(data->at("date_iso"), js("2024-03-05T14:07:00+01:00"));
    // The part's offset in its input is where its data begins.
    const std::string wholeSource =
        "[{\"part\":1,\"input\":\"whole.txt\",\"offset\":" + std::to_string(whole.find("begin 644")) + "}]";
    EXPECT_EQ(data->at("sources"), wholeSource);

    const JsonRecord *png = recordNamed(records, "chart.png");
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->at("path"), js("out/chart.png"));
    EXPECT_EQ(readFile(sb.out() + "chart.png"), pngData);
    EXPECT_EQ(png->at("sha256"), js(peerSha256(sb.out() + "chart.png")));
    EXPECT_EQ(png->at("size"), std::to_string(pngData.size()));
    EXPECT_EQ(png->at("encoding"), js("base64"));
    EXPECT_EQ(png->at("mime_type"), js("image/png"));
    EXPECT_EQ(png->at("disposition"), js("attachment"));
    EXPECT_EQ(png->at("message_id"), js("<notes@example.org>"));
    EXPECT_EQ(png->at("date_iso"), js("2024-03-06T09:00:00-05:00"));

    const JsonRecord *part = recordNamed(records, "part.bin");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->at("state"), js("incomplete"));
    EXPECT_EQ(part->at("path"), "null");
    EXPECT_EQ(part->at("sha256"), "null");
    EXPECT_EQ(part->at("parts"), "[1,3]");
    EXPECT_EQ(part->at("missing"), "[2]");
    EXPECT_EQ(part->at("date"), "null");
    EXPECT_EQ(part->at("date_iso"), "null");
    EXPECT_FALSE(fs::exists(sb.out() + "part.bin"));
    // Each part's input and offset lead to its data.
    const std::string split = readFile(sb.path("split.txt"));
    std::string sources = part->at("sources");
    std::size_t at = sources.find("\"part\":3,\"input\":\"split.txt\",\"offset\":");
    ASSERT_NE(at, std::string::npos) << sources;
    long offset = std::stol(sources.substr(sources.find("offset\":", at) + 8));
    EXPECT_EQ(split.substr(static_cast<std::size_t>(offset), 1), "M") << sources; // a full data line
    EXPECT_NE(split.substr(static_cast<std::size_t>(offset) - 60, 60).find("(3/3)"), std::string::npos);

    const JsonRecord *kept = recordNamed(records, "kept.bin");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->at("state"), js("kept"));
    EXPECT_EQ(kept->at("path"), "null");
    EXPECT_EQ(readFile(sb.out() + "kept.bin"), "was here");
    EXPECT_NE(r.err.find("exists, not overwritten"), std::string::npos) << r.err;

    // -o lets it be written over, and its record says where.
    r = sb.run("--json -n -o -p out kept.txt");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    records = parseJsonLines(r.out, ok);
    ASSERT_TRUE(ok && records.size() == 1) << r.out;
    EXPECT_EQ(records[0].at("state"), js("complete"));
    EXPECT_EQ(records[0].at("path"), js("out/kept.bin"));
    EXPECT_EQ(records[0].at("sha256"), js(peerSha256(sb.out() + "kept.bin")));
    EXPECT_EQ(readFile(sb.out() + "kept.bin"), keptData);
    EXPECT_TRUE(sb.scratchLeft().empty());
}

// -l --json lists with the hashes of what would be written, and writes
// nothing.
TEST(QuellinJson, ListingWritesNothing)
{
    const std::string uuData = testutil::randomBytes(2500, 51);
    Sandbox sb;
    writeFile(sb.path("whole.txt"), message("data.bin", uuencode("data.bin", uuData)));
    writeFile(sb.path("split.txt"), postingWithout("part.bin", uuData, 4, {3, 4}));
    writeFile(sb.path("original"), uuData);

    auto r = sb.run("-l --json -n -p out whole.txt split.txt");
    EXPECT_EQ(r.exitCode, 3) << r.err;
    bool ok = false;
    auto records = parseJsonLines(r.out, ok);
    ASSERT_TRUE(ok) << r.out;
    ASSERT_EQ(records.size(), 2u) << r.out;
    const JsonRecord *data = recordNamed(records, "data.bin");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->at("path"), "null");
    EXPECT_EQ(data->at("state"), js("complete"));
    EXPECT_EQ(data->at("size"), std::to_string(uuData.size()));
    EXPECT_EQ(data->at("sha256"), js(peerSha256(sb.path("original"))));
    const JsonRecord *part = recordNamed(records, "part.bin");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->at("missing"), "[3,4]");
    EXPECT_EQ(part->at("sha256"), "null");
    EXPECT_TRUE(testutil::entryNames(sb.out()).empty());
    EXPECT_TRUE(sb.scratchLeft().empty());

    // Standard input is the input "-".
    r = sb.run("-l --json -n -", readFile(sb.path("whole.txt")));
    records = parseJsonLines(r.out, ok);
    ASSERT_TRUE(ok && records.size() == 1) << r.out;
    EXPECT_NE(records[0].at("sources").find("\"input\":\"-\","), std::string::npos) << records[0].at("sources");
    EXPECT_EQ(records[0].at("sha256"), js(peerSha256(sb.path("original"))));
    EXPECT_TRUE(sb.scratchLeft().empty());
}

// Names, subjects and senders reach the records as valid JSON whatever
// bytes they hold; dates become ISO 8601 where they are RFC 5322 dates.
TEST(QuellinJson, StringsAndDates)
{
    struct Case {
        std::string date;
        std::string iso; // as the parser helper writes it back
    } cases[] = {
        {"Tue, 5 Mar 2024 14:07:00 +0100 (CET)", js("2024-03-05T14:07:00+01:00")},
        {"5 Mar 24 14:07 GMT", js("2024-03-05T14:07:00+00:00")},
        {"Fri, 31 Dec 1999 23:59:60 -0800", js("1999-12-31T23:59:60-08:00")},
        {"Thu, 29 Feb 2024 01:02:03 EDT", js("2024-02-29T01:02:03-04:00")},
        {"1 Jan 2024 00:00:00 -0000", js("2024-01-01T00:00:00-00:00")},
        {"  1  (day)  jan   2024  00:00:00   +0530  ", js("2024-01-01T00:00:00+05:30")},
        {"Sat, 31 Feb 2024 10:00:00 +0000", "null"},
        {"29 Feb 2023 10:00:00 +0000", "null"},
        {"1 Jan 2024 24:00:00 +0000", "null"},
        {"1 Jan 2024 10:00:00", "null"},
        {"1 Jan 2024 10:00:00:00 +0000", "null"},
        {"1 Jan 2024 10 +0000", "null"},
        {"1 Jan 2024 10:00:00 +2400", "null"},
        {"yesterday", "null"},
        {"1 Jan 2024 10:00:00 +0000 (unclosed", "null"},
    };
    Sandbox sb;
    std::string box;
    int n = 0;
    for (const Case &c : cases) {
        std::string name = "f" + std::to_string(++n) + ".bin";
        box += mailWithDate(name, c.date, uuencode(name, "x" + std::to_string(n)));
    }
    // Quotes, backslashes, control characters, valid UTF-8 and bytes that
    // are not UTF-8.
    box += "From: \"Q\\\"uote\" <q@example.org>\nSubject: odd.bin \x01\x1f\x7f\t\"x\" \\ J\xC3\xB6rg \xFF\xC3 "
           "\xE2\x82\nMessage-ID: <odd@example.org>\n\n" +
           uuencode("odd.bin", "odd") + "\n";
    writeFile(sb.path("box"), box);
    auto r = sb.run("-l --json -n box");
    bool ok = false;
    auto records = parseJsonLines(r.out, ok);
    ASSERT_TRUE(ok) << r.out;
    ASSERT_EQ(records.size(), std::size(cases) + 1) << r.out;
    n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.date);
        const JsonRecord *rec = recordNamed(records, "f" + std::to_string(++n) + ".bin");
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->at("date_iso"), c.iso);
    }
    const JsonRecord *odd = recordNamed(records, "odd.bin");
    ASSERT_NE(odd, nullptr);
    // Each byte that is not part of well-formed UTF-8 is U+FFFD.
    EXPECT_EQ(odd->at("subject"), "\"odd.bin \\u0001\\u001f\x7f\\t\\\"x\\\" \\\\ J\xC3\xB6rg \xEF\xBF\xBD\xEF\xBF\xBD "
                                  "\xEF\xBF\xBD\xEF\xBF\xBD\"");
    EXPECT_EQ(odd->at("from"), js("\\\"Q\\\\\\\"uote\\\" <q@example.org>"));
    EXPECT_NE(r.out.find("\\u007f"), std::string::npos); // DEL is escaped in the output itself
}

// An incomplete file is followed by which of its parts are missing, on
// standard error; runs of three or more are ranges; a .par2 file among
// the files found adds the hint that -d writes the file for par2.
TEST(QuellinMissingParts, NamedWithRangesAndThePar2Hint)
{
    const std::string data = testutil::randomBytes(6000, 61);
    struct Case {
        std::vector<int> dropped;
        std::string line;
    } cases[] = {
        {{2}, "set.bin: part 2 of 10 missing\n"},
        {{4, 7}, "set.bin: parts 4, 7 of 10 missing\n"},
        {{4, 5}, "set.bin: parts 4, 5 of 10 missing\n"},
        {{2, 4, 5, 6, 7, 9}, "set.bin: parts 2, 4-7, 9 of 10 missing\n"},
        {{8, 9, 10}, "set.bin: parts 8-10 of 10 missing\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Sandbox sb;
        writeFile(sb.path("box"), postingWithout("set.bin", data, 10, c.dropped));
        auto r = sb.run("-i -n -p out box");
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.out.find("ERROR: File set.bin (set.bin): Missing Part(s) ("), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("par2"), std::string::npos) << r.err;
    }

    Sandbox sb;
    writeFile(sb.path("box"), postingWithout("set.bin", data, 10, {4, 7}));
    writeFile(sb.path("repair"), message("set.par2", uuencode("set.par2", "PAR2 packets")));
    auto r = sb.run("-i -n -p out box repair");
    EXPECT_NE(r.err.find("set.bin: parts 4, 7 of 10 missing\nset.bin: par2 files are among the files found: -d "
                         "writes it without the missing parts, for par2 to repair\n"),
              std::string::npos)
        << r.err;
    // -d writes it: the parts are named after its warning, and the hint is
    // not needed.
    r = sb.run("-i -n -d -p out box repair");
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("written as found to out/set.bin\nset.bin: parts 4, 7 of 10 missing\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("-d writes it"), std::string::npos) << r.err;
}

// Without -L the run ends with one note on the names it shortened to 8.3
// and the named attachments it passed over; with -L, or when there is
// nothing to say, there is none.
TEST(QuellinLeftOutNote, CountsWhatTheClassicDefaultLeftOut)
{
    const std::string bin = testutil::randomBytes(400, 71);
    Sandbox sb;
    writeFile(sb.path("long1"), message("a long file name.data", uuencode("a long file name.data", bin)));
    writeFile(sb.path("long2"), message("Holiday Pictures.jpeg", uuencode("Holiday Pictures.jpeg", bin)));
    writeFile(sb.path("short"), message("short.bin", uuencode("short.bin", bin)));
    writeFile(sb.path("mime.eml"), mimeMail(bin));
    const std::string both = "2 names were shortened to 8.3 and 2 named attachments were not written: -L keeps them\n";
    struct Case {
        std::string args;
        std::string note; // "" for none
    } cases[] = {
        {"long1 long2 short mime.eml", both},
        {"long1 short", "1 name was shortened to 8.3: -L keeps them\n"},
        {"mime.eml", "2 named attachments were not written: -L keeps them\n"},
        {"short", ""},
        {"-L long1 long2 short mime.eml", ""},
        {"-q long1 mime.eml", ""},
        {"-l long1 mime.eml", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        fs::remove_all(sb.out());
        fs::create_directory(sb.out());
        auto r = sb.run("-i -n -p out " + c.args);
        if (c.note.empty()) {
            EXPECT_EQ(r.err.find("-L keeps them"), std::string::npos) << r.err;
        } else {
            EXPECT_TRUE(r.err.ends_with(c.note)) << r.err;
            // One note, after the summary.
            EXPECT_EQ(r.err.find("-L keeps them"), r.err.size() - std::string("-L keeps them\n").size());
        }
    }
    // What -L keeps is there with it.
    fs::remove_all(sb.out());
    fs::create_directory(sb.out());
    auto r = sb.run("-i -n -L -p out long1 mime.eml");
    EXPECT_EQ(readFile(sb.out() + "a long file name.data"), bin);
    EXPECT_EQ(readFile(sb.out() + "notes.txt"), "line one\nline two\n");
    EXPECT_EQ(testutil::entryNames(sb.out()).size(), 4u) << r.out; // and the diff, and chart.png
}
