// Helpers for the end-to-end tests of quellin: a sandbox with its own
// scratch directory, input builders and the bundled samples.
#ifndef QUELL_TEST_QUELLIN_UTIL_H
#define QUELL_TEST_QUELLIN_UTIL_H

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_util.h"

namespace quellintest {

using testutil::readFile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::writeFile;
namespace fs = std::filesystem;

inline std::string examplesDir() { return std::string(QUELL_FIXTURES) + "/../../examples"; }
inline std::string example(const std::string &name) { return examplesDir() + "/" + name; }
inline std::string original(const std::string &name) { return readFile(examplesDir() + "/originals/" + name); }

// Names of the plain files in a directory, with their contents.
inline std::map<std::string, std::string> filesIn(const std::string &dir)
{
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = readFile(entry.path().string());
    return files;
}

inline std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Plain uuencoding, written here so that the tests do not depend on the
// library's own encoder.
inline std::string uuencode(const std::string &name, const std::string &data, const char *mode = "644")
{
    auto enc = [](unsigned v) { return static_cast<char>(v == 0 ? '`' : v + 32); };
    std::string out = std::string("begin ") + mode + " " + name + "\n";
    for (std::size_t i = 0; i < data.size(); i += 45) {
        std::size_t n = std::min<std::size_t>(45, data.size() - i);
        out += enc(static_cast<unsigned>(n));
        for (std::size_t j = 0; j < n; j += 3) {
            unsigned char b[3] = {0, 0, 0};
            for (std::size_t k = 0; k < 3 && j + k < n; ++k)
                b[k] = static_cast<unsigned char>(data[i + j + k]);
            out += enc(b[0] >> 2);
            out += enc(((b[0] & 3) << 4) | (b[1] >> 4));
            out += enc(((b[1] & 15) << 2) | (b[2] >> 6));
            out += enc(b[2] & 63);
        }
        out += "\n";
    }
    return out + "`\nend\n";
}

// One mail message carrying `body`.
inline std::string message(const std::string &subject, const std::string &body)
{
    return "From: sender@example.org\nTo: list@example.org\nSubject: " + subject +
           "\nMessage-ID: <" + std::to_string(std::hash<std::string>{}(subject)) + "@example.org>\n\n" + body +
           "\n";
}

// A working directory, an output directory and a private TMP, with the
// environment of the program under control.
struct Sandbox {
    TempDir dir;
    TempDir tmp;
    std::string env; // extra "NAME=value " words

    std::string path(const std::string &name) const { return dir.file(name); }
    std::string out() const { return dir.file("out") + "/"; }

    Sandbox() { fs::create_directory(dir.file("out")); }

    // Runs quellin (or `program`) with `args` in the sandbox directory.
    RunResult run(const std::string &args, const std::string &input = "",
                  const std::string &program = QUELLIN_BIN) const
    {
        std::string cmd = "env -u QUELLIN -u LINES -u COLUMNS -u COMSPEC TMP=" + quote(tmp.str()) + " " + env +
                          quote(program) + " " + args;
        return testutil::run(cmd, dir.str(), input);
    }

    // Files left in the scratch directory.
    std::vector<std::string> scratchLeft() const
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(tmp.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

} // namespace quellintest

#endif
