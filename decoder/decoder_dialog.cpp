// quellin: handling one file of the walk. In batch mode a file is decoded
// and written at once; in interactive mode the user is asked first and may
// skip it, go back, look at its text, rename it, change the output
// directory or run a command on the decoded data. Answers come from
// standard input, one line each.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "decoder.h"

namespace {

// Why an operation failed: the library's text for the code, and for a
// failed read or write the system's reason after it (a full disk says so),
// as the messages about inputs have it.
const char *failure_text(int rc)
{
    static char text[256];
    int err = rc == RC_IO_ERROR ? UUQueryOption(OPT_LAST_ERRNO, nullptr, nullptr, 0) : 0;
    if (err == 0)
        return UUErrorText(rc);
    std::snprintf(text, sizeof text, "%s %s", UUErrorText(rc), std::strerror(err));
    return text;
}

// Typed as "42" in front of any answer, switches debugging messages over.
constexpr char kDebugCode[] = "42";

constexpr int DEFAULT_SCREEN_LINES = 24;
constexpr int DEFAULT_SCREEN_COLUMNS = 80;
// show_text reads the decoded file line by line into a buffer of this size.
constexpr int PAGER_LINE_SIZE = 256;
// New names and paths are read with room for 249 characters.
constexpr int NAME_LINE_SIZE = 250;
constexpr int COMMAND_LINE_SIZE = 256;
constexpr int TARGET_SIZE = 1024;

constexpr char kDashes[] = "-------------------------------------------------------------------------------";

void print_dashes(int count) { std::printf("%.*s", count, kDashes); }

// The pager's view of the screen, one per display.
struct Pager {
    long lines;   // screen lines
    long columns; // screen columns
    long written; // lines written since the last pause
    bool quit;    // the user asked to stop
};

// Numeric value of an environment variable when it is at least `minimum`.
long screen_size(const char *variable, long minimum, long fallback)
{
    const char *value = std::getenv(variable);
    if (value == nullptr)
        return fallback;
    char *end = nullptr;
    long n = std::strtol(value, &end, 10);
    if (end == value || n < minimum)
        return fallback;
    return n > INT_MAX ? INT_MAX : n;
}

// Reads one line from standard input into buf (at most size - 1 characters
// with the line feed). The rest of a longer line is read and dropped, so
// that it does not turn into the next answers.
bool read_input_line(char *buf, int size)
{
    errno = 0;
    if (std::fgets(buf, size, stdin) == nullptr) {
        buf[0] = '\0';
        return false;
    }
    std::size_t len = std::strlen(buf);
    if (len > 0 && buf[len - 1] != '\n' && !std::feof(stdin)) {
        int c;
        while ((c = std::getchar()) != EOF && c != '\n') {
        }
    }
    return true;
}

// The answer's argument: the text after the first occurrence of the answer
// character in the line, blanks behind it skipped; it keeps the line feed.
const char *argument_of(const char *line, int answer)
{
    if (answer == 0)
        return "";
    const char *p = std::strchr(line, answer);
    if (p == nullptr)
        return "";
    ++p;
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

void strip_line_end(char *text)
{
    std::size_t len = std::strlen(text);
    while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r'))
        text[--len] = '\0';
}

// Takes the argument, or asks for a line when the argument is too short.
// False when there is nothing to use. `what` names the value in the error
// shown when no line can be read ("filename", "path").
bool argument_or_line(const char *argument, const char *prompt, const char *what, char (&value)[NAME_LINE_SIZE])
{
    ToolStrCopyN(value, argument, NAME_LINE_SIZE);
    if (std::strlen(value) < 2) {
        std::printf("%s", prompt);
        std::fflush(stdout);
        if (!read_input_line(value, NAME_LINE_SIZE)) {
            std::printf("\nERROR: Could not get %s: %s\n", what, error_text(errno));
            value[0] = '\0';
        }
    }
    if (std::strlen(value) < 2)
        return false;
    strip_line_end(value);
    return true;
}

void rename_target(FileItem *item, const char *argument)
{
    char name[NAME_LINE_SIZE];
    if (argument_or_line(argument, "Enter new filename: ", "filename", name))
        UUSetTargetName(item, name);
}

void change_path(const char *argument)
{
    char path[NAME_LINE_SIZE];
    if (argument_or_line(argument, "Enter new path: ", "path", path))
        set_target_path(path);
}

int page_line(void *opaque, const char *line)
{
    auto *pager = static_cast<Pager *>(opaque);
    if (pager->written + 2 >= pager->lines) {
        pager->written = 0;
        if (prog.interactive) {
            std::printf("<<MORE -- (q) to quit>>");
            int answer = read_answer(nullptr, 'y');
            if (answer == 'q' || answer == NO_ANSWER) {
                pager->quit = true;
                return 1;
            }
        }
    }
    // Printed with a length instead of cut in place: the line may belong to
    // the library, and a wide screen must not reach past it.
    std::size_t len = std::strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
        --len;
    if (pager->columns > 0 && len > static_cast<std::size_t>(pager->columns - 1))
        len = static_cast<std::size_t>(pager->columns - 1);
    std::printf("%s\n", ToolPrintable(std::string_view(line, len), true).c_str());
    ++pager->written;
    return 0;
}

// Mode 1: the text before the encoded data; mode 2: the decoded file as text.
void show_text(FileItem *item, int mode)
{
    Pager pager{screen_size("LINES", 5, DEFAULT_SCREEN_LINES), screen_size("COLUMNS", 30, DEFAULT_SCREEN_COLUMNS), 0,
                false};
    if (item == nullptr || item->parts == nullptr) {
        std::printf("\tError -- (?)\n");
        return;
    }
    if (mode == 1) {
        UUShowInfo(item, &pager, page_line);
        // A MIME attachment's data starts its part: there is no text before
        // it, so the box shows what is known of the file instead.
        if (pager.written == 0 && !pager.quit)
            print_file_facts(item);
    } else {
        int rc = UUDecodeToScratch(item);
        if (rc != RC_OK) {
            std::fprintf(stderr, "ERROR: while decoding %s (%s): %s\n", ToolPrintable(item->fileName).c_str(),
                         ToolPrintable(item->subjectName).c_str(), failure_text(rc));
            return;
        }
        rub_out(false);
        QStream *in = item->scratchFile != nullptr ? QOpen(item->scratchFile, "r") : nullptr;
        if (in == nullptr) {
            std::fprintf(stderr, "ERROR: could not open %s: %s\n", item->scratchFile ? item->scratchFile : "",
                         std::strerror(item->scratchFile ? errno : ENOENT));
            return;
        }
        char line[PAGER_LINE_SIZE];
        int size = pager.columns < PAGER_LINE_SIZE ? static_cast<int>(pager.columns) : PAGER_LINE_SIZE;
        while (ToolReadLine(line, size, in) != nullptr)
            if (page_line(&pager, line) != 0)
                break;
        if (QError(in))
            std::fprintf(stderr, "ERROR: while reading from %s: %s\n", item->scratchFile,
                         std::strerror(in->savedErrno));
        QClose(in);
    }
    if (prog.interactive && pager.written + 2 >= pager.lines) {
        std::printf("<<END -- hit return>>");
        read_answer(nullptr, '?');
    } else {
        std::printf("<<END>>");
    }
}

// Runs a command line typed by the user, with "$" standing for the
// decoded data; a backslash passes the character after it as it is.
void execute_command(const FileItem *item)
{
    char line[COMMAND_LINE_SIZE];
    for (;;) {
        std::printf("Enter command line ($) for file: ");
        std::fflush(stdout);
        if (!read_input_line(line, COMMAND_LINE_SIZE)) {
            // Asking again after a failed read would never end.
            std::printf("\nERROR: Could not get Command line: %s\n", error_text(errno));
            return;
        }
        if (std::strlen(line) >= 2)
            break;
    }
    std::string command;
    try {
        for (const char *p = line; *p != '\0' && *p != '\n' && *p != '\r'; ++p) {
            if (*p == '\\') {
                if (p[1] == '\0' || p[1] == '\n' || p[1] == '\r')
                    break;
                command += *++p;
            } else if (*p == '$') {
                command += item->scratchFile != nullptr ? item->scratchFile : "";
            } else {
                command += *p;
            }
        }
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "ERROR: Out of memory building the command line\n");
        return;
    }
    print_dashes(78);
    std::printf("\n");
    std::fflush(stdout);
    PlatRunCommand(command.c_str());
    print_dashes(78);
    std::printf("\n\n");
}

// The "decode (a)ll files" line stands twice in this help on purpose: the
// text is the one users of the dialogue know, line for line.
void print_help()
{
    std::printf("\n\tYou can ...\n");
    std::printf("\t  - (d)ecode the file\n");
    std::printf("\t  - (y)es - same as (d)\n");
    std::printf("\t  - e(x)tract - same as (d)\n");
    std::printf("\t  - decode (a)ll files\n");
    std::printf("\t  - go to (n)ext file\n");
    std::printf("\t  - show file (i)nfo\n");
    std::printf("\t  - (e)xecute a command\n");
    std::printf("\t  - (l)ist textfile\n");
    std::printf("\t  - (r)ename file\n");
    std::printf("\t  - decode (a)ll files\n");
    std::printf("\t  - go (b)ack to the previous file\n");
    std::printf("\t  - set decode (p)ath: %s\n", prog.targetPath);
    std::printf("\t  - (q)uit program\n");
    std::printf("\t  - display (c)opyright\n\n");
}

void print_copyright()
{
    std::printf("\n\n");
    print_dashes(79);
    std::printf("\n");
    std::printf("  quellin " QUELL_VERSION_TEXT " -- the decoder of the quell codec suite\n\n");
    std::printf("  quellin finds uuencoded, xxencoded, Base64 and BinHex files in mail\n");
    std::printf("  folders, news articles and other text files, joins the parts of files\n");
    std::printf("  that were posted in several messages, and writes the decoded files.\n");
    std::printf("  Its companion quellout encodes files for mailing and posting.\n\n");
    std::printf("  Written by the quell developers.\n\n");
    std::printf("  This program is free software; you can redistribute it and/or modify it\n");
    std::printf("  under the terms of the GNU General Public License as published by the\n");
    std::printf("  Free Software Foundation; either version 2 of the License, or (at your\n");
    std::printf("  option) any later version. It comes with NO WARRANTY.\n\n");
    std::printf("  Newer versions are published with the quell sources.\n");
    print_dashes(79);
    std::printf("\n\n");
}

// Decodes the file into its scratch file. False (reported and counted as
// failed) when that does not work.
bool decode_to_scratch(FileItem *item)
{
    int rc = UUDecodeToScratch(item);
    if (rc != RC_OK) {
        ++prog.failedCount;
        // A full scratch disk fails every file after this one too.
        if (rc == RC_IO_ERROR &&
            stop_when_nothing_can_be_written(UUQueryOption(OPT_LAST_ERRNO, nullptr, nullptr, 0), false))
            return false;
        std::fprintf(stderr, "ERROR: while decoding %s (%s): %s\n", ToolPrintable(item->fileName).c_str(),
                     ToolPrintable(item->subjectName).c_str(), failure_text(rc));
        return false;
    }
    if (!prog.quiet)
        rub_out(false);
    if (item->scratchFile == nullptr) {
        std::fprintf(stderr, "ERROR: Ooops. Decoded %s but no binfile??\n", ToolPrintable(item->fileName).c_str());
        ++prog.failedCount;
        return false;
    }
    return true;
}

// The filtered name of the file into `name`; false (reported) when the
// filter gives none.
bool filtered_name(const FileItem *item, char (&name)[TARGET_SIZE])
{
    const char *filtered = UUFilterName(item->fileName);
    if (filtered == nullptr) {
        std::fprintf(stderr, "ERROR: couldn't get filename of %s (%s)\n",
                     ToolPrintable(item->fileName ? item->fileName : "(null)").c_str(),
                     ToolPrintable(item->subjectName ? item->subjectName : "(null)").c_str());
        return false;
    }
    ToolStrCopyN(name, filtered, TARGET_SIZE);
    return true;
}

// Target path and file name. An empty target path means the current
// directory, not the root.
bool compose_target(char (&target)[TARGET_SIZE], const char *name)
{
    std::size_t len = std::strlen(prog.targetPath);
    bool separator = len > 0 && prog.targetPath[len - 1] != PLAT_DIRSEP;
    const char separatorText[2] = {separator ? PLAT_DIRSEP : '\0', '\0'};
    int n = std::snprintf(target, TARGET_SIZE, "%s%s%s", prog.targetPath, separatorText, name);
    if (n < 0 || n >= TARGET_SIZE) {
        std::fprintf(stderr, "ERROR: target path %s%s is too long\n", ToolPrintable(prog.targetPath).c_str(),
                     ToolPrintable(name).c_str());
        return false;
    }
    // A file written earlier in this run is never written over: the later
    // one gets a free name (the library reports both names).
    int rc = UUFreeTargetName(target, TARGET_SIZE);
    if (rc != RC_OK) {
        std::fprintf(stderr, "ERROR: no free name for %s: %s\n", ToolPrintable(target).c_str(), UUErrorText(rc));
        return false;
    }
    return true;
}

// Nobody answered (standard input ended): the file is not written and
// whatever stands at its target stays. Said once; every such file is
// counted as kept.
void keep_unanswered(const char *target)
{
    static bool announced = false;
    ++prog.keptCount;
    if (!announced && !prog.quiet) {
        announced = true;
        std::fprintf(stderr, "Note: no answer (end of input): files are not written and existing files are kept "
                             "(-i decodes without asking, -o overwrites)\n");
    }
    if (!prog.quiet && target != nullptr)
        std::printf("    %s kept\n", target);
}

// How the overwrite dialogue ends.
enum class TargetChoice { Write, Next, Failed };

// Asks what to do with an existing target until it may be written: over
// it, under a new name or in another directory. `name` and `target` follow
// a rename or a new path.
TargetChoice ask_about_existing(FileItem *item, char (&name)[TARGET_SIZE], char (&target)[TARGET_SIZE])
{
    std::printf("*** Target File %s exists!\n", ToolPrintable(target).c_str());
    int last = 0;
    while (target_exists(target) && !prog.overwriteAll && last != 'o') {
        char answer[ANSWER_SIZE];
        std::printf("*** (O)verwrite, Overwrite (A)ll, (R)ename, (N)ext, (P)ath [o] ");
        std::fflush(stdout);
        last = read_answer(answer, 'o');
        if (last == NO_ANSWER) {
            keep_unanswered(target);
            return TargetChoice::Next;
        }
        const char *argument = argument_of(answer, last);
        switch (last) {
        case 'a':
            prog.overwriteAll = true;
            break;
        case 'n':
            return TargetChoice::Next;
        case 'p':
            change_path(argument);
            break;
        case 'r':
            rename_target(item, argument);
            if (!filtered_name(item, name))
                return TargetChoice::Next;
            break;
        default:
            break;
        }
        if (last == 'r' || last == 'p') {
            if (!compose_target(target, name))
                return TargetChoice::Failed;
            if (target_exists(target) && !prog.overwriteAll)
                std::printf("*** Target File %s exists!\n", ToolPrintable(target).c_str());
        }
    }
    return TargetChoice::Write;
}

// The name and path to write the file to, with the overwrite dialogue when
// the target exists.
TargetChoice choose_target(FileItem *item, char (&name)[TARGET_SIZE], char (&target)[TARGET_SIZE])
{
    if (!filtered_name(item, name))
        return TargetChoice::Next;
    if (!compose_target(target, name))
        return TargetChoice::Failed;
    if (!target_exists(target) || prog.overwriteAll)
        return TargetChoice::Write;
    if (prog.noQuestions || prog.json) {
        // Nobody can be asked, and nobody allowed overwriting: the file there
        // stays, and this one counts as not written.
        std::fprintf(stderr, "ERROR: Target File %s exists, not overwritten (-o overwrites it)\n",
                     ToolPrintable(target).c_str());
        note_kept(item);
        return TargetChoice::Failed;
    }
    return ask_about_existing(item, name, target);
}

// Reports a written file and counts it. Desperate mode writes what there
// is of a file that is short of parts or whose data did not check out; it
// is no success.
void report_written(const FileItem *item, const char *target)
{
    if (!(item->state & FS_COMPLETE) || (item->state & FS_FAILED)) {
        rub_out(false);
        if (item->state & FS_COMPLETE)
            std::fprintf(stderr, "WARNING: File %s is damaged, written as decoded to %s\n",
                         ToolPrintable(item->fileName).c_str(), ToolPrintable(target).c_str());
        else
            std::fprintf(stderr, "WARNING: File %s is incomplete (%s), written as found to %s\n",
                         ToolPrintable(item->fileName).c_str(), state_text(item->state),
                         ToolPrintable(target).c_str());
        if (!(item->state & FS_COMPLETE))
            report_missing_parts(item);
        ++prog.failedCount;
        ++prog.incompleteCount;
        return;
    }
    if (!prog.quiet && !prog.json) {
        rub_out(false);
        std::printf("    File successfully written to %s\n", ToolPrintable(target).c_str());
    }
    ++prog.decodedCount;
}

// Decodes and writes the file, holding the overwrite dialogue when its
// target exists.
FileResult decode_and_write(FileItem *item)
{
    if (!decode_to_scratch(item))
        return FileResult::Next;
    char name[TARGET_SIZE];
    char target[TARGET_SIZE];
    TargetChoice choice = choose_target(item, name, target);
    if (choice == TargetChoice::Failed)
        ++prog.failedCount;
    if (choice != TargetChoice::Write)
        return FileResult::Next;
    if (!ensure_target_directory()) {
        ++prog.failedCount;
        return FileResult::Quit;
    }
    int rc = UUWriteTarget(item, target);
    if (rc != RC_OK) {
        ++prog.failedCount;
        if (rc == RC_IO_ERROR &&
            stop_when_nothing_can_be_written(UUQueryOption(OPT_LAST_ERRNO, nullptr, nullptr, 0), true))
            return FileResult::Quit;
        rub_out(false);
        std::fprintf(stderr, "ERROR: while writing %s (%s): %s\n", ToolPrintable(target).c_str(),
                     ToolPrintable(item->subjectName).c_str(), failure_text(rc));
        return FileResult::Next;
    }
    note_written(item, target);
    report_written(item, target);
    return FileResult::Next;
}

// A heading and show_text's output in `mode` between two lines of dashes.
void show_boxed(FileItem *item, const char *heading, int dashes, int mode)
{
    std::printf("\n%s\n\n", heading);
    print_dashes(dashes);
    std::printf("\n");
    show_text(item, mode);
    std::printf("\n");
    print_dashes(dashes);
    std::printf("\n\n");
}

void show_info_box(FileItem *item) { show_boxed(item, "File info ...", 79, 1); }

void show_contents(FileItem *item) { show_boxed(item, "Contents of file ...", 78, 2); }

// The answer to the question about one file: from the user, or "d" when
// every file is decoded without asking.
int next_answer(const FileItem *item, char (&answer)[ANSWER_SIZE])
{
    if (!prog.decodeAll && (!prog.quiet || prog.interactive))
        std::printf("  %s %-15s is %s   [d] (?=help) ", mode_text(item->fileMode), ToolPrintable(item->fileName).c_str(),
                    (item->state & FS_COMPLETE) ? "OK" : "in error (DESPERATE MODE)");
    if (prog.decodeAll || (prog.quiet && !prog.interactive)) {
        answer[0] = '\0';
        return 'd';
    }
    return read_answer(answer, 'd');
}

} // namespace

