// The decoding tables of the line encodings, inverted from the encoder's
// alphabets.
#include "codec/tables.h"

#include "encode/encoder.h"

namespace quell::codec {

int16_t g_uuTable[256];
int16_t g_xxTable[256];
int16_t g_b64Table[256];
int16_t g_bhTable[256];
int16_t g_lineLength[64];
GroupTables g_uuGroups;
GroupTables g_xxGroups;
GroupTables g_b64Groups;
bool g_isLineEnd[256];

namespace {

void buildGroupTables(GroupTables &groups, const int16_t *table)
{
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < 4; ++k)
            groups.at[k][c] = table[c] < 0 ? kGroupInvalid
                                           : static_cast<uint32_t>(table[c]) << (18 - 6 * k);
}

void fillDecodeTables()
{
    for (int i = 0; i < 256; ++i) {
        g_uuTable[i] = g_xxTable[i] = g_b64Table[i] = g_bhTable[i] = -1;
        g_isLineEnd[i] = false;
    }
    g_isLineEnd[0] = true;
    g_isLineEnd[static_cast<unsigned char>('\n')] = true;
    g_isLineEnd[static_cast<unsigned char>('\r')] = true;

    for (int c = 0x20; c <= 0x5F; ++c)
        g_uuTable[c] = static_cast<int16_t>(c - 0x20);
    for (int c = 0x60; c <= 0x7F; ++c)
        g_uuTable[c] = static_cast<int16_t>(c - 0x60);
    g_uuTable[0x60] = g_uuTable[0x20];
    g_uuTable[0x7E] = g_uuTable[0x5E];

    g_lineLength[0] = 1;
    for (int n = 1; n < 64; ++n)
        g_lineLength[n] = static_cast<int16_t>(4 * ((n + 2) / 3) + 1);

    const char *base64 = UUAlphabet(ENC_BASE64);
    const char *xx = UUAlphabet(ENC_XX);
    const char *binhex = UUAlphabet(ENC_BINHEX);
    for (int v = 0; v < 64; ++v) {
        g_b64Table[static_cast<unsigned char>(base64[v])] = static_cast<int16_t>(v);
        g_xxTable[static_cast<unsigned char>(xx[v])] = static_cast<int16_t>(v);
        g_bhTable[static_cast<unsigned char>(binhex[v])] = static_cast<int16_t>(v);
    }
    buildGroupTables(g_uuGroups, g_uuTable);
    buildGroupTables(g_xxGroups, g_xxTable);
    buildGroupTables(g_b64Groups, g_b64Table);
}

} // namespace

// The tables are the same for every session: built by the first start-up
// of any thread (a function-local static is initialised once, and other
// threads wait for it).
void buildDecodeTables()
{
    static const bool built = (fillDecodeTables(), true);
    (void)built;
}

} // namespace quell::codec
