// quellin: the decoder program. Reads options from the environment variable
// QUELLIN, from "@" parameter files and from the command line, hands every
// input file (and, on request, standard input) to the codec library, lists
// what was found, then walks the file list and decodes each file, asking the
// user first unless interaction is off.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "decoder.h"

DecoderState prog;

namespace {

// split_options makes at most this many words of one string.
constexpr int MAX_SPLIT_WORDS = 31;
// Parameter-file lines are read with room for 255 characters.
constexpr int OPTION_LINE_SIZE = 256;
// Parameter files may name further parameter files; this bounds the chain.
constexpr int MAX_OPTION_FILE_DEPTH = 32;

void parse_arguments(int count, char **words);

// Identities of the parameter files being read, so that a file that names
// itself (directly or through others) is not read again while it is open.
struct OpenOptionFile {
    dev_t device;
    ino_t inode;
};
OpenOptionFile g_openOptionFiles[MAX_OPTION_FILE_DEPTH];
int g_optionFileDepth = 0;

int query_int(int option) { return UUQueryOption(option, nullptr, nullptr, 0); }

// Options that change how inputs are read, given since the last input: an
// option acts on the inputs named after it, so these act on none unless
// another input follows.
constexpr int MAX_PENDING_OPTIONS = 8;
std::string g_pendingOptions[MAX_PENDING_OPTIONS];
int g_pendingCount = 0;

void note_scan_option(const char *word)
{
    for (int i = 0; i < g_pendingCount; ++i)
        if (g_pendingOptions[i] == word)
            return;
    if (g_pendingCount < MAX_PENDING_OPTIONS)
        g_pendingOptions[g_pendingCount++] = word;
}

void input_named() { g_pendingCount = 0; }

void warn_options_after_last_input()
{
    for (int i = 0; i < g_pendingCount; ++i)
        std::fprintf(stderr,
                     "WARNING: option %s comes after the last input and applies to reading none "
                     "(an option affects the inputs named after it)\n",
                     g_pendingOptions[i].c_str());
    g_pendingCount = 0;
}

void split_options(char *text)
{
    if (text == nullptr || *text == '\0')
        return;
    // words[0] stands for the program name that parse_arguments skips.
    char *words[MAX_SPLIT_WORDS + 1];
    int count = 1;
    words[0] = nullptr;
    // Leading spaces would make an empty first word, taken for an input file.
    char *p = text;
    while (*p == ' ')
        ++p;
    if (*p == '\0')
        return;
    words[count++] = p;
    // Once the last word is reached, the rest of the string, spaces
    // included, stays part of it.
    while (count <= MAX_SPLIT_WORDS) {
        while (*p != '\0' && *p != ' ')
            ++p;
        if (*p == '\0')
            break;
        *p++ = '\0';
        while (*p == ' ')
            ++p;
        if (*p == '\0')
            break;
        words[count++] = p;
    }
    parse_arguments(count, words);
}

void read_option_file(const char *word)
{
    const char *name = word + 1;
    QStream *in = QOpen(name, "r");
    if (in == nullptr) {
        std::fprintf(stderr, "Couldn't load parameter file %s: %s (ignored)\n", name, std::strerror(errno));
        return;
    }
    struct stat st {};
    bool known = ::fstat(in->fd, &st) == 0;
    if (known) {
        for (int i = 0; i < g_optionFileDepth; ++i) {
            if (g_openOptionFiles[i].device == st.st_dev && g_openOptionFiles[i].inode == st.st_ino) {
                std::fprintf(stderr, "Couldn't load parameter file %s: %s (ignored)\n", name,
                             "it is already being read");
                QClose(in);
                return;
            }
        }
    }
    if (g_optionFileDepth >= MAX_OPTION_FILE_DEPTH) {
        std::fprintf(stderr, "Couldn't load parameter file %s: %s (ignored)\n", name,
                     "too many nested parameter files");
        QClose(in);
        return;
    }
    g_openOptionFiles[g_optionFileDepth++] = known ? OpenOptionFile{st.st_dev, st.st_ino} : OpenOptionFile{0, 0};

    char line[OPTION_LINE_SIZE];
    while (!QEof(in) && ToolReadLine(line, OPTION_LINE_SIZE, in) != nullptr) {
        std::size_t len = std::strlen(line);
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
            line[--len] = '\0';
        if (len == 0 || line[0] == '#')
            continue;
        split_options(line);
    }
    --g_optionFileDepth;
    QClose(in);
    PlatRemove(name);
}

// Copies standard input to a scratch file and scans it. 1 if it was scanned.
int proc_stdin()
{
    if (prog.stdinDone) {
        std::fprintf(stderr, "proc_stdin: cannot process stdin twice\n");
        return 0;
    }
    char *name = ToolScratchName();
    if (name == nullptr) {
        std::fprintf(stderr, "proc_stdin: cannot get temporary file in %s: %s\n", PlatScratchDir(),
                     PlatScratchFailure(errno));
        ++prog.inputFailedCount; // standard input was not read: a failure, not an empty input
        return 0;
    }
    QStream *out = QOpen(name, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "proc_stdin: cannot open temp file %s for writing: %s\n", name, std::strerror(errno));
        PlatRemove(name);
        ToolFree(name);
        ++prog.inputFailedCount;
        return 0;
    }
    char block[1024];
    bool failed = false;
    for (;;) {
        std::size_t got = std::fread(block, 1, sizeof block, stdin);
        if (got == 0) {
            failed = std::ferror(stdin) != 0;
            if (failed)
                std::fprintf(stderr, "proc_stdin: error reading from stdin: %s\n", std::strerror(errno));
            break;
        }
        if (std::ferror(stdin)) {
            std::fprintf(stderr, "proc_stdin: error reading from stdin: %s\n", std::strerror(errno));
            failed = true;
            break;
        }
        if (QWrite(block, got, out) != got) {
            std::fprintf(stderr, "proc_stdin: cannot write to temp file %s: %s\n", name,
                         std::strerror(out->savedErrno != 0 ? out->savedErrno : errno));
            failed = true;
            break;
        }
        if (QError(out)) {
            std::fprintf(stderr, "proc_stdin: error writing to temp file %s: %s\n", name,
                         std::strerror(out->savedErrno));
            failed = true;
            break;
        }
    }
    // The last block reaches the disk only when the stream is closed.
    if (QClose(out) != 0 && !failed) {
        std::fprintf(stderr, "proc_stdin: error writing to temp file %s: %s\n", name, std::strerror(errno));
        failed = true;
    }
    if (failed) {
        PlatRemove(name);
        ToolFree(name);
        ++prog.inputFailedCount;
        return 0;
    }
    ++prog.inputCount;
    input_named();
    // From here on, messages that name the copy say "standard input".
    prog.stdinScratch = name;
    int rc = UUScanInput(name, nullptr, 1);
    if (rc != RC_OK) {
        std::fprintf(stderr, "ERROR: while reading from standard input: %s %s\n", UUErrorText(rc),
                     rc == RC_IO_ERROR ? std::strerror(query_int(OPT_LAST_ERRNO)) : "");
        if (rc != RC_CANCELED)
            ++prog.inputFailedCount;
    }
    prog.stdinCopy = name;
    prog.stdinDone = true;
    return 1;
}

