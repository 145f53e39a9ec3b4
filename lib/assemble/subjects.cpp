// Subject analysis: the part number and the name a subject line gives
// ("photos.zip (3/5)", "[03 of 12] photos.zip", "part two of..."), and the
// total of parts that follows a part number.
#include <cstdlib>
#include <cstring>

#include "session/library.h"
#include "assemble/assembly.h"
#include "assemble/assembly_state.h"

static const char kModuleId[] = "uucheck.cpp 1.0";

using namespace quell::assemble;

namespace {

// ---------------------------------------------------------------------------
// Character classes of subject analysis, one table lookup per byte.

constexpr unsigned char kName = 0x01; // letter, digit or one of "._-~!"
constexpr unsigned char kPath = 0x02; // name character or "/"

constexpr auto kClass = [] {
    struct Table {
        unsigned char c[256]{};
    } t;
    for (int ch = 0; ch < 256; ++ch) {
        bool alnum = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
        bool name = alnum || ch == '.' || ch == '_' || ch == '-' || ch == '~' || ch == '!';
        if (name)
            t.c[ch] = kName | kPath;
        else if (ch == '/')
            t.c[ch] = kPath;
    }
    return t;
}();

inline unsigned char uc(char c) { return static_cast<unsigned char>(c); }
inline bool isNameChar(char c) { return (kClass.c[uc(c)] & kName) != 0; }
inline bool isPathChar(char c) { return (kClass.c[uc(c)] & kPath) != 0; }
inline bool isDigit(char c) { return UUIsDigit(uc(c)); }
inline bool isAlpha(char c) { return UUIsAlpha(uc(c)); }
inline bool isAlnum(char c) { return UUIsAlnum(uc(c)); }
inline bool isSpace(char c) { return UUIsSpace(uc(c)); }

} // namespace

namespace quell::assemble {

// "Re:" or "Re " at the very start marks a reply.
bool isReply(const char *s)
{
    return (s[0] == 'R' || s[0] == 'r') && (s[1] == 'E' || s[1] == 'e') && (s[2] == ':' || s[2] == ' ');
}

} // namespace quell::assemble

