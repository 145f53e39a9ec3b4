// quellout: encodes files into numbered part files, or attaches them to a
// message read from standard input (-a). Started under a name that contains
// "uuencode" it takes its arguments as a plain uuencoder does.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "encoder_attach.h"
#include "quell.h"
#include "text/tools.h"

namespace {

// What the command line asked for.
struct EncSettings {
    int encoding = ENC_UU;
    bool encodingChosen = false; // -u, -x, -b or -y given
    bool todaysMail = false;     // -L: names as sent, Base64 attachments
    long linesPerFile = 0;      // encoded lines per output file; 0: one file
    bool attach = false;        // compose a multipart message on standard output
    int stdinCount = 0;         // files that may still come from standard input
    const char *introFile = nullptr; // -i's file, or null
    const char *subject = nullptr;   // -s's text, or null
    std::string targetDir;      // -od, ending in the directory separator
    bool uuencodeName = false;  // started as "uuencode"
    const char *newsCommand = nullptr; // INEWS; posting is not supported
    long long filesDone = 0;
    long long filesFailed = 0;  // inputs that could not be encoded or attached
};

// Exit codes
constexpr int EXIT_USAGE_ERROR = 1;
constexpr int EXIT_NO_LIBRARY = 2;
constexpr int EXIT_FILE_FAILED = 2;  // an input could not be encoded or attached

void EncUsage(const char *name, bool uuencodeName)
{
    if (uuencodeName) {
        std::printf("\n  usage: %s [infile] remotefile\n\n", name);
        std::printf("%s",
                    "\tinfile      the local file, where to read data from. If no infile\n"
                    "\t            is given, or infile is a single hyphen, the standard\n"
                    "\t            input is used instead.\n"
                    "\tremotefile  the name as which the recepient will receive the file\n"
                    "\n"
                    "  For much more powerful encoding facilities, try calling this program\n"
                    "  as 'quellout'.\n\n");
        return;
    }
    std::printf("\n  usage: %s [-u|-x|-b] [-lines] [-o] ", name);
    std::printf("[-od path] ");
    std::printf("[-a] ");
    std::printf("file(s)\n\n");
    std::printf("%s",
                "\ttype      one of 'u', 'x', 'b' for UUencoding, XXencoding or Base64\n"
                "\t          encoding, respectively. Defaults to uuencoding.\n"
                "\tlines     sets the number of encoded lines per file. Values smaller\n"
                "\t          than 200 are ignored. 1000 lines encode 45kb UU/XX and 57kb\n"
                "\t          Base64 data. Default is unlimited.\n");
    std::printf("\tfile(s)   one or more files to be encoded.\n");
    std::printf("%s",
                "\t          The encoded files are saved to files with the same base\n"
                "\t          name as the original but with an extension of .001, .002\n"
                "\t          etc. If you give a pathname with the -od parameter, the\n"
                "\t          files are written to that directory, otherwise the're\n"
                "\t          written to the current working directory.\n");
    std::printf("\n  example:\n");
    std::printf("    %s -b -2000 -o quellout.exe\n"
                "\tEncodes 'quellout.exe' as Base64 into 2000-line chunks, and writes\n"
                "\tthe result to quellout.001 and quellout.002.\n\n",
                name);
}

// One line of the full help: the option as typed, and what it does.
struct HelpLine {
    const char *option;
    const char *text;
};

// Every option the option pass understands, one line each.
constexpr HelpLine kHelpOptions[] = {
    {"-u", "uuencode (the default)"},
    {"-x", "xxencode"},
    {"-b", "Base64"},
    {"-y", "yEnc (lines of 128 bytes; not with -a)"},
    {"-NNN", "NNN encoded lines per part file, at least 200 (0: one file)"},
    {"--NNN", "NNN encoded lines per part file, no minimum"},
    {"-od PATH", "write the part files to directory PATH"},
    {"-o", "write part files (the default; no further effect)"},
    {"-a", "attach the files to the message on stdin, result on stdout"},
    {"-s TEXT", "subject of the message that -a composes"},
    {"-i FILE", "introduction file (only checked for readability)"},
    {"- NAME", "encode standard input under the name NAME"},
    {"-L", "today's mail: real names, part files NAME.EXT.001; -a: Base64"},
    {"-v", "list each part file written; progress on a terminal"},
    {"-V, --version", "print the version and exit"},
    {"-h, --help", "print this help and exit"},
    {"-?", "print the short usage text and exit"},
};

void EncHelp(const char *name, bool uuencodeName)
{
    if (uuencodeName)
        std::printf("Usage: %s [options] [infile] remotefile\n"
                    "Encodes infile (or standard input) under the name remotefile.\n",
                    name);
    else
        std::printf("Usage: %s [options] file ...\n"
                    "       %s [options] - name < data\n"
                    "       %s -a [-s subject] [options] file ... < message > newmessage\n"
                    "Encodes files into part files named after each file (.001, .002, ...),\n"
                    "or attaches them to a mail message as MIME parts.\n",
                    name, name, name);
    std::printf("\nOptions:\n");
    for (const HelpLine &line : kHelpOptions)
        std::printf("  %-15s %s\n", line.option, line.text);
}

// Progress lines and their rub-outs are for a person watching a terminal
// (-v); in a log file or a pipe they are only noise.
bool g_stderrIsTerminal = false;

bool progressDisplay()
{
    return g_stderrIsTerminal && UUQueryOption(OPT_SHOW_NOTES, nullptr, nullptr, 0) != 0;
}

void rubOutProgress()
{
    if (!progressDisplay())
        return;
    std::fprintf(stderr, "%70s\r", "");
    std::fflush(stderr);
}

// Warnings and errors always; notes (each part file written, among them)
// reach the handler only with -v.
void EncShowMessage(void *, const char *text, int level)
{
    if (level < MSG_NOTE)
        return;
    rubOutProgress();
    std::fprintf(stderr, "%s\n", text);
}

int EncShowProgress(void *, ProgressInfo *info)
{
    if (info->action != PA_ENCODING || !progressDisplay())
        return 0;
    // An unknown part count (-1) leaves the bar empty.
    int percent = info->partCount > 0
                      ? ((info->partNumber - 1) * 100 + info->percent) / info->partCount
                      : 0;
    if (percent < 0)
        percent = 0;
    if (percent > 100)
        percent = 100;
    char bar[26];
    for (int i = 0; i < 25; ++i)
        bar[i] = i < percent / 4 ? '#' : '.';
    bar[25] = '\0';
    std::fprintf(stderr, "encoding part%3d of%3d %s\r", info->partNumber, info->partCount, bar);
    std::fflush(stderr);
    return 0;
}

// Runs inside the signal: removes the unfinished part files (and nothing
// else) with async-signal-safe calls only.
void EncOnSignal(int)
{
    PlatRemoveTrackedPaths();
    ::_exit(99);
}


// Leading decimal digits of `s`; saturates instead of overflowing.
long parseCount(const char *s)
{
    long value = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        int digit = *s - '0';
        if (value > (LONG_MAX - digit) / 10)
            return LONG_MAX;
        value = value * 10 + digit;
    }
    return value;
}