void addexts(const char *word)
{
    for (const char *p = word; *p != '\0'; ++p) {
        if (*p != '.' || p[1] == '\0')
            continue;
        auto *node = new (std::nothrow) ExtensionNode;
        if (node == nullptr) {
            std::fprintf(stderr, "ERROR: Out of memory in addexts()\n");
            return;
        }
        int len = 0;
        const char *q = p + 1;
        for (; *q != '\0' && *q != '.'; ++q)
            if (len < EXTENSION_SIZE - 1)
                node->extension[len++] = *q;
        node->extension[len] = '\0';
        node->next = prog.extensions;
        prog.extensions = node;
        p = q - 1; // the loop steps onto the next dot or the end
    }
}

// Scans one input file; `remove` marks it for deletion at the end.
void scan_input(const char *name, bool remove)
{
    ++prog.inputCount;
    int rc = UUScanInput(name, nullptr, remove ? 1 : 0);
    if (rc != RC_OK) {
        std::fprintf(stderr, "ERROR: while reading from %s: %s %s\n", name, UUErrorText(rc),
                     rc == RC_IO_ERROR ? std::strerror(query_int(OPT_LAST_ERRNO)) : "");
        // Files in an input that could not be read are lost to this run.
        if (rc != RC_CANCELED)
            ++prog.inputFailedCount;
    }
}

