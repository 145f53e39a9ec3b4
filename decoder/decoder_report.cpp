// quellin: what a run tells scripts and people about the files it found
// beyond the listing: the JSON Lines records of --json, the missing parts of
// an incomplete file named on standard error, and the closing note of a run
// under the 8.3 name filter about what it left out.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "decoder.h"

namespace {

// What the walk did with a file, for its JSON record.
struct WriteRecord {
    std::string path;   // the path written; empty when nothing was written
    bool kept = false;  // a file of that name was there and stays
    int64_t size = -1;  // of the file written
    std::string sha256; // of the file written, read back
};

std::map<const FileItem *, WriteRecord> g_written;

int64_t g_namesShortened = 0;

// The length of the well-formed UTF-8 sequence at `p`, 0 when its bytes
// are none (a stray continuation byte, an overlong form, a surrogate, a
// code point beyond U+10FFFF, a sequence cut short).
int utf8_length(const unsigned char *p)
{
    auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    unsigned char c = p[0];
    if (c >= 0xC2 && c <= 0xDF)
        return cont(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        return p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
    }
    return 0;
}

void append_escape(std::string &out, unsigned code)
{
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", code);
    out += escape;
}

// `text` as a JSON string, or null. Quotes, backslashes and control
// characters (C0, DEL and C1) are escaped; well-formed UTF-8 is kept; each
// byte that is not part of well-formed UTF-8 becomes U+FFFD.
void json_string(std::string &out, const char *text)
{
    if (text == nullptr) {
        out += "null";
        return;
    }
    out += '"';
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p != 0) {
        unsigned char c = *p;
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    append_escape(out, c);
                else
                    out += static_cast<char>(c);
            }
            ++p;
            continue;
        }
        int len = utf8_length(p);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++p;
            continue;
        }
        if (len == 2 && c == 0xC2 && p[1] < 0xA0)
            append_escape(out, p[1]); // U+0080..U+009F
        else
            out.append(reinterpret_cast<const char *>(p), static_cast<std::size_t>(len));
        p += len;
    }
    out += '"';
}

// A text field that is missing or empty is null.
void json_text(std::string &out, const char *text)
{
    json_string(out, text != nullptr && *text != '\0' ? text : nullptr);
}

// A MIME token (type, disposition) in lower case, null when missing.
void json_token(std::string &out, const char *text)
{
    if (text == nullptr || *text == '\0') {
        out += "null";
        return;
    }
    std::string lower(text);
    for (char &c : lower)
        c = static_cast<char>(UUToLower(static_cast<unsigned char>(c)));
    json_string(out, lower.c_str());
}

void json_numbers(std::string &out, const int *numbers)
{
    out += '[';
    for (const int *n = numbers; n != nullptr && *n != 0; ++n) {
        if (n != numbers)
            out += ',';
        out += std::to_string(*n);
    }
    out += ']';
}

const char *encoding_key(int encoding)
{
    switch (encoding) {
    case ENC_UU: return "uu";
    case ENC_BASE64: return "base64";
    case ENC_XX: return "xx";
    case ENC_BINHEX: return "binhex";
    case ENC_PLAIN: return "plain";
    case ENC_QP: return "quoted-printable";
    case ENC_YENC: return "yenc";
    default: return nullptr;
    }
}

// The state as the JSON records name it: the listing's words, with
// "incomplete" for a file whose parts are missing.
const char *json_state(int state)
{
    const char *words = state_words(state);
    return std::strcmp(words, "incomplete: parts missing") == 0 ? "incomplete" : words;
}

// The input's name as given; standard input's scratch copy is "-".
const char *input_name(const char *source)
{
    if (source != nullptr && !prog.stdinScratch.empty() && prog.stdinScratch == source)
        return "-";
    return source;
}

