// The line classifier: which encoding, if any, a line of text is data of.
#include <cstring>

#include "codec/codec.h"
#include "session/library.h"

namespace quell::codec {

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

namespace {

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

bool checkBase64Line(const char *line, int len, bool asked, int * /*binhexState*/)
{
    return checkBase64(line, len, asked);
}

bool checkUULine(const char *line, int len, bool asked, int * /*binhexState*/)
{
    return checkLengthCoded(line, len, asked, false);
}

bool checkXXLine(const char *line, int len, bool asked, int * /*binhexState*/)
{
    return checkLengthCoded(line, len, asked, true);
}

} // namespace quell::codec

namespace codec = quell::codec;

int UUClassifyLine(const char *line, int encoding, int *binhexState)
{
    // Before start-up the decoding tables are not built: no line is data.
    if (!session().started)
        return 0;
    if (line == nullptr || static_cast<unsigned char>(line[0]) >= 0x80)
        return 0;
    const int len = codec::lineLength(line);
    if (len == 0)
        return 0;
    int localState = 0;
    int *state = binhexState != nullptr ? binhexState : &localState;

    // Asked for one of the four, only that check runs: a failure of the
    // encoding asked for is final, and each of them is last in its order.
    if (const codec::LineCheck check = codec::codecFor(encoding).checkLine; check != nullptr)
        return check(line, len, true, state) ? encoding : 0;
    const bool asked = encoding != 0;
    if (codec::checkBinHex(line, len, asked, state))
        return ENC_BINHEX;
    if (codec::checkBase64(line, len, asked))
        return ENC_BASE64;
    if (codec::checkLengthCoded(line, len, asked, false))
        return ENC_UU;
    if (codec::checkLengthCoded(line, len, asked, true))
        return ENC_XX;
    return 0;
}