// Directories inside directories are read down to this depth.
constexpr int MAX_INPUT_DIRECTORY_DEPTH = 32;

// Name order, with names made of digits alone (MH messages) in the order
// of their numbers.
bool name_before(const std::string &a, const std::string &b)
{
    auto digits = [](const std::string &s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (digits(a) && digits(b)) {
        std::size_t za = a.find_first_not_of('0'), zb = b.find_first_not_of('0');
        std::string_view va = za == std::string::npos ? std::string_view{} : std::string_view{a}.substr(za);
        std::string_view vb = zb == std::string::npos ? std::string_view{} : std::string_view{b}.substr(zb);
        if (va.size() != vb.size())
            return va.size() < vb.size();
        if (va != vb)
            return va < vb;
    }
    return a < b;
}

bool has_directory(const std::vector<PlatDirEntry> &entries, const char *name)
{
    for (const PlatDirEntry &e : entries)
        if (e.kind == PLAT_ENTRY_DIRECTORY && e.name == name)
            return true;
    return false;
}

// Reads every file below the directory `path`, in name order: hidden files
// and directories are passed over, and so is the tmp directory of a
// Maildir (messages there are still being delivered). Links to
// directories are not followed, so no directory is read twice.
// Returns the number of files read.
int scan_directory(const std::string &path, bool remove, int depth)
{
    std::vector<PlatDirEntry> entries;
    if (PlatListDirectory(path.c_str(), &entries) != 0) {
        int err = errno;
        ++prog.inputCount;
        ++prog.inputFailedCount;
        std::fprintf(stderr, "ERROR: while reading from %s: %s\n", path.c_str(), std::strerror(err));
        return 0;
    }
    int files = 0;
    bool maildir = has_directory(entries, "cur") && has_directory(entries, "new");
    std::sort(entries.begin(), entries.end(),
              [](const PlatDirEntry &a, const PlatDirEntry &b) { return name_before(a.name, b.name); });
    std::string prefix = path;
    if (prefix.empty() || prefix.back() != PLAT_DIRSEP)
        prefix += PLAT_DIRSEP;
    for (const PlatDirEntry &e : entries) {
        if (e.name[0] == '.' || (maildir && e.name == "tmp"))
            continue;
        std::string inner = prefix + e.name;
        if (e.kind == PLAT_ENTRY_FILE) {
            scan_input(inner.c_str(), remove);
            ++files;
        } else if (e.kind == PLAT_ENTRY_DIRECTORY && !e.link) {
            if (depth + 1 >= MAX_INPUT_DIRECTORY_DEPTH)
                std::fprintf(stderr, "WARNING: %s lies too deep in directories, not read\n", inner.c_str());
            else
                files += scan_directory(inner, remove, depth + 1);
        }
    }
    return files;
}

void input_file(const char *word)
{
    input_named();
    bool remove = word[0] == '|';
    const char *name = remove ? word + 1 : word;
    if (!PlatIsDirectory(name)) {
        scan_input(name, remove);
        return;
    }
    try {
        if (scan_directory(name, remove, 0) == 0 && !prog.quiet && query_int(OPT_SHOW_NOTES) != 0)
            std::fprintf(stderr, "Note: No files to read in directory %s\n", name);
    } catch (const std::bad_alloc &) {
        ++prog.inputFailedCount;
        std::fprintf(stderr, "ERROR: while reading from %s: %s\n", name, std::strerror(ENOMEM));
    }
}

// The compressed formats this build reads, for --version.
void print_compressed_formats()
{
    std::printf("compressed inputs:");
    bool any = false;
    for (QCompression kind : {Q_GZIP, Q_BZIP2, Q_XZ, Q_ZSTD}) {
        if (QCompressionBuiltIn(kind)) {
            std::printf(" %s", QCompressionName(kind));
            any = true;
        }
    }
    std::printf("%s\n", any ? "" : " none");
}

[[noreturn]] void print_version_and_exit()
{
    std::printf("quellin %s compiled on %s\n", QUELL_VERSION_TEXT, __DATE__);
    finish(0);
}

[[noreturn]] void unknown_option(const char *word)
{
    report_unknown_option(word);
    print_usage();
    finish(99);
}

// The long options: the conventional spellings of -h and -V, and --json.
void long_option(const char *word)
{
    if (std::strcmp(word, "--json") == 0) {
        prog.json = true;
        return;
    }
    if (std::strcmp(word, "--help") == 0) {
        print_full_help();
        finish(0);
    }
    if (std::strcmp(word, "--version") == 0) {
        std::printf("quellin %s compiled on %s\n", QUELL_VERSION_TEXT, __DATE__);
        print_compressed_formats();
        finish(0);
    }
    unknown_option(word);
}

// -L: today's mail conventions in the library, and names as sent.
void todays_mail_option()
{
    UUChangeOption(OPT_TODAYS_MAIL, 1, nullptr);
    UUSetNameFilter(nullptr, UULongNameFilter);
}

// The options that set the library's options; false when `word` is none
// of them.
bool library_option(const char *word)
{
    switch (word[1]) {
    case 'b':
        if (word[2] == '0' || word[2] == '(')
            UUChangeOption(OPT_BRACKET_ORDER, 0, nullptr);
        else if (word[2] == '1' || word[2] == '[' || word[2] == '\0')
            UUChangeOption(OPT_BRACKET_ORDER, 1, nullptr);
        return true;
    case 'd':
        UUChangeOption(OPT_DESPERATE_MODE, 1, nullptr);
        UUChangeOption(OPT_DASH_LINES, 1, nullptr);
        return true;
    case 'f':
        UUChangeOption(OPT_FAST_MODE, 1, nullptr);
        return true;
    case 'm':
        UUChangeOption(OPT_IGNORE_FILE_MODE, 1, nullptr);
        return true;
    case 'r':
        UUChangeOption(OPT_SKIP_REPLIES, 1, nullptr);
        return true;
    case 's':
        // "-s" alone raises the level by one; "-s" followed by anything at
        // all ("-s2", "-sx") sets 42. Intended: the library treats every
        // level above 1 as its highest, so 42 means "distrust subjects
        // entirely" however it was typed.
        UUChangeOption(OPT_DISTRUST_SUBJECT, word[2] == '\0' ? query_int(OPT_DISTRUST_SUBJECT) + 1 : 42,
                       nullptr);
        return true;
    case 't':
        UUChangeOption(OPT_TEXT_PARTS, 1, nullptr);
        return true;
    case 'v':
        UUChangeOption(OPT_SHOW_NOTES, 0, nullptr);
        return true;
    case 'L':
        todays_mail_option();
        return true;
    default:
        return false;
    }
}

void interaction_option(bool plus)
{
    if (plus && prog.stdinDone) {
        std::fprintf(stderr, "WARNING: cannot interact when reading from stdin\n");
        return;
    }
    prog.interactive = plus;
    if (!plus)
        prog.overwriteAll = true;
}

// The program's own options; `index` moves past an argument the option
// takes. False when `words[index]` is none of them.
bool program_option(int &index, int count, char **words)
{
    const char *word = words[index];
    bool plus = word[0] == '+';
    switch (word[1]) {
    case '\0':
        proc_stdin();
        return true;
    case 'V':
        print_version_and_exit();
    case 'h':
        print_full_help();
        finish(0);
    case '-':
        long_option(word);
        return true;
    case 'e':
        if (index + 1 < count && words[index + 1][0] == '.') {
            prog.includeExtensions = plus;
            addexts(words[++index]);
        }
        return true;
    case 'i':
        interaction_option(plus);
        return true;
    case 'l':
        prog.listOnly = true;
        return true;
    case 'n':
        prog.noProgress = true;
        return true;
    case 'o':
        prog.overwriteAll = true;
        return true;
    case 'p':
        if (index + 1 < count)
            set_target_path(words[++index]);
        return true;
    case 'q':
        prog.quiet = true;
        return true;
    default:
        return false;
    }
}

void parse_arguments(int count, char **words)
{
    for (int index = 1; index < count; ++index) {
        char *word = words[index];
        if (word[0] == '@') {
            read_option_file(word);
            continue;
        }
        if (word[0] != '-' && word[0] != '+') {
            input_file(word);
            continue;
        }
        if (library_option(word)) {
            // -m and -v act when files are written, not on the inputs.
            if (word[1] != 'm' && word[1] != 'v')
                note_scan_option(word);
            continue;
        }
        if (!program_option(index, count, words))
            unknown_option(word);
    }
}

} // namespace

