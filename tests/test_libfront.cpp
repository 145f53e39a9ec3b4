// Options, error texts, messages, progress polls, start-up and shut-down.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "session/library.h"
#include "support/text.h"
#include "test_util.h"

using testutil::LibraryTest;
using testutil::TempDir;

namespace {

// A pointer that crashes whoever formats it: shows that a message was not
// formatted at all.
const char *const kPoison = reinterpret_cast<const char *>(static_cast<uintptr_t>(1));

class Options : public LibraryTest {};

// Each integer option must first report its default both as the return value and through the int
// pointer. After a change to 7, the option must give back exactly 7, so the value is not reduced
// to a 0 or 1 flag.
TEST_F(Options, IntegerOptionsDefaultsAndRoundTrip)
{
    // Pairs an option with the default the library must start with. In this table only
    // OPT_SHOW_NOTES and OPT_ALLOW_OVERWRITE start at 1.
    struct Case {
        int option;
        int defaultValue;
    } cases[] = {
        {OPT_FAST_MODE, 0},     {OPT_DISTRUST_SUBJECT, 0}, {OPT_BRACKET_ORDER, 0},
        {OPT_SHOW_NOTES, 1},    {OPT_DESPERATE_MODE, 0},   {OPT_SKIP_REPLIES, 0},
        {OPT_ALLOW_OVERWRITE, 1}, {OPT_IGNORE_FILE_MODE, 0}, {OPT_DEBUG_MESSAGES, 0},
        {OPT_TEXT_PARTS, 0},    {OPT_FRINGE_TEXT, 0},      {OPT_DASH_LINES, 0},
        {OPT_TODAYS_MAIL, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        // -99 matches no default, so an out-parameter the query leaves unwritten fails the check
        // below.
        int value = -99;
        EXPECT_EQ(UUQueryOption(c.option, &value, nullptr, 0), c.defaultValue);
        EXPECT_EQ(value, c.defaultValue);
        EXPECT_EQ(UUChangeOption(c.option, 7, nullptr), RC_OK);
        // With a null int pointer the value still comes back as the return value.
        EXPECT_EQ(UUQueryOption(c.option, nullptr, nullptr, 0), 7);
    }
    // OPT_LAST_ERRNO mirrors session().lastErrno rather than a stored setting.
    EXPECT_EQ(UUQueryOption(OPT_LAST_ERRNO, nullptr, nullptr, 0), session().lastErrno);
}

// Read-only options and the bare numbers 11, 12, 13, 22 and -1 must all be refused with
// RC_BAD_VALUE, even when a string is passed.
TEST_F(Options, ReadOnlyAndUnknownOptionsAreRefused)
{
    for (int option :
         {OPT_VERSION_TEXT, 11, 12, 13, OPT_LAST_ERRNO, OPT_PROGRESS_COPY, OPT_NAMED_TEXT_SKIPPED, 22, -1}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(UUChangeOption(option, 5, "x"), RC_BAD_VALUE);
    }
    // The refused change of OPT_LAST_ERRNO left it equal to the session's errno.
    EXPECT_EQ(UUQueryOption(OPT_LAST_ERRNO, nullptr, nullptr, 0), session().lastErrno);
    // The buffer is prefilled so that a query of an unknown number, which returns -1, can be seen
    // to write nothing.
    char buf[8] = "keep";
    for (int option : {11, 12, 13, 22, -1}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(UUQueryOption(option, nullptr, buf, sizeof buf), -1);
    }
    EXPECT_STREQ(buf, "keep");
}

// String options are copied into the caller's buffer with a return of 0. An unset string option
// returns 0 too, but leaves the buffer as it was.
TEST_F(Options, StringOptions)
{
    char buf[32];
    EXPECT_EQ(UUQueryOption(OPT_VERSION_TEXT, nullptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "0.5pl13");
    // Copied with the caller's size: cut, never overrun.
    char small[4] = {'x', 'x', 'x', 'x'};
    // A size of 3 holds two characters and the terminator, so "0.5pl13" arrives as "0." and
    // small[3] is never touched.
    UUQueryOption(OPT_VERSION_TEXT, nullptr, small, 3);
    EXPECT_STREQ(small, "0.");

    // Unset leaves the buffer untouched.
    std::strcpy(buf, "untouched");
    EXPECT_EQ(UUQueryOption(OPT_TARGET_DIR, nullptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "untouched");

    std::string dir = "/some/dir/";
    EXPECT_EQ(UUChangeOption(OPT_TARGET_DIR, 0, dir.c_str()), RC_OK);
    // Changing the caller's string after the set must not reach the stored value.
    dir[1] = 'X'; // the library keeps its own copy
    EXPECT_EQ(UUQueryOption(OPT_TARGET_DIR, nullptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/some/dir/");
    EXPECT_EQ(UUChangeOption(OPT_OUTPUT_EXTENSION, 0, "uue"), RC_OK);
    EXPECT_EQ(UUQueryOption(OPT_OUTPUT_EXTENSION, nullptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "uue");
    // Back to unset.
    EXPECT_EQ(UUChangeOption(OPT_OUTPUT_EXTENSION, 0, nullptr), RC_OK);
    std::strcpy(buf, "same");
    UUQueryOption(OPT_OUTPUT_EXTENSION, nullptr, buf, sizeof buf);
    EXPECT_STREQ(buf, "same");
}

// OPT_PROGRESS_COPY copies the whole ProgressInfo only when the given size equals
// sizeof(ProgressInfo). Any other size, or a null buffer, returns -1 without writing.
TEST_F(Options, ProgressCopyNeedsTheExactSize)
{
    std::strcpy(session().progress.name, "file.bin");
    // 5 << 32 is 21474836480, so the 64-bit size field is checked end to end.
    session().progress.size = int64_t{5} << 32; // sizes beyond 32 bits survive
    // One spare byte past the record, and every byte set to 0x55, make both a partial write and an
    // overrun visible.
    std::vector<char> buf(sizeof(ProgressInfo) + 1, '\x55');
    // Off by one in either direction is refused; the loop below proves neither call wrote a byte.
    EXPECT_EQ(UUQueryOption(OPT_PROGRESS_COPY, nullptr, buf.data(), sizeof(ProgressInfo) - 1), -1);
    EXPECT_EQ(UUQueryOption(OPT_PROGRESS_COPY, nullptr, buf.data(), sizeof(ProgressInfo) + 1), -1);
    for (char c : buf)
        ASSERT_EQ(c, '\x55');
    EXPECT_EQ(UUQueryOption(OPT_PROGRESS_COPY, nullptr, buf.data(), sizeof(ProgressInfo)), 0);
    ProgressInfo copy;
    std::memcpy(&copy, buf.data(), sizeof copy);
    EXPECT_STREQ(copy.name, "file.bin");
    EXPECT_EQ(copy.size, int64_t{5} << 32);
    // The successful copy stops exactly at sizeof(ProgressInfo).
    EXPECT_EQ(buf[sizeof(ProgressInfo)], '\x55');
    // Null buffer with the correct size: still -1.
    EXPECT_EQ(UUQueryOption(OPT_PROGRESS_COPY, nullptr, nullptr, sizeof(ProgressInfo)), -1);
}

// Runs without a fixture, since UUErrorText needs no session.
TEST(ErrorText, AllCodes)
{
    const char *expect[] = {"OK", "File I/O Error", "Not Enough Memory", "Illegal Value", "No Data found",
                            "Unexpected End of File", "Unsupported function", "File exists",
                            "Continue -- no error", "Operation Canceled"};
    // Indexing expect by code relies on RC_OK being 0 and the codes running consecutively to
    // RC_CANCELED at 9. That makes 10 the first code past the table.
    for (int code = RC_OK; code <= RC_CANCELED; ++code)
        EXPECT_STREQ(UUErrorText(code), expect[code]);
    // Outside the table: some text, never a stray pointer.
    EXPECT_NE(UUErrorText(10), nullptr);
    EXPECT_NE(UUErrorText(-1), nullptr);
}

TEST(EncodingNames, Table)
{
    // Index 0 is the empty name, and indexes 5 and 6 share the text "Text".
    const char *expect[] = {"", "UUdata", "Base64", "XXdata", "Binhex", "Text", "Text"};
    for (int i = 0; i < 7; ++i)
        EXPECT_STREQ(UUEncodingName[i], expect[i]);
}

// ---------------------------------------------------------------------------
// Messages

class Messages : public LibraryTest {};

// The six levels from MSG_MESSAGE to MSG_PANIC each get their own prefix. Levels are used directly
// as indexes into prefix and into the fixture's captured messages, so MSG_MESSAGE must be 0.
TEST_F(Messages, LevelsPrefixesAndNoteFilter)
{
    const char *prefix[] = {"", "Note: ", "Warning: ", "ERROR: ", "FATAL ERROR: ", "PANIC: "};
    // UUReport returns 0 for every level.
    for (int level = MSG_MESSAGE; level <= MSG_PANIC; ++level)
        EXPECT_EQ(UUReport("mod.cpp 1.0", 12, level, "value %d", level), 0);
    ASSERT_EQ(messages.size(), 6u);
    for (int level = MSG_MESSAGE; level <= MSG_PANIC; ++level) {
        EXPECT_EQ(messages[static_cast<std::size_t>(level)].level, level);
        EXPECT_EQ(messages[static_cast<std::size_t>(level)].text,
                  std::string(prefix[level]) + "value " + std::to_string(level));
    }

    messages.clear();
    // Turning notes off drops both MSG_MESSAGE and MSG_NOTE. kPoison would crash any formatting,
    // so these two reports pass only if the filter runs before the text is built.
    UUChangeOption(OPT_SHOW_NOTES, 0, nullptr);
    // Filtered messages are not even formatted.
    UUReport("m", 1, MSG_MESSAGE, "%s", kPoison);
    UUReport("m", 1, MSG_NOTE, "%s", kPoison);
    UUReport("m", 1, MSG_WARNING, "kept");
    UUReport("m", 1, MSG_ERROR, "kept too");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "Warning: kept");
    EXPECT_EQ(messages[1].text, "ERROR: kept too");
}

// In the debug form the module identification and the line number in parentheses come before the
// level prefix.
TEST_F(Messages, DebugFormShowsModuleAndLine)
{
    UUChangeOption(OPT_DEBUG_MESSAGES, 1, nullptr);
    UUReport("demo.cpp 1.0", 321, MSG_WARNING, "odd %s", "thing");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "demo.cpp 1.0(321): Warning: odd thing");
}

// The formatted text is capped at 1023 characters, which is a 1024-byte buffer with its
// terminator. rfind(..., 0) == 0 is a starts-with check.
TEST_F(Messages, OverlongMessageIsCutAtTheBuffer)
{
    std::string longName(5000, 'n');
    UUReport("m", 1, MSG_ERROR, UU_TEXT(UUMSG_OPEN_SOURCE_FAILED), longName.c_str(), "reason");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text.size(), 1023u);
    EXPECT_EQ(messages[0].text.rfind("ERROR: Could not open source file nnn", 0), 0u);

    // A module identification that fills the buffer by itself.
    messages.clear();
    // Even a module identification longer than the buffer by itself still yields exactly 1023
    // characters.
    UUChangeOption(OPT_DEBUG_MESSAGES, 1, nullptr);
    UUReport(longName.c_str(), 1, MSG_ERROR, "tail");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text.size(), 1023u);
}

// Without the LibraryTest fixture the session is not started and no handler is installed by a
// fixture.
TEST(MessagesStopped, NoHandlerFormatsNothingAndWorksWhileStopped)
{
    // With a null handler UUReport must return 0 without formatting; kPoison proves nothing was
    // formatted.
    UUSetMessageHandler(nullptr, nullptr);
    EXPECT_EQ(UUReport("m", 1, MSG_ERROR, "%s", kPoison), 0);

    // Reported before start-up: formatted into a buffer of its own.
    std::vector<std::string> got;
    // A capture-less lambda converts to the plain function pointer the handler slot takes.
    UUSetMessageHandler(&got, [](void *opaque, const char *text, int) {
        static_cast<std::vector<std::string> *>(opaque)->push_back(text);
    });
    ASSERT_FALSE(session().started);
    UUReport("m", 1, MSG_WARNING, "early %d", 1);
    // Reset before `got` goes out of scope, so no later report reaches a destroyed vector.
    UUSetMessageHandler(nullptr, nullptr);
    EXPECT_EQ(got, (std::vector<std::string>{"Warning: early 1"}));
}

// Numbers 1 to 35 map to message formats. Any other number returns "oops" and reports an error
// that names the number.
TEST_F(Messages, NumberedStrings)
{
    EXPECT_STREQ(UUMessageString(UUMSG_OPEN_SOURCE_FAILED), "Could not open source file %s: %s");
    EXPECT_STREQ(UUMessageString(UUMSG_PART_LOADED), "Loaded from %s: '%s' (%s): %s part %d %s %s %s");
    EXPECT_STREQ(UUMessageString(UUMSG_PARTIAL_AS_TEXT), "Handling partial multipart message as plain text");
    EXPECT_STREQ(UUMessageString(UUMSG_BINHEX_DAMAGED), "BinHex encoded file %s is damaged: %s");
    EXPECT_STREQ(UUMessageString(UUMSG_NAME_ALREADY_WRITTEN), "File %s was written before in this run, writing %s instead");
    // Valid lookups report nothing, as the empty check after the loop shows.
    for (int n = 1; n <= 35; ++n)
        EXPECT_STRNE(UUMessageString(n), "oops") << n;
    EXPECT_TRUE(messages.empty());

    for (int n : {0, 36, -1}) {
        SCOPED_TRACE(n);
        messages.clear();
        EXPECT_STREQ(UUMessageString(n), "oops");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].level, MSG_ERROR);
        EXPECT_EQ(messages[0].text, "ERROR: Could not retrieve string no " + std::to_string(n));
    }
}

// With no filter installed the name comes back unchanged. UUShortNameFilter turns
// "averylongname.doc" into "averylon.doc", keeping eight characters of the base and the extension.
TEST_F(Messages, NameFilterHook)
{
    EXPECT_STREQ(UUFilterName("as is"), "as is");
    UUSetNameFilter(nullptr, UUShortNameFilter);
    EXPECT_STREQ(UUFilterName("averylongname.doc"), "averylon.doc");
    // Static, so the opaque pointer the library holds stays valid after the test returns.
    static int calls = 0;
    UUSetNameFilter(&calls, [](void *opaque, const char *name) -> char * {
        ++*static_cast<int *>(opaque);
        return const_cast<char *>(name + 1);
    });
    EXPECT_STREQ(UUFilterName("xname"), "name");
    EXPECT_EQ(calls, 1);
}

// ---------------------------------------------------------------------------
// Progress polls

struct PollLog {
    // Filled in by logPoll. answer is what each poll returns; a nonzero answer travels back as a
    // cancel request.
    int calls = 0;
    int answer = 0;
    ProgressInfo *seen = nullptr;
    int percent = -1;
};

// Records the call count, the record pointer and its percent, then returns the preset answer.
int logPoll(void *opaque, ProgressInfo *info)
{
    auto *log = static_cast<PollLog *>(opaque);
    ++log->calls;
    log->seen = info;
    log->percent = info->percent;
    return log->answer;
}

// Zeroing lastProgressTime puts the session in the after-loading state, in which the next poll is
// let through.
class Progress : public LibraryTest {
protected:
    PollLog log;
    void SetUp() override
    {
        LibraryTest::SetUp();
        session().lastProgressTime = 0; // as after loading
    }
};

TEST_F(Progress, NoHandlerNeverCancels)
{
    // With no progress handler, UUProgressPoll always answers 0.
    EXPECT_EQ(UUProgressPoll(), 0);
}

// With an interval of 100 only the first of two polls in the same PlatNow() second reaches the
// handler. The suppressed second poll answers 0.
TEST_F(Progress, IntervalLetsOnePollThroughPerSecond)
{
    UUSetProgressHandler(&log, logPoll, 100);
    log.answer = 3;
    // The first poll after loading always goes through.
    int64_t before;
    int first;
    int second;
    // Repeats until both polls fall inside one PlatNow() value, so a clock tick between them
    // cannot let the second one through.
    do {
        session().lastProgressTime = 0;
        log.calls = 0;
        before = PlatNow();
        first = UUProgressPoll();
        second = UUProgressPoll();
    } while (PlatNow() != before); // both polls must fall into one second
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(log.calls, 1);
    // The handler receives the session's own progress record, not a copy.
    EXPECT_EQ(log.seen, &session().progress);
}

// An interval of 0 or below lets each of the five polls reach the handler.
TEST_F(Progress, ZeroOrNegativeIntervalPollsEveryTime)
{
    for (long interval : {0L, -5L}) {
        SCOPED_TRACE(interval);
        log.calls = 0;
        UUSetProgressHandler(&log, logPoll, interval);
        for (int i = 0; i < 5; ++i)
            UUProgressPoll();
        EXPECT_EQ(log.calls, 5);
    }
}

// UUCountAndPoll polls on every 50th count. The percent is (position - startOffset) / (size / 100
// + 1).
TEST_F(Progress, EveryFiftiethCountPollsWithPercent)
{
    UUSetProgressHandler(&log, logPoll, 0);
    // Starting from 0, the 50th call is the first to poll.
    session().pollCounter = 0;
    session().progress.size = 10000;
    session().progress.startOffset = 1000;
    for (int i = 1; i <= 49; ++i)
        EXPECT_EQ(UUCountAndPoll(6050), 0);
    EXPECT_EQ(log.calls, 0);
    // With size 10000 and start 1000: 5050 / 101 = 50.
    UUCountAndPoll(6050); // (6050 - 1000) / (10000 / 100 + 1) = 50
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.percent, 50);

