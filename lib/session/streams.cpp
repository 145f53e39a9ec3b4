// Streams for programs that use the library through its public header:
// the platform layer's QStream, opened or wrapped and closed through C
// entry points, so that a program never needs the platform header.
#include "session/library.h"

QStream *UUStreamOpen(const char *path, const char *mode)
{
    return QOpen(path, mode);
}

QStream *UUStreamFromFd(int fd, int writable)
{
    return QFromFd(fd, writable != 0);
}

int UUStreamClose(QStream *stream)
{
    return QClose(stream);
}