const char *state_text(int state)
{
    if (state & FS_COMPLETE)
        return "State is OK";
    if (state & FS_NO_BEGIN)
        return "No Begin found";
    if (state & FS_PARTS_MISSING)
        return "Missing Part(s)";
    if (state & FS_NO_END)
        return "No End found";
    return "Unknown State";
}

namespace {

// Whether the walk stops at the file and offers it (or reports it as
// incomplete), and so whether going back may land on it.
bool is_visited(const FileItem *item)
{
    return item->fileName != nullptr && extension_ok(item->fileName) &&
           ((item->state & FS_COMPLETE) || !(item->state & FS_NO_DATA));
}

bool is_offered(const FileItem *item)
{
    return is_visited(item) && ((item->state & FS_COMPLETE) || query_int(OPT_DESPERATE_MODE) != 0);
}

// A file found without a name (a later part of a posting whose first part
// is missing, say) is not passed over in silence: desperate mode writes it
// under a generated name; otherwise it is reported and counted as failed.
// False when the file stays without a name.
bool name_unnamed_file(FileItem *item)
{
    std::string shownSubject = ToolPrintable(item->subjectName);
    const char *subject = shownSubject.c_str();
    if (query_int(OPT_DESPERATE_MODE) != 0) {
        // Names that the 8.3 filter keeps as they are, and that stay distinct.
        char name[24];
        int number = ++prog.unnamedCount;
        if (number <= 999)
            std::snprintf(name, sizeof name, "unnamed.%03d", number);
        else
            std::snprintf(name, sizeof name, "u%07d", number);
        if (UUSetTargetName(item, name) == RC_OK) {
            if (!prog.quiet)
                std::fprintf(stderr, "Note: file without a name (%s) is written as %s\n", subject, name);
            return true;
        }
    }
    // With --json standard output holds the records alone.
    std::fprintf(prog.json ? stderr : stdout, "ERROR: File without a name (%s): %s (%d)\n", subject,
                 state_text(item->state), item->state);
    report_missing_parts(item);
    ++prog.failedCount;
    return false;
}

// Questions are read from standard input. Once it has been read as data
// nobody can answer them: every file is decoded without asking, and
// existing files are kept unless -o (or -i) allowed overwriting them.
void announce_no_questions()
{
    static bool announced = false;
    if (announced || prog.quiet)
        return;
    announced = true;
    std::fprintf(stderr, "Note: standard input holds the data, so no questions can be asked: every file is "
                         "decoded without asking%s\n",
                 prog.overwriteAll ? "" : ", and existing files are not overwritten (-o overwrites them)");
}

void walk_file_list()
{
    int index = 0;
    int furthest = -1; // going back must not report a file without a name twice
    for (;;) {
        FileItem *item = UUListItem(index);
        if (item == nullptr)
            return;
        bool firstVisit = index > furthest;
        furthest = firstVisit ? index : furthest;
        if (item->fileName == nullptr) {
            bool nothingToWrite = !(item->state & FS_COMPLETE) && (item->state & FS_NO_DATA);
            if (nothingToWrite || !firstVisit || !name_unnamed_file(item)) {
                ++index;
                continue;
            }
        }
        if (!extension_ok(item->fileName)) {
            if (prog.interactive && !prog.quiet)
                std::printf("  %s %s ignored.\n", mode_text(item->fileMode), ToolPrintable(item->fileName).c_str());
            ++index;
            continue;
        }
        if (!(item->state & FS_COMPLETE) && (item->state & FS_NO_DATA)) {
            ++index;
            continue;
        }
        FileResult result;
        if ((item->state & FS_COMPLETE) || query_int(OPT_DESPERATE_MODE) != 0) {
            if (prog.noQuestions)
                announce_no_questions();
            result = handle_file(item);
        } else {
            std::fprintf(prog.json ? stderr : stdout, "ERROR: File %s (%s): %s (%d)\n", ToolPrintable(item->fileName).c_str(),
                         ToolPrintable(item->subjectName).c_str(), state_text(item->state), item->state);
            std::fflush(stdout);
            report_missing_parts(item);
            ++prog.skippedCount;
            result = FileResult::Next;
        }
        if (result == FileResult::Quit || prog.stopRun)
            return;
        if (result == FileResult::Next) {
            ++index;
            continue;
        }
        // Back: to the nearest earlier file that the walk would offer.
        int previous = index - 1;
        while (previous >= 0 && !is_offered(UUListItem(previous)))
            --previous;
        if (previous < 0)
            std::printf("*** Already at beginning of list\n");
        else
            index = previous;
    }
}

} // namespace