    // Each case sets pollCounter to 49 so that its single call is the 50th. Case two: 4294967296 /
    // 85899346 is about 49.99, which truncates to 49 only if the arithmetic is done in 64 bits.
    struct Case {
        int64_t size;
        int64_t start;
        int64_t position;
        int percent;
    } cases[] = {
        {-1, 0, 12345, 100},                               // unknown size: clamped
        {int64_t{8} << 30, 0, int64_t{4} << 30, 49},        // 8 GiB file half read, no wrap
        {1000, 500, 100, 0},                                // before the start: clamped
        {0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.position);
        session().progress.size = c.size;
        session().progress.startOffset = c.start;
        session().pollCounter = 49;
        UUCountAndPoll(c.position);
        EXPECT_EQ(log.percent, c.percent);
    }

    // A cancel answer comes back to the counting loop.
    log.answer = 1;
    // The 100th count polls again, and the handler's 1 is returned to the caller.
    session().pollCounter = 99;
    EXPECT_EQ(UUCountAndPoll(0), 1);
}

// Starting at 2^32 - 1, one more count must give 2^32. That shows the counter is wider than 32
// bits.
TEST_F(Progress, CounterDoesNotWrapAtThirtyTwoBits)
{
    UUSetProgressHandler(&log, logPoll, 0);
    session().pollCounter = (uint64_t{1} << 32) - 1;
    UUCountAndPoll(0);
    EXPECT_EQ(session().pollCounter, uint64_t{1} << 32);
}

