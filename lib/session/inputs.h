// Scanning inputs (session/inputs.cpp): what start-up and shut-down need of
// it. UUScanInput is in quell.h; UUDecompressedCopy in decode/decoder.h,
// which reads parts through it.
#ifndef QUELL_SESSION_INPUTS_H
#define QUELL_SESSION_INPUTS_H

// Removes the scratch files that were scanned as inputs and the
// decompressed copies of inputs, and forgets the rescans (UUShutDown).
void UUInputsCleanup();

#endif
