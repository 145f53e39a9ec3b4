// The one run-time choice of the vector kernels (see kernels.h).
#include "codec/simd/kernels.h"

namespace quell::simd {

namespace {

// Each kernel pointer starts null and is set only when the processor reports every feature it
// needs; elsewhere all stay null, so decoders use their portable loops.
Kernels choose()
{
    Kernels k;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        k.base64Blocks = base64BlocksAvx2;
        k.uuGroups = uuGroupsAvx2;
        k.xxGroups = xxGroupsAvx2;
    }
    if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt"))
        k.yencDecode = yencDecodeSsse3;
    if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1"))
        k.crc32 = crc32Pclmul;
#endif
    return k;
}

} // namespace

const Kernels &kernels()
{
    // A function-local static is initialised once, so the processor is probed only on the first
    // call, and concurrent first callers wait for it.
    static const Kernels chosen = choose();
    return chosen;
}

} // namespace quell::simd