// ---------------------------------------------------------------------------
// RFC 5322 dates

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number of an all-digit token, -1 for any other.
long token_number(const std::string &token)
{
    if (token.empty() || token.size() > 9)
        return -1;
    long value = 0;
    for (char c : token) {
        if (!is_digit(c))
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool same_word(const std::string &token, const char *word)
{
    return token.size() == std::strlen(word) && ToolStrCaseCmp(token.c_str(), word) == 0;
}

// The zone's offset in minutes east of UTC; `unknown` for "-0000" and the
// military letters other than Z, which RFC 5322 says to take as unknown.
bool zone_offset(const std::string &token, int &minutes, bool &unknown)
{
    unknown = false;
    if (token.size() == 5 && (token[0] == '+' || token[0] == '-')) {
        long hhmm = token_number(token.substr(1));
        if (hhmm < 0 || hhmm / 100 > 23 || hhmm % 100 > 59)
            return false;
        minutes = static_cast<int>(hhmm / 100 * 60 + hhmm % 100) * (token[0] == '-' ? -1 : 1);
        unknown = token == "-0000";
        return true;
    }
    static const struct {
        const char *name;
        int hours;
    } kNamed[] = {{"UT", 0},   {"GMT", 0},  {"Z", 0},    {"EST", -5}, {"EDT", -4}, {"CST", -6},
                  {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    for (const auto &z : kNamed) {
        if (same_word(token, z.name)) {
            minutes = z.hours * 60;
            return true;
        }
    }
    if (token.size() == 1 && UUIsAlpha(static_cast<unsigned char>(token[0])) && token[0] != 'j' && token[0] != 'J') {
        minutes = 0;
        unknown = true;
        return true;
    }
    return false;
}

// "HH:MM" or "HH:MM:SS"; false for anything else.
bool time_of_day(const std::string &token, int &hour, int &minute, int &second)
{
    std::vector<long> fields;
    std::size_t at = 0;
    for (;;) {
        std::size_t colon = token.find(':', at);
        std::string field = token.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        long value = field.size() <= 2 ? token_number(field) : -1;
        if (value < 0 || fields.size() == 3)
            return false;
        fields.push_back(value);
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    if (fields.size() < 2)
        return false;
    hour = static_cast<int>(fields[0]);
    minute = static_cast<int>(fields[1]);
    second = fields.size() == 3 ? static_cast<int>(fields[2]) : 0;
    return hour <= 23 && minute <= 59 && second <= 60;
}

// An RFC 5322 date ("Tue, 5 Mar 2024 14:07:00 +0100 (CET)") as ISO 8601
// ("2024-03-05T14:07:00+01:00"), or "" when it is none. Comments are
// dropped; the day of the week is optional and not checked against the
// date; two-digit years are 1950 to 2049, three-digit ones count from 1900;
// a zone that stands for no known offset gives "-00:00".
std::string iso_date(const char *text)
{
    if (text == nullptr)
        return {};
    std::vector<std::string> tokens;
    std::string token;
    int depth = 0;
    for (const char *p = text;; ++p) {
        char c = *p;
        bool ends = c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == '(';
        if (depth > 0) {
            if (c == '\0')
                return {};
            if (c == '\\' && p[1] != '\0')
                ++p;
            else if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            continue;
        }
        if (ends && !token.empty()) {
            tokens.push_back(token);
            token.clear();
        }
        if (c == '\0')
            break;
        if (c == '(')
            depth = 1;
        else if (c == ')')
            return {};
        else if (!ends)
            token += c;
        if (tokens.size() > 8)
            return {};
    }
    static const char *const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::size_t at = 0;
    if (!tokens.empty() &&
        std::any_of(std::begin(kDays), std::end(kDays), [&](const char *d) { return same_word(tokens[0], d); }))
        ++at;
    if (tokens.size() - at != 5)
        return {};
    long day = tokens[at].size() <= 2 ? token_number(tokens[at]) : -1;
    int month = 0;
    for (int m = 0; m < 12; ++m)
        if (same_word(tokens[at + 1], kMonths[m]))
            month = m + 1;
    const std::string &yearText = tokens[at + 2];
    long year = token_number(yearText);
    if (year >= 0 && yearText.size() == 2)
        year += year < 50 ? 2000 : 1900;
    else if (year >= 0 && yearText.size() == 3)
        year += 1900;
    int hour = 0, minute = 0, second = 0, offset = 0;
    bool unknownZone = false;
    if (day < 1 || month == 0 || year < 1900 || year > 9999 || !time_of_day(tokens[at + 3], hour, minute, second) ||
        !zone_offset(tokens[at + 4], offset, unknownZone))
        return {};
    static const int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDaysIn[month - 1] + (month == 2 && leap ? 1 : 0))
        return {};
    char iso[96];
    int abs = offset < 0 ? -offset : offset;
    std::snprintf(iso, sizeof iso, "%04ld-%02d-%02ldT%02d:%02d:%02d%c%02d:%02d", year, month, day, hour, minute, second,
                  offset < 0 || unknownZone ? '-' : '+', abs / 60, abs % 60);
    return iso;
}

// ---------------------------------------------------------------------------
// Missing parts

// Part numbers as "4, 7" with runs of three or more as "4-9".
std::string number_runs(const int *numbers, int &count)
{
    std::string text;
    count = 0;
    for (const int *n = numbers; n != nullptr && *n != 0;) {
        const int *last = n;
        while (last[1] != 0 && last[1] == last[0] + 1)
            ++last;
        if (!text.empty())
            text += ", ";
        text += std::to_string(*n);
        long run = last - n + 1;
        // Appended piece by piece: "-" + std::to_string(...) trips GCC 12's
        // -Wrestrict false positive at -O3.
        if (run >= 2) {
            text += run >= 3 ? "-" : ", ";
            text += std::to_string(*last);
        }
        count += static_cast<int>(run);
        n = last + 1;
    }
    return text;
}

// The number of parts the posting states, 0 when it states none.
int stated_total(const FileItem *item)
{
    int total = 0;
    for (const PartRecord *p = item->parts; p != nullptr; p = p->next) {
        int stated = std::max(p->partTotal, p->scan != nullptr ? p->scan->partTotal : 0);
        if (stated > 0 && stated <= 32767)
            total = std::max(total, stated);
    }
    return total;
}

// yEnc: the byte ranges (from 1, inclusive) of the file that no part
// present holds, when the parts state their ranges and the file's size.
std::vector<std::pair<int64_t, int64_t>> missing_bytes(const FileItem *item, int64_t &fileSize)
{
    std::vector<std::pair<int64_t, int64_t>> ranges, gaps;
    fileSize = 0;
    for (const PartRecord *p = item->parts; p != nullptr; p = p->next) {
        const ScanRecord *s = p->scan;
        if (s == nullptr || s->encoding != ENC_YENC)
            continue;
        if (s->rangeBegin < 1 || s->rangeEnd < s->rangeBegin)
            return {};
        fileSize = std::max(fileSize, s->fileSize);
        ranges.emplace_back(s->rangeBegin, s->rangeEnd);
    }
    if (fileSize <= 0 || ranges.empty())
        return {};
    std::sort(ranges.begin(), ranges.end());
    int64_t next = 1; // the first byte not yet covered
    for (const auto &r : ranges) {
        if (r.first > next)
            gaps.emplace_back(next, std::min(r.first - 1, fileSize));
        next = std::max(next, r.second + 1);
        if (next > fileSize)
            break;
    }
    if (next <= fileSize)
        gaps.emplace_back(next, fileSize);
    return gaps;
}

bool is_par2_name(const char *name)
{
    const char *dot = name != nullptr ? std::strrchr(name, '.') : nullptr;
    return dot != nullptr && ToolStrCaseCmp(dot, ".par2") == 0;
}

bool par2_files_found()
{
    for (int index = 0;; ++index) {
        const FileItem *item = UUListItem(index);
        if (item == nullptr)
            return false;
        if (is_par2_name(item->fileName))
            return true;
    }
}

} // namespace

// ---------------------------------------------------------------------------

bool sha256_file(const char *path, std::string &hex)
{
    QStream *in = QOpen(path, "rb");
    if (in == nullptr)
        return false;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    static char block[1 << 16];
    while (ok) {
        std::size_t got = QRead(block, sizeof block, in);
        if (got == 0)
            break;
        ok = EVP_DigestUpdate(ctx, block, got) == 1;
    }
    ok = ok && !QError(in);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
    EVP_MD_CTX_free(ctx);
    QClose(in);
    if (!ok)
        return false;
    static const char kHex[] = "0123456789abcdef";
    hex.clear();
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return true;
}

void note_written(const FileItem *item, const char *target)
{
    // The name as the 8.3 filter made it against the name as sent, less
    // its directories.
    if (item->fileName != nullptr && UUQueryOption(OPT_TODAYS_MAIL, nullptr, nullptr, 0) == 0) {
        const char *sent = item->fileName;
        for (const char *p = item->fileName; *p != '\0'; ++p)
            if (*p == '/' || *p == '\\')
                sent = p + 1;
        const char *filtered = UUFilterName(item->fileName);
        if (filtered != nullptr && std::strcmp(ToolFileNamePart(filtered), sent) != 0)
            ++g_namesShortened;
    }
    if (!prog.json)
        return;
    WriteRecord &record = g_written[item];
    record.path = target;
    record.kept = false;
    if (!PlatStat(target, &record.size, nullptr))
        record.size = -1;
    if (!sha256_file(target, record.sha256)) {
        std::fprintf(stderr, "ERROR: could not read %s back for its SHA-256\n", target);
        record.sha256.clear();
    }
}

void note_kept(const FileItem *item)
{
    if (prog.json)
        g_written[item].kept = true;
}

void print_json_record(const FileItem *item, const char *path, bool kept, int64_t size, const std::string &sha256)
{
    std::string out = "{\"schema\":1,\"name\":";
    json_text(out, item->fileName);
    out += ",\"path\":";
    json_string(out, path);
    out += ",\"state\":";
    json_string(out, kept ? "kept" : json_state(item->state));
    out += ",\"size\":";
    out += size >= 0 ? std::to_string(size) : "null";
    out += ",\"sha256\":";
    json_string(out, sha256.empty() ? nullptr : sha256.c_str());
    out += ",\"encoding\":";
    json_string(out, encoding_key(item->encoding));
    const ScanRecord *first = item->parts != nullptr ? item->parts->scan : nullptr;
    out += ",\"mime_type\":";
    json_token(out, item->contentType != nullptr ? item->contentType : first != nullptr ? first->contentType : nullptr);
    out += ",\"disposition\":";
    json_token(out, first != nullptr ? first->disposition : nullptr);
    out += ",\"parts\":";
    json_numbers(out, item->presentParts);
    out += ",\"missing\":";
    json_numbers(out, item->missingParts);
    out += ",\"sources\":[";
    bool firstSource = true;
    for (const PartRecord *p = item->parts; p != nullptr; p = p->next) {
        if (p->scan == nullptr)
            continue;
        if (!firstSource)
            out += ',';
        firstSource = false;
        out += "{\"part\":" + std::to_string(p->partNumber) + ",\"input\":";
        json_string(out, input_name(p->scan->sourceName));
        out += ",\"offset\":" + std::to_string(p->scan->startOffset) + "}";
    }
    out += "],\"message_id\":";
    json_text(out, first != nullptr ? first->messageId : nullptr);
    out += ",\"from\":";
    json_text(out, first != nullptr ? first->sender : nullptr);
    out += ",\"subject\":";
    json_text(out, first != nullptr ? first->subject : nullptr);
    out += ",\"date\":";
    json_text(out, first != nullptr ? first->date : nullptr);
    out += ",\"date_iso\":";
    std::string iso = iso_date(first != nullptr ? first->date : nullptr);
    json_string(out, iso.empty() ? nullptr : iso.c_str());
    out += "}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

void print_json_records()
{
    for (int index = 0;; ++index) {
        const FileItem *item = UUListItem(index);
        if (item == nullptr)
            break;
        if (!is_listed(item))
            continue;
        auto found = g_written.find(item);
        if (found != g_written.end() && !found->second.kept) {
            const WriteRecord &r = found->second;
            print_json_record(item, r.path.c_str(), false, r.size, r.sha256);
            continue;
        }
        bool kept = found != g_written.end() && found->second.kept;
        print_json_record(item, nullptr, kept, item->encoding == ENC_YENC ? item->size : -1, std::string());
    }
    std::fflush(stdout);
}

void report_missing_parts(const FileItem *item)
{
    const std::string name = ToolPrintable(item->fileName != nullptr      ? item->fileName
                                           : item->subjectName != nullptr ? item->subjectName
                                                                          : "");
    int count = 0;
    std::string parts = number_runs(item->missingParts, count);
    int64_t fileSize = 0;
    std::vector<std::pair<int64_t, int64_t>> gaps;
    if (item->encoding == ENC_YENC)
        gaps = missing_bytes(item, fileSize);
    if (count == 0 && gaps.empty())
        return;
    rub_out(false);
    std::string line = name;
    line += ": ";
    if (count > 0) {
        line += count == 1 ? "part " : "parts ";
        line += parts;
        if (int total = stated_total(item); total > 0)
            line += " of " + std::to_string(total);
        line += " missing";
    }
    if (!gaps.empty()) {
        line += count > 0 ? " (bytes " : "bytes ";
        for (std::size_t i = 0; i < gaps.size(); ++i) {
            if (i != 0)
                line += ", ";
            line += std::to_string(gaps[i].first) + "-" + std::to_string(gaps[i].second);
        }
        line += " of " + std::to_string(fileSize);
        line += count > 0 ? ")" : " missing";
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    if (UUQueryOption(OPT_DESPERATE_MODE, nullptr, nullptr, 0) == 0 && !prog.quiet &&
        UUQueryOption(OPT_SHOW_NOTES, nullptr, nullptr, 0) != 0 && par2_files_found())
        std::fprintf(stderr, "%s: par2 files are among the files found: -d writes it %s, for par2 to repair\n", name.c_str(),
                     item->encoding == ENC_YENC ? "with the missing bytes as zeros" : "without the missing parts");
}

void print_left_out_note()
{
    if (prog.quiet || UUQueryOption(OPT_SHOW_NOTES, nullptr, nullptr, 0) == 0)
        return;
    int64_t skipped = UUQueryOption(OPT_NAMED_TEXT_SKIPPED, nullptr, nullptr, 0);
    if (g_namesShortened == 0 && skipped <= 0)
        return;
    std::string note;
    if (g_namesShortened > 0)
        note = std::to_string(g_namesShortened) + (g_namesShortened == 1 ? " name was" : " names were") +
               " shortened to 8.3";
    if (skipped > 0) {
        if (!note.empty())
            note += " and ";
        note += std::to_string(skipped) + (skipped == 1 ? " named attachment was" : " named attachments were") +
                " not written";
    }
    rub_out(false);
    std::fflush(stdout);
    std::fprintf(stderr, "%s: -L keeps them\n", note.c_str());
}