// ---------------------------------------------------------------------------
// Start-up and shut-down

struct Collected {
    // Pairs each message's level with its text, in arrival order.
    std::vector<std::pair<int, std::string>> messages;
    static void collect(void *opaque, const char *text, int level)
    {
        static_cast<Collected *>(opaque)->messages.emplace_back(level, text);
    }
};

// Manages start-up itself instead of using LibraryTest. TearDown shuts down and puts back the two
// integer options the tests change, because integer options outlive a shut-down.
class Lifecycle : public ::testing::Test {
protected:
    Collected got;
    void SetUp() override { UUSetMessageHandler(&got, Collected::collect); }
    void TearDown() override
    {
        UUShutDown();
        restoreOptions();
        UUSetMessageHandler(nullptr, nullptr);
    }
    // Restores OPT_FAST_MODE to 0 and OPT_ALLOW_OVERWRITE to 1, their defaults in the Options
    // table.
    static void restoreOptions()
    {
        UUChangeOption(OPT_FAST_MODE, 0, nullptr);
        UUChangeOption(OPT_ALLOW_OVERWRITE, 1, nullptr);
    }
};

// A second UUStartUp on a running library still returns RC_OK. One UUShutDown then stops it.
TEST_F(Lifecycle, StartsTwiceAndAgainAfterShutDown)
{
    ASSERT_EQ(UUStartUp(), RC_OK);
    EXPECT_TRUE(session().started);
    // Starting twice keeps the library usable; a shut-down ends it.
    ASSERT_EQ(UUStartUp(), RC_OK);
    EXPECT_EQ(UUShutDown(), RC_OK);
    EXPECT_FALSE(session().started);
    // After shut-down the file list is empty.
    EXPECT_EQ(UUListItem(0), nullptr);
    // And the library starts again after a shut-down, with fresh progress.
    ASSERT_EQ(UUStartUp(), RC_OK);
    // A restart begins with idle progress and a poll counter of 0.
    EXPECT_EQ(session().progress.action, PA_IDLE);
    EXPECT_EQ(session().pollCounter, 0u);
}