bool extension_ok(const char *fileName)
{
    if (fileName == nullptr)
        return false;
    const char *dot = std::strrchr(fileName, '.');
    if (dot == nullptr)
        return true;
    for (const ExtensionNode *node = prog.extensions; node != nullptr; node = node->next)
        if (ToolStrCaseCmp(dot + 1, node->extension) == 0)
            return prog.includeExtensions;
    return !prog.includeExtensions;
}

bool is_listed(const FileItem *item)
{
    if (!(item->state & FS_COMPLETE) && (item->state & FS_NO_DATA))
        return false;
    return item->fileName == nullptr || extension_ok(item->fileName);
}

bool target_exists(const char *path)
{
    if (path == nullptr || *path == '\0')
        return false;
    // A link counts even when it is dangling or leads to an empty file: it
    // is replaced only where overwriting is allowed.
    if (PlatIsLink(path))
        return true;
    int64_t size = 0;
    return PlatStat(path, &size, nullptr) && size != 0;
}

// Sets the output directory, with the separator appended when it lacks
// one. A path that does not fit the buffer is refused.
bool set_target_path(const char *path)
{
    std::size_t len = std::strlen(path);
    bool needSeparator = len > 0 && path[len - 1] != PLAT_DIRSEP;
    if (len + (needSeparator ? 1 : 0) >= TARGET_PATH_SIZE) {
        std::fprintf(stderr, "ERROR: path %s is too long (at most %d characters), ignored\n", path,
                     TARGET_PATH_SIZE - 2);
        return false;
    }
    std::memcpy(prog.targetPath, path, len);
    if (needSeparator)
        prog.targetPath[len++] = PLAT_DIRSEP;
    prog.targetPath[len] = '\0';
    return true;
}

