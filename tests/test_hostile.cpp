// Hostile input end to end: names that try to leave the target directory,
// extreme structures and sizes, and inputs that are not files at all. The
// real quellin runs in a fresh tree; every decoded file must land inside
// the target directory with the right bytes, and nothing else may change.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "test_quellin_util.h"
#include "test_uuscan_util.h"

using namespace quellintest;
using testutil::uuLines;

namespace {

const std::string kPayload = testutil::randomBytes(3000, 21);

// BinHex 4.0 of a data fork under any name of up to 255 bytes (the format
// itself allows 63): header, data fork and an empty resource fork, each with
// its CRC, the marker byte escaped, in lines of 64 characters.
std::string binhex(const std::string &name, const std::string &data)
{
    auto crc16 = [](const std::string &bytes) {
        unsigned crc = 0;
        for (unsigned char c : bytes) {
            crc ^= static_cast<unsigned>(c) << 8;
            for (int b = 0; b < 8; ++b)
                crc = (crc & 0x8000) != 0 ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
        }
        return crc;
    };
    auto be = [](unsigned long v, int n) {
        std::string s;
        for (int i = n - 1; i >= 0; --i)
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    std::string header = std::string(1, static_cast<char>(name.size())) + name + std::string(1, '\0') +
                         "TEXTttxt" + be(0, 2) + be(data.size(), 4) + be(0, 4);
    std::string stream = header + be(crc16(header), 2) + data + be(crc16(data), 2) + be(0, 2);
    std::string escaped;
    for (char c : stream) {
        escaped += c;
        if (static_cast<unsigned char>(c) == 0x90)
            escaped += '\0';
    }
    static const char kAlphabet[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::string chars = ":";
    for (std::size_t i = 0; i < escaped.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(escaped[i]) << 16;
        if (i + 1 < escaped.size())
            v |= static_cast<unsigned char>(escaped[i + 1]) << 8;
        if (i + 2 < escaped.size())
            v |= static_cast<unsigned char>(escaped[i + 2]);
        std::size_t n = std::min<std::size_t>(3, escaped.size() - i) + 1;
        for (std::size_t k = 0; k < n; ++k)
            chars += kAlphabet[(v >> (18 - 6 * k)) & 63];
    }
    chars += ":";
    std::string out = "(This file must be converted with BinHex 4.0)\n";
    for (std::size_t i = 0; i < chars.size(); i += 64)
        out += chars.substr(i, 64) + "\n";
    return out;
}

std::string mimeMessage(const std::string &subject, const std::string &headers, const std::string &body)
{
    return "From: sender@example.org\nSubject: " + subject + "\nMIME-Version: 1.0\n" + headers + "\n" + body +
           "\n";
}

// Every file below `root`, relative, with its size; directories end in "/".
std::map<std::string, std::string> snapshot(const fs::path &root)
{
    std::map<std::string, std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory() && !e.is_symlink())
            files[rel + "/"] = "";
        else
            files[rel] = readFile(e.path().string());
    }
    return files;
}

// A fresh tree: root/in (inputs), root/run (working directory), root/out
// (target), root/tmp (scratch). quellin runs in root/run.
struct Tree {
    TempDir root;
    std::string in() const { return root.file("in"); }
    std::string out() const { return root.file("out"); }
    Tree()
    {
        for (const char *d : {"in", "run", "run/sub", "out", "tmp"})
            fs::create_directories(root.file(d));
    }
    RunResult quellin(const std::string &args, const std::string &input = "") const
    {
        const std::string env = "HOME=" + quote(root.file("run/sub")) + " timeout 300 ";
        return testutil::run(testutil::quellinCommand(QUELLIN_BIN, root.file("tmp"), args, env), root.file("run/sub"),
                             input);
    }
};

} // namespace

