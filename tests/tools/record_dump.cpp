// record_dump: what the library makes of some inputs, as plain text that
// two builds can compare byte for byte.
//
//     record_dump [--opt NAME=VALUE]... [--filter none|strip|short|long] FILE...
//
// Scans every FILE in one run (so parts in different files may join), runs
// the merge passes as quellin does, and prints every message, every file
// item with its parts and their scan records, then what decoding and
// writing each item gives: return codes, states, and the size and SHA-256
// of the scratch and target files. Paths of its own scratch and target
// directories are printed as tokens and addresses never, so the output
// depends only on the inputs and on the library's behaviour.
//
// Uses quell.h alone: it builds unchanged against any inside of the
// library. scripts/record-dump.sh runs it over the fixtures and generated
// mail.

#include <quell.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct OptionName {
    const char *name;
    int option;
};

// The integer options a run may set; notes are on by default, as in the
// library.
constexpr OptionName kOptions[] = {
    {"fast", OPT_FAST_MODE},
    {"distrust", OPT_DISTRUST_SUBJECT},
    {"bracket", OPT_BRACKET_ORDER},
    {"notes", OPT_SHOW_NOTES},
    {"desperate", OPT_DESPERATE_MODE},
    {"skip-replies", OPT_SKIP_REPLIES},
    {"overwrite", OPT_ALLOW_OVERWRITE},
    {"ignore-mode", OPT_IGNORE_FILE_MODE},
    {"text-parts", OPT_TEXT_PARTS},
    {"fringe-text", OPT_FRINGE_TEXT},
    {"dash-lines", OPT_DASH_LINES},
    {"todays-mail", OPT_TODAYS_MAIL},
};

// The run's own directory (scratch/ for the library's scratch files,
// target/ for the written files) and the scratch names seen so far, which
// are printed by their order of appearance: the names themselves are drawn
// at random.
std::string g_workDir;
std::map<std::string, int> g_scratchNames;

// Bytes outside printable ASCII, quotes and backslashes escaped.
std::string escaped(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// The run's directory as "@RD@", and each scratch file in it as
// "@RD@/scratch/#N".
std::string tokenised(std::string_view text)
{
    std::string out;
    const std::string scratchDir = g_workDir + "/scratch/";
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t found = text.find(g_workDir, at);
        if (g_workDir.empty() || found == std::string_view::npos) {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, found - at);
        at = found + g_workDir.size();
        if (text.substr(found).starts_with(scratchDir)) {
            at = found + scratchDir.size();
            std::size_t end = at;
            while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) != 0 ||
                                         std::strchr("._-~", text[end]) != nullptr))
                ++end;
            std::string name(text.substr(at, end - at));
            auto [it, added] = g_scratchNames.try_emplace(name, static_cast<int>(g_scratchNames.size()) + 1);
            (void)added;
            out += "@RD@/scratch/#" + std::to_string(it->second);
            at = end;
        } else {
            out += "@RD@";
        }
    }
    return out;
}

std::string quoted(const char *text)
{
    if (text == nullptr)
        return "(null)";
    return "\"" + escaped(tokenised(text)) + "\"";
}

