// quellout: encodes files into numbered part files, or attaches them to a
// message read from standard input (-a). Started under a name that contains
// "uuencode" it takes its arguments as a plain uuencoder does.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "quell.h"
#include "tools.h"

namespace {

const char kVersion[] = "0.5";
const char kPatchLevel[] = "13";

// What the command line asked for.
struct EncSettings {
    int encoding = ENC_UU;
    long linesPerFile = 0;      // encoded lines per output file; 0: one file
    bool attach = false;        // compose a multipart message on standard output
    int stdinCount = 0;         // files that may still come from standard input
    int introArg = 0;           // argument index of -i's file, 0 if none
    int subjectArg = 0;         // argument index of -s's text, 0 if none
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
    {"-v", "show the progress of each encoding (on a terminal)"},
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

void EncShowMessage(void *, const char *text, int level)
{
    if (level < MSG_WARNING)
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

bool isOption(const char *arg) { return arg[0] == '-' && arg[1] != '\0'; }

// Options whose next argument is their parameter.
bool takesParameter(const char *arg)
{
    return arg[1] == 's' || arg[1] == 'i' || arg[1] == 'm' || arg[1] == 'p' ||
           (arg[1] == 'o' && arg[2] == 'd');
}

bool hasParameter(int i, int argc, char **argv)
{
    return i + 1 < argc && argv[i + 1][0] != '-';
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

// -----------------------------------------------------------------------
// Attach mode

// Physical input line (pieces of an overlong line joined), with its line feed
// unless the input ended without one. False at the end of the input.
bool readWholeLine(QStream *in, char *buf, int size, std::string *line)
{
    line->clear();
    std::size_t len = 0;
    while (QReadLineLength(buf, size, in, &len) != nullptr) {
        line->append(buf, len);
        if (!line->empty() && line->back() == '\n')
            return true;
    }
    return !line->empty();
}

bool startsWithNoCase(const std::string &s, const char *prefix)
{
    return ToolStrCaseCmpN(s.c_str(), prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

bool isBlankLine(const std::string &s) { return s.empty() || s[0] == '\n' || s[0] == '\r'; }

// The first line of the input is a header when its first word ends in a colon,
// or when it is a mailbox "From " line.
bool looksLikeHeader(const std::string &s)
{
    if (ToolStrCaseCmpN(s.c_str(), "From ", 5) == 0)
        return true;
    std::size_t i = 0;
    while (i < s.size() && s[i] != ':' && !UUIsSpace(static_cast<unsigned char>(s[i])))
        ++i;
    return i > 0 && i < s.size() && s[i] == ':';
}

// Writes a line as read, NUL bytes included.
void putLine(const std::string &s, QStream *out) { QWrite(s.data(), s.size(), out); }

void ensureLineEnd(std::string *s)
{
    if (s->empty() || s->back() != '\n')
        s->push_back('\n');
}

// Longest boundary taken over from the input (RFC 2046 allows 70).
constexpr std::size_t kMaxBoundary = 70;

} // namespace

// Value of the first name=value parameter at or after `p`, in a static buffer
// that the next call overwrites; null when there is none.
char *EncParamValue(const char *p)
{
    static char value[256];
    if (p == nullptr)
        return nullptr;
    while (*p != '\0' && *p != '=')
        ++p;
    if (*p == '=')
        ++p;
    while (*p != '\0' && UUIsSpace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '\0')
        return nullptr;
    std::size_t n = 0;
    if (*p == '"') {
        for (++p; *p != '\0' && *p != '"' && *p != '\n' && *p != '\r' && n < sizeof value - 1; ++p) {
            if (*p == '\\') {
                if (p[1] == '\0')
                    break;
                ++p;
            }
            value[n++] = *p;
        }
    } else {
        static const char tspecials[] = "()<>@,;:\\\"/[]?=";
        for (; *p != '\0' && !UUIsSpace(static_cast<unsigned char>(*p)) &&
               std::strchr(tspecials, *p) == nullptr && n < sizeof value - 1;
             ++p)
            value[n++] = *p;
    }
    value[n] = '\0';
    return value;
}

// Copies the message on standard input to standard output as a
// multipart/mixed message with the files of the command line attached.
// Returns 0; 2 when a file could not be attached; 3 when asked to mail or
// post, which this system cannot do; 4 when standard output could not be
// written.
int EncAttachFiles(const char *destination, const char *subject, int isMail, int encoding,
                   int argc, char **argv)
{
    if (destination != nullptr) {
        std::fprintf(stderr, "error: Your system does not support %s of files\n",
                     isMail ? "mailing" : "posting");
        return 3;
    }
    QStream *in = QFromFd(0, false);
    std::fflush(stdout);
    QStream *out = QFromFd(1, true);
    if (in == nullptr || out == nullptr) {
        std::fprintf(stderr, "error: %s\n", std::strerror(ENOMEM));
        if (in != nullptr)
            QClose(in);
        if (out != nullptr)
            QClose(out);
        return 4;
    }

    char buf[1024];
    std::string line, field, savedType, savedEncoding, firstLine;
    bool headerSeen = false, mimeSeen = false, subjectSeen = false, multipart = false;
    bool bodyFollows = false; // a blank line ended the header
    char boundary[kMaxBoundary + 1] = {};
    int failedAttachments = 0;

    // Header: a field is its first line and the continuation lines after it,
    // so that a folded Content-Type is kept, dropped or saved as a whole.
    bool have = readWholeLine(in, buf, sizeof buf, &line);
    if (have && !isBlankLine(line) && looksLikeHeader(line)) {
        headerSeen = true;
        while (have && !isBlankLine(line)) {
            field = line;
            while ((have = readWholeLine(in, buf, sizeof buf, &line)) &&
                   (line[0] == ' ' || line[0] == '\t'))
                field += line;
            ensureLineEnd(&field);
            if (startsWithNoCase(field, "Subject:")) {
                subjectSeen = true;
                if (subject != nullptr)
                    QPrintf(out, "Subject: %s\n", subject);
                else
                    putLine(field, out);
            } else if (startsWithNoCase(field, "Mime-Version:")) {
                mimeSeen = true;
                putLine(field, out);
            } else if (startsWithNoCase(field, "Content-Type:")) {
                if (ToolStrCaseFind(field.c_str(), "multipart") != nullptr) {
                    // Kept only with a boundary we can use; otherwise the
                    // message gets a boundary of its own.
                    const char *at = ToolStrCaseFind(field.c_str(), "boundary=");
                    const char *value = at != nullptr ? EncParamValue(at) : nullptr;
                    std::size_t len = value != nullptr ? std::strlen(value) : 0;
                    if (len > 0 && len <= kMaxBoundary) {
                        std::memcpy(boundary, value, len + 1);
                        multipart = true;
                        putLine(field, out);
                    }
                } else {
                    savedType = field;
                }
            } else if (startsWithNoCase(field, "Content-Transfer-Encoding:")) {
                savedEncoding = field;
            } else {
                putLine(field, out);
            }
        }
        bodyFollows = have && QPeek(in) != QEOF;
    } else if (have) {
        // No header: the line read belongs to the body. A first line that is
        // blank is body text too.
        firstLine = line;
        bodyFollows = true;
    }

    if (!mimeSeen)
        QPrintf(out, "Mime-Version: 1.0\n");
    if (!multipart) {
        std::snprintf(boundary, sizeof boundary, "==QLN_=_%lld", static_cast<long long>(PlatNow()));
        QPrintf(out, "Content-Type: multipart/mixed; boundary=\"%s\"\n", boundary);
    }
    if (!subjectSeen && subject != nullptr)
        QPrintf(out, "Subject: %s\n", subject);
    QPuts("\n", out);

    // Body lines are copied in pieces of up to 255 characters, NUL bytes
    // included.
    char piece[256];
    std::size_t pieceLen = 0;
    if (!multipart && bodyFollows) {
        QPrintf(out, "--%s\n", boundary);
        QPuts(savedType.empty() ? "Content-Type: text/plain\n" : savedType.c_str(), out);
        QPuts(savedEncoding.empty() ? "Content-Transfer-Encoding: 8bit\n" : savedEncoding.c_str(),
              out);
        QPuts("\n", out);
        if (!headerSeen)
            putLine(firstLine, out);
        while (QReadLineLength(piece, sizeof piece, in, &pieceLen) != nullptr)
            QWrite(piece, pieceLen, out);
        QPuts("\n", out);
    } else if (multipart) {
        std::string closing = std::string("--") + boundary + "--";
        bool lineStart = true;
        while (QReadLineLength(piece, sizeof piece, in, &pieceLen) != nullptr) {
            if (lineStart && pieceLen >= closing.size() &&
                std::memcmp(piece, closing.c_str(), closing.size()) == 0)
                break;
            QWrite(piece, pieceLen, out);
            lineStart = pieceLen > 0 && piece[pieceLen - 1] == '\n';
        }
    }

    // Attachments: every argument that is not an option or an option's
    // parameter names a file.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (isOption(arg)) {
            if (takesParameter(arg) && hasParameter(i, argc, argv))
                ++i;
            continue;
        }
        QPrintf(out, "--%s\n", boundary);
        int rc = UUEncodeMulti(out, nullptr, arg, encoding, nullptr, nullptr, 0);
        QPuts("\n", out);
        if (rc != RC_OK) {
            ++failedAttachments;
            int err = 0;
            UUQueryOption(OPT_LAST_ERRNO, &err, nullptr, 0);
            std::fprintf(stderr, "error while attaching %s: %s %s\n", arg, UUErrorText(rc),
                         rc == RC_IO_ERROR ? std::strerror(err) : "");
        }
    }
    QPrintf(out, "--%s--\n\n", boundary);

    int result = failedAttachments != 0 ? 2 : 0;
    if (QFlush(out) != 0 || QError(out)) {
        std::fprintf(stderr, "error: could not write to standard output: %s\n",
                     std::strerror(out->savedErrno != 0 ? out->savedErrno : EIO));
        result = 4;
    }
    QClose(out);
    QClose(in);
    return result;
}

namespace {

// Ends the program: the library goes first, so its files are closed.
[[noreturn]] void finish(int code)
{
    UUShutDown();
    std::fflush(stdout);
    std::exit(code);
}

[[noreturn]] void EncVersion()
{
    std::printf("quellout %spl%s compiled on %s\n", kVersion, kPatchLevel, __DATE__);
    finish(0);
}

[[noreturn]] void fatal(const char *message)
{
    std::fputs(message, stderr);
    finish(EXIT_USAGE_ERROR);
}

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

} // namespace

int main(int argc, char **argv)
{
    EncSettings set;
    const char *self = argc > 0 && argv[0] != nullptr ? argv[0] : "quellout";

    PlatCatchSignals(EncOnSignal);
    if (UUStartUp() != RC_OK) {
        std::fprintf(stderr, "oops: could not initialize decoding library\n");
        return EXIT_NO_LIBRARY;
    }
    g_stderrIsTerminal = ::isatty(STDERR_FILENO) != 0;
    UUChangeOption(OPT_SHOW_NOTES, 0, nullptr);
    UUSetNameFilter(nullptr, UUShortNameFilter);
    UUSetMessageHandler(nullptr, EncShowMessage);
    UUSetProgressHandler(nullptr, EncShowProgress, 100);
    UUChangeOption(OPT_ALLOW_OVERWRITE, 1, nullptr);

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

    // Option pass.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-')
            continue;
        if (arg[1] == '\0') {
            if (set.attach)
                fatal("error: stdin already in use for attachment\n");
            if (set.stdinCount == 1)
                std::fprintf(stderr, "warning: can only use stdin once\n");
            set.stdinCount = 1;
            continue;
        }
        switch (arg[1]) {
        case 'u':
            set.encoding = ENC_UU;
            break;
        case 'x':
            set.encoding = ENC_XX;
            break;
        case 'b':
            set.encoding = ENC_BASE64;
            break;
        case 'y':
            set.encoding = ENC_YENC;
            break;
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            if (set.attach)
                fatal("error: cannot attach to splitfile\n");
            set.linesPerFile = parseCount(arg + 1);
            if (set.linesPerFile > 0 && set.linesPerFile < 200) {
                std::fprintf(stderr, "warning: lines per file must be >= 200 (ignored).\n");
                set.linesPerFile = 0;
            }
            break;
        case '-':
            if (std::strcmp(arg, "--help") == 0) {
                EncHelp(self, set.uuencodeName);
                finish(0);
            }
            if (std::strcmp(arg, "--version") == 0)
                EncVersion();
            if (arg[2] < '0' || arg[2] > '9') {
                EncUsage(self, set.uuencodeName);
                finish(0);
            }
            if (set.attach)
                fatal("error: cannot attach to splitfile\n");
            set.linesPerFile = parseCount(arg + 2);
            break;
        case 'a':
            if (set.linesPerFile != 0)
                fatal("error: cannot attach to splitfile\n");
            set.attach = true;
            break;
        case 'o':
            if (arg[2] != 'd')
                break; // part files are the only output anyway
            if (!hasParameter(i, argc, argv)) {
                std::fprintf(stderr, "error: -od requires a parameter\n");
                break;
            }
            set.targetDir = argv[++i];
            // An empty path is the current directory, as for the decoder.
            if (!set.targetDir.empty() && set.targetDir.back() != PLAT_DIRSEP)
                set.targetDir += PLAT_DIRSEP;
            UUChangeOption(OPT_TARGET_DIR, 0, set.targetDir.c_str());
            break;
        case 'i':
            if (hasParameter(i, argc, argv))
                set.introArg = ++i;
            else
                std::fprintf(stderr, "error: -i requires a parameter\n");
            break;
        case 's':
            if (hasParameter(i, argc, argv))
                set.subjectArg = ++i;
            else
                std::fprintf(stderr, "error: -s requires a parameter\n");
            break;
        case 'v':
            UUChangeOption(OPT_SHOW_NOTES, 1, nullptr);
            break;
        case 'V':
            EncVersion();
        case 'h':
            EncHelp(self, set.uuencodeName);
            finish(0);
        case '?':
            EncUsage(self, set.uuencodeName);
            finish(0);
        default:
            std::fprintf(stderr, "warning: unknown option '%s' ignored.\n", arg);
            break;
        }
    }

    if (set.introArg != 0 && !readable(argv[set.introArg]))
        std::fprintf(stderr, "warning: introfile %s not readable.\n", argv[set.introArg]);

    // MIME has no yEnc transfer encoding: an attachment could not be read.
    if (set.attach && set.encoding == ENC_YENC)
        fatal("error: cannot attach yEnc: MIME has no yEnc transfer encoding\n");

    int exitCode = 0;
    if (set.attach) {
        const char *subject = set.subjectArg != 0 ? argv[set.subjectArg] : nullptr;
        int result = EncAttachFiles(nullptr, subject, 0, set.encoding, argc, argv);
        if (result == 4)
            exitCode = EXIT_USAGE_ERROR;
        else if (result == 2)
            exitCode = EXIT_FILE_FAILED;
        set.filesDone++;
    } else {
        // No part file may replace a file that is still to be read.
        for (int i = 1; i < argc; ++i) {
            if (isOption(argv[i])) {
                if (takesParameter(argv[i]) && hasParameter(i, argc, argv))
                    ++i;
            } else if (argv[i][0] != '-') {
                UUProtectFile(argv[i]);
            }
        }
        // File pass.
        for (int i = 1; i < argc; ++i) {
            const char *arg = argv[i];
            if (isOption(arg)) {
                if (takesParameter(arg) && hasParameter(i, argc, argv))
                    ++i;
                continue;
            }
            if (set.uuencodeName) {
                if (hasParameter(i, argc, argv)) {
                    encodeFile(&set, arg, argv[i + 1]);
                    ++i;
                } else if (set.stdinCount == 1) {
                    set.stdinCount = 0;
                    encodeStdin(&set, arg);
                }
                continue;
            }
            if (arg[0] == '-') {
                if (set.stdinCount == 0)
                    continue;
                set.stdinCount = 0;
                if (hasParameter(i, argc, argv))
                    encodeStdin(&set, argv[++i]);
                else {
                    std::fprintf(stderr, "error: need additional name for file from standard input\n");
                    set.filesFailed++;
                }
                continue;
            }
            encodeFile(&set, arg, arg);
        }
    }

    rubOutProgress();
    if (set.filesDone == 0)
        std::fprintf(stderr, "error: no files.\n");
    // Success only when every input was written.
    if (exitCode == 0 && (set.filesFailed != 0 || set.filesDone == 0))
        exitCode = EXIT_FILE_FAILED;
    finish(exitCode);
}
