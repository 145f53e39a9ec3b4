// Subject analysis on arbitrary subject lines, with both bracket orders
// and reply skipping.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "session/library.h"
#include "assemble/assembly.h"
#include "support/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    testutil::startQuietlyOnce();
    std::string subject(reinterpret_cast<const char *>(data), size);
    subject = subject.c_str(); // stop at the first NUL as a C string does
    for (int order = 0; order < 2; ++order) {
        UUChangeOption(OPT_BRACKET_ORDER, order, nullptr);
        UUChangeOption(OPT_SKIP_REPLIES, order, nullptr);
        const char *start = nullptr;
        const char *end = nullptr;
        int part = UUPartNumberFromSubject(subject.c_str(), &start, &end);
        if (part >= 0 && (start == nullptr || end == nullptr || start > end ||
                          start < subject.c_str() || end > subject.c_str() + subject.size()))
            std::abort(); // a number without a span inside the subject
        char *name = UUNameFromSubject(subject.c_str(), start, end);
        if (name != nullptr && name[0] == '\0')
            std::abort(); // names are never empty
        ToolFree(name);
    }
    return 0;
}
