// Encoders for test fixtures, apart from the library's own.
#include "support/encoding.h"

#include <algorithm>

namespace testutil {

std::string randomBytes(std::size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    // A zero seed is replaced by 1, because a xorshift state of zero stays zero and would give
    // only zero bytes.
    uint32_t x = seed ? seed : 1;
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(xorshift32(x) & 0xFF);
    return s;
}

std::string encodeGroups(std::string_view bytes, const char *alphabet)
{
    std::string out;
    // Four characters per group of three bytes, rounded up: 4 bytes make 2 groups and 8
    // characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned b0 = static_cast<unsigned char>(bytes[i]);
        // Bytes past the end count as zero, which pads a short last group with zero bits.
        unsigned b1 = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        unsigned b2 = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        // Six bits per character: for b0 = 0xFF and b1 = b2 = 0 the indexes are 63, 48, 0 and 0.
        out += alphabet[b0 >> 2];
        out += alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out += alphabet[((b1 & 15) << 2) | (b2 >> 6)];
        out += alphabet[b2 & 63];
    }
    return out;
}

std::string lengthLine(std::string_view bytes, const char *alphabet)
{
    // The length character is the alphabet entry at the byte count, so a full line of 45 bytes
    // starts with alphabet[45].
    return alphabet[bytes.size()] + encodeGroups(bytes, alphabet);
}

std::vector<std::string> uuLines(std::string_view data, const std::string &lineEnd)
{
    std::vector<std::string> lines;
    // 45 bytes per line; 100 bytes give lines of 45, 45 and 10.
    for (std::size_t pos = 0; pos < data.size(); pos += 45)
        lines.push_back(lengthLine(data.substr(pos, 45), kUU) + lineEnd);
    return lines;
}

std::string lengthLines(std::string_view data, const char *alphabet)
{
    std::string out;
    for (std::size_t pos = 0; pos < data.size(); pos += 45)
        out += lengthLine(data.substr(pos, 45), alphabet) + "\n";
    // The closing line holds only the length character for zero bytes.
    return out + alphabet[0] + "\n";
}

std::string uuencode(const std::string &name, std::string_view data, const char *mode)
{
    return std::string("begin ") + mode + " " + name + "\n" + lengthLines(data, kUU) + "end\n";
}

std::string xxencode(const std::string &name, std::string_view data)
{
    return "begin 644 " + name + "\n" + lengthLines(data, kXX) + "end\n";
}

std::string base64Lines(std::string_view data)
{
    std::string flat = encodeGroups(data, kB64);
    // Groups padded with zero bits end in "=" instead, one per missing byte.
    const std::size_t missing = (3 - data.size() % 3) % 3;
    for (std::size_t k = 0; k < missing; ++k)
        flat[flat.size() - 1 - k] = '=';
    std::string out;
    // Lines of 76 characters, the last one shorter; empty data gives an empty string.
    for (std::size_t i = 0; i < flat.size(); i += 76)
        out += flat.substr(i, 76) + "\n";
    return out;
}

} // namespace testutil
