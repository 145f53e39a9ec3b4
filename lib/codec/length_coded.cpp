// UU and XX lines: a length character, then groups of four characters for
// three bytes each.
#include "codec/codec.h"
#include "codec/simd/kernels.h"

namespace quell::codec {

namespace {

// UU and XX: the length character says how many bytes the line carries;
// the characters of the last group beyond them are dropped.
int decodeLengthCoded(const char *line, unsigned char *out, const int16_t *table)
{
    int n = valueAt(table, line, 0);
    if (n <= 0)
        return 0;
    const int dataChars = g_lineLength[n] - 1;
    const int len = lineLength(line);
    const char *s = line + 1;
    int o = 0;

    // Fast path: the line holds every character of its groups.
    if (len - 1 >= dataChars) {
        const int fullGroups = (n / 3 < dataChars / 4) ? n / 3 : dataChars / 4;
        for (int g = 0; g < fullGroups; ++g, s += 4) {
            int a = table[static_cast<unsigned char>(s[0])];
            int b = table[static_cast<unsigned char>(s[1])];
            int c = table[static_cast<unsigned char>(s[2])];
            int d = table[static_cast<unsigned char>(s[3])];
            if ((a | b | c | d) < 0)
                break;
            out[o++] = static_cast<unsigned char>(a << 2 | b >> 4);
            out[o++] = static_cast<unsigned char>(b << 4 | c >> 2);
            out[o++] = static_cast<unsigned char>(c << 6 | d);
        }
    }

    // Careful path for the rest: missing or invalid characters count as 0.
    int pos = static_cast<int>(s - (line + 1));
    while (o < n && pos < dataChars) {
        int v[4];
        for (int k = 0; k < 4; ++k) {
            int i = pos + k;
            int val = i < len - 1 ? table[static_cast<unsigned char>(line[1 + i])] : 0;
            v[k] = val < 0 ? 0 : val;
        }
        unsigned char bytes[3] = {static_cast<unsigned char>(v[0] << 2 | v[1] >> 4),
                                  static_cast<unsigned char>(v[1] << 4 | v[2] >> 2),
                                  static_cast<unsigned char>(v[2] << 6 | v[3])};
        for (int k = 0; k < 3 && o < n; ++k)
            out[o++] = bytes[k];
        pos += 4;
    }
    return o;
}

} // namespace

int decodeLengthCodedLine(const Codec &codec, const char *line, unsigned char *out, Carry & /*carry*/)
{
    return decodeLengthCoded(line, out, codec.table);
}

// UU and XX lines of decodeCleanLine; `vector`: with decodeLengthCodedGroups
// where the processor has it (the portable loop gives the same results).
// *groupsEnd: the offset of the first character after the groups.
int decodeCleanLengthCoded(const char *line, const Codec &codec, unsigned char *out, bool vector, int *groupsEnd)
{
    const auto *p = reinterpret_cast<const unsigned char *>(line);
    const int n = valueAt(codec.table, line, 0);
    if (n < 0)
        return -1;
    // The length character and the complete groups it announces, then the
    // line end right there or after one more character.
    const int expected = g_lineLength[n];
    const int count = (expected - 1) / 4;
    *groupsEnd = 1 + 4 * count;
    ++p;
    const auto kernel = codec.encoding == ENC_XX ? quell::simd::kernels().xxGroups : quell::simd::kernels().uuGroups;
    if (vector && kernel != nullptr) {
        if (!kernel(p, count, out))
            return -1;
        p += 4 * count;
        return g_isLineEnd[p[0]] || g_isLineEnd[p[1]] ? n : -1;
    }
    const GroupTables &groups = *codec.groups;
    uint32_t bad = 0;
    for (int g = 0; g < count; ++g, p += 4, out += 3) {
        const uint32_t word = groupWord(groups, p);
        bad |= word;
        storeGroup(out, word);
    }
    if ((bad & kGroupInvalid) != 0)
        return -1;
    if (g_isLineEnd[p[0]] || g_isLineEnd[p[1]])
        return n;
    return -1;
}

} // namespace quell::codec

namespace codec = quell::codec;

int UUDecodeCleanLine(const char *line, int encoding, unsigned char *out, bool vector)
{
    const codec::Codec &lines = codec::codecFor(encoding);
    if (!lines.lengthCoded)
        return -1;
    int groupsEnd;
    return codec::decodeCleanLengthCoded(line, lines, out, vector, &groupsEnd);
}
