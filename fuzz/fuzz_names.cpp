// Encoded words, RFC 2231 parameters and charset conversion on arbitrary
// bytes: no read past the input, and results of bounded size.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "names/sent_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    namespace nm = quell::name;

    // A UTF-8 character takes at most four bytes whatever it came from.
    if (nm::decodeWords(text).size() > 4 * size)
        std::abort();

    // The first line names a charset for the rest.
    std::size_t nl = text.find('\n');
    if (nl != std::string_view::npos && nm::toUtf8(text.substr(nl + 1), text.substr(0, nl)).size() > 4 * size)
        std::abort();

    std::string value;
    for (std::string_view param : {"name", "filename"}) {
        if (nm::extendedParam(text, param, value) && value.size() > 4 * size)
            std::abort();
        if (nm::plainParam(text, param, value) && value.size() > size)
            std::abort();
    }
    if (nm::utf8Cut(text, size / 2) > size / 2)
        std::abort();
    return 0;
}