// Opens and closes a file to see whether it can be read.
bool readable(const char *path)
{
    QStream *s = QOpen(path, "r");
    if (s == nullptr)
        return false;
    QClose(s);
    return true;
}

// Ends the program: the library goes first, so its files are closed.
[[noreturn]] void finish(int code)
{
    UUShutDown();
    std::fflush(stdout);
    std::exit(code);
}

[[noreturn]] void EncVersion()
{
    std::printf("quellout %s compiled on %s\n", QUELL_VERSION_TEXT, __DATE__);
    finish(0);
}

[[noreturn]] void fatal(const char *message)
{
    std::fputs(message, stderr);
    finish(EXIT_USAGE_ERROR);
}

// -----------------------------------------------------------------------
// The command line: options and file names may be mixed. One walk splits it
// into arguments; the option parser and the file and attach passes all read
// that one list, so they never disagree about what is a file.

// One argument of the command line. An option begins with "-" and is longer
// than that; anything else, a lone "-" included, is an operand: a file name,
// a remote name, or standard input.
struct Argument {
    const char *text;
    bool option;
    // The option's parameter, or null: the next argument, when the option
    // takes one and that argument does not begin with "-".
    const char *parameter;
};

// Options whose next argument is their parameter. -m and -p are unknown to
// this program, but their parameters are still never taken as files.
bool takesParameter(const char *arg)
{
    return arg[1] == 's' || arg[1] == 'i' || arg[1] == 'm' || arg[1] == 'p' ||
           (arg[1] == 'o' && arg[2] == 'd');
}

