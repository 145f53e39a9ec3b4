// quellin's console output routines, called directly: the progress
// display, the message filter and the permission text. The decoder's
// console module is compiled into this test with a program state of its own.
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "../decoder/decoder_console.cpp"
#include "test_util.h"

// SetUp replaces this state with a default one before every test, so the quiet and noProgress
// flags set in one test never carry over into the next.
DecoderState prog;

namespace {

// Collects what the code under test writes to standard error.
class StderrCapture {
public:
    // Flushing first keeps output buffered before the capture out of the file. Standard error is
    // then pointed at the temporary file through dup2, and f can be closed at once because
    // descriptor 2 still refers to that file.
    StderrCapture()
    {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        FILE *f = std::fopen(file_.file("err").c_str(), "w");
        dup2(fileno(f), STDERR_FILENO);
        std::fclose(f);
    }
    ~StderrCapture() { restore(); }
    std::string text()
    {
        // Restoring before reading flushes whatever the code under test left in the stderr buffer
        // into the file, so the returned text is complete.
        restore();
        return testutil::readFile(file_.file("err"));
    }

private:
    // Safe to call twice: the destructor calls it again after text(), and the -1 check makes that
    // second call do nothing.
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    testutil::TempDir file_;
    // The duplicate of the real standard error, or -1 once it has been put back.
    int saved_ = -1;
};

// snprintf cuts a name that is too long for info.name and still ends it with a null byte.
ProgressInfo progress(int action, const char *name, int part, int count, int percent)
{
    ProgressInfo info{};
    info.action = static_cast<int16_t>(action);
    std::snprintf(info.name, sizeof info.name, "%s", name);
    info.partNumber = static_cast<int16_t>(part);
    info.partCount = static_cast<int16_t>(count);
    info.percent = static_cast<int16_t>(percent);
    return info;
}

class QuellinConsole : public ::testing::Test {
protected:
    void SetUp() override { prog = DecoderState{}; }
};

} // namespace

TEST_F(QuellinConsole, ProgressLines)
{
    struct Case {
        const char *name;
        ProgressInfo info;
        std::string shown;
    } cases[] = {
        {"scanning shows the name after the last slash",
         progress(PA_SCANNING, "/var/spool/news/alt.test.spool", 0, 1, 7),
         "scanned   7% of alt.test.spool" + std::string(36, ' ') + "\r"},
        {"part 2 of 4 at 50 percent", progress(PA_DECODING, "x", 2, 4, 50),
         "decoding part  2 of  4 " + std::string(9, '#') + std::string(16, '.') + "\r"},
        {"last part done", progress(PA_DECODING, "x", 3, 3, 100), "decoding part  3 of  3 " + std::string(25, '#') + "\r"},
        {"no part count yet", progress(PA_DECODING, "x", 0, 0, 0), "decoding part  0 of  0 " + std::string(25, '.') + "\r"},
        {"copying", progress(PA_COPYING, "out/file", 0, 1, 99),
         "copying target file      " + std::string(24, '#') + ".\r"},
        {"encoding shows nothing", progress(PA_ENCODING, "x", 1, 1, 50), ""},
        {"idle shows nothing", progress(PA_IDLE, "x", 0, 0, 0), ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        StderrCapture capture;
        // show_progress returns 0 whether or not it draws anything.
        EXPECT_EQ(show_progress(nullptr, &c.info), 0);
        EXPECT_EQ(capture.text(), c.shown);
    }

    // Neither quiet nor -n show anything.
    ProgressInfo info = progress(PA_SCANNING, "file", 0, 1, 50);
    // Quiet (quiet true) and -n (noProgress true) draw no progress. Under quiet, rub_out(true)
    // still writes a 70-space blank line between carriage returns, but under -n nothing at all
    // reaches standard error.
    for (bool quiet : {true, false}) {
        prog.quiet = quiet;
        prog.noProgress = !quiet;
        StderrCapture capture;
        EXPECT_EQ(show_progress(nullptr, &info), 0);
        rub_out(true);
        EXPECT_EQ(capture.text(), quiet ? "\r" + std::string(70, ' ') + "\r" : "");
    }
}

TEST_F(QuellinConsole, MessagesAndRubbingOut)
{
    struct Case {
        bool quiet;
        int level;
        bool shown;
    } cases[] = {{false, MSG_MESSAGE, true}, {false, MSG_NOTE, true}, {true, MSG_NOTE, false},
                 {true, MSG_MESSAGE, false}, {true, MSG_WARNING, true}, {true, MSG_ERROR, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level);
        prog.quiet = c.quiet;
        StderrCapture capture;
        show_message(nullptr, "text", c.level);
        EXPECT_EQ(capture.text(), c.shown ? "text\n" : "");
    }

    // A message after a progress line rubs the line out first, once.
    prog.quiet = false;
    // At 0 percent the copy bar is 25 dots. The first message blanks the line with 70 spaces; the
    // second finds nothing left to rub out.
    ProgressInfo info = progress(PA_COPYING, "f", 0, 1, 0);
    StderrCapture capture;
    show_progress(nullptr, &info);
    show_message(nullptr, "one", MSG_ERROR);
    show_message(nullptr, "two", MSG_ERROR);
    EXPECT_EQ(capture.text(), "copying target file      " + std::string(25, '.') + "\r" + std::string(70, ' ') +
                                  "\rone\ntwo\n");
}

TEST_F(QuellinConsole, ModeText)
{
    struct Case {
        int mode;
        const char *text;
    } cases[] = {{0644, "-rw-r--r--"}, {0755, "-rwxr-xr-x"}, {0, "----------"},
                 {0777, "-rwxrwxrwx"}, {04751, "-rwxr-x--x"}, {0123, "---x-w--wx"}};
    for (const auto &c : cases)
        EXPECT_STREQ(mode_text(c.mode), c.text) << std::oct << c.mode;
}
