// quellin: what the program writes to the console besides the dialogue:
// library messages, the progress display, the listing of found files, the
// permission text, the usage text and the interrupt handler.
//
// Prompts, listings, the usage text, success lines and the summary go to
// standard output; the program's own errors, library messages and the
// progress display go to standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "decoder.h"

namespace {

constexpr int PROGRESS_BAR_LENGTH = 25;
// The scanning line shows the input's name in a field of this width, so
// that the line (66 characters) stays within the 70 that a rub-out blanks.
constexpr std::size_t PROGRESS_NAME_WIDTH = 50;
constexpr char kStdinName[] = "standard input";

// The part of a path after its last directory separator.
const char *display_name(const char *name)
{
    const char *slash = std::strrchr(name, PLAT_DIRSEP);
    return slash != nullptr ? slash + 1 : name;
}

// A bar of 25 characters: "#" for the positions below `filled`.
void fill_bar(char (&bar)[PROGRESS_BAR_LENGTH + 1], int filled)
{
    for (int i = 0; i < PROGRESS_BAR_LENGTH; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[PROGRESS_BAR_LENGTH] = '\0';
}

// The name for the scanning line: "standard input" for its copy, and a
// name too long for the field cut to its end, where names differ most.
const char *progress_name(const char *name, char (&shortened)[PROGRESS_NAME_WIDTH + 1])
{
    if (!prog.stdinScratch.empty() && std::strcmp(name, display_name(prog.stdinScratch.c_str())) == 0)
        return kStdinName;
    std::size_t len = std::strlen(name);
    if (len <= PROGRESS_NAME_WIDTH)
        return name;
    constexpr std::size_t keep = PROGRESS_NAME_WIDTH - 3;
    std::memcpy(shortened, "...", 3);
    std::memcpy(shortened + 3, name + len - keep, keep + 1);
    return shortened;
}

const char *encoding_word(int encoding)
{
    switch (encoding) {
    case ENC_UU: return "UUdata";
    case ENC_BASE64: return "Base64";
    case ENC_XX: return "XXdata";
    case ENC_BINHEX: return "Binhex";
    case ENC_YENC: return "yEnc";
    default: return "Text";
    }
}

} // namespace

const char *error_text(int err)
{
    // A read that fails at the end of input leaves errno at 0; "Success"
    // would be a strange reason for a failure.
    return err != 0 ? std::strerror(err) : "end of input";
}

// Rubs out a progress line: "\r%70s\r" or "%70s\r". Never with -n.
void rub_out(bool leadingReturn)
{
    if (prog.noProgress)
        return;
    std::fprintf(stderr, leadingReturn ? "\r%70s\r" : "%70s\r", "");
    std::fflush(stderr);
    prog.progressShown = false;
}

void show_message(void * /*opaque*/, const char *text, int level)
{
    if (prog.quiet && level < MSG_WARNING)
        return;
    // A message must not be printed over the tail of a progress line.
    if (prog.progressShown)
        rub_out(false);
    // The copy of standard input has a scratch name that means nothing to
    // the user; messages call it "standard input".
    const std::string &scratch = prog.stdinScratch;
    const char *rest = text;
    if (!scratch.empty()) {
        while (const char *hit = std::strstr(rest, scratch.c_str())) {
            std::fwrite(rest, 1, static_cast<std::size_t>(hit - rest), stderr);
            std::fputs(kStdinName, stderr);
            rest = hit + scratch.size();
        }
    }
    std::fprintf(stderr, "%s\n", rest);
}

int show_progress(void * /*opaque*/, ProgressInfo *info)
{
    if (prog.noProgress || info == nullptr || prog.quiet)
        return 0;
    char shortened[PROGRESS_NAME_WIDTH + 1];
    const char *name = progress_name(display_name(info->name), shortened);
    char bar[PROGRESS_BAR_LENGTH + 1];
    switch (info->action) {
    case PA_SCANNING:
        std::fprintf(stderr, "scanned %3d%% of %-50s\r", info->percent, name);
        break;
    case PA_DECODING: {
        // Overall percentage over all parts; a missing part count counts as one.
        int count = info->partCount > 0 ? info->partCount : 1;
        int percent = ((info->partNumber - 1) * 100 + info->percent) / count;
        fill_bar(bar, percent / 4);
        std::fprintf(stderr, "decoding part%3d of%3d %s\r", info->partNumber, info->partCount, bar);
        break;
    }
    case PA_COPYING:
        fill_bar(bar, info->percent / 4);
        std::fprintf(stderr, "copying target file      %s\r", bar);
        break;
    default:
        return 0;
    }
    std::fflush(stderr);
    prog.progressShown = true;
    return 0;
}

void list_found_files()
{
    bool listed = false;
    for (int index = 0;; ++index) {
        FileItem *item = UUListItem(index);
        if (item == nullptr)
            break;
        if (item->state & FS_NO_DATA)
            continue;
        rub_out(true);
        if (!listed)
            std::printf("\n");
        listed = true;
        const char *name = item->fileName != nullptr      ? item->fileName
                           : item->subjectName != nullptr ? item->subjectName
                                                          : "???";
        std::printf("Found '%s' State %d %s Parts ", ToolPrintable(name).c_str(), item->state,
                    encoding_word(item->encoding));
        if (item->presentParts != nullptr) {
            for (const int *part = item->presentParts; *part != 0; ++part)
                std::printf("%s%d%s ", item->beginPart != 0 && *part == item->beginPart ? "begin " : "", *part,
                            item->endPart != 0 && *part == item->endPart ? " end" : "");
        }
        if (item->state & FS_COMPLETE)
            std::printf("OK");
        std::printf("\n");
    }
    if (listed)
        std::printf("\n");
}

const char *mode_text(int mode)
{
    static const char *const kTriples[8] = {"---", "--x", "-w-", "-wx", "r--", "r-x", "rw-", "rwx"};
    static char text[11];
    text[0] = '-';
    for (int i = 0; i < 3; ++i)
        std::memcpy(text + 1 + 3 * i, kTriples[(mode >> (6 - 3 * i)) & 7], 3);
    text[10] = '\0';
    return text;
}

// Runs inside the signal: no stdio, no allocation, no library call that
// could meet a half-updated file list. The platform layer keeps the scratch
// files and the inputs marked for deletion where this handler can reach them.
void on_signal(int signalNumber)
{
    static const char kHead[] = "\nReceived Signal (";
    static const char kTail[] = "), cleaning up temp files.\n";
    char message[sizeof kHead + sizeof kTail + 16];
    std::size_t len = 0;
    std::memcpy(message, kHead, sizeof kHead - 1);
    len += sizeof kHead - 1;
    char digits[12];
    int count = 0;
    unsigned value = signalNumber < 0 ? 0u : static_cast<unsigned>(signalNumber);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < static_cast<int>(sizeof digits));
    while (count > 0)
        message[len++] = digits[--count];
    std::memcpy(message + len, kTail, sizeof kTail - 1);
    len += sizeof kTail - 1;
    int savedErrno = errno;
    ssize_t ignored = ::write(STDOUT_FILENO, message, len);
    (void)ignored;
    PlatRemoveTrackedPaths();
    errno = savedErrno;
    ::_exit(99);
}