namespace {

// Value of the digit run [begin, end), or -1 when it is larger than any part
// number can be. Long runs saturate instead of overflowing.
int runValue(const char *begin, const char *end)
{
    long value = 0;
    for (const char *p = begin; p < end; ++p) {
        value = value * 10 + (*p - '0');
        if (value > UU_MAX_PART)
            return -1;
    }
    return static_cast<int>(value);
}

const char *skipDigits(const char *p)
{
    while (isDigit(*p))
        ++p;
    return p;
}

const char *skipSpaces(const char *p)
{
    while (*p == ' ')
        ++p;
    return p;
}

struct Word {
    const char *text;
    int value;
};

constexpr Word kNumberWords[] = {
    {"one", 1}, {"two", 2}, {"three", 3}, {"four", 4}, {"five", 5},
    {"six", 6}, {"seven", 7}, {"eight", 8}, {"nine", 9}, {"ten", 10},
};

// Misspellings are here on purpose: posters write them. "eighth" is not.
constexpr Word kOrdinals[] = {
    {"first", 1}, {"second", 2}, {"third", 3}, {"forth", 4}, {"fourth", 4}, {"fifth", 5},
    {"sixth", 6}, {"seventh", 7}, {"eigth", 8}, {"nineth", 9}, {"ninth", 9}, {"tenth", 10},
};

// What one stage of the part-number search found.
struct Found {
    int value = -1;              // -1: nothing
    const char *start = nullptr; // first character of the number or word
    const char *end = nullptr;   // end of the span (words) or of the digits
    const char *mark = nullptr;  // text expected after the number, if any
    char markBuf[2] = {0, 0};    // storage for a one-character mark
    bool word = false;           // span already complete
};

// Takes the digit run [start, end) as the number found; false when it is
// too large for a part number, and `f` is left as it was.
bool takeRun(const char *start, const char *end, Found &f)
{
    int value = runValue(start, end);
    if (value < 0)
        return false;
    f.value = value;
    f.start = start;
    f.end = end;
    return true;
}

// A one-character mark expected after the number.
void setCharMark(Found &f, char mark)
{
    f.markBuf[0] = mark;
    f.mark = f.markBuf;
}

// A number in brackets: (3/5), [03 of 12], ( #3 / 5 ), (3 5).
bool bracketNumber(const char *subject, char open, char close, Found &f)
{
    const char *p = subject;
    while ((p = std::strchr(p, open)) != nullptr) {
        const char *q = p + 1;
        while (*q == ' ' || *q == '#')
            ++q;
        if (!isDigit(*q)) {
            p = q;
            continue;
        }
        const char *digits = q;
        const char *e = skipDigits(q);
        // "(3)" at the very end is more likely part of the name than a count.
        if (e[0] == '\0' || e[1] == '\0')
            return false;
        bool closed = *e == close;
        if (!closed) {
            const char *r = e;
            while (*r == ' ' || *r == '#' || *r == '/' || *r == '\\')
                ++r;
            if (ToolHasPrefixNoCase(r, "of"))
                r += 2;
            r = skipDigits(skipSpaces(r));
            r = skipSpaces(r);
            closed = *r == close;
        }
        if (closed && takeRun(digits, e, f)) {
            setCharMark(f, close);
            return true;
        }
        p = digits;
    }
    return false;
}

// The word "part" (with or without its space) followed by a number or a
// number word.
bool partNumber(const char *subject, const char *keyword, Found &f)
{
    const char *p = ToolStrCaseFind(subject, keyword);
    if (p == nullptr)
        return false;
    const char *q = p + std::strlen(keyword);
    while (isSpace(*q) || *q == '.' || *q == '-')
        ++q;
    if (isDigit(*q)) {
        if (!takeRun(q, skipDigits(q), f))
            return false;
        f.mark = "of";
        return true;
    }
    for (const Word &w : kNumberWords) {
        if (!ToolHasPrefixNoCase(q, w.text))
            continue;
        const char *space = std::strchr(q, ' ');
        if (space == nullptr)
            return false;
        f.value = w.value;
        f.start = q;
        f.end = space;
        f.word = true;
        return true;
    }
    return false;
}

// The number just before the last "of": "3 of 12".
bool numberBeforeOf(const char *subject, Found &f)
{
    const char *of = ToolStrCaseFindLast(subject, "of");
    if (of == nullptr)
        return false;
    const char *q = of;
    while (q > subject && isSpace(q[-1]))
        --q;
    if (q == subject || !isDigit(q[-1]))
        return false;
    const char *e = q;
    while (q > subject && isDigit(q[-1]))
        --q;
    if (!takeRun(q, e, f))
        return false;
    f.mark = "of";
    return true;
}

// A number that opens the subject: "3 foo", "3/5 foo".
bool leadingNumber(const char *subject, Found &f)
{
    if (!isDigit(*subject))
        return false;
    const char *e = skipDigits(subject);
    if (*e != '\0' && *e != ' ' && *e != '/')
        return false;
    if (!takeRun(subject, e, f))
        return false;
    if (*e != '\0')
        setCharMark(f, *e);
    return true;
}

// A run of name characters that looks like a file name: a dot with a letter
// before it and a name character after it ("photos.zip", "a-b.tar.gz").
bool looksLikeFileName(const char *begin, const char *end)
{
    bool letter = false;
    for (const char *p = begin; p < end; ++p) {
        if (*p == '.' && letter && p + 1 < end)
            return true;
        letter = letter || isAlpha(*p);
    }
    return false;
}

// True when a file name stands right before `p` (the first digit of a
// count), with only blanks, dashes and quotes between: "photos.zip 3/3",
// "photos.zip - 2/3", "\"photos.zip\" 2/3".
bool fileNameBefore(const char *subject, const char *p)
{
    const char *q = p;
    while (q > subject && (q[-1] == ' ' || q[-1] == '\t' || q[-1] == '-' || q[-1] == '"'))
        --q;
    if (q == p)
        return false;
    const char *end = q;
    while (q > subject && isNameChar(q[-1]))
        --q;
    return looksLikeFileName(q, end);
}

// A count without brackets after the file name: "photos.zip 3/3",
// "photos.zip - 2/3". Only a count of the form i/n with i <= n, standing
// alone (a blank or dash before it, no letter, digit, "/" or "." after it)
// right behind a name with an extension counts, so that dates and fractions
// elsewhere in a subject ("notes 3/12", "3/12 beach.jpg") give no part
// number. (A count that opens the subject is a leading number.) The last
// such count wins.
bool countAfterName(const char *subject, Found &f)
{
    bool found = false;
    for (const char *p = subject; *p != '\0'; ++p) {
        if (!isDigit(*p) || (p > subject && p[-1] != ' ' && p[-1] != '\t' && p[-1] != '-'))
            continue;
        const char *e = skipDigits(p);
        if (*e != '/' || !isDigit(e[1])) {
            p = e - 1;
            continue;
        }
        const char *t = skipDigits(e + 1);
        if (isAlnum(*t) || *t == '/' || *t == '\\' || *t == '.') {
            p = t - 1;
            continue;
        }
        int part = runValue(p, e);
        int total = runValue(e + 1, t);
        if (part >= 0 && total >= 1 && part <= total && fileNameBefore(subject, p) && takeRun(p, e, f)) {
            setCharMark(f, '/');
            found = true;
        }
        p = t - 1;
    }
    return found;
}

// Where the span of a digit run ends: after its end mark when the mark is
// close by, and then after a total that follows ("3 of 12" is one span).
const char *spanEndOf(const Found &f)
{
    if (f.mark != nullptr) {
        const char *m = ToolStrCaseFind(f.start, f.mark);
        if (m != nullptr && m - f.start < 12) {
            const char *end = m + std::strlen(f.mark);
            const char *q = skipSpaces(end);
            if (isDigit(*q))
                end = skipDigits(q);
            return end;
        }
    }
    return f.end;
}

} // namespace

