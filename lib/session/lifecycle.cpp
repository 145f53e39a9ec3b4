// Start-up and shut-down: what UUStartUp sets up and UUShutDown releases
// (the file list, the inputs marked for removal, the stages' state and the
// work buffers), and UUKeepMarkedInputs.
#include <cerrno>
#include <cstdlib>

#include "session/library.h"
#include "session/inputs.h"
#include "assemble/records.h"
#include "assemble/assembly.h"
#include "scan/scanner.h"
#include "decode/decoder.h"
#include "encode/encoder.h"
#include "write/write.h"

static const char kModuleId[] = "libfront.cpp 1.0";

int UUStartUp()
{
    session().progress.name[0] = '\0';
    session().progress.action = PA_IDLE;
    session().removalList = nullptr;
    // String options do not carry over into a run; whatever was set before
    // start-up is released here rather than leaked.
    session().freeStringOptions();
    session().pollCounter = 0;
    session().namedTextSkipped = 0;
    UUScanReset();
    UUCheckReset();
    UUEncodeReset();

    UUBuildDecodeTables();
    session().started = true;
    return RC_OK;
}

int UUShutDown()
{
    FileItem *item = session().fileList;
    session().fileList = nullptr;
    while (item != nullptr) {
        FileItem *next = item->next;
        UUFreeFileItem(item);
        item = next;
    }

    quell::Session::RemovalNode *node = session().removalList;
    session().removalList = nullptr;
    while (node != nullptr) {
        quell::Session::RemovalNode *next = node->next;
        if (PlatRemove(node->path) != 0) {
            int err = errno;
            UU_REPORT(MSG_WARNING, UUMSG_TEMP_REMOVE_FAILED, node->path, UUSaveErrno(err));
        }
        std::free(node->path);
        std::free(node);
        node = next;
    }

    UUInputsCleanup();

    session().freeStringOptions();
    UUWriteCleanup();
    UUScanCleanup();
    UUCheckCleanup();

    // The scratch files and marked inputs are gone now; only then may the
    // interrupt handler forget their names.
    PlatUntrackAll();
    // No thread of the library outlives it.
    PlatStopWorker();
    session().progress.action = PA_IDLE;
    session().started = false;
    return RC_OK;
}

int UUKeepMarkedInputs()
{
    quell::Session::RemovalNode *node = session().removalList;
    session().removalList = nullptr;
    while (node != nullptr) {
        quell::Session::RemovalNode *next = node->next;
        PlatUntrackPath(node->path);
        std::free(node->path);
        std::free(node);
        node = next;
    }
    return RC_OK;
}