bool ensure_target_directory()
{
    if (prog.targetPath[0] == '\0' || prog.madeTargetPath == prog.targetPath)
        return true;
    bool created = false;
    if (PlatMakeDirectories(prog.targetPath, &created) != 0) {
        int err = errno;
        std::fprintf(stderr, "ERROR: cannot make the output directory %s: %s; no files are written\n",
                     prog.targetPath, std::strerror(err));
        prog.stopRun = true;
        return false;
    }
    if (created && !prog.quiet)
        std::fprintf(stderr, "Note: made the output directory %s\n", prog.targetPath);
    try {
        prog.madeTargetPath = prog.targetPath;
    } catch (const std::bad_alloc &) {
        prog.madeTargetPath.clear();
    }
    return true;
}

bool stop_when_nothing_can_be_written(int err, bool writing)
{
    bool full = err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS;
    // Refused entry: the directory is the cause when it takes no new file;
    // otherwise only this target was refused (a file of another owner in
    // a sticky directory, say) and the next one may be written.
    bool refused = writing && (err == EACCES || err == EPERM || err == ENOTDIR || err == ENOENT) &&
                   !PlatDirectoryWritable(prog.targetPath);
    if (!full && !refused)
        return false;
    rub_out(false);
    std::fprintf(stderr, "ERROR: cannot write to %s: %s; the run stops, no further files are written\n",
                 full && !writing ? PlatScratchDir() : (prog.targetPath[0] != '\0' ? prog.targetPath : "."),
                 std::strerror(err));
    prog.stopRun = true;
    return true;
}