namespace quell::assemble {

// The total that follows a part number in a subject: "3/5", "(3 / 5)",
// "[03 of 12]", "part 3 of 5". 0 when none follows; a total too large for a
// part number is UU_TOTAL_BEYOND.
int subjectTotal(const char *numberStart)
{
    if (numberStart == nullptr || !isDigit(*numberStart))
        return 0;
    const char *p = skipSpaces(skipDigits(numberStart));
    if (*p == '/' || *p == '\\')
        ++p;
    else if (ToolHasPrefixNoCase(p, "of") && !isAlpha(p[2]))
        p += 2;
    else
        return 0;
    while (*p == ' ' || *p == '#')
        ++p;
    if (!isDigit(*p))
        return 0;
    int value = runValue(p, skipDigits(p));
    return value < 0 ? UU_TOTAL_BEYOND : value;
}

} // namespace quell::assemble

int UUPartNumberFromSubject(const char *subject, const char **spanStart, const char **spanEnd)
{
    if (spanStart != nullptr)
        *spanStart = nullptr;
    if (spanEnd != nullptr)
        *spanEnd = nullptr;
    if (subject == nullptr)
        return PART_UNNUMBERED;
    if (session().skipReplies != 0 && isReply(subject))
        return PART_REPLY;

    Found f;
    const char pairs[2][2] = {{'(', ')'}, {'[', ']'}};
    int firstPair = session().bracketOrder == 1 ? 1 : 0;
    bool found = bracketNumber(subject, pairs[firstPair][0], pairs[firstPair][1], f) ||
                 bracketNumber(subject, pairs[1 - firstPair][0], pairs[1 - firstPair][1], f) ||
                 partNumber(subject, "part ", f) || partNumber(subject, "part", f) ||
                 numberBeforeOf(subject, f) || leadingNumber(subject, f) || countAfterName(subject, f);
    if (!found) {
        for (const Word &w : kOrdinals) {
            const char *at = ToolStrCaseFind(subject, w.text);
            if (at == nullptr)
                continue;
            const char *space = std::strchr(at, ' ');
            if (space == nullptr)
                return PART_UNNUMBERED;
            f.value = w.value;
            f.start = at;
            f.end = space;
            f.word = true;
            found = true;
            break;
        }
    }
    if (!found)
        return PART_UNNUMBERED;
    if (spanStart != nullptr)
        *spanStart = f.start;
    if (spanEnd != nullptr)
        *spanEnd = f.word ? f.end : spanEndOf(f);
    return f.value;
}

