// The line decoder as the library calls it: the codec's line decoders with
// the carry the session keeps from line to line of the body being decoded.
#include "decode/decode.h"

using quell::decode::decoder;

void UUBuildDecodeTables()
{
    quell::codec::buildDecodeTables();
    decoder().carry.count = 0;
    decoder().carry.shortPad = false;
}

int UULineToBytes(const char *line, unsigned char *out, int encoding)
{
    quell::codec::Carry &carry = decoder().carry;
    if (line == nullptr || out == nullptr) {
        carry.count = 0;
        carry.shortPad = false;
        return 0;
    }
    const quell::codec::Codec &codec = quell::codec::codecFor(encoding);
    return codec.decodeLine != nullptr ? codec.decodeLine(codec, line, out, carry) : 0;
}