std::vector<Argument> walkArguments(int argc, char **argv)
{
    std::vector<Argument> args;
    for (int i = 1; i < argc; ++i) {
        Argument arg{argv[i], argv[i][0] == '-' && argv[i][1] != '\0', nullptr};
        if (arg.option && takesParameter(arg.text) && i + 1 < argc && argv[i + 1][0] != '-')
            arg.parameter = argv[++i];
        args.push_back(arg);
    }
    return args;
}

// The operand after args[k] when it is a name (does not begin with "-"), or
// null. An operand never takes a parameter, so this is the next argument as
// typed.
const char *nameAfter(const std::vector<Argument> &args, std::size_t k)
{
    if (k + 1 >= args.size() || args[k + 1].option || args[k + 1].text[0] == '-')
        return nullptr;
    return args[k + 1].text;
}

// Options -NNN (at least 200, or 0) and --NNN (no minimum).
void setLinesPerFile(EncSettings *set, const char *digits, bool withMinimum)
{
    if (set->attach)
        fatal("error: cannot attach to splitfile\n");
    set->linesPerFile = parseCount(digits);
    if (withMinimum && set->linesPerFile > 0 && set->linesPerFile < 200) {
        std::fprintf(stderr, "warning: lines per file must be >= 200 (ignored).\n");
        set->linesPerFile = 0;
    }
}

// Arguments beginning with "--": the long help and version options, a line
// count, or else the usage text.
void applyDoubleDash(EncSettings *set, const char *text, const char *self)
{
    if (std::strcmp(text, "--help") == 0) {
        EncHelp(self, set->uuencodeName);
        finish(0);
    }
    if (std::strcmp(text, "--version") == 0)
        EncVersion();
    if (text[2] < '0' || text[2] > '9') {
        EncUsage(self, set->uuencodeName);
        finish(0);
    }
    setLinesPerFile(set, text + 2, false);
}

void setTargetDir(EncSettings *set, const char *path)
{
    if (path == nullptr) {
        std::fprintf(stderr, "error: -od requires a parameter\n");
        return;
    }
    set->targetDir = path;
    // An empty path is the current directory, as for the decoder.
    if (!set->targetDir.empty() && set->targetDir.back() != PLAT_DIRSEP)
        set->targetDir += PLAT_DIRSEP;
    UUChangeOption(OPT_TARGET_DIR, 0, set->targetDir.c_str());
}

// A missing parameter is reported and the option ignored; the run goes on.
void takeParameter(const Argument &arg, const char *option, const char **setting)
{
    if (arg.parameter != nullptr)
        *setting = arg.parameter;
    else
        std::fprintf(stderr, "error: %s requires a parameter\n", option);
}

void chooseEncoding(EncSettings *set, int encoding)
{
    set->encoding = encoding;
    set->encodingChosen = true;
}

// -L: today's mail conventions. The name goes out as the file has it (the
// long-name filter strips only directories and control characters) instead
// of its 8.3 form, and part files are named after the whole name.
void useTodaysConventions(EncSettings *set)
{
    set->todaysMail = true;
    UUChangeOption(OPT_TODAYS_MAIL, 1, nullptr);
    UUSetNameFilter(nullptr, UULongNameFilter);
}

