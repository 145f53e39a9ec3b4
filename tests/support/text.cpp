// Cutting text into lines for the tests' comparisons.
#include "support/text.h"

namespace testutil {

// For "a\n\nb" the result is "a", "", "b". A final piece without a line feed is cut at the end of
// the text, and keepEnds gives "a\n", "\n", "b".
std::vector<std::string> splitLines(const std::string &text, bool keepEnds)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t next = nl == std::string::npos ? text.size() : nl + 1;
        std::size_t end = keepEnds || nl == std::string::npos ? next : nl;
        lines.push_back(text.substr(start, end - start));
        start = next;
    }
    return lines;
}

} // namespace testutil
