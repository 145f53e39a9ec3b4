// Hostile input end to end: names that try to leave the target directory,
// extreme structures and sizes, and inputs that are not files at all. The
// real quellin runs in a fresh tree; every decoded file must land inside
// the target directory with the right bytes, and nothing else may change.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "test_quellin_util.h"

using namespace quellintest;

namespace {

const std::string kPayload = testutil::randomBytes(3000, 21);

std::string base64(const std::string &data)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t column = 0;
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
        if ((column += 4) == 76) {
            out += '\n';
            column = 0;
        }
    }
    return column != 0 ? out + "\n" : out;
}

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
        std::string cmd = "env -u QUELLIN -u LINES -u COLUMNS -u COMSPEC HOME=" + quote(root.file("run/sub")) +
                          " TMP=" + quote(root.file("tmp")) + " timeout 60 " + quote(QUELLIN_BIN) + " " + args;
        return testutil::run(cmd, root.file("run/sub"), input);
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
        "", "dir/", "~/.profile", "|touch piped", "$(touch pwned).bin", "-rf", "out"};
    using Carrier = std::function<std::string(const std::string &)>;
    const std::vector<std::pair<const char *, Carrier>> carriers = {
        {"begin line", [](const std::string &n) { return message("hostile begin", uuencode(n, kPayload)); }},
        {"MIME name=",
         [](const std::string &n) {
             return mimeMessage("hostile name", "Content-Type: application/octet-stream; name=\"" + n +
                                                    "\"\nContent-Transfer-Encoding: base64\n",
                                base64(kPayload));
         }},
        {"MIME filename=",
         [](const std::string &n) {
             return mimeMessage("hostile filename",
                                "Content-Type: application/octet-stream\nContent-Disposition: attachment; "
                                "filename=\"" + n + "\"\nContent-Transfer-Encoding: base64\n",
                                base64(kPayload));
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
