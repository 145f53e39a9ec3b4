// Releasing the library's records with everything they own.
#ifndef QUELL_ASSEMBLE_RECORDS_H
#define QUELL_ASSEMBLE_RECORDS_H

#include "quell.h"

void UUFreeScanRecord(ScanRecord *rec);
void UUFreePartChain(PartRecord *part);   // frees the chain from `part` on
void UUFreeFileItem(FileItem *item);      // removes its scratch file first
void UUClearHeaderInfo(HeaderInfo *info);

#endif