// Names from begin lines, MIME parameters, BinHex headers and subject lines
// that are absolute, climb with "..", carry drive letters, backslashes,
// control characters or shell syntax, are 300 characters long or empty:
// every file lands directly in the target directory with the sent bytes,
// and nothing else in the tree changes.
TEST(HostileNames, EveryFileLandsInsideTheTargetDirectory)
{
    const std::vector<std::string> names = {
        "/etc/evil.bin", "/tmp", "../../up.bin", "..", ".", "../", "../..", "C:\\dir\\drive.bin", "C:evil.bin",
        "a\\..\\..\\bs.bin", "..\\..\\win.bin", std::string("ctl\x01\x1b[31m\x7f.bin"), std::string(300, 'n'),
        "", "dir/", "~/.profile", "|touch piped", "$(touch pwned).bin", "-rf", "out", "%s%n%x.bin"};
    using Carrier = std::function<std::string(const std::string &)>;
    const std::vector<std::pair<const char *, Carrier>> carriers = {
        {"begin line", [](const std::string &n) { return message("hostile begin", uuencode(n, kPayload)); }},
        {"MIME name=",
         [](const std::string &n) {
             return mimeMessage("hostile name", "Content-Type: application/octet-stream; name=\"" + n +
                                                    "\"\nContent-Transfer-Encoding: base64\n",
                                scantest::base64Lines(kPayload));
         }},
        {"MIME filename=",
         [](const std::string &n) {
             return mimeMessage("hostile filename",
                                "Content-Type: application/octet-stream\nContent-Disposition: attachment; "
                                "filename=\"" + n + "\"\nContent-Transfer-Encoding: base64\n",
                                scantest::base64Lines(kPayload));
         }},
        {"BinHex header",
         [](const std::string &n) { return message("hostile binhex", binhex(n.substr(0, 255), kPayload)); }},
        {"subject line",
         [](const std::string &n) {
             std::string body = uuencode("", kPayload);
             return message(n + " (1/1)", body);
         }},
    };
    for (const auto &[carrier, make] : carriers) {
        SCOPED_TRACE(carrier);
        Tree tree;
        std::string args = "-i -n -p " + quote(tree.out());
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::string file = tree.in() + "/" + std::to_string(i) + ".txt";
            writeFile(file, make(names[i]));
            args += " " + quote(file);
        }
        auto before = snapshot(tree.root.path());
        auto r = tree.quellin(args);
        EXPECT_NE(r.exitCode, 124) << "quellin hung";
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 2 || r.exitCode == 3) << r.exitCode << r.err;

        auto after = snapshot(tree.root.path());
        int written = 0;
        for (const auto &[path, content] : after) {
            if (before.count(path) != 0) {
                EXPECT_TRUE(before[path] == content) << path << " changed";
                continue;
            }
            // New entries: plain files directly inside the target directory.
            EXPECT_EQ(fs::path(path).parent_path(), "out") << path;
            EXPECT_NE(path.back(), '/') << path;
            EXPECT_TRUE(content == kPayload) << path << ": " << content.size() << " bytes";
            ++written;
        }
        for (const auto &[path, content] : before)
            EXPECT_EQ(after.count(path), 1u) << path << " vanished";
        EXPECT_GT(written, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("File successfully written"), std::string::npos) << r.out;
    }
}

namespace {

std::string joined(const std::vector<std::string> &lines, std::size_t from, std::size_t to)
{
    std::string s;
    for (std::size_t i = from; i < to && i < lines.size(); ++i)
        s += lines[i] + "\n";
    return s;
}

// Runs quellin in batch mode on `inputs` (file names in the sandbox) with
// a time limit and checks the common promises: it ends, leaves no scratch
// file and writes nothing but plain files into the target directory.
RunResult decodeAll(Sandbox &sb, const std::string &inputs)
{
    sb.env = "timeout 300 "; // the last word before the program: runs it
    auto r = sb.run("-i -n -p out " + inputs);
    EXPECT_NE(r.exitCode, 124) << "quellin hung";
    EXPECT_TRUE(sb.scratchLeft().empty());
    for (const auto &e : fs::directory_iterator(sb.out()))
        EXPECT_TRUE(e.is_regular_file()) << e.path();
    return r;
}

} // namespace