// Integer options set before start-up, or during the run, survive both start-up and shut-down.
// String options are cleared by each.
TEST_F(Lifecycle, IntegerOptionsSurviveStringOptionsDoNot)
{
    UUChangeOption(OPT_FAST_MODE, 1, nullptr);
    UUChangeOption(OPT_TARGET_DIR, 0, "/before/");
    ASSERT_EQ(UUStartUp(), RC_OK);
    EXPECT_EQ(UUQueryOption(OPT_FAST_MODE, nullptr, nullptr, 0), 1);
    // A target directory set before start-up is gone once the library starts.
    EXPECT_EQ(session().targetDir, nullptr);
    UUChangeOption(OPT_ALLOW_OVERWRITE, 0, nullptr);
    UUChangeOption(OPT_TARGET_DIR, 0, "/during/");
    UUChangeOption(OPT_OUTPUT_EXTENSION, 0, "ext");
    UUShutDown();
    EXPECT_EQ(session().targetDir, nullptr);
    EXPECT_EQ(session().outputExtension, nullptr);
    EXPECT_EQ(UUQueryOption(OPT_ALLOW_OVERWRITE, nullptr, nullptr, 0), 0);
    EXPECT_EQ(UUQueryOption(OPT_FAST_MODE, nullptr, nullptr, 0), 1);
}

