// quellin: what is known of the files found, without writing them: the
// tab-separated listing of -l and the facts the "info" answer shows for a
// file that has no text before its data.
#include <cstdio>
#include <string>
#include <utility>

#include "decoder.h"

namespace {


// Part numbers joined by commas ("1,2,4"), or "-" for none.
std::string part_list(const int *parts)
{
    if (parts == nullptr || *parts == 0)
        return "-";
    std::string text;
    for (const int *part = parts; *part != 0; ++part) {
        if (!text.empty())
            text += ',';
        text += std::to_string(*part);
    }
    return text;
}

// A text as one field of a tab-separated line: tabs, line ends and other
// C0 control characters become spaces, C1 and bidirectional controls
// visible escapes; a missing text is "-".
std::string table_field(const char *text)
{
    if (text == nullptr || *text == '\0')
        return "-";
    std::string field(text);
    for (char &c : field)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return ToolPrintable(field);
}

// What the listing and the info answer show of one file.
struct FileFacts {
    std::string state, name, size, encoding, present, missing, sender, date, subject;
};

// The decoded size where it is known without decoding: yEnc states it,
// and a file decoded before has its scratch file. -1 otherwise.
int64_t known_size(const FileItem *item)
{
    int64_t size = -1;
    if ((item->state & FS_HAS_SCRATCH) && item->scratchFile != nullptr && PlatStat(item->scratchFile, &size, nullptr))
        return size;
    return item->encoding == ENC_YENC ? item->size : -1;
}

// Decodes a complete file into its scratch file to learn its size, its
// SHA-256 when `sha256` is given, and whether its data checks out (a
// failure marks it damaged), and drops the scratch file again. Other files
// keep what is known of them.
int64_t decoded_size(FileItem *item, std::string *sha256 = nullptr)
{
    if (!(item->state & FS_COMPLETE) || item->fileName == nullptr)
        return known_size(item);
    int rc = UUDecodeToScratch(item);
    rub_out(true);
    int64_t size = -1;
    if (rc == RC_OK && item->scratchFile != nullptr && !PlatStat(item->scratchFile, &size, nullptr))
        size = -1;
    if (sha256 != nullptr && size >= 0 && !sha256_file(item->scratchFile, *sha256))
        sha256->clear();
    UUDropScratch(item);
    return size;
}

FileFacts facts_of(const FileItem *item, int64_t size)
{
    FileFacts f;
    f.state = state_words(item->state);
    const char *filtered = item->fileName != nullptr ? UUFilterName(item->fileName) : nullptr;
    f.name = table_field(filtered != nullptr ? ToolFileNamePart(filtered) : nullptr);
    f.size = size >= 0 ? std::to_string(size) : "-";
    f.encoding = table_field(item->encoding > 0 && item->encoding <= ENC_YENC ? UUEncodingName[item->encoding]
                                                                               : nullptr);
    f.present = part_list(item->presentParts);
    f.missing = part_list(item->missingParts);
    const ScanRecord *first = item->parts != nullptr ? item->parts->scan : nullptr;
    f.sender = table_field(first != nullptr ? first->sender : nullptr);
    f.date = table_field(first != nullptr ? first->date : nullptr);
    f.subject = table_field(first != nullptr ? first->subject : nullptr);
    return f;
}

} // namespace

// The file's state in words, for scripts and people alike.
const char *state_words(int state)
{
    if (state & FS_FAILED)
        return "damaged";
    if (state & FS_COMPLETE)
        return "complete";
    if (state & FS_NO_BEGIN)
        return "no begin";
    if (state & FS_PARTS_MISSING)
        return "incomplete: parts missing";
    if (state & FS_NO_END)
        return "no end";
    return "incomplete";
}

int list_files_table()
{
    if (!prog.json)
        std::printf("state\tname\tsize\tencoding\tparts\tmissing\tsender\tdate\tsubject\n");
    int64_t complete = 0;
    int64_t incomplete = 0;
    for (int index = 0;; ++index) {
        FileItem *item = UUListItem(index);
        if (item == nullptr)
            break;
        if (!is_listed(item))
            continue;
        if (prog.json) {
            std::string sha256;
            int64_t size = decoded_size(item, &sha256);
            print_json_record(item, nullptr, false, size, sha256);
        } else {
            int64_t size = decoded_size(item);
            FileFacts f = facts_of(item, size);
            std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", f.state.c_str(), f.name.c_str(),
                        f.size.c_str(), f.encoding.c_str(), f.present.c_str(), f.missing.c_str(), f.sender.c_str(),
                        f.date.c_str(), f.subject.c_str());
        }
        // A file without a name is not written without -d: it counts as
        // failed like one short of parts.
        if ((item->state & FS_COMPLETE) && !(item->state & FS_FAILED) && item->fileName != nullptr)
            ++complete;
        else
            ++incomplete;
    }
    std::fflush(stdout);
    // As if the complete files had been written.
    if (incomplete + prog.inputFailedCount == 0)
        return 0;
    return complete != 0 ? 3 : 2;
}

void print_file_facts(const FileItem *item)
{
    FileFacts f = facts_of(item, known_size(item));
    const std::pair<const char *, const std::string *> rows[] = {
        {"State", &f.state},      {"Name", &f.name},   {"Size", &f.size},
        {"Encoding", &f.encoding}, {"Parts", &f.present}, {"Missing", &f.missing},
        {"From", &f.sender},      {"Date", &f.date},   {"Subject", &f.subject},
    };
    for (const auto &row : rows)
        std::printf("%-9s %s\n", row.first, row.second->c_str());
}
