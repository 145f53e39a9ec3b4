// Running programs from the tests.
#include "support/programs.h"

#include <cstdio>
#include <cstdlib>

#include <sys/wait.h>

#include "support/files.h"

namespace testutil {

// Each embedded quote closes the quoted word, adds an escaped quote and reopens it, so it's
// becomes 'it'\''s', which the shell reads back as the single word it's.
std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The three streams go through files in a fresh TempDir rather than pipes, so the cd and the
// command form one std::system call and the output is read only after it ends. The command line is
// spliced in unquoted, so it may carry its own shell syntax; every path is quoted.
RunResult run(const std::string &cmdline, const std::string &cwd, const std::string &input)
{
    TempDir io;
    std::string inPath = io.file("stdin"), outPath = io.file("stdout"), errPath = io.file("stderr");
    writeFile(inPath, input);
    std::string full = "cd " + quote(cwd) + " && " + cmdline + " <" + quote(inPath) + " >" + quote(outPath) +
                       " 2>" + quote(errPath);
    int status = std::system(full.c_str());
    RunResult r;
    // A command ended by a signal has no exit status, so it reports -1.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

bool haveTool(const std::string &name)
{
    // command -v is a shell builtin, so no separate lookup program is needed; the name is not
    // quoted and has to be one plain word.
    std::string cmd = "command -v " + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

RunResult peerUuencode(const std::string &workDir, const std::string &data, const std::string &name)
{
    // The begin line takes its name from the second uuencode argument, so the source file's own
    // name does not appear in the output.
    const std::string source = workDir + "/uuencode.src";
    writeFile(source, data);
    RunResult r = run("uuencode " + quote(source) + " " + quote(name), workDir);
    std::remove(source.c_str());
    return r;
}

std::string quellinCommand(const std::string &program, const std::string &tmpDir, const std::string &args,
                           const std::string &env)
{
    // Each variable named by -u is dropped from the inherited environment before TMP and the extra
    // words are set; env sits directly before the program, so a trailing blank is needed to keep
    // them apart.
    return "env -u QUELLIN -u LINES -u COLUMNS -u COMSPEC TMP=" + quote(tmpDir) + " " + env + quote(program) + " " +
           args;
}

std::vector<JsonRecord> parseJsonLines(const std::string &text, bool &ok)
{
    // Keys are written raw before the tab, so the reader below assumes they hold no tab or line
    // feed. Values are compact JSON and keep no raw line feed.
    static const char kScript[] =
        "import json, sys\n"
        "text = sys.stdin.buffer.read().decode('utf-8')\n"
        "for line in text.splitlines():\n"
        "    record = json.loads(line)\n"
        "    assert isinstance(record, dict)\n"
        "    for key, value in record.items():\n"
        "        sys.stdout.write(key + '\\t' + json.dumps(value, ensure_ascii=False, separators=(',', ':')) + '\\n')\n"
        "    sys.stdout.write('\\n')\n";
    std::vector<JsonRecord> records;
    TempDir dir;
    writeFile(dir.file("parse.py"), kScript);
    // Any Python exception (text that is not UTF-8, a line that is not JSON, a value that is not
    // an object) gives a nonzero exit, so `ok` is false and no record is returned.
    RunResult r = run("/usr/bin/python3 " + quote(dir.file("parse.py")), dir.str(), text);
    ok = r.exitCode == 0;
    if (!ok)
        return records;
    JsonRecord record;
    std::size_t at = 0;
    // For the input {"a":1} the output is "a\t1\n\n". The key line becomes the field a = "1", and
    // the empty line closes the record. An empty object yields an empty record.
    while (at < r.out.size()) {
        std::size_t nl = r.out.find('\n', at);
        std::string line = r.out.substr(at, nl - at);
        at = nl == std::string::npos ? r.out.size() : nl + 1;
        if (line.empty()) {
            records.push_back(record);
            record.clear();
            continue;
        }
        std::size_t tab = line.find('\t');
        record[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return records;
}

std::string peerSha256(const std::string &path)
{
    // sha256sum prints the 64-digit hex digest before the file name, so only that prefix is kept.
    RunResult r = run("sha256sum " + quote(path));
    return r.exitCode == 0 && r.out.size() >= 64 ? r.out.substr(0, 64) : std::string();
}

} // namespace testutil