void free_extensions()
{
    while (prog.extensions != nullptr) {
        ExtensionNode *next = prog.extensions->next;
        delete prog.extensions;
        prog.extensions = next;
    }
}

// Ends the program early (-V, an unknown option) after removing the
// scratch files that the library holds. Inputs marked for deletion stay:
// nothing has been decoded from them.
void finish(int code)
{
    std::fflush(stdout);
    // The handler stays: it only unlinks what is still tracked, so an
    // interrupt during the shut-down still finds every file left.
    // The copy of standard input is a scratch file like any other.
    if (prog.stdinCopy != nullptr)
        PlatRemove(prog.stdinCopy);
    UUKeepMarkedInputs();
    UUShutDown();
    free_extensions();
    std::exit(code);
}

namespace {

// Signals, the progress display, the target directory and the library
// with its handlers. The exit code when the program cannot go on, else -1.
int start_program(int argc, char **argv)
{
    PlatCatchSignals(on_signal);

    // Progress lines and their rub-outs are for a person watching: in a log
    // file or a pipe they are only noise.
    if (!::isatty(STDERR_FILENO))
        prog.noProgress = true;

    // The current directory, unless it is too long for the target path.
    if (!PlatGetCwd(prog.targetPath, 256))
        std::strcpy(prog.targetPath, "./");

    UUSetNameFilter(nullptr, UUShortNameFilter);
    UUSetProgressHandler(nullptr, show_progress, 100);

    // The personality goes by the program's own name, not its directory.
    const char *self = argc > 0 && argv[0] != nullptr ? ToolFileNamePart(argv[0]) : nullptr;
    if (self != nullptr && ToolStrCaseFind(self, "uudecode") != nullptr) {
        prog.interactive = false;
        prog.decodeAll = true;
        prog.quiet = true;
        prog.overwriteAll = true;
    } else if (argc < 2) {
        print_usage();
        return 99;
    }

    UUSetMessageHandler(nullptr, show_message);
    if (UUStartUp() != RC_OK) {
        std::fprintf(stderr, "oops: could not initialize decoding library\n");
        return 99;
    }
    return -1;
}

// QUELLIN is applied with the library running, so that everything a
// command line may hold works there too, input and parameter files
// included.
void apply_environment()
{
    if (const char *env = std::getenv("QUELLIN"); env != nullptr && *env != '\0') {
        char *copy = ToolStrDup(env);
        if (copy != nullptr) {
            split_options(copy);
            ToolFree(copy);
        }
    }
}

void end_target_path_with_separator()
{
    std::size_t len = std::strlen(prog.targetPath);
    if (len > 0 && prog.targetPath[len - 1] != PLAT_DIRSEP && len + 1 < TARGET_PATH_SIZE) {
        prog.targetPath[len] = PLAT_DIRSEP;
        prog.targetPath[len + 1] = '\0';
    }
}

void merge_found_files()
{
    UUMergePass(0);
    UUMergePass(1);
    UUMergePass(99);
}

// Shuts the library down. The handler stays through the shut-down, which
// removes the scratch files one by one: an interrupt there must still
// remove the rest.
void shut_down()
{
    rub_out(true);
    std::fflush(stdout);
    UUShutDown();
    free_extensions();
    ToolFree(prog.stdinCopy);
    prog.stdinCopy = nullptr;
}

// The summary line and the exit code of a run that decoded.
int summary_and_exit_code()
{
    const int64_t failures = prog.failedCount + prog.skippedCount + prog.inputFailedCount;
    if (!prog.json && query_int(OPT_SHOW_NOTES) != 0 && !prog.quiet && prog.inputCount != 0 &&
        (prog.decodedCount != 0 || failures != 0 || prog.keptCount != 0)) {
        std::printf("%lld file%s decoded from %lld input file%s, %lld failed",
                    static_cast<long long>(prog.decodedCount), prog.decodedCount == 1 ? "" : "s",
                    static_cast<long long>(prog.inputCount), prog.inputCount == 1 ? "" : "s",
                    static_cast<long long>(failures));
        // Files nobody answered for: not written, nothing overwritten.
        if (prog.keptCount != 0)
            std::printf(", %lld kept", static_cast<long long>(prog.keptCount));
        std::printf("\n");
    }

    // An input that could not be read counts as a failure: its files are
    // lost. Files written incomplete in desperate mode count as failed, and
    // as written.
    if (failures == 0)
        return 0;
    return prog.decodedCount != 0 || prog.incompleteCount != 0 ? 3 : 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (int code = start_program(argc, argv); code >= 0)
        return code;
    apply_environment();
    if (argc < 2)
        proc_stdin();
    else
        parse_arguments(argc, argv);
    warn_options_after_last_input();
    end_target_path_with_separator();

    if (!prog.listOnly && !prog.json && !prog.stdinDone && !prog.quiet && query_int(OPT_SHOW_NOTES) != 0)
        list_found_files();
    merge_found_files();

    if (prog.listOnly) {
        // Nothing is written: the copy of standard input and the inputs
        // marked for deletion stay as scratch files and inputs do.
        int code = list_files_table();
        if (prog.stdinCopy != nullptr)
            PlatRemove(prog.stdinCopy);
        UUKeepMarkedInputs();
        shut_down();
        return code;
    }

    if (prog.stdinDone && prog.interactive) {
        prog.interactive = false;
        prog.noQuestions = true;
    }
    if (prog.json) {
        // Standard output holds the records: no questions are asked, and
        // existing files stay unless -o (or -i) allowed overwriting them.
        prog.interactive = false;
        prog.decodeAll = true;
    }
    walk_file_list();
    if (prog.json)
        print_json_records();
    shut_down();
    int code = summary_and_exit_code();
    print_left_out_note();
    return code;
}