// One option, recognised by its second character alone; -od and the line
// counts read further.
void applyOption(EncSettings *set, const Argument &arg, const char *self)
{
    const char *text = arg.text;
    switch (text[1]) {
    case 'u':
        chooseEncoding(set, ENC_UU);
        break;
    case 'x':
        chooseEncoding(set, ENC_XX);
        break;
    case 'b':
        chooseEncoding(set, ENC_BASE64);
        break;
    case 'y':
        chooseEncoding(set, ENC_YENC);
        break;
    case 'L':
        useTodaysConventions(set);
        break;
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        setLinesPerFile(set, text + 1, true);
        break;
    case '-':
        applyDoubleDash(set, text, self);
        break;
    case 'a':
        if (set->linesPerFile != 0)
            fatal("error: cannot attach to splitfile\n");
        set->attach = true;
        break;
    case 'o':
        // Part files are the only output anyway: -o alone changes nothing.
        if (text[2] == 'd')
            setTargetDir(set, arg.parameter);
        break;
    case 'i':
        takeParameter(arg, "-i", &set->introFile);
        break;
    case 's':
        takeParameter(arg, "-s", &set->subject);
        break;
    case 'v':
        UUChangeOption(OPT_SHOW_NOTES, 1, nullptr);
        break;
    case 'V':
        EncVersion();
    case 'h':
        EncHelp(self, set->uuencodeName);
        finish(0);
    case '?':
        EncUsage(self, set->uuencodeName);
        finish(0);
    default:
        std::fprintf(stderr, "warning: unknown option '%s' ignored.\n", text);
        break;
    }
}

// A lone "-": one file comes from standard input.
void markStandardInput(EncSettings *set)
{
    if (set->attach)
        fatal("error: stdin already in use for attachment\n");
    if (set->stdinCount == 1)
        std::fprintf(stderr, "warning: can only use stdin once\n");
    set->stdinCount = 1;
}

// The option parser: every option in the order typed, so that a conflict or
// an early exit (-h, -V) happens where it stands.
void parseOptions(EncSettings *set, const std::vector<Argument> &args, const char *self)
{
    for (const Argument &arg : args) {
        if (arg.option)
            applyOption(set, arg, self);
        else if (std::strcmp(arg.text, "-") == 0)
            markStandardInput(set);
    }
}

// -----------------------------------------------------------------------
// Encoding into part files

// Any failure has been reported by the library; the next file follows.
void encodeFile(EncSettings *set, const char *local, const char *remote)
{
    if (!readable(local)) {
        std::fprintf(stderr, "error: '%s' unreadable.\n", local);
        set->filesFailed++;
        return;
    }
    if (UUEncodeToFile(nullptr, local, set->encoding, remote, nullptr, set->linesPerFile) == RC_OK)
        set->filesDone++;
    else
        set->filesFailed++;
}

// Standard input has no name of its own: its part files are named after the
// remote name, in the target directory.
void encodeStdin(EncSettings *set, const char *remote)
{
    const char *filtered = UUFilterName(remote);
    if (filtered == nullptr || filtered[0] == '\0')
        filtered = "_";
    if (filtered[0] == '.' && filtered[1] != '\0')
        ++filtered;
    std::string disk = set->targetDir + filtered;
    QStream *in = QFromFd(0, false);
    if (in == nullptr) {
        std::fprintf(stderr, "error: %s\n", std::strerror(ENOMEM));
        set->filesFailed++;
        return;
    }
    int rc = UUEncodeToFile(in, nullptr, set->encoding, remote, disk.c_str(), set->linesPerFile);
    QClose(in);
    if (rc == RC_OK)
        set->filesDone++;
    else
        set->filesFailed++;
}

// No part file may replace a file that is still to be read.
void protectInputs(const std::vector<Argument> &args)
{
    for (const Argument &arg : args)
        if (!arg.option && arg.text[0] != '-')
            UUProtectFile(arg.text);
}

// The uuencode personality takes its operands in pairs, local file and
// remote name; a single one is the remote name of standard input after a
// lone "-", and is passed over otherwise. Returns the operands used up.
std::size_t encodeUuencodeOperand(EncSettings *set, const std::vector<Argument> &args, std::size_t k)
{
    if (const char *remote = nameAfter(args, k)) {
        encodeFile(set, args[k].text, remote);
        return 2;
    }
    if (set->stdinCount == 1) {
        set->stdinCount = 0;
        encodeStdin(set, args[k].text);
    }
    return 1;
}

