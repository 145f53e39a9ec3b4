// Decoding engine: the decoding tables, the line classifier and the line
// decoder, the repair of lines damaged by HTML mail readers, the part body
// decoders and the decoding of a file's parts into a scratch file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "session/library.h"
#include "assemble/assembly.h"
#include "decode/decoder.h"
#include "encode/encoder.h"
#include "codec/yenc.h"

#include "codec/simd/kernels.h"

static const char kModuleId[] = "uunconc.cpp 1.0";

// ---------------------------------------------------------------------------
// Decoding tables

namespace {

// Six-bit value of each byte, -1 for a byte without one. Base64, XX and
// BinHex are inverted from the encoder's alphabets (UUAlphabet). The UU
// table is wider than its alphabet: besides the grave accent it accepts the
// space for 0 and the lower-case range, which old encoders and mangling
// gateways produce.
int16_t g_uuTable[256];
int16_t g_xxTable[256];
int16_t g_b64Table[256];
int16_t g_bhTable[256];

// Characters of a complete UU or XX line that carries n bytes, the length
// character included: 1 + 4 * ceil(n / 3).
int16_t g_lineLength[64];

// The same values placed at their bit position in a decoded 24-bit group
// (a << 18 | b << 12 | c << 6 | d), so a group is four lookups and three
// ORs; a byte without a value sets bits 24-31 instead.
struct GroupTables {
    uint32_t at[4][256];
};
GroupTables g_uuGroups;
GroupTables g_xxGroups;
GroupTables g_b64Groups;
constexpr uint32_t kGroupInvalid = 0xFF000000u;

void buildGroupTables(GroupTables &groups, const int16_t *table)
{
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < 4; ++k)
            groups.at[k][c] = table[c] < 0 ? kGroupInvalid
                                           : static_cast<uint32_t>(table[c]) << (18 - 6 * k);
}

// Bytes that end the text of a line for the classifier and the decoders.
bool g_isLineEnd[256];

// The longest line the callers read (ToolReadLine with size 255). Longer
// lines are cut to this length, which also bounds what one call writes:
// 3 carried characters plus 254 give at most 64 groups, 192 bytes.
constexpr int kMaxLineChars = 254;

// Line-decoder carry: the characters of an incomplete group that ended the
// last Base64 or BinHex line, prepended to the next line. `shortPad`: the
// last Base64 line held padding out of place (see base64EndsWell).
struct Carry {
    char chars[3];
    int count;
    bool shortPad;
};

// The first sure sign of damage the body decoder met in the data of the
// file being decoded (see "Damaged data" in quellin(1)): what it is and the
// input offset of the line where it shows. Reset with the BinHex state.
enum class DamageKind {
    None,
    Gap,        // a line that is not data, with data decoded after it
    BadLine,    // a data line holding characters outside the alphabet
    OddWidth,   // a Base64 line of another length than the lines around it
    ShortLine,  // a UU line shorter than its length character says
    Dropped,    // UU data lines too few to be trusted at the end of a part
};
struct BodyDamage {
    DamageKind kind = DamageKind::None;
    int64_t offset = 0;
    int length = 0; // OddWidth: the line's length and the run's
    int width = 0;
};
// The damage found in the file being decoded, as its message tells it
// (code 0: none): the UU_DIAG_DATA_ code, the part, its input and the
// offset there.
struct DamageFound {
    int code = 0;
    const char *source = nullptr;
    int64_t offset = 0;
    int part = 0;
    int length = 0; // UU_DIAG_DATA_ODD_WIDTH: the line's length and the run's
    int width = 0;
};
// The decoder's state in the session: what goes on from line to line and
// from part to part of the file being decoded.
struct DecodeStage {
    Carry carry{{0, 0, 0}, 0, false};
    int bodyBinhexState = 0; // BinHex state of the body decoder's own classifications
    BodyDamage damage;
    // How the UU data of the file writes the value 0: seen as "`" in a data
    // line, or as a blank inside one. Reset with the damage.
    bool graveSeen = false;
    bool blankSeen = false;
    // Base64 data opened by a "begin-base64" line ends with a "====" line.
    bool beginBase64 = false;
    // The damage found in the file being decoded, and where the data of its
    // last Base64 part (of number lastPart) ended.
    DamageFound damageFound;
    const char *lastSource = nullptr;
    int lastPart = 0;
    int64_t lastEnd = 0;
    bool lastOpen = false;
};

DecodeStage &decoder() { return session().stage<DecodeStage>(quell::Stage::Decode); }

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


} // namespace