// "size SHA256" of a file's bytes, or "unreadable".
std::string sizeAndHash(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "unreadable";
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    char buffer[65536];
    uint64_t size = 0;
    while (in) {
        in.read(buffer, sizeof buffer);
        std::streamsize got = in.gcount();
        if (got > 0) {
            EVP_DigestUpdate(ctx, buffer, static_cast<std::size_t>(got));
            size += static_cast<uint64_t>(got);
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    std::string out = std::to_string(size) + " ";
    for (unsigned int i = 0; i < length; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        out += hex;
    }
    return out;
}

void printMessage(void *, const char *text, int level) { std::printf("msg %d %s\n", level, quoted(text).c_str()); }

std::string numberList(const int *numbers)
{
    if (numbers == nullptr)
        return "(null)";
    std::string out = "[";
    for (const int *n = numbers; *n != 0; ++n)
        out += (n == numbers ? "" : " ") + std::to_string(*n);
    return out + "]";
}

void printScan(const ScanRecord *s)
{
    if (s == nullptr) {
        std::printf("    scan (null)\n");
        return;
    }
    std::printf("    scan subject=%s fileName=%s sender=%s partialId=%s contentType=%s\n", quoted(s->subject).c_str(),
                quoted(s->fileName).c_str(), quoted(s->sender).c_str(), quoted(s->partialId).c_str(),
                quoted(s->contentType).c_str());
    std::printf("    scan mode=%o begin=%d end=%d flags=0x%x encoding=%d part=%d total=%d source=%s\n", s->fileMode,
                s->hasBegin, s->hasEnd, s->flags, s->encoding, s->partNumber, s->partTotal,
                quoted(s->sourceName).c_str());
    std::printf("    scan start=%" PRId64 " length=%" PRId64 " range=%" PRId64 "-%" PRId64 " fileSize=%" PRId64
                " trailer=%d crcSeen=%d crc=%08" PRIx32 "\n",
                s->startOffset, s->length, s->rangeBegin, s->rangeEnd, s->fileSize, s->trailerSeen, s->partCrcSeen,
                s->partCrc);
    std::printf("    scan date=%s messageId=%s disposition=%s\n", quoted(s->date).c_str(), quoted(s->messageId).c_str(),
                quoted(s->disposition).c_str());
}

void printItem(int index, const FileItem *item, const FileItem *previous)
{
    std::printf("item %d state=0x%x mode=%o beginPart=%d endPart=%d encoding=%d scanFlags=0x%x size=%" PRId64
                " serial=%" PRId64 "\n",
                index, item->state, item->fileMode, item->beginPart, item->endPart, item->encoding, item->scanFlags,
                item->size, item->serial);
    std::printf("  fileName=%s subjectName=%s partialId=%s contentType=%s scratch=%s\n", quoted(item->fileName).c_str(),
                quoted(item->subjectName).c_str(), quoted(item->partialId).c_str(), quoted(item->contentType).c_str(),
                item->scratchFile != nullptr ? "present" : "absent");
    std::printf("  present=%s missing=%s prevLink=%s\n", numberList(item->presentParts).c_str(),
                numberList(item->missingParts).c_str(), item->prev == previous ? "ok" : "wrong");
    int n = 0;
    for (const PartRecord *part = item->parts; part != nullptr; part = part->next, ++n) {
        std::printf("  part %d number=%d total=%d fileName=%s subjectName=%s partialId=%s contentType=%s\n", n,
                    part->partNumber, part->partTotal, quoted(part->fileName).c_str(),
                    quoted(part->subjectName).c_str(), quoted(part->partialId).c_str(),
                    quoted(part->contentType).c_str());
        printScan(part->scan);
    }
}

// The info lines before the first part's data: their count, the first few,
// and a hash of them all.
struct InfoLines {
    std::vector<std::string> lines;
};

int collectInfo(void *opaque, const char *line)
{
    static_cast<InfoLines *>(opaque)->lines.emplace_back(line);
    return 0;
}

void printInfo(FileItem *item)
{
    InfoLines info;
    int rc = UUShowInfo(item, &info, collectInfo);
    std::string all;
    for (const std::string &line : info.lines)
        all += line + "\n";
    const std::string path = g_workDir + "/info";
    {
        std::ofstream out(path, std::ios::binary);
        out << all;
    }
    std::printf("  info rc=%d lines=%zu %s\n", rc, info.lines.size(), sizeAndHash(path).c_str());
    for (std::size_t i = 0; i < info.lines.size() && i < 5; ++i)
        std::printf("  info| %s\n", escaped(tokenised(info.lines[i])).c_str());
    fs::remove(path);
}

bool setOption(const char *assignment)
{
    const char *equals = std::strchr(assignment, '=');
    if (equals == nullptr)
        return false;
    std::string_view name(assignment, static_cast<std::size_t>(equals - assignment));
    for (const OptionName &option : kOptions) {
        if (name == option.name) {
            int rc = UUChangeOption(option.option, std::atoi(equals + 1), nullptr);
            std::printf("option %s=%d rc=%d\n", option.name, std::atoi(equals + 1), rc);
            return true;
        }
    }
    return false;
}

bool setFilter(std::string_view name)
{
    if (name == "none")
        UUSetNameFilter(nullptr, nullptr);
    else if (name == "strip")
        UUSetNameFilter(nullptr, UUStripPathFilter);
    else if (name == "short")
        UUSetNameFilter(nullptr, UUShortNameFilter);
    else if (name == "long")
        UUSetNameFilter(nullptr, UULongNameFilter);
    else
        return false;
    std::printf("filter %s\n", std::string(name).c_str());
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: record_dump [--opt NAME=VALUE]... [--filter none|strip|short|long] FILE...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // The library's scratch files go to a directory of this run, so their
    // names can be told from everything else in the messages.
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/record_dump.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("record_dump: mkdtemp");
        return 1;
    }
    g_workDir = pattern;
    fs::create_directory(g_workDir + "/scratch");
    fs::create_directory(g_workDir + "/target");
    ::setenv("TMP", (g_workDir + "/scratch").c_str(), 1);
    ::setenv("TMPDIR", (g_workDir + "/scratch").c_str(), 1);

    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    UUSetMessageHandler(nullptr, printMessage);
    UUSetNameFilter(nullptr, UUStripPathFilter);
    int rc = UUStartUp();
    std::printf("startup rc=%d\n", rc);
    if (rc != RC_OK)
        return 1;
    const std::string target = g_workDir + "/target/";
    UUChangeOption(OPT_TARGET_DIR, 0, target.c_str());

    std::vector<const char *> inputs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--opt") == 0 && i + 1 < argc) {
            if (!setOption(argv[++i]))
                return usage();
        } else if (std::strcmp(argv[i], "--filter") == 0 && i + 1 < argc) {
            if (!setFilter(argv[++i]))
                return usage();
        } else {
            inputs.push_back(argv[i]);
        }
    }
    if (inputs.empty())
        return usage();

    for (const char *input : inputs) {
        std::printf("scan %s\n", quoted(input).c_str());
        rc = UUScanInput(input, nullptr, 0);
        std::printf("scan rc=%d\n", rc);
    }
    for (int mode : {MERGE_NO_GAP, MERGE_SMALL_GAP, MERGE_ANY_GAP})
        std::printf("merge %d merged=%d\n", mode, UUMergePass(mode));

    const FileItem *previous = nullptr;
    FileItem *item = nullptr;
    int count = 0;
    for (; (item = UUListItem(count)) != nullptr; ++count) {
        printItem(count, item, previous);
        printInfo(item);
        previous = item;
    }
    std::printf("items %d\n", count);

    // Every item with data is decoded, complete or not: what the library
    // does with an incomplete one is behaviour too.
    for (int i = 0; (item = UUListItem(i)) != nullptr; ++i) {
        if ((item->state & FS_NO_DATA) != 0) {
            std::printf("decode %d skipped state=0x%x\n", i, item->state);
            continue;
        }
        rc = UUDecodeToScratch(item);
        std::printf("decode %d rc=%d state=0x%x scratch=%s\n", i, rc, item->state,
                    item->scratchFile != nullptr ? sizeAndHash(item->scratchFile).c_str() : "absent");
        rc = UUWriteTarget(item, nullptr);
        std::printf("write %d rc=%d state=0x%x name=%s\n", i, rc, item->state, quoted(item->fileName).c_str());
        rc = UUDropScratch(item);
        std::printf("drop %d rc=%d state=0x%x\n", i, rc, item->state);
    }
    int skipped = 0;
    UUQueryOption(OPT_NAMED_TEXT_SKIPPED, &skipped, nullptr, 0);
    std::printf("namedTextSkipped %d\n", skipped);

    std::vector<std::string> written;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(g_workDir + "/target"))
        if (entry.is_regular_file())
            written.push_back(entry.path().string().substr(target.size()));
    std::sort(written.begin(), written.end());
    for (const std::string &name : written)
        std::printf("target %s %s\n", quoted(name.c_str()).c_str(), sizeAndHash(target + name).c_str());

    rc = UUShutDown();
    std::printf("shutdown rc=%d\n", rc);
    std::error_code ignored;
    fs::remove_all(g_workDir, ignored);
    return 0;
}
