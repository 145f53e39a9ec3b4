// The decoding tables of the line encodings (UU, XX, Base64, BinHex), built
// once for all threads on the first start-up, and the small routines over
// a line's text that the classifier and the line decoders share.
#ifndef QUELL_CODEC_TABLES_H
#define QUELL_CODEC_TABLES_H

#include <cstdint>

namespace quell::codec {

// Six-bit value of each byte, -1 for a byte without one. Base64, XX and
// BinHex are inverted from the encoder's alphabets (UUAlphabet). The UU
// table is wider than its alphabet: besides the grave accent it accepts the
// space for 0 and the lower-case range, which old encoders and mangling
// gateways produce.
extern int16_t g_uuTable[256];
extern int16_t g_xxTable[256];
extern int16_t g_b64Table[256];
extern int16_t g_bhTable[256];

// Characters of a complete UU or XX line that carries n bytes, the length
// character included: 1 + 4 * ceil(n / 3).
extern int16_t g_lineLength[64];

// The same values placed at their bit position in a decoded 24-bit group
// (a << 18 | b << 12 | c << 6 | d), so a group is four lookups and three
// ORs; a byte without a value sets bits 24-31 instead.
struct GroupTables {
    uint32_t at[4][256];
};
extern GroupTables g_uuGroups;
extern GroupTables g_xxGroups;
extern GroupTables g_b64Groups;
constexpr uint32_t kGroupInvalid = 0xFF000000u;

// Bytes that end the text of a line for the classifier and the decoders.
extern bool g_isLineEnd[256];

// The longest line the callers read (ToolReadLine with size 255). Longer
// lines are cut to this length, which also bounds what one call writes:
// 3 carried characters plus 254 give at most 64 groups, 192 bytes.
constexpr int kMaxLineChars = 254;

// Builds the tables; the first call does the work, later ones (of any
// thread) find them built.
void buildDecodeTables();

inline int lineLength(const char *line)
{
    const auto *p = reinterpret_cast<const unsigned char *>(line);
    int n = 0;
    while (!g_isLineEnd[p[n]])
        ++n;
    return n;
}

inline int16_t valueAt(const int16_t *table, const char *s, int i)
{
    return table[static_cast<unsigned char>(s[i])];
}

inline bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

inline uint32_t groupWord(const GroupTables &groups, const unsigned char *p)
{
    return groups.at[0][p[0]] | groups.at[1][p[1]] | groups.at[2][p[2]] | groups.at[3][p[3]];
}

inline void storeGroup(unsigned char *out, uint32_t word)
{
    out[0] = static_cast<unsigned char>(word >> 16);
    out[1] = static_cast<unsigned char>(word >> 8);
    out[2] = static_cast<unsigned char>(word);
}

} // namespace quell::codec

#endif
