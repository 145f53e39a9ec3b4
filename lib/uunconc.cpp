// Decoding engine: tables, line classifier and decoder, HTML repair,
// part decoding to scratch files.
#include "internal.h"

void UUBuildDecodeTables() {}