void print_usage()
{
    std::printf("\n  quellin " QUELL_VERSION_TEXT " -- decode uuencoded, xxencoded, Base64 and BinHex files\n");
    std::printf("  usage:\n");
    std::printf("    quellin [options] [file ...]\n\n");
    std::printf("\t-i\tDisable interactivity (do not ask, decode everything)\n");
    std::printf("\t-m\tIgnore the file mode of uuencoded files\n");
    std::printf("\t+e/-e\tInclude or exclude extensions exclusively\n");
    std::printf("\t-d\tSets 'desperate' mode (process incomplete files)\n");
    std::printf("\t-f\tFast mode. Only if each file holds no more than one part\n");
    std::printf("\t-o\tOK to overwrite files already here (default is to ask)\n");
    std::printf("\t-b1\tSelect alternate bracket policy\n");
    std::printf("\t-p <path>\tSets path where to save decoded binaries to\n\n");
    std::printf("  See Manual for more details\n\n");
    std::printf("  Example:\n");
    std::printf("    quellin +e .jpg.gif -i newsfile\n");
    std::printf("\tThis decodes all .jpg or .gif files encountered in <newsfile>\n");
    std::printf("\twithout asking.\n\n");
}

namespace {

// One line of the full help: the option as typed, and what it does.
struct HelpLine {
    const char *option;
    const char *text;
};

// Every option parse_arguments understands, one line each.
constexpr HelpLine kHelpOptions[] = {
    {"-i", "decode every file without asking; overwrite existing files"},
    {"+i", "ask about each file before writing it (the default)"},
    {"-o", "overwrite existing files without asking"},
    {"-p PATH", "write the decoded files to directory PATH (made when missing)"},
    {"-d", "desperate mode: also write incomplete files"},
    {"+e .EXT", "handle only files with these extensions, as in +e .jpg.gif"},
    {"-e .EXT", "ignore files with these extensions"},
    {"-f", "fast mode: each input file holds at most one encoded file"},
    {"-m", "ignore the file mode given on begin lines"},
    {"-b, -b1", "take part numbers from [brackets] before (parentheses)"},
    {"-b0", "take part numbers from (parentheses) first (the default)"},
    {"-s", "take no part numbers from subjects; -ss: no file names either"},
    {"-r", "take no file names from the subjects of replies"},
    {"-t", "keep plain-text and quoted-printable bodies as files"},
    {"-q", "quiet: only warnings and errors"},
    {"-n", "no progress display (shown only when stderr is a terminal)"},
    {"-v", "no notes, no listing of the files found, no summary"},
    {"-L", "today's mail: names as sent (UTF-8, long), \"name (1).ext\" for repeats"},
    {"-l", "list the files found, one tab-separated line each; write nothing"},
    {"--json", "JSON Lines on stdout, one record per file found, for scripts; never asks"},
    {"-V, --version", "print the version and exit"},
    {"-h, --help", "print this help and exit"},
    {"-", "read standard input (once); decodes without asking"},
    {"@FILE", "read more options and input files from FILE, then delete it"},
    {"|FILE", "scan FILE as an input and delete it at the end"},
};

constexpr HelpLine kHelpEnvironment[] = {
    {"QUELLIN", "options applied before those of the command line"},
    {"TMP, TMPDIR", "directory for scratch files (else /tmp)"},
    {"LINES, COLUMNS", "screen size for the pager"},
    {"COMSPEC", "command interpreter for the (e)xecute answer (else /bin/sh)"},
};

template <std::size_t N>
void print_help_lines(const HelpLine (&lines)[N])
{
    for (const HelpLine &line : lines)
        std::printf("  %-15s %s\n", line.option, line.text);
}

} // namespace

void print_full_help()
{
    std::printf("Usage: quellin [options] [file ...]\n"
                "Finds uuencoded, xxencoded, Base64, BinHex and MIME-encoded files in mail\n"
                "folders, news articles and other text files, joins files posted in several\n"
                "parts, and writes the decoded files. Asks about each file unless -i is given;\n"
                "without an answer (end of input) a file is not written.\n"
                "An option affects the input files named after it.\n"
                "A directory is read with all files below it (a Maildir's cur and new, an MH\n"
                "folder), in name order, hidden files left out. Inputs compressed with gzip,\n"
                "bzip2, xz or zstd (standard input too) are read decompressed.\n\n"
                "Options:\n");
    print_help_lines(kHelpOptions);
    std::printf("\nEnvironment:\n");
    print_help_lines(kHelpEnvironment);
    std::printf("\nExit status: 0 all went well, 2 files failed and none was written,\n"
                "3 files failed and some were written, 99 usage error or interrupt.\n");
}

void report_unknown_option(const char *word)
{
    std::fprintf(stderr, "ERROR: unknown option '%s' (quellin --help lists the options)\n", word);
}
