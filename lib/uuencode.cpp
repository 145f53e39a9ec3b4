// Encoding engine: alphabets, line encoder, framing and message preparation.
#include "internal.h"

void UUEncodeReset() {}