// Shut-down removes each listed item's scratch file and each path on the removal list, then
// empties both lists. Of all the removals, only the failed one produces a message.
TEST_F(Lifecycle, ShutDownRemovesScratchFilesAndMarkedInputs)
{
    TempDir dir;
    ASSERT_EQ(UUStartUp(), RC_OK);
    std::string scratch = dir.file("uuscratch");
    std::string input = dir.file("input.txt");
    testutil::writeFile(scratch, "decoded");
    testutil::writeFile(input, "news");

    // Items are built by hand with calloc, so every field not set below starts at zero.
    auto *item = static_cast<FileItem *>(std::calloc(1, sizeof(FileItem)));
    item->scratchFile = ToolStrDup(scratch.c_str());
    item->fileName = ToolStrDup("x.bin");
    item->state = FS_HAS_SCRATCH;
    // A second item whose scratch file cannot be removed.
    auto *stuck = static_cast<FileItem *>(std::calloc(1, sizeof(FileItem)));
    // `stuck` keeps state 0 from calloc, yet its removal is still tried and warned about. Its
    // scratchFile alone leads to the attempt.
    stuck->scratchFile = ToolStrDup((dir.str() + "/missing/uu1").c_str());
    item->next = stuck;
    stuck->prev = item;
    session().fileList = item;

    // A single-node removal list holding the marked input.
    auto *node = static_cast<quell::Session::RemovalNode *>(std::malloc(sizeof(quell::Session::RemovalNode)));
    node->path = ToolStrDup(input.c_str());
    node->next = nullptr;
    session().removalList = node;

    EXPECT_EQ(UUShutDown(), RC_OK);
    EXPECT_FALSE(testutil::fileExists(scratch));
    EXPECT_FALSE(testutil::fileExists(input));
    EXPECT_EQ(session().fileList, nullptr);
    EXPECT_EQ(session().removalList, nullptr);
    // One warning, for the missing directory only, and marked "(ignored)" since shut-down still
    // returns RC_OK.
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_EQ(got.messages[0].first, MSG_WARNING);
    EXPECT_NE(got.messages[0].second.find("Could not remove temp file " + dir.str() + "/missing/uu1: "),
              std::string::npos);
    EXPECT_NE(got.messages[0].second.find("(ignored)"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Diagnostics: the records of the messages

TEST_F(Messages, DiagnosticHandlerGetsTheRecordBesideTheText)
{
    // A plain UUReport also yields a diagnostic record: code UU_DIAG_NONE, offset -1, part 0, and
    // the text without the level prefix.
    UUReport("mod.cpp 1.0", 7, MSG_WARNING, "value %d", 3);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Warning: value 3");
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].code, UU_DIAG_NONE);
    EXPECT_EQ(diagnostics[0].level, MSG_WARNING);
    EXPECT_EQ(diagnostics[0].input, "<null>");
    EXPECT_EQ(diagnostics[0].offset, -1);
    EXPECT_EQ(diagnostics[0].partNumber, 0);
    EXPECT_EQ(diagnostics[0].text, "value 3");

    // A library message: its code, its place, and its text as the message
    // handler shows it (control characters escaped), without the prefix
    // of the debug form.
    messages.clear();
    diagnostics.clear();
    UUChangeOption(OPT_DEBUG_MESSAGES, 1, nullptr);
    // UU_REPORT_AT takes its module identification from kModuleId in scope, as the debug-form
    // check below shows.
    static const char kModuleId[] = "diag.cpp 1.0";
    // UUAtInput gives the place: input name, byte offset 1234, part 5. The name contains a control
    // byte.
    UU_REPORT_AT(UUAtInput("box\x01.mbox", 1234, 5), MSG_ERROR, UUMSG_READ_ERROR, "box\x01.mbox", "bad");
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].code, UU_DIAG_READ_ERROR);
    // The record keeps the input name with its raw byte, while the text escapes it, as the next
    // check shows.
    EXPECT_EQ(diagnostics[0].input, "box\x01.mbox");
    EXPECT_EQ(diagnostics[0].offset, 1234);
    EXPECT_EQ(diagnostics[0].partNumber, 5);
    EXPECT_NE(diagnostics[0].text.find("Error reading from box"), std::string::npos);
    EXPECT_EQ(diagnostics[0].text.find('\x01'), std::string::npos);
    EXPECT_EQ(messages[0].text.rfind("diag.cpp 1.0(", 0), 0u) << messages[0].text;
    // Everything after the debug form's "(line): " equals "ERROR: " plus the record's text, so the
    // record never carries the debug prefix.
    EXPECT_EQ(messages[0].text.substr(messages[0].text.find("): ") + 3), "ERROR: " + diagnostics[0].text);
    UUChangeOption(OPT_DEBUG_MESSAGES, 0, nullptr);

    // Notes filtered from the message handler are filtered from this one
    // too; without a message handler the records still come.
    messages.clear();
    diagnostics.clear();
    // With notes filtered and no message handler, the note is still never formatted (kPoison). The
    // error still produces its record.
    UUChangeOption(OPT_SHOW_NOTES, 0, nullptr);
    UUSetMessageHandler(nullptr, nullptr);
    UUReport("m", 1, MSG_NOTE, "%s", kPoison);
    UUReport("m", 1, MSG_ERROR, "kept");
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].text, "kept");
    EXPECT_TRUE(messages.empty());
}

