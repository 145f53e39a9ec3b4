// Running programs from the tests.
#include "support/programs.h"

#include <cstdio>
#include <cstdlib>

#include <sys/wait.h>

#include "support/files.h"

namespace testutil {

std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

RunResult run(const std::string &cmdline, const std::string &cwd, const std::string &input)
{
    TempDir io;
    std::string inPath = io.file("stdin"), outPath = io.file("stdout"), errPath = io.file("stderr");
    writeFile(inPath, input);
    std::string full = "cd " + quote(cwd) + " && " + cmdline + " <" + quote(inPath) + " >" + quote(outPath) +
                       " 2>" + quote(errPath);
    int status = std::system(full.c_str());
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

bool haveTool(const std::string &name)
{
    std::string cmd = "command -v " + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

RunResult peerUuencode(const std::string &workDir, const std::string &data, const std::string &name)
{
    const std::string source = workDir + "/uuencode.src";
    writeFile(source, data);
    RunResult r = run("uuencode " + quote(source) + " " + quote(name), workDir);
    std::remove(source.c_str());
    return r;
}

std::string quellinCommand(const std::string &program, const std::string &tmpDir, const std::string &args,
                           const std::string &env)
{
    return "env -u QUELLIN -u LINES -u COLUMNS -u COMSPEC TMP=" + quote(tmpDir) + " " + env + quote(program) + " " +
           args;
}

} // namespace testutil