int read_answer(char *buffer, int defaultAnswer)
{
    char local[ANSWER_SIZE];
    char *line = buffer != nullptr ? buffer : local;
    if (!prog.interactive) {
        line[0] = '\0';
        std::printf("%c\n", defaultAnswer);
        return defaultAnswer;
    }
    if (std::feof(stdin)) {
        line[0] = '\0';
        std::printf("\n");
        return NO_ANSWER;
    }
    std::fflush(stdout);
    if (!read_input_line(line, ANSWER_SIZE - 1)) {
        // No answer is no consent: the caller takes the safe way, never
        // the default.
        line[0] = '\0';
        std::printf("\n");
        return NO_ANSWER;
    }
    const char *p = line;
    if (p[0] == kDebugCode[0] && p[1] == kDebugCode[1]) {
        bool on = UUQueryOption(OPT_DEBUG_MESSAGES, nullptr, nullptr, 0) == 0;
        UUChangeOption(OPT_DEBUG_MESSAGES, on ? 1 : 0, nullptr);
        std::printf(on ? "*** Debugging Mode On\n" : "*** Debugging Mode Off\n");
        p += 2;
    }
    while (*p != '\0' && *p != '\n' && UUIsSpace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '\n' || *p == '\0') {
        line[0] = '\0';
        return defaultAnswer;
    }
    return UUToLower(static_cast<unsigned char>(*p));
}

