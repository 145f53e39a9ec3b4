// POSIX platform layer: the process and its surroundings.
// Running a command through the shell (PlatRunCommand), the working
// directory and the clock.
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// Returns 0 once the child has been waited for, whatever its exit status; -1 for a null command, a
// failed spawn or a failed wait.
int PlatRunCommand(const char *command)
{
    if (command == nullptr)
        return -1;
    const char *comspec = std::getenv("COMSPEC");
    char *argv[4];
    char shell[] = "/bin/sh";
    char dashc[] = "-c";
    char slashc[] = "/c";
    // An empty COMSPEC counts as unset, so the command goes to /bin/sh -c.
    if (comspec != nullptr && *comspec != '\0') {
        argv[0] = const_cast<char *>(comspec);
        argv[1] = slashc;
    } else {
        argv[0] = shell;
        argv[1] = dashc;
    }
    argv[2] = const_cast<char *>(command);
    argv[3] = nullptr;
    // Flushes every stdio output stream first, so text buffered before the command appears ahead
    // of the command's own output.
    std::fflush(nullptr);
    pid_t pid;
    // posix_spawn does no PATH search, so COMSPEC must name the shell's path.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    // A wait interrupted by a signal is simply repeated.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return 0;
}

bool PlatGetCwd(char *buf, std::size_t size)
{
    // False also when the directory name does not fit in size bytes.
    return buf != nullptr && size > 0 && getcwd(buf, size) != nullptr;
}

int64_t PlatNow()
{
    return static_cast<int64_t>(std::time(nullptr));
}