// A file name is both the local file and the remote name; a lone "-" takes
// standard input under the name that follows it, once.
std::size_t encodeOperand(EncSettings *set, const std::vector<Argument> &args, std::size_t k)
{
    const char *text = args[k].text;
    if (std::strcmp(text, "-") != 0) {
        encodeFile(set, text, text);
        return 1;
    }
    if (set->stdinCount == 0)
        return 1;
    set->stdinCount = 0;
    if (const char *remote = nameAfter(args, k)) {
        encodeStdin(set, remote);
        return 2;
    }
    std::fprintf(stderr, "error: need additional name for file from standard input\n");
    set->filesFailed++;
    return 1;
}

// The file pass: every operand in the order typed.
void encodeOperands(EncSettings *set, const std::vector<Argument> &args)
{
    protectInputs(args);
    std::size_t k = 0;
    while (k < args.size()) {
        if (args[k].option)
            ++k;
        else if (set->uuencodeName)
            k += encodeUuencodeOperand(set, args, k);
        else
            k += encodeOperand(set, args, k);
    }
}

// -----------------------------------------------------------------------
// Attach mode

// Every operand, a lone "-" included, names a file to attach. Returns the
// exit code.
int attachOperands(EncSettings *set, const std::vector<Argument> &args)
{
    std::vector<const char *> files;
    for (const Argument &arg : args)
        if (!arg.option)
            files.push_back(arg.text);
    int result = EncAttachFiles(nullptr, set->subject, 0, set->encoding, files);
    set->filesDone++;
    if (result == ATTACH_OUTPUT_FAILED)
        return EXIT_USAGE_ERROR;
    if (result == ATTACH_FILE_FAILED)
        return EXIT_FILE_FAILED;
    return 0;
}

// -----------------------------------------------------------------------
// The run

// Starts the library with this program's handlers and defaults; exits when
// it cannot be started.
void startLibrary()
{
    PlatCatchSignals(EncOnSignal);
    if (UUStartUp() != RC_OK) {
        std::fprintf(stderr, "oops: could not initialize decoding library\n");
        std::exit(EXIT_NO_LIBRARY);
    }
    g_stderrIsTerminal = ::isatty(STDERR_FILENO) != 0;
    UUChangeOption(OPT_SHOW_NOTES, 0, nullptr);
    UUSetNameFilter(nullptr, UUShortNameFilter);
    UUSetMessageHandler(nullptr, EncShowMessage);
    UUSetProgressHandler(nullptr, EncShowProgress, 100);
    UUChangeOption(OPT_ALLOW_OVERWRITE, 1, nullptr);
}

// What the options ask for as a whole, checked once they are all read.
void checkSettings(EncSettings *set)
{
    if (set->introFile != nullptr && !readable(set->introFile))
        std::fprintf(stderr, "warning: introfile %s not readable.\n", set->introFile);
    // Today's mail readers take Base64; many cannot read x-uuencode parts.
    if (set->attach && set->todaysMail && !set->encodingChosen)
        set->encoding = ENC_BASE64;
    // MIME has no yEnc transfer encoding: an attachment could not be read.
    if (set->attach && set->encoding == ENC_YENC)
        fatal("error: cannot attach yEnc: MIME has no yEnc transfer encoding\n");
}

} // namespace

int main(int argc, char **argv)
{
    const char *self = argc > 0 && argv[0] != nullptr ? argv[0] : "quellout";
    startLibrary();

    EncSettings set;
    // The personality follows the program's own name, not the directory it
    // was started from.
    set.uuencodeName = ToolStrCaseFind(ToolFileNamePart(self), "uuencode") != nullptr;
    if (argc < 2) {
        EncUsage(self, set.uuencodeName);
        finish(EXIT_USAGE_ERROR);
    }
    const char *inews = std::getenv("INEWS");
    if (inews != nullptr && inews[0] != '\0')
        set.newsCommand = inews;

    const std::vector<Argument> args = walkArguments(argc, argv);
    parseOptions(&set, args, self);
    checkSettings(&set);
    int exitCode = 0;
    if (set.attach)
        exitCode = attachOperands(&set, args);
    else
        encodeOperands(&set, args);

    rubOutProgress();
    if (set.filesDone == 0)
        std::fprintf(stderr, "error: no files.\n");
    // Success only when every input was written.
    if (exitCode == 0 && (set.filesFailed != 0 || set.filesDone == 0))
        exitCode = EXIT_FILE_FAILED;
    finish(exitCode);
}
