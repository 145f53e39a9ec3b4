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

using testutil::filesIn;
using testutil::quote;
using testutil::readFile;
using testutil::RunResult;
using testutil::TempDir;
using testutil::uuencode;
using testutil::writeFile;
namespace fs = std::filesystem;

inline std::string examplesDir() { return std::string(QUELL_FIXTURES) + "/../../examples"; }
inline std::string example(const std::string &name) { return examplesDir() + "/" + name; }
inline std::string original(const std::string &name) { return readFile(examplesDir() + "/originals/" + name); }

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
        return testutil::run(testutil::quellinCommand(program, tmp.str(), args, env), dir.str(), input);
    }

    // Files left in the scratch directory.
    std::vector<std::string> scratchLeft() const { return testutil::entryNames(tmp.str()); }
};

} // namespace quellintest

#endif
