// What the encoder offers the rest of the library.
#ifndef QUELL_ENCODE_ENCODER_H
#define QUELL_ENCODE_ENCODER_H

#include "quell.h"
// UUAlphabet: alphabets indexed by encoding code.
#include "codec/line_encoder.h"

// Forgets the state kept between UUEncodePartial calls (UUStartUp).
void UUEncodeReset();

#endif
