// Names as mail clients send them: RFC 2047 encoded words in header text,
// RFC 2231 parameters (charset, language, continuations) and the
// conversion of a named charset to UTF-8. Not part of the library interface.
#ifndef QUELL_UUNAME_H
#define QUELL_UUNAME_H

#include <cstddef>
#include <string>
#include <string_view>

namespace quell::name {

// Sections of one RFC 2231 parameter ("name*0", "name*1", ...) that are
// read; higher section numbers are ignored. Header fields hold at most
// 1023 characters, so a real name never needs more.
constexpr int kMaxSections = 64;

// Whether `text` may hold an encoded word ("=?"); the cheap test in front
// of decodeWords.
bool hasEncodedWord(std::string_view text);

// `text` with every well-formed RFC 2047 encoded word (=?charset?B?...?=,
// =?charset?Q?...?=) replaced by its text in UTF-8. Whitespace between two
// adjacent encoded words is dropped; a malformed or unterminated word
// stays as it stands. The result is never longer than four times the input.
std::string decodeWords(std::string_view text);

// `bytes` in `charset` converted to UTF-8. UTF-8, US-ASCII, ISO-8859-1,
// ISO-8859-15 and Windows-1252 are built in; other charsets go through
// iconv, and bytes it cannot convert are kept as they are.
std::string toUtf8(std::string_view bytes, std::string_view charset);

// The RFC 2231 form of parameter `param` in a header field
// ("param*=charset'lang'%XX..", or the sections "param*0*=", "param*1=",
// ...), decoded to UTF-8 in `out`. False when the field has none.
bool extendedParam(std::string_view field, std::string_view param, std::string &out);

// The plain value of parameter `param` (matched as a whole parameter name,
// quoted or not) in `out`; false when the field has none. The value is
// read whole, up to the end of the field.
bool plainParam(std::string_view field, std::string_view param, std::string &out);

// The longest prefix of `text` not over `limit` bytes that does not end
// inside a UTF-8 sequence.
std::size_t utf8Cut(std::string_view text, std::size_t limit);

// A file name cut to fit `max` bytes: the stem cut between UTF-8
// characters, and the extension (from the last dot that does not start the
// name) kept whole when it is at most 64 bytes and shorter than `max`; a
// longer one counts as part of the stem. A name that fits is all stem.
// Both are views into the name.
struct NameCut {
    std::string_view stem;
    std::string_view extension;
};
NameCut cutFileName(std::string_view name, std::size_t max);

} // namespace quell::name

#endif
