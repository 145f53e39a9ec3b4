// The failures the encoder reports: a bad parameter, memory run out, a
// write that fell short, an encoding that failed.
#include "encode/encode.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/line_encoder.h"

static const char kModuleId[] = "uuencode.cpp 1.0";

using quell::line_encoder::failedErrno;

namespace quell::encode {

int paramFailed(const char *operation)
{
    UU_REPORT(MSG_ERROR, UUMSG_PARAMETER_CHECK_FAILED, operation);
    return RC_BAD_VALUE;
}

int noMemory(std::size_t size)
{
    UU_REPORT(MSG_ERROR, UUMSG_OUT_OF_MEMORY, static_cast<int>(size));
    return RC_NO_MEMORY;
}

// A write of framing text fell short: save the stream's error.
int writeFailed(QStream *out)
{
    UUSaveErrno(failedErrno(out));
    return RC_IO_ERROR;
}

// Reports an encoding failure; a cancellation has reported itself.
void reportEncodeFailure(int rc, const char *name)
{
    if (rc == RC_CANCELED)
        return;
    const char *why = rc == RC_IO_ERROR ? std::strerror(session().lastErrno) : UUErrorText(rc);
    const char *shown = UUFilterName(name);
    UU_REPORT(MSG_ERROR, UUMSG_ENCODE_ERROR, shown != nullptr ? shown : "", why);
}

} // namespace quell::encode
