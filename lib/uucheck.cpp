// Part assembly: subject analysis, filing parts, completeness.
#include "internal.h"

void UUCheckReset() {}
void UUCheckCleanup() {}
void UUMarkChanged(FileItem *) {}
void UUCheckForget(FileItem *) {}
