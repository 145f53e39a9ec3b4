// Part assembly: part numbers and names from subjects (subjects.cpp),
// preparing parts (prepare.cpp), filing parts into file items (filing.cpp),
// the list's indexes (indexes.cpp) and completeness (completeness.cpp).
#ifndef QUELL_ASSEMBLE_ASSEMBLY_H
#define QUELL_ASSEMBLE_ASSEMBLY_H

#include "quell.h"

// Highest part number a posting can carry; larger numbers count as none.
constexpr int UU_MAX_PART = 32767;
// A total of parts above UU_MAX_PART is kept as this value: such a file can
// never be complete.
constexpr int UU_TOTAL_BEYOND = UU_MAX_PART + 1;

// Part numbers with a meaning of their own.
constexpr int PART_UNNUMBERED = -1; // no number found: the part is numbered when filed
constexpr int PART_REPLY = -2;      // a reply skipped under OPT_SKIP_REPLIES: no part

int UUPartNumberFromSubject(const char *subject, const char **spanStart, const char **spanEnd);
char *UUNameFromSubject(const char *subject, const char *spanStart, const char *spanEnd);
PartRecord *UUPreparePart(ScanRecord *scan, int *rc);
int UUAddPartToList(PartRecord *part);
FileItem *UURecheckList();

// Assembly reset by UUStartUp and cleanup by UUShutDown.
void UUCheckReset();    // generated-name counter, sequence state, indexes
void UUCheckCleanup();  // frees its indexes

// Part assembly keeps indexes of the file list and a list of items that
// changed since the last recheck, so that filing and rechecking cost does
// not grow with the length of the list. Whoever changes an item's parts
// outside filing (the merge pass) marks it. Items join the list only
// through filing (UUAddPartToList) and leave it while the library runs only
// through UURemoveItem, which keeps the links, the tail, the indexes and
// UUListItem's position valid.
void UUMarkChanged(FileItem *item);
// Unlinks `item`, whose predecessor in the list is `before` (null: it is the
// head; a list built by hand may hold a stale `prev`), and frees it.
void UURemoveItem(FileItem *item, FileItem *before);
// Makes the assembly forget an item that is about to leave the list (part of
// UURemoveItem; tests that unlink by hand call it themselves).
void UUCheckForget(FileItem *item);
// The item filing appended last, or null.
FileItem *UULastItem();

// A copy of a name for FileItem.fileName: without directory, and a
// generated name for one that leaves nothing, "." or "..".
char *UUTargetNameCopy(const char *name);
// Generated names "UNKNOWN.nnn", shared with the recheck.
char *UUGeneratedName();

#endif
