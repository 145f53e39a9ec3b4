// The input a part was scanned from, opened to decode the part: the
// decompressed copy of a compressed input, the path the file handler hands
// back, or the input itself.
#include <cerrno>

#include "decode/decode.h"
#include "decode/decoder.h"
#include "session/library.h"

static const char kModuleId[] = "uunconc.cpp 1.0";

namespace {

// Opens a part's input through the file handler, if one is installed, and
// leaves the path in the path buffer. Returns RC_OK with *in set.
int openPartInput(const char *sourceName, QStream **in)
{
    char *path = quell::decode::decoder().partPath.data();
    *in = nullptr;
    // Compressed inputs are read from what they decompressed to.
    if (const char *copy = UUDecompressedCopy(sourceName); copy != nullptr) {
        *in = QOpen(copy, "rb");
        if (*in == nullptr) {
            int err = errno;
            UU_REPORT(MSG_ERROR, UUMSG_OPEN_FILE_FAILED, copy, UUSaveErrno(err));
            return RC_IO_ERROR;
        }
        ToolStrCopyN(path, copy, UU_BUF_LARGE);
        return RC_OK;
    }
    if (session().fileHandler != nullptr) {
        int r = session().fileHandler(session().fileOpaque, sourceName, path, 1);
        if (r != 0)
            return r;
        *in = QOpen(path, "rb");
        if (*in == nullptr) {
            int err = errno;
            session().fileHandler(session().fileOpaque, sourceName, path, 0);
            UU_REPORT(MSG_ERROR, UUMSG_OPEN_FILE_FAILED, path, UUSaveErrno(err));
            return RC_IO_ERROR;
        }
        return RC_OK;
    }
    *in = QOpen(sourceName, "rb");
    if (*in == nullptr) {
        int err = errno;
        UU_REPORT(MSG_ERROR, UUMSG_OPEN_FILE_FAILED, sourceName, UUSaveErrno(err));
        return RC_IO_ERROR;
    }
    ToolStrCopyN(path, sourceName, UU_BUF_LARGE);
    return RC_OK;
}

void closePartInput(QStream *in, const char *sourceName)
{
    QClose(in);
    if (session().fileHandler != nullptr && UUDecompressedCopy(sourceName) == nullptr)
        session().fileHandler(session().fileOpaque, sourceName, UUPartInputPath(), 0);
}

} // namespace

int UUOpenPartInput(const char *sourceName, QStream **in) { return openPartInput(sourceName, in); }

char *UUPartInputPath() { return quell::decode::decoder().partPath.data(); }

void UUClosePartInput(QStream *in, const char *sourceName) { closePartInput(in, sourceName); }