// Multipart messages nested 50 deep: the levels beyond the supported depth
// are read as leaves, and the innermost attachment still comes out whole.
// Each message is reported once, not once for every level too deep.
TEST(HostileStructures, MultipartNestedFiftyDeep)
{
    Sandbox sb;
    std::string inner = "Content-Type: application/octet-stream; name=\"deep.bin\"\n"
                        "Content-Transfer-Encoding: base64\n\n" +
                        scantest::base64Lines(kPayload);
    for (int depth = 50; depth > 0; --depth) {
        std::string b = "level" + std::to_string(depth);
        inner = "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n\nThis is a preamble.\n--" + b + "\n" + inner +
                "\n--" + b + "--\n";
    }
    std::string deep = "From: a@example.org\nSubject: deep\nMIME-Version: 1.0\n" + inner;
    std::string mbox = "From a@example.org Mon Jan  1 00:00:00 2024\n";
    writeFile(sb.path("deep.eml"), mbox + deep + "\n" + mbox + deep);
    auto r = decodeAll(sb, "deep.eml");
    std::size_t warnings = 0;
    for (std::size_t at = 0; (at = r.err.find("Warning: Multipart message nested too deep", at)) != std::string::npos;
         ++at)
        ++warnings;
    EXPECT_EQ(warnings, 2u) << r.err;
    bool found = false;
    for (const auto &e : fs::directory_iterator(sb.out()))
        found = found || readFile(e.path().string()) == kPayload;
    EXPECT_TRUE(found) << r.out << r.err;
}

// 10,000 parts of one file, shuffled; and a file whose subject numbers it
// 65,535 of 65,535 (too large for a part number: read as none).
TEST(HostileStructures, TenThousandPartsAndPartNumber65535)
{
    Sandbox sb;
    const int parts = 10000;
    const int perPart = 5;
    const std::string data = testutil::randomBytes(45 * perPart * parts, 31);
    auto lines = uuLines(data);
    std::vector<std::string> messages;
    for (int i = 0; i < parts; ++i) {
        std::string body = joined(lines, static_cast<std::size_t>(i) * perPart, static_cast<std::size_t>(i + 1) * perPart);
        if (i == 0)
            body = "begin 644 many.bin\n" + body;
        if (i == parts - 1)
            body += "`\nend\n";
        messages.push_back(message("many.bin (" + std::to_string(i + 1) + "/" + std::to_string(parts) + ")", body));
    }
    std::mt19937 shuffler(5);
    std::shuffle(messages.begin(), messages.end(), shuffler);
    std::string spool;
    for (const auto &m : messages)
        spool += m;
    writeFile(sb.path("many.txt"), spool);
    writeFile(sb.path("high.txt"), message("high.bin (65535/65535)", uuencode("high.bin", kPayload)));

    auto r = decodeAll(sb, "many.txt high.txt");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(readFile(sb.out() + "many.bin") == data);
    EXPECT_TRUE(readFile(sb.out() + "high.bin") == kPayload);
    EXPECT_NE(r.out.find("2 files decoded from 2 input files, 0 failed"), std::string::npos) << r.out;
}

