// Running programs from the tests: shell quoting, a command line run in a
// directory with its output captured, and the command line that starts
// quellin with a controlled environment.
#ifndef QUELL_TEST_SUPPORT_PROGRAMS_H
#define QUELL_TEST_SUPPORT_PROGRAMS_H

#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

// Runs `work` in a second process (another user would do it) and waits:
// true when it succeeded there.
template <typename Work> bool inOtherProcess(Work work)
{
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(work() ? 0 : 1);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `s` as one shell word: in single quotes, each quote inside as '\''.
std::string quote(const std::string &s);

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a shell command line in `cwd` with `input` on standard input and
// returns its exit code (-1 when it did not exit) and both output streams.
RunResult run(const std::string &cmdline, const std::string &cwd = ".", const std::string &input = "");

bool haveTool(const std::string &name);

// What sharutils' uuencode, an encoder apart from this project, makes of
// `data` under the begin-line name `name`; the data passes through a file
// in `workDir` that is removed again.
RunResult peerUuencode(const std::string &workDir, const std::string &data, const std::string &name);

// The command line that runs `program` (quellin) with `args`, scratch files
// in `tmpDir` and none of the variables that change its output from the
// caller's environment; `env` holds more "NAME=value " words, or a command
// that runs the program (ending in a blank).
std::string quellinCommand(const std::string &program, const std::string &tmpDir, const std::string &args,
                           const std::string &env = "");

// JSON Lines as Python's json module reads them (/usr/bin/python3): one
// record per line, each field's value written back as compact JSON with
// UTF-8 kept ("\"text\"", 12, null, [1,2]). Empty, with `ok` false, when a
// line is not a JSON object or the text is not UTF-8.
using JsonRecord = std::map<std::string, std::string>;
std::vector<JsonRecord> parseJsonLines(const std::string &text, bool &ok);

// The SHA-256 of the file at `path` as sha256sum (coreutils) gives it, in
// lower-case hex; "" when it cannot.
std::string peerSha256(const std::string &path);

} // namespace testutil

#endif
