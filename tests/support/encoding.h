// Encoders for test fixtures, written apart from the library's own so that
// a fault in the library's encoder cannot hide the same fault in its
// decoder; and deterministic pseudo-random bytes to encode.
#ifndef QUELL_TEST_SUPPORT_ENCODING_H
#define QUELL_TEST_SUPPORT_ENCODING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testutil {

inline constexpr char kUU[] = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
inline constexpr char kXX[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One step of a 32-bit xorshift generator: the next state.
inline uint32_t xorshift32(uint32_t &x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Deterministic pseudo-random bytes.
std::string randomBytes(std::size_t n, uint32_t seed = 12345);

// Groups of three bytes as four characters of `alphabet`; a short last
// group is padded with zero bits (no "=").
std::string encodeGroups(std::string_view bytes, const char *alphabet);
// One uuencoded or xxencoded line of up to 45 bytes: the length character
// and the groups, without a line end.
std::string lengthLine(std::string_view bytes, const char *alphabet);
// The lines of `data`, 45 bytes each, each ended by `lineEnd`; no begin,
// end or closing zero-length line.
std::vector<std::string> uuLines(std::string_view data, const std::string &lineEnd = "");
// The data lines of `data` with their line feeds and the closing
// zero-length line.
std::string lengthLines(std::string_view data, const char *alphabet);
// Whole files with begin and end lines.
std::string uuencode(const std::string &name, std::string_view data, const char *mode = "644");
std::string xxencode(const std::string &name, std::string_view data);
// Base64 lines of 76 characters with their line feeds, "=" padded.
std::string base64Lines(std::string_view data);

} // namespace testutil

#endif
