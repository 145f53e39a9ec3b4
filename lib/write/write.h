// Writing decoded files to their targets: the target path and what may
// stand there, free names for targets this run has written already, and
// the safe commit through a temporary file beside the target. UUWriteTarget
// and UUFreeTargetName (quell.h) are the programs' side; UUCheckTargetKind
// is declared in session/library.h, as the encoder checks its part files
// with it too.
#ifndef QUELL_WRITE_WRITE_H
#define QUELL_WRITE_WRITE_H

#include "quell.h"

// Notes an input being scanned by its file identity: a decoded file is
// never written over one. Without memory the check cannot see this input;
// nothing else depends on it.
void UUNoteScannedInput(const QStream *in);
// Forgets the inputs scanned, the targets written and the free-name
// counters (UUShutDown).
void UUWriteCleanup();

// What the folder's files share.

// True when `path` names a target this run has written (target.cpp).
bool UUIsWrittenTarget(const char *path);
// UUFreeTargetName for the target of `item`, which keeps what is reported
// (free_names.cpp).
int UUFreeTargetNameFor(char *target, int size, FileItem *item);
// Forgets the free-name counters (free_names.cpp).
void UUForgetFreeNames();
// Writes the scratch file of `item` to `path` through a temporary file
// beside it (commit.cpp).
int UUWriteThroughTemp(FileItem *item, QStream *scratch, const char *path);

#endif