// A numbered message's diagnostic code equals its message number. An unknown number is reported
// under code 1001.
TEST_F(Messages, EveryNumberedMessageHasTheCodeOfItsNumber)
{
    EXPECT_EQ(UU_DIAG_OPEN_SOURCE_FAILED, UUMSG_OPEN_SOURCE_FAILED);
    EXPECT_EQ(UU_DIAG_MULTIPART_EARLY_EOF, UUMSG_MULTIPART_EARLY_EOF);
    EXPECT_EQ(UU_DIAG_NAME_ALREADY_WRITTEN, UUMSG_NAME_ALREADY_WRITTEN);
    EXPECT_EQ(UU_DIAG_UNKNOWN_MESSAGE, 1001);
    UUMessageString(99);
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].code, UU_DIAG_UNKNOWN_MESSAGE);
    EXPECT_EQ(diagnostics[0].text, "Could not retrieve string no 99");
}

// Each scanAlone call restarts the library, clears both captures and writes its input to a fresh
// file. Every record is then read against one known path.
class Diagnostics : public LibraryTest {
protected:
    TempDir dir;
    std::string path;

    // Scans `input` as the only input of a fresh start and gives its item.
    FileItem *scanAlone(const std::string &input)
    {
        UUShutDown();
        EXPECT_EQ(UUStartUp(), RC_OK);
        messages.clear();
        diagnostics.clear();
        // The counter yields in1.txt, in2.txt and so on, so no case scans a file an earlier one
        // wrote.
        path = dir.file("in" + std::to_string(++inputs) + ".txt");
        testutil::writeFile(path, input);
        EXPECT_EQ(UUScanInput(path.c_str(), nullptr, 0), RC_OK);
        return UUListItem(0);
    }
    // The handler's copy of the one record with `code`.
    const Diagnostic *handed(int code) const
    {
        // Returns the single captured record with `code`. A second match fails the test, and null
        // means none was handed.
        const Diagnostic *found = nullptr;
        for (const Diagnostic &d : diagnostics) {
            if (d.code == code) {
                EXPECT_EQ(found, nullptr) << "twice: " << d.text;
                found = &d;
            }
        }
        return found;
    }
    int inputs = 0;
};