namespace {

// A name found in a subject: [begin, end).
struct NameSpan {
    const char *begin = nullptr;
    const char *end = nullptr;
    bool found() const { return begin != nullptr; }
};

// Where the name search starts: behind "Repost", "Re:" and a "part" that
// opens the line.
const char *afterSubjectPrefixes(const char *s, const char *&partWord)
{
    if (ToolHasPrefixNoCase(s, "repost"))
        s += 6;
    if (ToolHasPrefixNoCase(s, "re:"))
        s += 3;
    while (*s == ' ' || *s == ':')
        ++s;
    partWord = ToolStrCaseFind(s, "part");
    if (partWord == s)
        s = skipSpaces(s + 4);
    return s;
}

// A name of four or more characters alone in square brackets.
NameSpan bracketedName(const char *start)
{
    const char *lastClose = std::strrchr(start, ']');
    for (const char *b = std::strchr(start, '['); b != nullptr; b = std::strchr(b, '[')) {
        if (lastClose == nullptr || lastClose < b) {
            b = b + 1;
            continue;
        }
        const char *r = b + 1;
        while (isSpace(*r))
            ++r;
        const char *e = r;
        bool letter = false;
        for (; isNameChar(*e); ++e)
            letter = letter || isAlpha(*e);
        const char *t = e;
        while (isSpace(*t))
            ++t;
        if (e - r >= 4 && letter && *t == ']')
            return NameSpan{r, e};
        b = r + 1;
    }
    return NameSpan{};
}

// A token that looks like base.extension, stepping over host names, URLs
// and the part-number span.
NameSpan dottedName(const char *start, const char *partWord, const char *spanStart, const char *spanEnd)
{
    for (const char *c = start; *c != '\0';) {
        if (*c == '\r' || *c == '\n' || c == partWord)
            break;
        if (ToolHasPrefixNoCase(c, "ftp")) {
            while (isAlnum(*c) || *c == '.')
                ++c;
            continue;
        }
        const char *e = c;
        bool letter = false;
        for (; isPathChar(*e) && *e != '.' && e != spanStart; ++e)
            letter = letter || isAlpha(*e);
        if (*e == '\0')
            break;
        if (e == spanStart) {
            c = spanEnd;
            continue;
        }
        if (*e != '.' || e - c > 32 || !letter) {
            c = e + 1;
            continue;
        }
        const char *x = e + 1;
        if (ToolHasPrefixNoCase(x, "edu") || ToolHasPrefixNoCase(x, "gov")) {
            c = x;
            while (isAlnum(*c) || *c == '.')
                ++c;
            continue;
        }
        const char *xe = x;
        while (isPathChar(*xe) && *xe != '.')
            ++xe;
        if (xe[0] == ':' && xe[1] == '/') {
            c = x + 1;
            continue;
        }
        if (xe - x > 8 || x == spanStart) {
            c = x;
            continue;
        }
        if (*xe == '.') {
            while (isPathChar(*xe))
                ++xe;
            if (xe[0] == ':' && xe[1] == '/') {
                c = x + 1;
                continue;
            }
            if (xe - x >= 12 || x == spanStart) {
                c = x;
                continue;
            }
        }
        return NameSpan{c, xe};
    }
    return NameSpan{};
}

// The first word.
NameSpan firstWord(const char *start, const char *partWord, const char *spanStart)
{
    const char *t = start;
    while (*t != '\0' && !isAlpha(*t))
        ++t;
    const char *e = t;
    while (isPathChar(*e) && e != partWord && e != spanStart)
        ++e;
    return e > t ? NameSpan{t, e} : NameSpan{};
}

} // namespace

char *UUNameFromSubject(const char *subject, const char *spanStart, const char *spanEnd)
{
    if (subject == nullptr)
        return nullptr;
    if (session().skipReplies != 0 && isReply(subject))
        return nullptr;
    if (spanStart == nullptr || spanEnd == nullptr)
        spanStart = spanEnd = nullptr;

    const char *partWord = nullptr;
    const char *const start = afterSubjectPrefixes(subject, partWord);
    NameSpan name = bracketedName(start);
    if (!name.found())
        name = dottedName(start, partWord, spanStart, spanEnd);
    if (!name.found())
        name = firstWord(start, partWord, spanStart);
    if (!name.found()) {
        name.begin = "UNKNOWN";
        name.end = name.begin + 7;
    }
    std::size_t len = static_cast<std::size_t>(name.end - name.begin);
    auto *copy = static_cast<char *>(std::malloc(len + 1));
    if (copy == nullptr) {
        UU_REPORT(MSG_ERROR, UUMSG_OUT_OF_MEMORY, static_cast<int>(len + 1));
        return nullptr;
    }
    std::memcpy(copy, name.begin, len);
    copy[len] = '\0';
    return copy;
}
