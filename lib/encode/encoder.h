// What the encoder offers the rest of the library.
#ifndef QUELL_ENCODE_ENCODER_H
#define QUELL_ENCODE_ENCODER_H

#include "quell.h"

// Alphabets indexed by encoding code; null for codes without one.
const char *UUAlphabet(int encoding);

// Forgets the state kept between UUEncodePartial calls (UUStartUp).
void UUEncodeReset();

#endif