// Offset of line `index` of the lines of `text` (each ended by "\n").
int64_t lineOffset(const std::vector<std::string> &lines, std::size_t index, std::size_t before)
{
    // Adds each earlier line's length plus its newline to `before`. With a 10-byte head and
    // 76-character lines, index 2 lies at 10 + 77 * 2 = 164.
    int64_t at = static_cast<int64_t>(before);
    for (std::size_t i = 0; i < index; ++i)
        at += static_cast<int64_t>(lines[i].size()) + 1;
    return at;
}

// Each line gets its own "\n", including the last.
std::string joinLines(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

// Each kind of damage is found only when decoding. Decoding returns RC_EARLY_EOF and leaves
// exactly one error record on the item, with the path and the byte offset of the damage. Only the
// missing boundary is also noted on the part's ScanRecord at scan time.
TEST_F(Diagnostics, DamagedDataIsKeptOnTheItemWithItsInputAndOffset)
{
    const std::string data = testutil::randomBytes(3000, 41);
    const std::string b64Head = "From: a@b\nSubject: d\nMIME-Version: 1.0\nContent-Type: application/octet-stream; "
                                "name=\"d.bin\"\nContent-Transfer-Encoding: base64\n\n";
    const std::vector<std::string> b64 = testutil::splitLines(testutil::base64Lines(data));
    const std::string uuHead = "Subject: u\n\n";
    const std::vector<std::string> uu = testutil::splitLines(testutil::uuencode("u.bin", data));
    const std::string mpHead = "From: a@b\nSubject: m\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"XX\"\n\n"
                               "--XX\nContent-Type: application/octet-stream; name=\"m.bin\"\n"
                               "Content-Transfer-Encoding: base64\n\n";
    struct Case {
        const char *what;
        std::string input;
        int code;
        int64_t offset; // -1: the end of the input
        const char *says;
        // The ScanRecord may hold only this one record with this code; 0 means it must hold none.
        int scanCode; // what the part's ScanRecord keeps, 0: nothing
    };
    std::vector<std::string> badChars = b64, oddWidth = b64, cut(b64.begin(), b64.begin() + 20), shortLine = uu;
    badChars[10].replace(20, 4, "!!**");
    oddWidth[12].resize(40);
    cut.push_back(b64[20].substr(0, 30));
    shortLine[15].resize(30);
    const Case cases[] = {
        {"Base64 line with characters outside the alphabet", b64Head + joinLines(badChars),
         UU_DIAG_DATA_BAD_CHARACTERS, lineOffset(badChars, 10, b64Head.size()), "holds characters outside the alphabet",
         0},
        {"Base64 line of another width", b64Head + joinLines(oddWidth), UU_DIAG_DATA_ODD_WIDTH,
         lineOffset(oddWidth, 12, b64Head.size()), "has 40 characters where the lines around it have 76", 0},
        {"Base64 cut inside a group", b64Head + joinLines(cut), UU_DIAG_DATA_CUT_IN_GROUP, -1,
         "ends inside a group of four characters", 0},
        {"uuencoded line shorter than its length character", uuHead + joinLines(shortLine), UU_DIAG_DATA_SHORT_LINE,
         lineOffset(shortLine, 15, uuHead.size()), "is shorter than its length character says", 0},
        {"body part without its closing boundary", mpHead + joinLines(b64), UU_DIAG_DATA_NO_CLOSING_BOUNDARY, -1,
         "where the message ends without its closing boundary", UU_DIAG_MULTIPART_EARLY_EOF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FileItem *item = scanAlone(c.input);
        ASSERT_NE(item, nullptr);
        const int64_t offset = c.offset < 0 ? static_cast<int64_t>(c.input.size()) : c.offset;
        ASSERT_NE(item->parts, nullptr);
        const ScanRecord *scan = item->parts->scan;
        if (c.scanCode == 0) {
            EXPECT_EQ(scan->diagnosticCount, 0);
        } else {
            ASSERT_EQ(scan->diagnosticCount, 1);
            EXPECT_EQ(scan->diagnostics[0].code, c.scanCode);
            EXPECT_STREQ(scan->diagnostics[0].input, path.c_str());
            EXPECT_EQ(scan->diagnostics[0].offset, offset);
        }
        // Before decoding, the item itself carries no records; scan-time records live on the
        // part's ScanRecord.
        EXPECT_EQ(item->diagnosticCount, 0);

        EXPECT_EQ(UUDecodeToScratch(item), RC_EARLY_EOF);
        ASSERT_EQ(item->diagnosticCount, 1);
        const UUDiagnostic &d = item->diagnostics[0];
        EXPECT_EQ(d.code, c.code);
        EXPECT_EQ(d.level, MSG_ERROR);
        EXPECT_STREQ(d.input, path.c_str());
        EXPECT_EQ(d.offset, offset);
        EXPECT_EQ(d.partNumber, 1);
        const std::string text = d.text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_NE(text.find("at byte " + std::to_string(offset) + " of " + path), std::string::npos) << text;
        // The message handler had the same text with its prefix, the
        // diagnostic handler the same record.
        EXPECT_TRUE(sawMessage("ERROR: " + text));
        const Diagnostic *h = handed(c.code);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->input, path);
        EXPECT_EQ(h->offset, offset);
        EXPECT_EQ(h->partNumber, 1);
        EXPECT_EQ(h->text, text);
    }
}

// A flipped data byte in the second yEnc part is reported as a warning. The warning names part 2,
// and its offset is where the ScanRecord says that part starts. Decoding still ends with
// RC_EARLY_EOF.
TEST_F(Diagnostics, DamagedYencPartIsNamedByItsNumberAndPlace)
{
    std::string news = testutil::readFile(std::string(QUELL_FIXTURES) + "/yenc/three-parts.news");
    // Ten bytes into the line after the second part's "=ypart begin=257" line.
    std::size_t at = news.find('\n', news.find("=ypart begin=257")) + 10;
    // Moves past '=' signs, line ends and the byte after an '=', so the changed byte is an
    // ordinary data byte.
    while (news[at] == '=' || news[at] == '\n' || news[at] == '\r' || news[at - 1] == '=')
        ++at;
    // Swaps 'a' and 'b' so the byte always differs from what was there.
    news[at] = news[at] == 'a' ? 'b' : 'a';
    FileItem *item = scanAlone(news);
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->parts, nullptr);
    ASSERT_NE(item->parts->next, nullptr);
    const ScanRecord *second = item->parts->next->scan;
    EXPECT_EQ(UUDecodeToScratch(item), RC_EARLY_EOF);
    ASSERT_EQ(item->diagnosticCount, 1);
    const UUDiagnostic &d = item->diagnostics[0];
    EXPECT_EQ(d.code, UU_DIAG_YENC_PART_DAMAGED);
    EXPECT_EQ(d.level, MSG_WARNING);
    EXPECT_EQ(d.partNumber, 2);
    EXPECT_STREQ(d.input, path.c_str());
    EXPECT_EQ(d.offset, second->startOffset);
    EXPECT_STREQ(d.text, "yEnc file seed.bin: part 2 is damaged: CRC-32 mismatch");
}