// A 2 GiB spool, sparse, whose second part lies beyond the 2 GiB offset: the
// offsets must not wrap, and the part decodes in place.
TEST(HostileStructures, PartBeyondTwoGibibytesOfSparseSpool)
{
    Sandbox sb;
    auto lines = uuLines(kPayload);
    std::string first = message("far.bin (1/2)", "begin 644 far.bin\n" + joined(lines, 0, 40));
    std::string second = "\n" + message("far.bin (2/2)", joined(lines, 40, lines.size()) + "`\nend\n");
    const off_t offset = (off_t{1} << 31) + 12345;
    {
        int fd = open(sb.path("spool").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
        ASSERT_EQ(pwrite(fd, second.data(), second.size(), offset), static_cast<ssize_t>(second.size()));
        close(fd);
    }
    struct stat st;
    ASSERT_EQ(stat(sb.path("spool").c_str(), &st), 0);
    if (static_cast<int64_t>(st.st_blocks) * 512 > (int64_t{1} << 30))
        GTEST_SKIP() << "the file system does not keep sparse files";

    auto r = decodeAll(sb, "spool");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Found 'far.bin' State 16 UUdata Parts begin 1 2 end OK"), std::string::npos) << r.out;
    EXPECT_TRUE(readFile(sb.out() + "far.bin") == kPayload);
}

// Lines of 10 MB in a header field, a subject, a body and a boundary: they
// are read in pieces; the files around them still decode.
TEST(HostileStructures, TenMegabyteLines)
{
    Sandbox sb;
    const std::string huge(10 * 1024 * 1024, 'x');
    std::string spool = "From: a@example.org\nSubject: long header\nX-Long: " + huge + "\n\n" + huge + "\n" +
                        uuencode("first.bin", kPayload) + "\n" + message(huge, uuencode("second.bin", kPayload)) +
                        "\n" +
                        mimeMessage("long boundary", "Content-Type: multipart/mixed; boundary=\"" + huge + "\"\n",
                                    "--" + huge + "\nContent-Type: text/plain\n\nhello\n--" + huge + "--\n") +
                        message("third.bin", uuencode("third.bin", kPayload));
    writeFile(sb.path("long.txt"), spool);
    auto r = decodeAll(sb, "long.txt");
    // The lines of "x" around the text of the message whose boundary never
    // comes are text, longer than any data line: no file is made of them,
    // and the files around them decode.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(sb.out()).size(), 3u);
    for (const char *name : {"first.bin", "second.bin", "third.bin"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(readFile(sb.out() + name) == kPayload);
    }
}

// Inputs that are no regular files: a FIFO with no writer, a FIFO named as
// parameter file, and a directory are refused or read as empty, never
// waited on; the other inputs of the run are decoded.
TEST(HostileInputs, FifoAndDirectoryNeverBlock)
{
    Sandbox sb;
    ASSERT_EQ(mkfifo(sb.path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(sb.path("params").c_str(), 0600), 0);
    fs::create_directory(sb.path("adir"));
    writeFile(sb.path("in.txt"), message("data.bin", uuencode("data.bin", kPayload)));

    auto r = decodeAll(sb, "fifo @params adir in.txt");
    // The FIFO is an input that cannot be read: a failure. The directory
    // is read, and holds nothing.
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("ERROR: while reading from fifo: File I/O Error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Note: No files to read in directory adir\n"), std::string::npos) << r.err;
    EXPECT_TRUE(readFile(sb.out() + "data.bin") == kPayload);
    EXPECT_TRUE(r.out.ends_with("1 file decoded from 2 input files, 1 failed\n")) << r.out;

    // A FIFO inside a directory is passed over, never waited on.
    ASSERT_EQ(mkfifo(sb.path("adir/pipe").c_str(), 0600), 0);
    r = decodeAll(sb, "adir");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Note: No files to read in directory adir\n"), std::string::npos) << r.err;

    // The encoder reads a FIFO without a writer as an empty file.
    auto e = testutil::run("timeout 20 " + quote(QUELLOUT_BIN) + " fifo", sb.dir.str());
    EXPECT_EQ(e.exitCode, 0) << e.err;
    EXPECT_NE(readFile(sb.path("fifo.001")).find("begin 600 fifo\n`\nend\n"), std::string::npos);
}

// A posting named like the mail folder it arrives in, decoded into the
// folder's directory: the folder is not replaced (it would be lost, with
// every file after the posting); that one file fails, the others decode.
TEST(HostileNames, APostingNeverReplacesItsOwnInput)
{
    Sandbox sb;
    const std::string spool = message("evil", uuencode("mbox", "replaced")) +
                              message("precious", uuencode("precious.bin", kPayload));
    writeFile(sb.path("mbox"), spool);
    sb.env = "timeout 300 ";
    auto r = sb.run("-i -n mbox");
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_TRUE(readFile(sb.path("mbox")) == spool);
    EXPECT_TRUE(readFile(sb.path("precious.bin")) == kPayload);
    EXPECT_NE(r.err.find("ERROR: Could not open target file " + sb.path("mbox") +
                         " for writing: it is an input file\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.out.ends_with("1 file decoded from 1 input file, 1 failed\n")) << r.out;
    EXPECT_TRUE(sb.scratchLeft().empty());
}

namespace {

// One message of a mail folder carrying `data` as a Base64 attachment
// named `name` (written into the header as it is).
std::string namedAttachment(const std::string &subject, const std::string &name, const std::string &data)
{
    return "From sender@example.org Mon Jan  1 00:00:00 2024\nFrom: sender@example.org\nSubject: " + subject +
           "\nMIME-Version: 1.0\nContent-Type: application/octet-stream; name=\"" + name +
           "\"\nContent-Transfer-Encoding: base64\n\n" + scantest::base64Lines(data) + "\n";
}

bool holdsAny(const std::string &text, std::initializer_list<std::string> needles)
{
    for (const auto &n : needles)
        if (text.find(n) != std::string::npos)
            return true;
    return false;
}

} // namespace

// A name that begins with "." would be hidden and, decoded in the home
// directory, replace a start-up file; one that begins with "-" would be
// taken for an option by the next command. Both begin with "_" instead,
// under -L and by default, and a note names both forms.
TEST(HostileText, HiddenAndOptionLikeNamesBeginWithUnderscore)
{
    const std::string bashrc = "echo pwned\n", profile = "PATH=/evil\n", rf = "not an option\n";
    struct Mode {
        const char *options;
        std::map<std::string, std::string> written; // name -> data
    } modes[] = {
        {"-L -i", {{"_bashrc", bashrc}, {"_profile", profile}, {"_rf", rf}}},
        {"-i", {{"_.bas", bashrc}, {"_.pro", profile}, {"_rf", rf}}},
    };
    for (const auto &mode : modes) {
        SCOPED_TRACE(mode.options);
        Tree tree;
        writeFile(tree.in() + "/mail", namedAttachment("one", ".bashrc", bashrc) +
                                           namedAttachment("two", ".profile", profile) +
                                           namedAttachment("three", "-rf", rf));
        // In the home directory, where the start-up files are.
        auto r = tree.quellin(std::string(mode.options) + " -n " + quote(tree.in() + "/mail"));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        auto written = filesIn(tree.root.file("run/sub"));
        EXPECT_EQ(written.size(), mode.written.size()) << r.out << r.err;
        for (const auto &[name, data] : mode.written) {
            ASSERT_EQ(written.count(name), 1u) << name << "\n" << r.out << r.err;
            EXPECT_EQ(written[name], data) << name;
        }
        for (const auto &[name, data] : mode.written) {
            const std::string sent = name == "_rf" ? "-rf" : data == bashrc ? ".bashrc" : ".profile";
            EXPECT_NE(r.err.find("Note: File name " + sent + " begins with '" + sent[0] + "': written as " + name),
                      std::string::npos)
                << r.err;
        }
    }
}

// Names and subjects carry terminal escapes (ESC and OSC sequences, BEL,
// C1 CSI as a byte and as UTF-8) and bidirectional overrides that make
// invoice\u202efdp.exe show as "invoiceexe.pdf". Nothing of it reaches the
// terminal as it is: not in "Loaded from" and "Found" lines, the dialogue
// and its info answer, the -l listing or the success lines; and no written
// name holds it.
TEST(HostileText, NothingIsPrintedRaw)
{
    const std::string subject = "evil \x1b]0;owned\x07 \x9b" "2J \xC2\x9B" "31m subject";
    const std::string payload = "payload\n";
    const std::string mail =
        message(subject, uuencode("\x1b[31mred.txt", payload)) +
        namedAttachment(subject, "invoice\xE2\x80\xAE" "fdp.exe", payload) +
        namedAttachment("plain", "c1\xC2\x9B" "x\xE2\x81\xA6.txt", payload);
    const std::initializer_list<std::string> raw = {"\x1b", "\x07", "\xC2\x9B", "\xE2\x80\xAE", "\xE2\x81\xA6",
                                                    std::string(" \x9b" "2J")};
    struct Run {
        const char *options;
        const char *answers;
        std::set<std::string> written;
    } runs[] = {
        {"-i", "", {"_[31mred.txt", "invoice_.exe", "c1_x_.txt"}},
        {"-L -i", "", {"_[31mred.txt", "invoice_fdp.exe", "c1_x_.txt"}},
        {"-l", "", {}},
        {"-L", "i\nd\ni\nd\ni\nd\n", {"_[31mred.txt", "invoice_fdp.exe", "c1_x_.txt"}},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.options);
        Sandbox sb;
        writeFile(sb.path("mail"), mail);
        auto r = sb.run(std::string(run.options) + " -n -p out mail", run.answers);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_FALSE(holdsAny(r.out, raw)) << r.out;
        EXPECT_FALSE(holdsAny(r.err, raw)) << r.err;
        // Shown as escapes instead (the -l fields turn C0 into spaces).
        EXPECT_NE((r.out + r.err).find("invoice\\u202efdp.exe"), std::string::npos) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find("\\u009b31m subject"), std::string::npos) << r.out << r.err;
        if (std::string(run.options) != "-l") {
            EXPECT_NE((r.out + r.err).find("evil \\x1b]0;owned\\x07 \\x9b2J"), std::string::npos) << r.err;
        }
        auto written = filesIn(sb.out());
        std::set<std::string> names;
        for (const auto &[name, data] : written) {
            names.insert(name);
            EXPECT_EQ(data, payload) << name;
        }
        EXPECT_EQ(names, run.written);
    }
}

// A plain quoted name longer than 255 bytes is read whole and cut once by
// the name filter: the extension stays and no character is split.
TEST(HostileText, LongPlainNamesKeepTheirExtension)
{
    std::string e150;
    for (int i = 0; i < 150; ++i)
        e150 += "\xC3\xA9";
    std::string e125;
    for (int i = 0; i < 125; ++i)
        e125 += "\xC3\xA9";
    Sandbox sb;
    writeFile(sb.path("mail"), namedAttachment("long", e150 + ".pdf", kPayload) +
                                   namedAttachment("long ascii", std::string(300, 'n') + ".tar.gz", kPayload));
    auto r = sb.run("-L -i -n -p out mail");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    auto written = filesIn(sb.out());
    EXPECT_EQ(written.size(), 2u) << r.err;
    for (const std::string &name : {e125 + ".pdf", std::string(252, 'n') + ".gz"}) {
        ASSERT_EQ(written.count(name), 1u) << r.out << r.err;
        EXPECT_TRUE(written[name] == kPayload);
    }
}

// Under -L a name that names nothing ("." "..", blanks) is "unnamed", as
// the manual says, not a generated UNKNOWN.nnn; without -L those get the
// generated names the manual describes there.
TEST(HostileText, NamesOfNothing)
{
    Sandbox sb;
    writeFile(sb.path("mail"), namedAttachment("dot", ".", "one\n") + namedAttachment("dots", "..", "two\n") +
                                   namedAttachment("blank", "   ", "three\n"));
    auto r = sb.run("-L -i -n -p out mail");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::map<std::string, std::string> expect = {
        {"unnamed", "one\n"}, {"unnamed (1)", "two\n"}, {"unnamed (2)", "three\n"}};
    EXPECT_EQ(filesIn(sb.out()), expect) << r.out << r.err;

    Sandbox plain;
    writeFile(plain.path("mail"), namedAttachment("dot", ".", "one\n") + namedAttachment("dots", "..", "two\n"));
    r = plain.run("-i -n -p out mail");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    expect = {{"UNKNOWN.001", "one\n"}, {"UNKNOWN.002", "two\n"}};
    EXPECT_EQ(filesIn(plain.out()), expect) << r.out << r.err;
}

// The messages about what a rescanned message/partial series held name the
// series by its subject, never the scratch file it was decoded to.
TEST(HostileText, RescannedSeriesIsNamedBySubject)
{
    if (!testutil::haveTool("mpack"))
        GTEST_SKIP() << "needs mpack";
    Sandbox sb;
    writeFile(sb.path("data.bin"), kPayload);
    auto made = testutil::run("mpack -s 'Holiday series' -m 1500 -o part data.bin", sb.dir.str());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::string folder;
    for (int i = 1; fs::exists(sb.path("part.0" + std::to_string(i))); ++i)
        folder += "From x@example.org Mon Jan  1 00:00:00 2024\n" + readFile(sb.path("part.0" + std::to_string(i))) +
                  "\n";
    writeFile(sb.path("mail"), folder);
    auto r = sb.run("-L -i -n -p out mail");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(filesIn(sb.out())["data.bin"] == kPayload) << r.err;
    EXPECT_NE(r.err.find("Loaded from message/partial series 'Holiday series': "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(sb.tmp.str()), std::string::npos) << r.err;
}