FileResult handle_file(FileItem *item)
{
    {
        char name[TARGET_SIZE];
        if (!filtered_name(item, name))
            return FileResult::Next;
    }
    char answer[ANSWER_SIZE];
    for (;;) {
        int answerChar = next_answer(item, answer);
        if (answerChar == NO_ANSWER) {
            keep_unanswered(nullptr);
            return FileResult::Next;
        }
        const char *argument = argument_of(answer, answerChar);
        switch (answerChar) {
        case 'd':
        case 'y':
        case 'x':
            return decode_and_write(item);
        case 'n':
            return FileResult::Next;
        case 'b':
            if (item->prev != nullptr)
                return FileResult::Back;
            std::printf("*** Already at the beginning of the list\n");
            break;
        case 'a':
            prog.decodeAll = true;
            break;
        case 'q':
            return FileResult::Quit;
        case '?':
            print_help();
            break;
        case 'c':
            print_copyright();
            break;
        case 'r':
            rename_target(item, argument);
            break;
        case 'p':
            change_path(argument);
            break;
        case 'i':
            show_info_box(item);
            break;
        case 'l':
            if (!decode_to_scratch(item))
                return FileResult::Next;
            show_contents(item);
            break;
        case 'e':
            if (!decode_to_scratch(item))
                return FileResult::Next;
            execute_command(item);
            break;
        default:
            if (!decode_to_scratch(item))
                return FileResult::Next;
            std::printf("ERROR: unknown action '%c'. Enter ? for list of options.\n", answerChar);
            break;
        }
    }
}