// A refused write produces a record with no input and offset -1. Reports tied to the item through
// UUOnItem are kept on it, up to a limit.
TEST_F(Diagnostics, RefusedTargetIsKeptOnTheItemAndFreedWithIt)
{
    FileItem *item = scanAlone("Subject: u\n\n" + testutil::uuencode("w.bin", "written"));
    ASSERT_NE(item, nullptr);
    const std::string target = dir.file("taken");
    testutil::writeFile(target, "already here");
    UUChangeOption(OPT_ALLOW_OVERWRITE, 0, nullptr);
    // With overwriting off, an existing target gives RC_EXISTS.
    EXPECT_EQ(UUWriteTarget(item, target.c_str()), RC_EXISTS);
    ASSERT_EQ(item->diagnosticCount, 1);
    EXPECT_EQ(item->diagnostics[0].code, UU_DIAG_TARGET_EXISTS);
    EXPECT_EQ(item->diagnostics[0].input, nullptr);
    EXPECT_EQ(item->diagnostics[0].offset, -1);
    EXPECT_EQ(item->diagnostics[0].text, "Target file " + target + " exists and overwriting is not allowed");

    // A record keeps a bounded number; the handlers get them all. Notes are
    // kept even while the handlers are not shown them.
    UUChangeOption(OPT_SHOW_NOTES, 0, nullptr);
    diagnostics.clear();
    // 100 reports alternate note and warning, all tied to part 3 of the item.
    for (int i = 0; i < 100; ++i)
        UUReportAt("t", 1, UUOnItem(item, 3), UU_DIAG_NONE, i % 2 == 0 ? MSG_NOTE : MSG_WARNING, "report %d", i);
    // With notes hidden, the handlers see only the 50 warnings.
    EXPECT_EQ(diagnostics.size(), 50u);
    // The item already held one record, so it gains 63 more up to the cap of 64, notes included.
    ASSERT_EQ(item->diagnosticCount, 64);
    EXPECT_EQ(item->diagnostics[63].partNumber, 3);
    // Slot 63 holds loop report 62: the earliest reports are kept and later ones are dropped.
    EXPECT_STREQ(item->diagnostics[63].text, "report 62");
    // Messages below notes are never kept.
    UUReportAt("t", 1, UUOnItem(item), UU_DIAG_NONE, MSG_MESSAGE, "chatter");
    // MSG_MESSAGE reports are not stored on the item even while room is left.
    EXPECT_EQ(item->diagnosticCount, 64);
}


} // namespace
