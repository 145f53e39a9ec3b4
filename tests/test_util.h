// Helpers shared by the tests: the test support library (temporary
// directories and files, fixture encoders, running the programs) and a
// library fixture that collects messages.
#ifndef QUELL_TEST_UTIL_H
#define QUELL_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "session/library.h"
#include "support/encoding.h"
#include "support/files.h"
#include "support/programs.h"

// Skips the test when the peer program `tool` is not installed.
#define NEED_TOOL(tool)                                      \
    do {                                                     \
        if (!testutil::haveTool(tool))                       \
            GTEST_SKIP() << tool " not installed";           \
    } while (0)

namespace testutil {

// Starts the library for one test and collects its messages.
class LibraryTest : public ::testing::Test {
protected:
    struct Message {
        int level;
        std::string text;
    };
    std::vector<Message> messages;
    // The records the diagnostic handler was given, copied.
    struct Diagnostic {
        int code;
        int level;
        std::string input; // "<null>" when none
        int64_t offset;
        int partNumber;
        std::string text;
    };
    std::vector<Diagnostic> diagnostics;

    static Diagnostic copyDiagnostic(const UUDiagnostic &d)
    {
        return {d.code, d.level, d.input != nullptr ? d.input : "<null>", d.offset, d.partNumber,
                d.text != nullptr ? d.text : "<null>"};
    }
    static std::vector<Diagnostic> copyDiagnostics(const UUDiagnostic *list, int count)
    {
        std::vector<Diagnostic> out;
        for (int i = 0; i < count; ++i)
            out.push_back(copyDiagnostic(list[i]));
        return out;
    }

    void SetUp() override
    {
        UUSetMessageHandler(this, &LibraryTest::collect);
        UUSetDiagnosticHandler(this, &LibraryTest::collectDiagnostic);
        ASSERT_EQ(UUStartUp(), RC_OK);
    }
    void TearDown() override
    {
        UUShutDown();
        restoreDefaultOptions();
        UUSetMessageHandler(nullptr, nullptr);
        UUSetDiagnosticHandler(nullptr, nullptr);
        UUSetProgressHandler(nullptr, nullptr, 0);
        UUSetFileHandler(nullptr, nullptr);
        UUSetNameFilter(nullptr, nullptr);
    }
    bool sawMessage(const std::string &fragment) const
    {
        for (const auto &m : messages)
            if (m.text.find(fragment) != std::string::npos)
                return true;
        return false;
    }

    // Integer options survive UUShutDown; put back the load-time defaults.
    static void restoreDefaultOptions()
    {
        static const std::pair<int, int> kDefaults[] = {
            {OPT_FAST_MODE, 0},      {OPT_DISTRUST_SUBJECT, 0}, {OPT_BRACKET_ORDER, 0},    {OPT_SHOW_NOTES, 1},
            {OPT_DESPERATE_MODE, 0}, {OPT_SKIP_REPLIES, 0},     {OPT_ALLOW_OVERWRITE, 1},  {OPT_IGNORE_FILE_MODE, 0},
            {OPT_DEBUG_MESSAGES, 0}, {OPT_TEXT_PARTS, 0},       {OPT_FRINGE_TEXT, 0},      {OPT_DASH_LINES, 0},
        };
        for (const auto &[option, value] : kDefaults)
            UUChangeOption(option, value, nullptr);
    }

private:
    static void collect(void *opaque, const char *text, int level)
    {
        static_cast<LibraryTest *>(opaque)->messages.push_back({level, text});
    }
    static void collectDiagnostic(void *opaque, const UUDiagnostic *d)
    {
        static_cast<LibraryTest *>(opaque)->diagnostics.push_back(copyDiagnostic(*d));
    }
};

} // namespace testutil

#endif
