// Helpers shared by the tests: temporary directories, files, running the
// programs, and a library fixture that collects messages.
#ifndef QUELL_TEST_UTIL_H
#define QUELL_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "internal.h"

namespace testutil {

namespace fs = std::filesystem;

// A fresh directory under the system temp dir, removed with its contents.
class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "quelltestXXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        char *p = mkdtemp(buf.data());
        if (p == nullptr)
            std::abort();
        path_ = p;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const fs::path &path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

inline void writeFile(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool fileExists(const std::string &path) { return fs::exists(path); }

// Deterministic pseudo-random bytes.
inline std::string randomBytes(std::size_t n, uint32_t seed = 12345)
{
    std::string s(n, '\0');
    uint32_t x = seed ? seed : 1;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x & 0xFF);
    }
    return s;
}

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a shell command line in `cwd` with `input` on standard input and
// returns its exit code and both output streams.
inline RunResult run(const std::string &cmdline, const std::string &cwd = ".",
                     const std::string &input = "")
{
    TempDir io;
    std::string inPath = io.file("stdin"), outPath = io.file("stdout"), errPath = io.file("stderr");
    writeFile(inPath, input);
    std::string full = "cd '" + cwd + "' && " + cmdline + " <'" + inPath + "' >'" + outPath +
                       "' 2>'" + errPath + "'";
    int status = std::system(full.c_str());
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

inline bool haveTool(const std::string &name)
{
    std::string cmd = "command -v " + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Starts the library for one test and collects its messages.
class LibraryTest : public ::testing::Test {
protected:
    struct Message {
        int level;
        std::string text;
    };
    std::vector<Message> messages;

    void SetUp() override
    {
        UUSetMessageHandler(this, &LibraryTest::collect);
        ASSERT_EQ(UUStartUp(), RC_OK);
    }
    void TearDown() override
    {
        UUShutDown();
        restoreDefaultOptions();
        UUSetMessageHandler(nullptr, nullptr);
        UUSetProgressHandler(nullptr, nullptr, 0);
        UUSetFileHandler(nullptr, nullptr);
        UUSetNameFilter(nullptr, nullptr);
    }
    bool sawMessage(const std::string &fragment) const
    {
        for (const auto &m : messages)
            if (m.text.find(fragment) != std::string::npos)
                return true;
        return false;
    }

    // Integer options survive UUShutDown; put back the load-time defaults.
    static void restoreDefaultOptions()
    {
        UUChangeOption(OPT_FAST_MODE, 0, nullptr);
        UUChangeOption(OPT_DISTRUST_SUBJECT, 0, nullptr);
        UUChangeOption(OPT_BRACKET_ORDER, 0, nullptr);
        UUChangeOption(OPT_SHOW_NOTES, 1, nullptr);
        UUChangeOption(OPT_DESPERATE_MODE, 0, nullptr);
        UUChangeOption(OPT_SKIP_REPLIES, 0, nullptr);
        UUChangeOption(OPT_ALLOW_OVERWRITE, 1, nullptr);
        UUChangeOption(OPT_IGNORE_FILE_MODE, 0, nullptr);
        UUChangeOption(OPT_DEBUG_MESSAGES, 0, nullptr);
        UUChangeOption(OPT_TEXT_PARTS, 0, nullptr);
        UUChangeOption(OPT_FRINGE_TEXT, 0, nullptr);
        UUChangeOption(OPT_DASH_LINES, 0, nullptr);
    }

private:
    static void collect(void *opaque, const char *text, int level)
    {
        static_cast<LibraryTest *>(opaque)->messages.push_back({level, text});
    }
};

} // namespace testutil

#endif
