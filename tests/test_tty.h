// Running a program with its standard error on a pseudo-terminal, as a
// user at a terminal sees it, while standard input and output stay files.
#ifndef QUELL_TEST_TTY_H
#define QUELL_TEST_TTY_H

#include <cerrno>
#include <cstring>
#include <string>

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "test_util.h"

namespace testutil {

// Runs a shell command line in `cwd`; `err` holds what reached the
// terminal. The terminal is raw, so line ends arrive as written.
inline RunResult runOnTerminal(const std::string &cmdline, const std::string &cwd, const std::string &input = "")
{
    TempDir io;
    std::string inPath = io.file("stdin"), outPath = io.file("stdout");
    writeFile(inPath, input);
    std::string full = "cd " + quote(cwd) + " && " + cmdline + " <" + quote(inPath) + " >" + quote(outPath);

    RunResult r;
    termios raw{};
    cfmakeraw(&raw);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
        return r;
    }
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(master);
        close(slave);
        return r;
    }
    if (pid == 0) {
        // A session of its own with the terminal as its controlling one.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDERR_FILENO);
        close(master);
        close(slave);
        execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(slave);
    // Read until the last holder of the terminal is gone (EIO on Linux).
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0)
            r.err.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    close(master);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(outPath);
    return r;
}

} // namespace testutil

#endif
