// The encoder's forms of a file's real name: MIME parameters (RFC 2045,
// RFC 2231, RFC 2047) and name lengths that fit the file system.
#include "encode/mime_names.h"

#include "session/library.h"
#include "encode/encoder.h"
#include "names/sent_names.h"

namespace quell {

namespace {

// Longest name a header carries; a longer one is cut as a file system would
// need it cut anyway.
constexpr std::size_t kHeaderNameMax = 255;

// RFC 2047: an encoded word is at most 75 characters; "=?UTF-8?B?" and "?="
// take 12, which leaves 60 Base64 characters for 45 bytes.
constexpr std::size_t kEncodedWordBytes = 45;

// The name as headers carry it: valid UTF-8, within the length limit.
std::string headerName(std::string_view name)
{
    std::string valid = validUtf8Name(name);
    fitNameLength(&valid, kHeaderNameMax);
    return valid;
}

// A plain ASCII name that looks like an encoded word would be decoded by
// the reader: it is sent encoded, as any other name it cannot take as is.
bool needsEncoding(std::string_view name)
{
    return !isPlainAsciiName(name) || name.find("=?") != std::string_view::npos;
}

// The inside of an RFC 2045 quoted string.
std::string quoted(std::string_view name)
{
    std::string out;
    for (char c : name) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

void appendBase64(std::string *out, std::string_view bytes)
{
    const char *alphabet = UUAlphabet(ENC_BASE64);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        *out += alphabet[v >> 18 & 63];
        *out += alphabet[v >> 12 & 63];
        *out += alphabet[v >> 6 & 63];
        *out += alphabet[v & 63];
    }
    if (i < bytes.size()) {
        bool two = i + 1 < bytes.size();
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                     (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0u);
        *out += alphabet[v >> 18 & 63];
        *out += alphabet[v >> 12 & 63];
        *out += two ? alphabet[v >> 6 & 63] : '=';
        *out += '=';
    }
}

// RFC 2231 attribute-char: a token character other than "*", "'" and "%".
bool isAttributeChar(unsigned char c)
{
    return UUIsAlnum(c) || (c != 0 && std::string_view("!#$&+-.^_`{|}~").find(static_cast<char>(c)) !=
                                          std::string_view::npos);
}

} // namespace

bool isPlainAsciiName(std::string_view name)
{
    for (char c : name)
        if (!UUIsPrint(static_cast<unsigned char>(c)))
            return false;
    return true;
}

std::string validUtf8Name(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    while (!name.empty()) {
        std::size_t n = ToolUtf8Length(name);
        if (n == 0) {
            out += '_';
            n = 1;
        } else {
            out.append(name.substr(0, n));
        }
        name.remove_prefix(n);
    }
    return out;
}

std::string mimeNameParameter(std::string_view name)
{
    std::string value = headerName(name);
    if (!needsEncoding(value))
        return "name=\"" + quoted(value) + "\"";
    std::string out = "name=\"";
    std::string_view rest = value;
    while (!rest.empty()) {
        std::size_t n = name::utf8Cut(rest, kEncodedWordBytes);
        if (n == 0) // cannot happen for valid UTF-8; never loop forever
            n = rest.size() < kEncodedWordBytes ? rest.size() : kEncodedWordBytes;
        if (out.size() > 6)
            out += ' ';
        out += "=?UTF-8?B?";
        appendBase64(&out, rest.substr(0, n));
        out += "?=";
        rest.remove_prefix(n);
    }
    return out + "\"";
}

std::string mimeFilenameParameter(std::string_view name)
{
    std::string value = headerName(name);
    if (!needsEncoding(value))
        return "filename=\"" + quoted(value) + "\"";
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "filename*=UTF-8''";
    for (char c : value) {
        auto b = static_cast<unsigned char>(c);
        if (isAttributeChar(b)) {
            out += c;
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

std::string mimeHeaderText(std::string_view text)
{
    std::string clean(text);
    for (char &c : clean)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    if (!needsEncoding(clean))
        return clean;
    std::string valid = validUtf8Name(clean);
    std::string out;
    std::string_view rest = valid;
    while (!rest.empty()) {
        std::size_t n = name::utf8Cut(rest, kEncodedWordBytes);
        if (n == 0) // cannot happen for valid UTF-8; never loop forever
            n = rest.size() < kEncodedWordBytes ? rest.size() : kEncodedWordBytes;
        if (!out.empty())
            out += "\n ";
        out += "=?UTF-8?B?";
        appendBase64(&out, rest.substr(0, n));
        out += "?=";
        rest.remove_prefix(n);
    }
    return out;
}

void fitNameLength(std::string *name, std::size_t max)
{
    if (name->size() <= max)
        return;
    name::NameCut cut = name::cutFileName(*name, max);
    *name = std::string(cut.stem).append(cut.extension);
}

} // namespace quell
