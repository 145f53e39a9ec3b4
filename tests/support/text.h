// Cutting text into lines for the tests' comparisons.
#ifndef QUELL_TEST_SUPPORT_TEXT_H
#define QUELL_TEST_SUPPORT_TEXT_H

#include <string>
#include <vector>

namespace testutil {

// The lines of `text`, cut at each line feed; a last line without one
// counts, an empty remainder does not. With `keepEnds` each line keeps its
// line feed.
std::vector<std::string> splitLines(const std::string &text, bool keepEnds = false);

} // namespace testutil

#endif