namespace {

// The tables are the same for every session: built by the first start-up
// of any thread (a function-local static is initialised once, and other
// threads wait for it).
void buildDecodeTables()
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

void UUBuildDecodeTables()
{
    static const bool built = (buildDecodeTables(), true);
    (void)built;
    decoder().carry.count = 0;
    decoder().carry.shortPad = false;
}

// ---------------------------------------------------------------------------
// Line classifier

namespace {

// BinHex: an opening colon on the first line, then alphabet characters up
// to the closing colon. Continuation lines are only trusted when long.
bool checkBinHex(const char *line, int len, bool asked, int *state)
{
    if (*state == 0 && line[0] != ':')
        return false;
    int p = *state == 0 ? 1 : 0;
    while (p < len && valueAt(g_bhTable, line, p) >= 0)
        ++p;
    bool closes = false;
    if (p < len && line[p] == ':') {
        closes = true;
        ++p;
    }
    if (asked || (len >= 60 && len - p <= 10))
        while (p < len && line[p] == ' ')
            ++p;
    if (p < len || !(closes || len >= 40))
        return false;
    *state = closes ? 0 : 1;
    return true;
}

inline bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

bool checkBase64(const char *line, int len, bool asked)
{
    int p = 0;
    while (p < len && valueAt(g_b64Table, line, p) >= 0)
        ++p;
    if (p == len)
        return true;
    if (line[p] == '=') {
        ++p;
        if (p < len && line[p] == '=')
            ++p;
        if (asked)
            while (p < len && isBlankOrTab(line[p]))
                ++p;
        return p == len;
    }
    // Trailing blanks and TABs are common after a mail gateway: forgiven
    // when asked for, or on a long line where they are only a short tail.
    if (asked || (len >= 60 && len - p - 1 <= 10)) {
        while (p < len && isBlankOrTab(line[p]))
            ++p;
        return p == len;
    }
    return false;
}

// UU and XX share the length check; `xx` selects the XX variant.
bool checkLengthCoded(const char *line, int len, bool asked, bool xx)
{
    const int16_t *table = xx ? g_xxTable : g_uuTable;
    int n = valueAt(table, line, 0);
    if (n < 0)
        return false;
    int expected = g_lineLength[n];
    // Blanks and TABs a gateway added past the line's characters are
    // transport noise, not part of the line (of a line an encoder writes:
    // 61 characters at most).
    while (len > expected && expected <= 61 && isBlankOrTab(line[len - 1]))
        --len;
    int actual = len == expected + 1 ? len - 1 : len;

    // The last group may have been written with only the characters it
    // needs: two for one byte, three for two.
    if (actual != expected &&
        ((n % 3 == 1 && expected - actual == 2) || (n % 3 == 2 && expected - actual == 1)))
        expected = actual;

    const char first = line[0];
    if (actual != expected) {
        if ((!xx && first == 'M') || first == 'h' || actual < expected || actual > 61)
            return false;
    }
    if (!xx && (actual != expected || UUIsLower(first)) && !asked &&
        std::memchr(line, ' ', static_cast<std::size_t>(len)) != nullptr)
        return false;

    // Bytes of 0x80 and above have no value in either table.
    const int count = xx ? actual : expected;
    int16_t all = 0;
    for (int i = 0; i < count; ++i)
        all = static_cast<int16_t>(all | valueAt(table, line, i));
    return all >= 0;
}

} // namespace

int UUClassifyLine(const char *line, int encoding, int *binhexState)
{
    // Before start-up the decoding tables are not built: no line is data.
    if (!session().started)
        return 0;
    if (line == nullptr || static_cast<unsigned char>(line[0]) >= 0x80)
        return 0;
    const int len = lineLength(line);
    if (len == 0)
        return 0;
    int localState = 0;
    int *state = binhexState != nullptr ? binhexState : &localState;

    // Asked for one of the four, only that check runs: a failure of the
    // encoding asked for is final, and each of them is last in its order.
    switch (encoding) {
    case ENC_UU:
        return checkLengthCoded(line, len, true, false) ? ENC_UU : 0;
    case ENC_XX:
        return checkLengthCoded(line, len, true, true) ? ENC_XX : 0;
    case ENC_BASE64:
        return checkBase64(line, len, true) ? ENC_BASE64 : 0;
    case ENC_BINHEX:
        return checkBinHex(line, len, true, state) ? ENC_BINHEX : 0;
    default:
        break;
    }
    const bool asked = encoding != 0;
    if (checkBinHex(line, len, asked, state))
        return ENC_BINHEX;
    if (checkBase64(line, len, asked))
        return ENC_BASE64;
    if (checkLengthCoded(line, len, asked, false))
        return ENC_UU;
    if (checkLengthCoded(line, len, asked, true))
        return ENC_XX;
    return 0;
}

// ---------------------------------------------------------------------------
// Line decoder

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

// What follows the whole groups of a Base64 line: nothing, an incomplete
// group going on in the next line, or a padded last group ("QQ==", "QUE=").
// Padding anywhere else ("QQ=", a stray "==") is what is left of a line
// cut inside its groups.
bool base64EndsWell(const char *rest, int n)
{
    while (n > 0 && (rest[n - 1] == ' ' || rest[n - 1] == '\t'))
        --n;
    bool padding = false;
    for (int i = 0; i < n && !padding; ++i)
        padding = rest[i] == '=';
    if (!padding)
        return true;
    if (n != 4 || rest[3] != '=' || g_b64Table[static_cast<unsigned char>(rest[0])] < 0 ||
        g_b64Table[static_cast<unsigned char>(rest[1])] < 0)
        return false;
    return rest[2] == '=' || g_b64Table[static_cast<unsigned char>(rest[2])] >= 0;
}

// Base64 and BinHex: groups of four characters, a padded last group, and
// up to three characters of an incomplete group carried to the next line.
int decodeGrouped(const char *s, int lim, unsigned char *out, const int16_t *table, char pad)
{
    int p = 0;
    int o = 0;
    while (p + 4 <= lim) {
        int a = table[static_cast<unsigned char>(s[p])];
        int b = table[static_cast<unsigned char>(s[p + 1])];
        int c = table[static_cast<unsigned char>(s[p + 2])];
        int d = table[static_cast<unsigned char>(s[p + 3])];
        if ((a | b | c | d) < 0)
            break;
        out[o++] = static_cast<unsigned char>(a << 2 | b >> 4);
        out[o++] = static_cast<unsigned char>(b << 4 | c >> 2);
        out[o++] = static_cast<unsigned char>(c << 6 | d);
        p += 4;
    }

    auto val = [&](int i) { return i < lim ? table[static_cast<unsigned char>(s[i])] : -1; };
    auto chr = [&](int i) { return i < lim ? s[i] : '\0'; };
    int a = val(p), b = val(p + 1);
    decoder().carry.shortPad = pad == '=' && !base64EndsWell(s + p, lim - p);
    if (a >= 0 && b >= 0) {
        int c = val(p + 2);
        if (chr(p + 2) == pad) {
            out[o++] = static_cast<unsigned char>(a << 2 | b >> 4);
            p += 2;
        } else if (c >= 0 && chr(p + 3) == pad) {
            out[o++] = static_cast<unsigned char>(a << 2 | b >> 4);
            out[o++] = static_cast<unsigned char>(b << 4 | c >> 2);
            p += 3;
        }
    }

    decoder().carry.count = 0;
    while (decoder().carry.count < 3 && val(p + decoder().carry.count) >= 0) {
        decoder().carry.chars[decoder().carry.count] = s[p + decoder().carry.count];
        ++decoder().carry.count;
    }
    return o;
}

// Whole-line fast path of the body decoder once a run is confirmed: a
// complete line of valid characters is classified and decoded in one pass,
// with the same result the classifier and line decoder give it. Anything
// else (short or overlong lines, padding, carried characters, stray bytes)
// returns -1 and goes the general way. `out` needs UU_CLEAN_LINE_OUT bytes
// (the vector decoder stores whole vectors). `line` is a line of the body
// decoder's zero-filled 512-byte buffer holding at most 254 characters, or
// one in the input buffer with its slack: a group that reaches over the end
// of the text reads past it and is invalid whatever it finds there; the
// UU and XX decoders read up to UU_CLEAN_LINE_READ bytes from the line's
// start, whatever its length.
static_assert(UU_CLEAN_LINE_READ <= UU_BUF_LINE && UU_CLEAN_LINE_READ <= 1 + static_cast<int>(QSTREAM_SLACK),
              "clean-line reads stay in the line buffer and the input buffer's slack");
static_assert(UU_CLEAN_LINE_OUT <= UU_BUF_DECODE_OUT, "clean-line stores stay in decodeOut");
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

// Base64 groups from `p` up to the first that is not four valid characters
// or up to `limit`, stored at out + produced; returns where it stopped.
inline const unsigned char *base64Groups(const unsigned char *p, const unsigned char *limit, unsigned char *out,
                                         int &produced)
{
    for (; p < limit; p += 4, produced += 3) {
        const uint32_t word = groupWord(g_b64Groups, p);
        if ((word & kGroupInvalid) != 0)
            break;
        storeGroup(out + produced, word);
    }
    return p;
}

// UU and XX lines of decodeCleanLine; `vector`: with decodeLengthCodedGroups
// where the processor has it (the portable loop gives the same results).
// *groupsEnd: the offset of the first character after the groups.
int decodeCleanLengthCoded(const char *line, int encoding, unsigned char *out, bool vector, int *groupsEnd)
{
    const auto *p = reinterpret_cast<const unsigned char *>(line);
    const int n = valueAt(encoding == ENC_UU ? g_uuTable : g_xxTable, line, 0);
    if (n < 0)
        return -1;
    // The length character and the complete groups it announces, then the
    // line end right there or after one more character.
    const int expected = g_lineLength[n];
    const int count = (expected - 1) / 4;
    *groupsEnd = 1 + 4 * count;
    ++p;
    const auto kernel = encoding == ENC_XX ? quell::simd::kernels().xxGroups : quell::simd::kernels().uuGroups;
    if (vector && kernel != nullptr) {
        if (!kernel(p, count, out))
            return -1;
        p += 4 * count;
        return g_isLineEnd[p[0]] || g_isLineEnd[p[1]] ? n : -1;
    }
    const GroupTables &groups = encoding == ENC_UU ? g_uuGroups : g_xxGroups;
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

int decodeCleanLine(const char *line, int encoding, unsigned char *out)
{
    const auto *p = reinterpret_cast<const unsigned char *>(line);
    if (encoding == ENC_BASE64) {
        if (decoder().carry.count != 0)
            return -1;
        // Groups up to the first one that is not four valid characters; the
        // line is clean when that one begins at the line end. (A line holds
        // at most 254 characters.)
        int produced = 0;
        p = base64Groups(p, p + 256, out, produced);
        return produced > 0 && g_isLineEnd[p[0]] ? produced : -1;
    }
    return UUDecodeCleanLine(line, encoding, out, true);
}

// A clean line straight from the input buffer (QBuffered): decoded as
// decodeCleanLine decodes it, and it must end right there in a line feed,
// no CR before it, within the `avail` bytes and the length the line reader
// reads at once (254 with the line feed). Sets *len to its length with the
// line feed. -1: anything else, for the line reader and the general way.
// Groups that run past the line feed read the buffer's slack and are
// invalid whatever they find there (see newBuffer, lib/platform/worker.cpp).
int decodeBufferedLine(const char *line, std::size_t avail, int encoding, unsigned char *out, std::size_t *len)
{
    const auto *p = reinterpret_cast<const unsigned char *>(line);
    std::size_t end;
    int produced;
    if (encoding == ENC_BASE64) {
        if (decoder().carry.count != 0)
            return -1;
        // At most 63 groups: a line of more characters comes from the line
        // reader in pieces.
        const unsigned char *q = p;
        produced = 0;
        if (const auto blocks = quell::simd::kernels().base64Blocks; blocks != nullptr) {
            const int done = blocks(q, 7, out);
            q += 32 * done;
            produced = 24 * done;
        }
        q = base64Groups(q, p + 252, out, produced);
        if (produced == 0 || q[0] != '\n')
            return -1;
        end = static_cast<std::size_t>(q - p);
    } else {
        if (encoding != ENC_UU && encoding != ENC_XX)
            return -1;
        int groupsEnd;
        produced = decodeCleanLengthCoded(line, encoding, out, true, &groupsEnd);
        if (produced < 0)
            return -1;
        // The text ends after the groups, or one character later.
        end = static_cast<std::size_t>(groupsEnd);
        if (p[end] != '\n') {
            if (g_isLineEnd[p[end]] || p[end + 1] != '\n')
                return -1;
            ++end;
        }
    }
    if (end + 1 > avail || end + 1 > static_cast<std::size_t>(kMaxLineChars))
        return -1;
    *len = end + 1;
    return produced;
}

} // namespace

int UUDecodeCleanLine(const char *line, int encoding, unsigned char *out, bool vector)
{
    if (encoding != ENC_UU && encoding != ENC_XX)
        return -1;
    int groupsEnd;
    return decodeCleanLengthCoded(line, encoding, out, vector, &groupsEnd);
}

bool UUVectorLineDecoder() { return quell::simd::kernels().base64Blocks != nullptr; }

int UULineToBytes(const char *line, unsigned char *out, int encoding)
{
    if (line == nullptr || out == nullptr) {
        decoder().carry.count = 0;
        decoder().carry.shortPad = false;
        return 0;
    }
    switch (encoding) {
    case ENC_UU:
        return decodeLengthCoded(line, out, g_uuTable);
    case ENC_XX:
        return decodeLengthCoded(line, out, g_xxTable);
    case ENC_BASE64:
    case ENC_BINHEX:
        break;
    default:
        return 0;
    }

    const int16_t *table = encoding == ENC_BASE64 ? g_b64Table : g_bhTable;
    const char pad = encoding == ENC_BASE64 ? '=' : ':';
    int len = lineLength(line);
    if (len > kMaxLineChars)
        len = kMaxLineChars;

    if (decoder().carry.count == 0) {
        if (encoding == ENC_BINHEX && line[0] == ':')
            return decodeGrouped(line + 1, len - 1, out, table, pad);
        return decodeGrouped(line, len, out, table, pad);
    }

    // Join the carried characters and the line; the buffer has room for 3
    // characters plus the longest line, and `len` is cut to that above.
    char *joined = session().buf.carry;
    char local[3 + kMaxLineChars + 1];
    if (joined == nullptr)
        joined = local;
    const int carried = decoder().carry.count;
    std::memcpy(joined, decoder().carry.chars, static_cast<std::size_t>(carried));
    std::memcpy(joined + carried, line, static_cast<std::size_t>(len));
    joined[carried + len] = '\0';
    return decodeGrouped(joined, carried + len, out, table, pad);
}

// ---------------------------------------------------------------------------
// HTML repair

namespace {

// Removes the line end in place and returns the remaining length.
std::size_t chopLineEnd(char *line)
{
    std::size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        line[--n] = '\0';
    return n;
}

} // namespace

int UUHtmlDamage(const char *line)
{
    if (line == nullptr)
        return 0;
    std::size_t n = std::strlen(line);
    if (n < 3 || std::memchr(line, '<', n) == nullptr)
        return 0;

    const char *open = ToolStrCaseFind(line, "<a href=");
    if (open != nullptr) {
        const char *close = ToolStrCaseFind(line, "</a>");
        if (close != nullptr && close > open)
            return 2;
    }
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
        --n;
    if (n < 3)
        return 0;
    if (line[n - 1] == ' ')
        --n;
    if (n >= 2 && line[n - 2] == '<' && UUToLower(static_cast<unsigned char>(line[n - 1])) == 'a')
        return 1;
    return 0;
}

int UUUndoHtml(char *line)
{
    if (line == nullptr)
        return 0;
    bool changed = false;

    // Entities: every "&" counts as a change, replaced or not.
    if (std::strchr(line, '&') != nullptr) {
        char *src = line;
        char *dst = line;
        while (*src != '\0') {
            if (*src != '&') {
                *dst++ = *src++;
                continue;
            }
            changed = true;
            if (ToolHasPrefixNoCase(src, "&amp;")) {
                *dst++ = '&';
                src += 5;
            } else if (ToolHasPrefixNoCase(src, "&lt;")) {
                *dst++ = '<';
                src += 4;
            } else if (ToolHasPrefixNoCase(src, "&gt;")) {
                *dst++ = '>';
                src += 4;
            } else {
                *dst++ = *src++;
            }
        }
        *dst = '\0';
    }

    // Anchors around data that looked like an address: keep the text inside.
    if (std::strchr(line, '<') != nullptr) {
        char *src = line;
        char *dst = line;
        while (*src != '\0') {
            bool anchor = *src == '<' && (ToolHasPrefixNoCase(src, "<a href=") ||
                                          ToolHasPrefixNoCase(src, "<ahref=")) &&
                          (ToolStrFind(src, "</a>") != nullptr || ToolStrFind(src, "</A>") != nullptr);
            if (!anchor) {
                *dst++ = *src++;
                continue;
            }
            char *text = std::strchr(src, '>');
            if (text == nullptr || text[1] != '<') {
                // An ordinary link. What was rewritten so far stays; a tail
                // that moved would be garbage, so the line ends there.
                if (dst != src)
                    *dst = '\0';
                return 0;
            }
            ++text;
            char *end = ToolStrCaseFind(text, "</a>");
            if (end == nullptr)
                end = text + std::strlen(text);
            std::size_t n = static_cast<std::size_t>(end - text);
            std::memmove(dst, text, n);
            dst += n;
            src = *end != '\0' ? end + 4 : end;
            changed = true;
        }
        *dst = '\0';
    }
    return changed ? 1 : 0;
}

int UUClassifyRepaired(QStream *in, char *line, int encoding, int *binhexState)
{
    if (line == nullptr)
        return 0;
    int result = 0;
    int rounds = 42;
    int kind = UUHtmlDamage(line);

    while (kind != 0 && rounds-- > 0) {
        if (kind == 1) {
            // The anchor's tag goes on in the next line: join the two.
            std::size_t len = chopLineEnd(line);
            int room = 255 - static_cast<int>(len);
            if (in == nullptr || room < 2 || ToolReadLine(line + len, room, in) == nullptr)
                break;
        }
        if (UUUndoHtml(line)) {
            result = UUClassifyLine(line, encoding, binhexState);
            if (result == 0)
                kind = UUHtmlDamage(line);
        } else {
            kind = 0;
        }
        if (result != 0)
            break;
    }
    if (result == 0 && UUUndoHtml(line))
        result = UUClassifyLine(line, encoding, binhexState);
    if (result != 0)
        return result;

    // Transport may have eaten the trailing space of a UU line. Only a UU
    // answer counts; any other must not leave its mark on the BinHex state.
    std::size_t len = chopLineEnd(line);
    if (len > kMaxLineChars)
        return 0;
    int saved = binhexState != nullptr ? *binhexState : 0;
    line[len] = ' ';
    line[len + 1] = '\0';
    result = UUClassifyLine(line, encoding, binhexState);
    if (result == ENC_UU)
        return result;
    line[len] = '\0';
    if (binhexState != nullptr)
        *binhexState = saved;
    return 0;
}

// ---------------------------------------------------------------------------
// Part body decoders

namespace {

void noteDamage(DamageKind kind, int64_t offset, int length = 0, int width = 0)
{
    if (decoder().damage.kind == DamageKind::None)
        decoder().damage = BodyDamage{kind, offset, length, width};
}

// Lines of the body decoders are read with this size (254 characters).
constexpr int kReadSize = 255;

// The part goes on while the input position is before its end, or the end
// is not trusted (fast mode without an exact length).
bool partContinues(QStream *in, int64_t endPos, int flags, bool openEnd)
{
    if ((flags & SF_FAST) != 0 || (openEnd && endPos == -1))
        return true;
    if ((flags & SF_EXACT_LENGTH) == 0 && session().fastMode != 0)
        return true;
    return QTell(in) < endPos;
}

int readError(QStream *in)
{
    UU_REPORT(MSG_ERROR, UUMSG_SOURCE_READ_ERROR, UUSaveErrno(in->savedErrno));
    return RC_IO_ERROR;
}

int tempWriteError(QStream *out)
{
    UU_REPORT(MSG_ERROR, UUMSG_TEMP_WRITE_ERROR, UUSaveErrno(out->savedErrno));
    return RC_IO_ERROR;
}

bool startsWith(const char *s, const char *prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Per-call bookkeeping of UUDecodeBody.
struct BodyRun {
    bool confirmed = false; // four valid lines in a row were seen
    int held = 0;           // valid lines held back while not confirmed
    int blockLines = 0;     // lines decoded one at a time since the last empty line
    int goodCount = 0;
    int badCount = 0;
    bool warned = false;    // the suspicious-data warning was given
    long writes = 0;
    bool dashSeen = false;  // Base64: a "--" line
    bool typeSeen = false;  // Base64: a "Content-Type" line
    int lastClass = 0;
    // Damage signs. The lines after a begin line, and the lines held or
    // written in a MIME Base64 body, are known to be data; so is a confirmed
    // run. A line that is not data met inside known data is a gap: data
    // decoded after it shows a line lost.
    bool trustHeld = false;
    bool continued = false;  // UU, XX: the data of an earlier part goes on here
    bool afterBegin = false; // a begin line came: the lines after it are data
    int64_t lineStart = 0;   // input offset of the line being looked at
    int64_t gapAt = -1;      // offset of the first gap line, -1: none
    int width = 0;           // Base64: the length of the run's first line
    int64_t oddAt = -1;      // Base64: a line of another width, -1: none
    int oddLength = 0;
    int pieceLength = 0;     // characters of a long line read so far in pieces
    bool filledBuffer = false; // the last line read filled the line buffer
    bool restOfLine = false;   // this piece goes on from a line that filled it
};

// Writes one decoded step: BinHex through the run-length expander, the
// others as they are.
int writeStep(QStream *out, const unsigned char *bytes, int count, int encoding, BodyRun &run)
{
    if (count <= 0)
        return RC_OK;
    if (run.gapAt >= 0)
        noteDamage(DamageKind::Gap, run.gapAt);
    if (encoding == ENC_BINHEX) {
        if (UUWriteExpanded(bytes, count, out) != count)
            return tempWriteError(out);
    } else if (QWrite(bytes, static_cast<std::size_t>(count), out) != static_cast<std::size_t>(count) ||
               QError(out)) {
        return tempWriteError(out);
    }
    ++run.writes;
    return RC_OK;
}

// Decodes the held lines, then `line` if given, and writes them in one step.
int flushHeld(QStream *out, const char *line, int encoding, BodyRun &run)
{
    auto *bytes = reinterpret_cast<unsigned char *>(session().buf.decodeOut);
    int n = 0;
    for (int i = 0; i < run.held; ++i)
        n += UULineToBytes(session().buf.held[i], bytes + n, encoding);
    if (line != nullptr)
        n += UULineToBytes(line, bytes + n, encoding);
    run.held = 0;
    return writeStep(out, bytes, n, encoding, run);
}

// Where the data stands after a data line of `encoding` whose first
// character is `first`; `padded`: a Base64 line holds "=", its last.
int stateAfterLine(char first, bool padded, int encoding)
{
    switch (encoding) {
    case ENC_UU:
        return first == 'M' ? DS_IN_DATA : DS_AFTER_SHORT;
    case ENC_XX:
        return first == 'h' ? DS_IN_DATA : DS_AFTER_SHORT;
    case ENC_BASE64:
        return padded ? DS_DONE : DS_IN_DATA;
    default:
        // The line that closed the BinHex data, a lone ":" included.
        return decoder().bodyBinhexState == 0 ? DS_DONE : DS_IN_DATA;
    }
}

// The bookkeeping and the write for a clean line of a confirmed run, its
// `n` bytes decoded into `bytes`; `first` is the line's first character.
int writeCleanLine(QStream *out, const unsigned char *bytes, int n, char first, int encoding, BodyRun &run,
                   int *state)
{
    if (run.gapAt >= 0)
        noteDamage(DamageKind::Gap, run.gapAt);
    run.lastClass = encoding;
    ++run.blockLines;
    ++run.goodCount;
    int rc = writeStep(out, bytes, n, encoding, run);
    *state = stateAfterLine(first, false, encoding); // a clean Base64 line holds no '='
    return rc;
}

int canceled()
{
    UU_REPORT(MSG_NOTE, UUMSG_DECODE_CANCELED);
    return RC_CANCELED;
}

// The clean lines of a confirmed UU, XX or Base64 run, decoded straight
// from the input buffer: each takes the steps of a clean line in the
// confirmed branch of bodyLine (none of the checks before that branch
// can match a clean line in the data state), without being copied first.
// Stops at the first line that is not clean or not whole in the buffer,
// and leaves it to be read as usual. Returns the lines done, or -1 with
// `rc` set when the body must end with it (canceled or a write failed).
int decodeCleanRun(QStream *in, QStream *out, int *state, int64_t endPos, int encoding, int flags,
                   BodyRun &run, int &rc)
{
    auto *bytes = reinterpret_cast<unsigned char *>(session().buf.decodeOut);
    int lines = 0;
    std::size_t avail = 0;
    std::size_t len = 0;
    const char *p;
    while (*state == DS_IN_DATA && partContinues(in, endPos, flags, true) &&
           (p = QBuffered(in, &avail)) != nullptr) {
        const int n = decodeBufferedLine(p, avail, encoding, bytes, &len);
        if (n < 0)
            break;
        // A Base64 line of another length goes the general way, which
        // judges it.
        if (encoding == ENC_BASE64 && static_cast<int>(len) - 1 != run.width)
            break;
        if (run.oddAt >= 0)
            noteDamage(DamageKind::OddWidth, run.oddAt, run.oddLength, run.width);
        if (encoding == ENC_UU && !decoder().graveSeen && std::memchr(p, '`', len) != nullptr)
            decoder().graveSeen = true;
        run.lineStart = QTell(in);
        QSkip(in, len);
        ++lines;
        if (UUCountAndPoll(QTell(in)) != 0) {
            rc = canceled();
            return -1;
        }
        rc = writeCleanLine(out, bytes, n, p[0], encoding, run, state);
        if (rc != RC_OK)
            return -1;
    }
    return lines;
}

// What a body line does to the decoding loop.
enum class LineStep { Next, EndOfData, Stop };

// The settings of one UUDecodeBody call that its steps share.
struct BodyCall {
    QStream *in;
    QStream *out;
    int *state;
    int encoding;
    bool lengthCoded; // UU or XX: each line says how many bytes it holds
    bool exact;       // the part's length is known exactly: no markers
};

// A blank line may end the data; a long run decoded line by line must
// prove itself again after one.
void blankLine(const BodyCall &call, BodyRun &run)
{
    if (*call.state == DS_IN_DATA && call.lengthCoded)
        *call.state = DS_AFTER_SHORT;
    if (run.blockLines > 5) {
        run.held = 0;
        run.confirmed = false;
    }
    run.blockLines = 0;
}

// Text lines that mark data where the length is not known exactly: a
// "BEGIN --- CUT HERE" line starts data over, a Base64 "--" line after data
// and a boundary or type line ends it. True when the line was such a mark.
bool markLine(const BodyCall &call, const char *line, BodyRun &run)
{
    if (line[0] == 'B' && !run.confirmed && startsWith(line, "BEGIN") && std::strstr(line, "CUT HERE") != nullptr) {
        run.held = 0;
        run.confirmed = false;
        run.blockLines = 0;
        run.gapAt = -1;
        return true;
    }
    if (call.encoding == ENC_BASE64 && line[0] == '-' && line[1] == '-') {
        if ((run.writes > 0 || run.held > 0) && (run.dashSeen || run.typeSeen)) {
            *call.state = DS_DONE;
            run.blockLines = run.goodCount = run.badCount = 0;
        } else {
            run.typeSeen = false;
            run.dashSeen = true;
        }
        return true;
    }
    if ((line[0] == 'C' || line[0] == 'c') && ToolHasPrefixNoCase(line, "Content-Type"))
        run.typeSeen = true;
    return false;
}

// A line before the data. True when the line is done with: a begin line
// (the data starts after it) or a line to skip; false for a BinHex line,
// which starts the data and is decoded as its first line.
bool beforeBeginLine(const BodyCall &call, char *line, BodyRun &run)
{
    if (startsWith(line, "begin ") || ToolHasPrefixNoCase(line, "<pre>begin ")) {
        // A begin line longer than the line buffer arrives in pieces (a cut
        // piece fills the buffer without a line feed): the rest is the tail
        // of the name, never data.
        while (std::memchr(line, '\n', kReadSize - 1) == nullptr && !QEof(call.in) &&
               ToolReadLine(line, kReadSize, call.in) != nullptr) {
        }
        *call.state = DS_IN_DATA;
        run.trustHeld = run.afterBegin = true;
        return true;
    }
    int probe = 0;
    if (call.encoding != ENC_BINHEX || line[0] != ':' || UUClassifyLine(line, ENC_BINHEX, &probe) != ENC_BINHEX)
        return true;
    decoder().bodyBinhexState = 0;
    *call.state = DS_IN_DATA;
    run.blockLines = run.held = run.goodCount = run.badCount = 0;
    run.confirmed = false;
    return false;
}

// A UU or XX line whose text runs on past its length character's count and
// its one forgiven character, with a blank in that tail: words, as in a news
// batch's "#! rnews 1234" or a header, never data.
bool wordsPastLength(const char *line, int encoding)
{
    const int n = valueAt(encoding == ENC_UU ? g_uuTable : g_xxTable, line, 0);
    if (n < 0)
        return false;
    const int expected = g_lineLength[n];
    int len = lineLength(line);
    while (len > expected && isBlankOrTab(line[len - 1]))
        --len;
    return len > expected + 1 &&
           std::memchr(line + expected, ' ', static_cast<std::size_t>(len - expected)) != nullptr;
}

// Whether the UU data writes 0 as a blank: blanks inside its lines (this
// one's first `chars` included) and never a "`".
bool writesZeroAsBlank(const char *line, std::size_t chars)
{
    const bool blank = decoder().blankSeen || (chars > 1 && std::memchr(line + 1, ' ', chars - 1) != nullptr);
    const bool grave = decoder().graveSeen || std::memchr(line, '`', chars) != nullptr;
    return blank && !grave;
}

// The line's encoding by the general checks, the repair of lines damaged by
// HTML mail readers included.
int classifyBodyLine(const BodyCall &call, char *line, BodyRun &run)
{
    // A MIME Base64 body is Base64 from its first line: its lines are asked
    // for as Base64 (blanks and TABs after the remainder of a long line
    // read in pieces included).
    const int asked = run.confirmed || (run.trustHeld && call.encoding == ENC_BASE64) ? call.encoding : 0;
    int cls = UUClassifyLine(line, asked, &decoder().bodyBinhexState);
    if (cls == 0) {
        const auto before = static_cast<std::size_t>(lineLength(line));
        cls = UUClassifyRepaired(call.in, line, asked, &decoder().bodyBinhexState);
        // A blank put back at the end stands for a lost trailing blank. Only
        // data shown to write 0 as a blank (never as "`") can lose one; in
        // any other the line lost a character of its data.
        const std::size_t after = std::strlen(line);
        if (cls == ENC_UU && call.encoding == ENC_UU && after > before && line[after - 1] == ' ' &&
            valueAt(g_uuTable, line, 0) > 0 && !writesZeroAsBlank(line, after - 1))
            noteDamage(DamageKind::ShortLine, run.lineStart);
    }
    // UU and XX lines can pass an earlier check of another encoding: full
    // lines may consist of Base64 characters only, and xxencoded lines pass
    // the UU check (its table maps the lower-case letters too). Dropping
    // them lost the data of whole files.
    if (call.lengthCoded && cls != 0 && cls != call.encoding &&
        UUClassifyLine(line, call.encoding, &decoder().bodyBinhexState) == call.encoding)
        cls = call.encoding;
    if (call.lengthCoded && cls == call.encoding && wordsPastLength(line, call.encoding))
        cls = 0;
    return cls;
}

// A data line: written at once in a confirmed run, else held back until
// four lines in a row make the run confirmed, then written with the held.
int takeDataLine(const BodyCall &call, const char *line, BodyRun &run)
{
    if (run.gapAt >= 0 && (run.confirmed || run.trustHeld || run.continued))
        noteDamage(DamageKind::Gap, run.gapAt);
    if (run.confirmed) {
        auto *bytes = reinterpret_cast<unsigned char *>(session().buf.decodeOut);
        int n = UULineToBytes(line, bytes, call.encoding);
        ++run.blockLines;
        ++run.goodCount;
        return writeStep(call.out, bytes, n, call.encoding, run);
    }
    if (run.held == 3) {
        run.confirmed = true;
        if (run.goodCount > 10 && (run.badCount == 1 || run.badCount == 2) && !run.warned) {
            UU_REPORT(MSG_WARNING, UUMSG_DATA_SUSPICIOUS);
            run.warned = true;
        }
        run.badCount = 0;
        run.goodCount = 3;
        return flushHeld(call.out, line, call.encoding, run);
    }
    ToolStrCopyN(session().buf.held[run.held++], line, UU_BUF_SMALL);
    return RC_OK;
}

// The characters of a line's text, trailing blanks and TABs not counted.
int textLength(const char *line)
{
    int n = lineLength(line);
    while (n > 0 && isBlankOrTab(line[n - 1]))
        --n;
    return n;
}

// A full UU line cut short to a few characters: upper case, digits and
// signs only. Words start with a capital but go on in lower case ("Mike").
bool isShortUUPiece(const char *line, int n)
{
    if (n < 2 || line[0] != 'M')
        return false;
    for (int i = 1; i < n; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c <= 0x20 || c > 0x60)
            return false;
    }
    return true;
}

// A full UU or XX line (61 characters, 62 with a check character) whose
// length character was mangled with up to two more: all other characters
// are from the alphabet. A blank counts as one only in UU data that writes
// 0 as a blank; text of that width has blanks between its words.
bool isFullLineMangled(int encoding, const char *line, int n)
{
    if (n != 61 && n != 62)
        return false;
    int outside = 0;
    for (int i = 0; i < n && outside <= 3; ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const bool in = encoding == ENC_UU ? (c > 0x20 && c <= 0x60) || (c == ' ' && decoder().blankSeen)
                                           : g_xxTable[c] >= 0;
        outside += in ? 0 : 1;
    }
    return outside > 0 && outside <= 3;
}

// A line that is not data but reads like a data line with some characters
// changed: at least `least` characters, no blank inside, and at least three
// of four characters from the encoding's alphabet (Base64) or the length
// character of a full line (UU, XX). Inside data known to be Base64
// (`inData`) any such line no wider than the data is one: a short last
// line with two of its four characters mangled has only half left, and
// text there has words. Boundary-like "--" lines and rules of one
// repeated character ("____") are text.
bool looksLikeDamagedData(const BodyCall &call, const char *line, const BodyRun &run, int least, bool inData)
{
    const int n = textLength(line);
    if (n >= 2 && call.encoding == ENC_UU && (inData || run.continued) && isShortUUPiece(line, n))
        return true;
    if (call.lengthCoded && least < 8)
        least = 8; // a short word after the data ("Mike") is text
    if (n < least || std::memchr(line, ' ', static_cast<std::size_t>(n)) != nullptr ||
        std::memchr(line, '\t', static_cast<std::size_t>(n)) != nullptr)
        return false;
    if (call.encoding == ENC_BASE64) {
        if (run.width != 0 && n > run.width)
            return false;
        if (inData) {
            const bool dashes = line[0] == '-' && line[1] == '-';
            bool rule = true;
            for (int i = 1; i < n && rule; ++i)
                rule = line[i] == line[0];
            return !dashes && !rule;
        }
        int good = 0;
        for (int i = 0; i < n; ++i)
            good += valueAt(g_b64Table, line, i) >= 0 || line[i] == '=' ? 1 : 0;
        return 4 * good >= 3 * n;
    }
    // A full line cut short, or one holding bytes outside the printable range.
    const char full = call.encoding == ENC_UU ? 'M' : 'h';
    if (line[0] == full && n <= 62)
        return true;
    return isFullLineMangled(call.encoding, line, n);
}

// A full UU or XX line cut short (its length character says more).
bool isCutLine(const BodyCall &call, const char *line)
{
    const int16_t *table = call.encoding == ENC_UU ? g_uuTable : g_xxTable;
    const int n = valueAt(table, line, 0);
    return n >= 0 && textLength(line) < g_lineLength[n];
}

// A whole Base64 line of `logical` characters: the first sets the run's
// width; one of another width is damage once data follows it.
void judgeWidth(BodyRun &run, int logical)
{
    run.pieceLength = 0;
    if (run.oddAt >= 0)
        noteDamage(DamageKind::OddWidth, run.oddAt, run.oddLength, run.width);
    if (run.width == 0) {
        run.width = logical;
    } else if (logical > run.width) {
        // Encoders write lines of one length and a shorter last one: the
        // lines before were cut.
        noteDamage(DamageKind::OddWidth, run.lineStart, logical, run.width);
    } else if (logical != run.width) {
        run.oddAt = run.lineStart;
        run.oddLength = logical;
    }
}

// The damage signs of a line of UU, XX or Base64 data (`data`: the line is
// data) or of a line that is not (see BodyRun).
void judgeLine(const BodyCall &call, const char *line, bool data, BodyRun &run)
{
    if (!data) {
        // Where the data goes on from an earlier part, held full lines are
        // its data.
        const char full = call.encoding == ENC_UU ? 'M' : 'h';
        const bool inData = run.confirmed || run.afterBegin || (run.trustHeld && (run.held > 0 || run.writes > 0)) ||
                            (run.continued && run.held > 0 && session().buf.held[0][0] == full);
        if (!inData) {
            // Before its data a MIME Base64 body holds its header lines, a
            // part of a posting some text; a line there that reads like
            // damaged data is such. A MIME Base64 body is data from its
            // first line on: any word without blanks there (its only line
            // mangled, "/EU*") is.
            // The rest of a line too long for the line buffer (a long
            // header field) goes on from what came before it.
            const bool mimeBody = run.trustHeld && call.encoding == ENC_BASE64 && std::strchr(line, ':') == nullptr;
            if ((mimeBody || run.continued) && !run.restOfLine &&
                looksLikeDamagedData(call, line, run, mimeBody ? 4 : 8, mimeBody))
                noteDamage(call.lengthCoded && isCutLine(call, line) ? DamageKind::ShortLine : DamageKind::BadLine,
                           run.lineStart);
            // Lines taken for data before it were not known to be data.
            run.width = 0;
            run.oddAt = -1;
            return;
        }
        if (run.gapAt < 0)
            run.gapAt = run.lineStart;
        if (looksLikeDamagedData(call, line, run, 2, true))
            noteDamage(call.lengthCoded && isCutLine(call, line) ? DamageKind::ShortLine : DamageKind::BadLine,
                       run.lineStart);
        return;
    }
    if (call.encoding == ENC_UU) {
        if (!decoder().graveSeen && std::strchr(line, '`') != nullptr)
            decoder().graveSeen = true;
        const int16_t n = valueAt(g_uuTable, line, 0);
        const int chars = n >= 0 ? std::min(g_lineLength[n], static_cast<int16_t>(textLength(line))) : 0;
        if (!decoder().blankSeen && chars > 1 && std::memchr(line + 1, ' ', static_cast<std::size_t>(chars - 1)) != nullptr)
            decoder().blankSeen = true;
    }
    if (call.encoding != ENC_BASE64)
        return;
    // A line longer than the line buffer arrives in pieces: its length is
    // theirs together.
    const int n = textLength(line);
    if (lineLength(line) == kReadSize - 1) {
        run.pieceLength = std::min(run.pieceLength + n, 1 << 30); // lines of gigabytes stay in range
        return;
    }
    judgeWidth(run, run.pieceLength + n);
}

// One line read by the general path, in the order of the checks: blank
// lines, the poll, marks, the begin line, the end line, a clean line of a
// confirmed run, then the general check and the data line.
LineStep bodyLine(const BodyCall &call, char *line, BodyRun &run, int &rc)
{
    const int encoding = call.encoding;
    if (line[0] == '\n' || line[0] == '\r') {
        // The line end of a line that filled the line buffer.
        if (run.pieceLength > 0)
            judgeWidth(run, run.pieceLength);
        blankLine(call, run);
        return LineStep::Next;
    }
    if (UUCountAndPoll(QTell(call.in)) != 0) {
        rc = canceled();
        return LineStep::Stop;
    }
    if (!call.exact && markLine(call, line, run))
        return LineStep::Next;
    if (*call.state == DS_BEFORE_BEGIN && beforeBeginLine(call, line, run))
        return LineStep::Next;
    if (*call.state == DS_AFTER_SHORT && call.lengthCoded && startsWith(line, "end")) {
        *call.state = DS_DONE;
        return LineStep::Next;
    }
    if (encoding == ENC_BASE64 && run.held > 0 && line[0] == '-' && line[1] == '-')
        return LineStep::EndOfData;
    // uuencode -m: "begin-base64 MODE NAME", the data, "====".
    if (encoding == ENC_BASE64 && line[0] == 'b' && startsWith(line, "begin-base64 ")) {
        decoder().beginBase64 = true;
        run.trustHeld = run.afterBegin = true;
        return LineStep::Next;
    }
    if (encoding == ENC_BASE64 && decoder().beginBase64 && startsWith(line, "====") && textLength(line) == 4) {
        *call.state = DS_DONE;
        return LineStep::Next;
    }
    if (run.confirmed) {
        auto *bytes = reinterpret_cast<unsigned char *>(session().buf.decodeOut);
        const int n = decodeCleanLine(line, encoding, bytes);
        if (n >= 0) {
            if (encoding != ENC_BINHEX)
                judgeLine(call, line, true, run);
            rc = writeCleanLine(call.out, bytes, n, line[0], encoding, run, call.state);
            return rc != RC_OK ? LineStep::Stop : LineStep::Next;
        }
    }
    const int cls = classifyBodyLine(call, line, run);
    run.lastClass = cls;
    if (encoding != ENC_BINHEX)
        judgeLine(call, line, cls == encoding, run);
    if (cls != encoding) {
        run.held = 0;
        run.confirmed = false;
        run.blockLines = 0;
        run.dashSeen = false;
        ++run.badCount;
        return LineStep::Next;
    }
    rc = takeDataLine(call, line, run);
    *call.state = stateAfterLine(line[0], encoding == ENC_BASE64 && std::strchr(line, '=') != nullptr, encoding);
    return rc != RC_OK ? LineStep::Stop : LineStep::Next;
}

// Lines still held are data only if the data ended right after them. A
// part of one to three Base64 lines and nothing else (the last part of an
// encoding often is one) was taken for data by the scanner: its lines are
// the data, not text after it.
int finishHeld(const BodyCall &call, BodyRun &run)
{
    const int state = *call.state;
    if (run.held > 0 &&
        (state == DS_DONE || (state == DS_IN_DATA && call.encoding == ENC_BASE64 && run.lastClass == ENC_BASE64 &&
                              (call.exact || run.dashSeen || run.writes == 0))))
        return flushHeld(call.out, nullptr, call.encoding, run);
    // Full UU or XX lines dropped after the begin line or after a gap in
    // the data are lost data: the data goes on in the next part.
    const char full = call.encoding == ENC_UU ? 'M' : 'h';
    if (run.held > 0 && call.lengthCoded && (state == DS_IN_DATA || state == DS_AFTER_SHORT) &&
        (run.afterBegin || run.gapAt >= 0) && session().buf.held[0][0] == full)
        noteDamage(DamageKind::Dropped, run.lineStart);
    return RC_OK;
}

} // namespace

int UUDecodeBody(QStream *in, QStream *out, int *state, int64_t endPos, int encoding, int flags)
{
    if (in == nullptr || out == nullptr) {
        decoder().bodyBinhexState = 0;
        decoder().damage = BodyDamage{};
        decoder().graveSeen = decoder().blankSeen = decoder().beginBase64 = false;
        return RC_OK;
    }
    if (encoding == ENC_QP)
        return UUCopyQuotedBody(in, out, state, endPos, encoding, flags);
    if (encoding == ENC_PLAIN)
        return UUCopyPlainBody(in, out, state, endPos, encoding, flags);
    if (state == nullptr || (encoding != ENC_UU && encoding != ENC_XX && encoding != ENC_BASE64 &&
                             encoding != ENC_BINHEX))
        return RC_BAD_VALUE;

    const BodyCall call{in, out, state, encoding, encoding == ENC_UU || encoding == ENC_XX,
                        (flags & SF_EXACT_LENGTH) != 0};
    char *line = session().buf.decodeLine;
    BodyRun run;
    // A MIME Base64 body is data from its first line.
    run.trustHeld = encoding == ENC_BASE64 && call.exact;
    run.continued = call.lengthCoded && (*state == DS_IN_DATA || *state == DS_AFTER_SHORT);
    int rc = RC_OK;
    while (!QEof(in) && *state != DS_DONE && partContinues(in, endPos, flags, true)) {
        if (run.confirmed && run.held == 0 && *state == DS_IN_DATA && encoding != ENC_BINHEX) {
            int fast = decodeCleanRun(in, out, state, endPos, encoding, flags, run, rc);
            if (fast < 0)
                return rc;
            if (fast > 0)
                continue;
        }
        run.lineStart = QTell(in);
        if (ToolReadLine(line, kReadSize, in) == nullptr) {
            if (QError(in))
                return readError(in);
            break;
        }
        run.restOfLine = run.filledBuffer;
        run.filledBuffer = lineLength(line) == kReadSize - 1;
        LineStep step = bodyLine(call, line, run, rc);
        if (step == LineStep::Stop)
            return rc;
        if (step == LineStep::EndOfData)
            break;
    }
    return finishHeld(call, run);
}

namespace {

// A line feed ends a text line unless it was the part's last line of an
// exactly known length.
bool textLineFeed(QStream *in, int64_t endPos, int flags, bool hadLineEnd, bool mimePiece)
{
    if (!hadLineEnd || QEof(in))
        return false;
    return partContinues(in, endPos, flags, false) || (mimePiece && (flags & SF_MIME) != 0);
}

inline int hexValue(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Nothing but blanks and TABs up to the line end.
bool onlyBlanksFollow(const char *p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    return *p == '\n' || *p == '\r' || *p == '\0';
}

// Copies text lines, `quoted` selecting the quoted-printable rules.
int copyTextBody(QStream *in, QStream *out, int64_t endPos, int flags, bool quoted)
{
    char *line = session().buf.textLine;
    auto *outBuf = reinterpret_cast<unsigned char *>(session().buf.decodeOut);

    while (!QEof(in) && partContinues(in, endPos, flags, false)) {
        if (ToolReadLine(line, kReadSize, in) == nullptr) {
            if (QError(in))
                return readError(in);
            break;
        }
        if (UUCountAndPoll(QTell(in)) != 0) {
            UU_REPORT(MSG_NOTE, UUMSG_DECODE_CANCELED);
            return RC_CANCELED;
        }

        int o = 0;
        const char *p = line;
        bool softBreak = false;
        if (quoted) {
            // Up to each "=": copied; the "=" itself is a byte, a soft line
            // break or, when neither, itself.
            for (const char *eq; (eq = std::strchr(p, '=')) != nullptr;) {
                std::size_t n = static_cast<std::size_t>(eq - p);
                std::memcpy(outBuf + o, p, n);
                o += static_cast<int>(n);
                int hi = hexValue(static_cast<unsigned char>(eq[1]));
                int lo = hi >= 0 ? hexValue(static_cast<unsigned char>(eq[2])) : -1;
                if (lo >= 0) {
                    outBuf[o++] = static_cast<unsigned char>(hi << 4 | lo);
                    p = eq + 3;
                } else if (onlyBlanksFollow(eq + 1)) {
                    // Blanks and TABs after the "=" are transport noise.
                    softBreak = true;
                    p = eq + 1 + std::strlen(eq + 1);
                    break;
                } else {
                    outBuf[o++] = '=';
                    p = eq + 1;
                }
            }
        }

        // The rest of the line loses its trailing blanks (quoted-printable)
        // or its line end (plain text).
        std::size_t n = std::strlen(p);
        bool hadLineEnd = false;
        while (n > 0 && (p[n - 1] == '\n' || p[n - 1] == '\r' ||
                         (quoted && (p[n - 1] == ' ' || p[n - 1] == '\t')))) {
            if (p[n - 1] == '\n' || p[n - 1] == '\r')
                hadLineEnd = true;
            --n;
        }
        std::memcpy(outBuf + o, p, n);
        o += static_cast<int>(n);
        if (!softBreak && textLineFeed(in, endPos, flags, hadLineEnd, !quoted))
            outBuf[o++] = '\n';

        if (o > 0 && (QWrite(outBuf, static_cast<std::size_t>(o), out) != static_cast<std::size_t>(o) ||
                      QError(out)))
            return tempWriteError(out);
    }
    return RC_OK;
}

} // namespace

int UUCopyQuotedBody(QStream *in, QStream *out, int * /*state*/, int64_t endPos, int /*encoding*/,
                     int flags)
{
    if (in == nullptr || out == nullptr)
        return RC_OK;
    return copyTextBody(in, out, endPos, flags, true);
}

int UUCopyPlainBody(QStream *in, QStream *out, int * /*state*/, int64_t endPos, int /*encoding*/,
                    int flags)
{
    if (in == nullptr || out == nullptr)
        return RC_OK;
    return copyTextBody(in, out, endPos, flags, false);
}

// ---------------------------------------------------------------------------
// Decoding a file's parts into a scratch file

namespace {

// No scratch file could be made: a missing or read-only scratch directory
// is the usual reason, and the message says which directory and why.
int scratchNameFailed()
{
    int err = errno != 0 ? errno : ENOSPC;
    UUSaveErrno(err);
    UU_REPORT_TEXT(MSG_ERROR, UU_DIAG_NO_TEMP_NAME, UU_TEXT(UUMSG_NO_TEMP_NAME) " in %s: %s", PlatScratchDir(),
                   PlatScratchFailure(err));
    return err == ENOMEM ? RC_NO_MEMORY : RC_IO_ERROR;
}

void removeScratch(char *&name)
{
    if (name != nullptr) {
        PlatRemove(name);
        ToolFree(name);
        name = nullptr;
    }
}

void markFailed(FileItem *item)
{
    removeScratch(item->scratchFile);
    item->state = (item->state & ~FS_HAS_SCRATCH) | FS_FAILED;
}

int16_t clampPart(int n)
{
    return static_cast<int16_t>(n < 1 ? 1 : (n > UU_MAX_PART ? UU_MAX_PART : n));
}

// Opens a part's input through the file handler, if one is installed, and
// leaves the path in the path buffer. Returns RC_OK with *in set.
int openPartInput(const char *sourceName, QStream **in)
{
    char *path = session().buf.path;
    *in = nullptr;
    // Compressed inputs are read from what they decompressed to.
    if (const char *copy = UUDecompressedCopy(sourceName); copy != nullptr) {
        *in = QOpen(copy, "rb");
        if (*in == nullptr) {
            int err = errno;
            UU_REPORT(MSG_ERROR, UUMSG_OPEN_FILE_FAILED, copy, UUSaveErrno(err));
            return RC_IO_ERROR;
        }
        ToolStrCopyN(path, copy, UU_BUF_LARGE);
        return RC_OK;
    }
    if (session().fileHandler != nullptr) {
        int r = session().fileHandler(session().fileOpaque, sourceName, path, 1);
        if (r != 0)
            return r;
        *in = QOpen(path, "rb");
        if (*in == nullptr) {
            int err = errno;
            session().fileHandler(session().fileOpaque, sourceName, path, 0);
            UU_REPORT(MSG_ERROR, UUMSG_OPEN_FILE_FAILED, path, UUSaveErrno(err));
            return RC_IO_ERROR;
        }
        return RC_OK;
    }
    *in = QOpen(sourceName, "rb");
    if (*in == nullptr) {
        int err = errno;
        UU_REPORT(MSG_ERROR, UUMSG_OPEN_FILE_FAILED, sourceName, UUSaveErrno(err));
        return RC_IO_ERROR;
    }
    ToolStrCopyN(path, sourceName, UU_BUF_LARGE);
    return RC_OK;
}

void closePartInput(QStream *in, const char *sourceName)
{
    QClose(in);
    if (session().fileHandler != nullptr && UUDecompressedCopy(sourceName) == nullptr)
        session().fileHandler(session().fileOpaque, sourceName, session().buf.path, 0);
}

uint32_t bigEndian32(const unsigned char *b)
{
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// CRC-16 of BinHex 4.0 (CCITT polynomial 0x1021, start value 0), kept over
// the header and each fork; the stored value follows each of them.
uint16_t binhexCrc(uint16_t crc, const unsigned char *bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Reads a stored CRC; false when the stream ends before it.
bool readStoredCrc(QStream *in, uint16_t *stored)
{
    unsigned char b[2];
    if (QRead(b, 2, in) != 2)
        return false;
    *stored = static_cast<uint16_t>(b[0] << 8 | b[1]);
    return true;
}

void reportDamage(FileItem *item, const char *what)
{
    const char *name = item->fileName != nullptr      ? item->fileName
                       : item->subjectName != nullptr ? item->subjectName
                                                      : "???";
    UU_REPORT_AT(UUOnItem(item), session().desperateMode != 0 ? MSG_WARNING : MSG_ERROR, UUMSG_BINHEX_DAMAGED, name,
                 what);
}

// The scratch file holds the expanded BinHex stream: name, header, data
// fork, resource fork, each of the three followed by its CRC. Keeps the data
// fork, or the resource fork when the data fork is empty, in a second
// scratch file that replaces the first. *damaged is set when the stream is
// shorter than its header says or a CRC of the header or of the kept fork
// does not match: a cut posting must not pass for the file.
// What the header of a BinHex stream says of the fork to cut out.
struct ForkHeader {
    int64_t nameLen = 0;       // the name's length byte, or QEOF
    int64_t headerMissing = 0; // bytes the header lacks, 0 when whole
    int64_t count = 0;         // bytes of the fork
    bool crcBad = false;       // the header's CRC does not match
};

// Opens the scratch file to read and the second scratch file to write.
int openForkStreams(const FileItem *item, const char *second, QStream **in, QStream **out)
{
    *in = QOpen(item->scratchFile, "rb");
    if (*in == nullptr) {
        int err = errno;
        UU_REPORT(MSG_ERROR, UUMSG_OPEN_FILE_FAILED, item->scratchFile, UUSaveErrno(err));
        return RC_IO_ERROR;
    }
    *out = QOpen(second, "wb");
    if (*out == nullptr) {
        int err = errno;
        UU_REPORT(MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, second, UUSaveErrno(err));
        QClose(*in);
        return RC_IO_ERROR;
    }
    return RC_OK;
}

// Header: name length, name, version, type, creator, flags, the two fork
// lengths and the header CRC. A stream too short for it has no fork to
// give. Leaves `in` at the start of the fork to cut out.
ForkHeader readForkHeader(QStream *in)
{
    ForkHeader fork;
    fork.nameLen = QGetc(in);
    // Name length byte, up to 255 name bytes, 21 more header bytes.
    unsigned char header[1 + 255 + 21 + 2];
    if (fork.nameLen == QEOF) {
        fork.headerMissing = 22;
        return fork;
    }
    const int64_t nameLen = fork.nameLen;
    header[0] = static_cast<unsigned char>(nameLen);
    const std::size_t rest = static_cast<std::size_t>(nameLen) + 21;
    std::size_t got = QRead(header + 1, rest, in);
    if (got != rest) {
        fork.headerMissing = static_cast<int64_t>(rest - got);
        return fork;
    }
    const unsigned char *lengths = header + nameLen + 12;
    const int64_t dataLen = bigEndian32(lengths);
    const int64_t rsrcLen = bigEndian32(lengths + 4);
    const uint16_t storedHeaderCrc = static_cast<uint16_t>(header[nameLen + 20] << 8 | header[nameLen + 21]);
    fork.crcBad = binhexCrc(0, header, static_cast<std::size_t>(nameLen) + 20) != storedHeaderCrc;
    UU_REPORT(MSG_MESSAGE, UUMSG_BINHEX_FORK_SIZES, static_cast<long>(dataLen), static_cast<long>(rsrcLen));
    int64_t start;
    if (dataLen == 0) {
        start = nameLen + 24;
        fork.count = rsrcLen;
    } else {
        if (rsrcLen != 0)
            UU_REPORT(MSG_NOTE, UUMSG_BINHEX_BOTH_FORKS);
        start = nameLen + 22;
        fork.count = dataLen;
    }
    QSeek(in, start);
    return fork;
}

// Copies up to `*count` bytes of the fork, taking their CRC; `*count` is
// left at the bytes the stream fell short by.
int copyFork(const FileItem *item, QStream *in, QStream *out, const char *second, int64_t *count, uint16_t *crc)
{
    char *block = session().buf.copy;
    while (!QEof(in) && *count != 0) {
        if (UUCountAndPoll(QTell(in)) != 0)
            return canceled();
        std::size_t want = *count < 1024 ? static_cast<std::size_t>(*count) : 1024;
        std::size_t got = QRead(block, want, in);
        if (QError(in) || (got == 0 && !QEof(in))) {
            UUSaveErrno(in->savedErrno);
            session().progress.action = PA_IDLE;
            UU_REPORT(MSG_ERROR, UUMSG_SOURCE_READ_ERROR, item->scratchFile);
            return RC_IO_ERROR;
        }
        if (got > 0 && (QWrite(block, got, out) != got || QError(out))) {
            session().progress.action = PA_IDLE;
            UU_REPORT(MSG_ERROR, UUMSG_TARGET_WRITE_ERROR, second, UUSaveErrno(out->savedErrno));
            return RC_IO_ERROR;
        }
        *crc = binhexCrc(*crc, reinterpret_cast<const unsigned char *>(block), got);
        *count -= static_cast<int64_t>(got);
    }
    return RC_OK;
}

// Whether the fork came out short or fails a CRC, reported as it is found.
bool forkDamaged(FileItem *item, QStream *in, const ForkHeader &fork, int64_t missing, uint16_t crc)
{
    if (fork.headerMissing != 0)
        missing = fork.headerMissing;
    if (missing != 0) {
        const char *name = item->fileName != nullptr      ? item->fileName
                           : item->subjectName != nullptr ? item->subjectName
                                                          : "???";
        UU_REPORT_AT(UUOnItem(item), MSG_WARNING, UUMSG_BINHEX_ENDED_EARLY, name, static_cast<long>(missing));
        return true;
    }
    uint16_t stored = 0;
    if (fork.crcBad) {
        reportDamage(item, "CRC error in the header");
        return true;
    }
    if (!readStoredCrc(in, &stored)) {
        reportDamage(item, "the CRC of its data is missing");
        return true;
    }
    if (stored != crc) {
        reportDamage(item, "CRC error in its data");
        return true;
    }
    return false;
}

int extractFork(FileItem *item, bool *damaged)
{
    *damaged = false;
    char *second = ToolScratchName();
    if (second == nullptr) {
        return scratchNameFailed();
    }
    QStream *in = nullptr;
    QStream *out = nullptr;
    if (openForkStreams(item, second, &in, &out) != RC_OK) {
        removeScratch(second);
        return RC_IO_ERROR;
    }
    const ForkHeader fork = readForkHeader(in);

    UUStartProgress(PA_COPYING, nullptr, 1, fork.count, fork.nameLen + 22);

    int64_t count = fork.count;
    uint16_t crc = 0;
    if (int rc = copyFork(item, in, out, second, &count, &crc); rc != RC_OK) {
        QClose(in);
        QClose(out);
        removeScratch(second);
        return rc;
    }
    *damaged = forkDamaged(item, in, fork, count, crc);

    QClose(in);
    if (QClose(out) != 0) {
        int err = errno;
        session().progress.action = PA_IDLE;
        UU_REPORT(MSG_ERROR, UUMSG_TARGET_WRITE_ERROR, second, UUSaveErrno(err));
        removeScratch(second);
        return RC_IO_ERROR;
    }
    if (PlatRemove(item->scratchFile) != 0) {
        int err = errno;
        UU_REPORT(MSG_WARNING, UUMSG_TEMP_REMOVE_FAILED, item->scratchFile, UUSaveErrno(err));
    }
    ToolFree(item->scratchFile);
    item->scratchFile = second;
    return RC_OK;
}

} // namespace

namespace {

// Opens a fresh scratch file for the item's decoded data.
int openScratchOutput(FileItem *item, bool text, QStream **out)
{
    item->scratchFile = ToolScratchName();
    if (item->scratchFile == nullptr) {
        return scratchNameFailed();
    }
    *out = QOpen(item->scratchFile, text ? "wt" : "wb");
    if (*out == nullptr) {
        int err = errno;
        UU_REPORT(MSG_ERROR, UUMSG_TARGET_WRITE_ERROR, item->scratchFile, UUSaveErrno(err));
        removeScratch(item->scratchFile);
        return RC_IO_ERROR;
    }
    return RC_OK;
}

void startDecodeProgress(const FileItem *item)
{
    const PartRecord *last = item->parts;
    while (last->next != nullptr)
        last = last->next;
    const char *name = item->fileName != nullptr ? item->fileName : item->scratchFile;
    UUStartProgress(PA_DECODING, name != nullptr ? name : "", clampPart(last->partNumber), -1, 0);
}


// Keeps what the body decoder found in part `part`, read from `source`.
void describeBodyDamage(const char *source, int part)
{
    if (decoder().damage.kind == DamageKind::None || decoder().damageFound.code != 0)
        return;
    int code = 0;
    switch (decoder().damage.kind) {
    case DamageKind::Gap:
        code = UU_DIAG_DATA_LINE_LOST;
        break;
    case DamageKind::BadLine:
        code = UU_DIAG_DATA_BAD_CHARACTERS;
        break;
    case DamageKind::OddWidth:
        code = UU_DIAG_DATA_ODD_WIDTH;
        break;
    case DamageKind::ShortLine:
        code = UU_DIAG_DATA_SHORT_LINE;
        break;
    case DamageKind::Dropped:
        code = UU_DIAG_DATA_LINES_DROPPED;
        break;
    case DamageKind::None:
        return;
    }
    const BodyDamage &damage = decoder().damage;
    decoder().damageFound = DamageFound{code, source, damage.offset, part, damage.length, damage.width};
}

// The signs of a cut at the end of Base64 data: an incomplete last group,
// or data without its padding where the message ends without its closing
// boundary.
void judgeBase64End(int state)
{
    if (decoder().damageFound.code != 0 || decoder().lastSource == nullptr)
        return;
    int code = 0;
    if (decoder().carry.count != 0 || decoder().carry.shortPad)
        code = UU_DIAG_DATA_CUT_IN_GROUP;
    else if (state == DS_IN_DATA && decoder().lastOpen)
        code = UU_DIAG_DATA_NO_CLOSING_BOUNDARY;
    else if (state == DS_IN_DATA && decoder().beginBase64)
        code = UU_DIAG_DATA_NO_END_LINE;
    if (code != 0)
        decoder().damageFound = DamageFound{code, decoder().lastSource, decoder().lastEnd, decoder().lastPart, 0, 0};
}

// Decodes one part from its input at its offset into `out`.
int decodePartInto(const PartRecord *part, QStream *out, int *state, int encoding)
{
    const ScanRecord *scan = part->scan;
    QStream *in = nullptr;
    int rc = openPartInput(scan->sourceName, &in);
    if (rc != RC_OK)
        return rc;
    session().progress.partNumber = clampPart(part->partNumber);
    session().progress.size = scan->length != 0 ? scan->length : -1;
    session().progress.percent = 0;
    session().progress.startOffset = scan->startOffset;
    if (QSeek(in, scan->startOffset) != 0) {
        int err = errno;
        UU_REPORT(MSG_ERROR, UUMSG_SOURCE_READ_ERROR, UUSaveErrno(err));
        rc = RC_IO_ERROR;
    } else {
        // A part is often a short stretch of a large spool: no reading ahead
        // past its end.
        if (scan->length > 0)
            QReadUpTo(in, scan->startOffset + scan->length);
        rc = UUDecodeBody(in, out, state, scan->startOffset + scan->length, encoding, scan->flags);
        describeBodyDamage(scan->sourceName, part->partNumber);
        decoder().lastSource = scan->sourceName;
        decoder().lastPart = part->partNumber;
        decoder().lastEnd = QTell(in);
        decoder().lastOpen = (scan->flags & SF_OPEN_END) != 0;
    }
    closePartInput(in, scan->sourceName);
    return rc;
}

// Decodes the parts in order until the data ends, a part fails or the
// numbering has a gap (which ends the data that can be trusted).
int decodeParts(const FileItem *item, QStream *out, int *state)
{
    int rc = RC_OK;
    for (const PartRecord *part = item->parts, *prev = nullptr; part != nullptr; prev = part, part = part->next) {
        if (prev != nullptr && part->partNumber != prev->partNumber + 1)
            break;
        if (part->scan == nullptr || part->scan->sourceName == nullptr)
            continue;
        rc = decodePartInto(part, out, state, item->encoding);
        if (*state == DS_DONE || rc != RC_OK)
            break;
    }
    return rc;
}

// The item's state after decoding: a scratch file, a kept partial one in
// desperate mode, or failed.
int settleDecodedItem(FileItem *item, int rc, int state)
{
    if (rc == RC_OK && state == DS_DONE) {
        item->state = (item->state & ~FS_FAILED) | FS_HAS_SCRATCH;
    } else if (rc == RC_OK && session().desperateMode != 0) {
        // Desperate mode keeps what was decoded of data that never reached
        // its end; the item stays marked as failed, so that nobody takes
        // the scratch file for the whole file.
        item->state |= FS_HAS_SCRATCH | FS_FAILED;
    } else {
        markFailed(item);
        if (rc == RC_OK)
            rc = RC_EARLY_EOF;
    }
    return rc;
}

// The scratch file of BinHex holds header and both forks; it must not pass
// for the decoded file when the fork cannot be cut out.
int cutOutFork(FileItem *item, int rc)
{
    bool damaged = false;
    int forkRc = extractFork(item, &damaged);
    if (forkRc != RC_OK) {
        markFailed(item);
        rc = forkRc;
    } else if (damaged && session().desperateMode == 0) {
        // Short or failing its CRC: it fails like data without its end.
        markFailed(item);
        if (rc == RC_OK)
            rc = RC_EARLY_EOF;
    } else if (damaged) {
        // Desperate mode keeps it, marked as failed.
        item->state |= FS_FAILED;
    }
    return rc;
}

// Data with a sure sign of damage is no decoded file: it fails like a
// damaged BinHex file, and desperate mode keeps it marked as failed.
int settleDamage(FileItem *item, int rc)
{
    const DamageFound &d = decoder().damageFound;
    if (d.code == 0 || item->scratchFile == nullptr)
        return rc;
    const char *name = item->fileName != nullptr      ? item->fileName
                       : item->subjectName != nullptr ? item->subjectName
                                                      : "???";
    const int level = session().desperateMode != 0 ? MSG_WARNING : MSG_ERROR;
    const char *encoding = UUEncodingName[item->encoding];
    const UUWhere where = UUOnItem(item, d.part, d.source, d.offset);
    const auto at = static_cast<long long>(d.offset);
    switch (d.code) {
    case UU_DIAG_DATA_LINE_LOST:
        UU_REPORT_AT(where, level, UU_DIAG_DATA_LINE_LOST, encoding, name, at, d.source);
        break;
    case UU_DIAG_DATA_BAD_CHARACTERS:
        UU_REPORT_AT(where, level, UU_DIAG_DATA_BAD_CHARACTERS, encoding, name, at, d.source);
        break;
    case UU_DIAG_DATA_ODD_WIDTH:
        UU_REPORT_AT(where, level, UU_DIAG_DATA_ODD_WIDTH, encoding, name, at, d.source, d.length, d.width);
        break;
    case UU_DIAG_DATA_SHORT_LINE:
        UU_REPORT_AT(where, level, UU_DIAG_DATA_SHORT_LINE, encoding, name, at, d.source);
        break;
    case UU_DIAG_DATA_LINES_DROPPED:
        UU_REPORT_AT(where, level, UU_DIAG_DATA_LINES_DROPPED, encoding, name, at, d.source);
        break;
    case UU_DIAG_DATA_CUT_IN_GROUP:
        UU_REPORT_AT(where, level, UU_DIAG_DATA_CUT_IN_GROUP, encoding, name, at, d.source);
        break;
    case UU_DIAG_DATA_NO_CLOSING_BOUNDARY:
        UU_REPORT_AT(where, level, UU_DIAG_DATA_NO_CLOSING_BOUNDARY, encoding, name, at, d.source);
        break;
    default:
        UU_REPORT_AT(where, level, UU_DIAG_DATA_NO_END_LINE, encoding, name, at, d.source);
        break;
    }
    if (session().desperateMode == 0) {
        markFailed(item);
        if (rc == RC_OK)
            rc = RC_EARLY_EOF;
    } else {
        item->state |= FS_FAILED;
    }
    return rc;
}

} // namespace

int UUDecodeToScratch(FileItem *item)
{
    if (!session().started)
        return RC_BAD_VALUE;
    if (item != nullptr && item->encoding == ENC_YENC)
        return UUYencDecodeToScratch(item);
    if (item == nullptr || item->parts == nullptr)
        return RC_BAD_VALUE;
    if ((item->state & FS_HAS_SCRATCH) != 0)
        return RC_OK;
    if ((item->state & FS_NO_DATA) != 0 ||
        ((item->state & FS_NO_BEGIN) != 0 && session().desperateMode == 0))
        return RC_NO_DATA;
    // A name left over from an earlier attempt names no decoded data.
    removeScratch(item->scratchFile);

    const int encoding = item->encoding;
    const bool text = encoding == ENC_PLAIN || encoding == ENC_QP;
    QStream *out = nullptr;
    if (int rc = openScratchOutput(item, text, &out); rc != RC_OK)
        return rc;

    int state = DS_BEFORE_BEGIN;
    if (encoding == ENC_BASE64 || text ||
        ((item->state & FS_NO_BEGIN) != 0 && session().desperateMode != 0))
        state = DS_IN_DATA;

    UULineToBytes(nullptr, nullptr, 0);
    UUWriteExpanded(nullptr, 0, nullptr);
    UUDecodeBody(nullptr, nullptr, nullptr, 0, 0, 0);
    decoder().damageFound = DamageFound{};
    decoder().lastSource = nullptr;
    decoder().lastPart = 0;
    startDecodeProgress(item);

    int rc = decodeParts(item, out, &state);
    if (rc == RC_OK && encoding == ENC_BASE64)
        judgeBase64End(state);
    // These end where their parts end.
    if (state == DS_IN_DATA && (encoding == ENC_BASE64 || text))
        state = DS_DONE;

    // Buffered data reaches the disk only now; a failed flush is a failed write.
    if (QClose(out) != 0) {
        int err = errno;
        if (rc == RC_OK) {
            UU_REPORT(MSG_ERROR, UUMSG_TEMP_WRITE_ERROR, UUSaveErrno(err));
            rc = RC_IO_ERROR;
        }
    }
    rc = settleDecodedItem(item, rc, state);
    if (rc == RC_OK)
        rc = settleDamage(item, rc);
    if (encoding == ENC_BINHEX && item->scratchFile != nullptr)
        rc = cutOutFork(item, rc);
    session().progress.action = PA_IDLE;
    return rc;
}

int UUOpenPartInput(const char *sourceName, QStream **in) { return openPartInput(sourceName, in); }

void UUClosePartInput(QStream *in, const char *sourceName) { closePartInput(in, sourceName); }
