// Scanner: header layer, encoded-data detection and the part scanner.
#include "internal.h"

void UUScanReset() {}
void UUScanCleanup() {}
