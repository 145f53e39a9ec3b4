// quellin: state and routines shared by the decoder program's modules.
//   decoder_main.cpp     command line, parameter files, standard input, the walk
//   decoder_dialog.cpp   the interactive dialogue, the pager, command execution
//   decoder_console.cpp  messages, progress display, listing, usage, interrupt
//   decoder_listing.cpp  the -l table and the facts of one file
//   decoder_report.cpp   --json records, missing parts named, the note on 8.3 names
#ifndef QUELLIN_DECODER_H
#define QUELLIN_DECODER_H

#include <cstdint>
#include <string>

#include "quell.h"
#include "text/tools.h"

// The target path holds the output directory and its trailing separator.
constexpr int TARGET_PATH_SIZE = 512;
// Extensions of the extension list keep at most 7 characters.
constexpr int EXTENSION_SIZE = 8;
// Answers are read with room for 254 characters and their line feed.
constexpr int ANSWER_SIZE = 256;

struct ExtensionNode {
    char extension[EXTENSION_SIZE];
    ExtensionNode *next;
};

// Program state; one instance, set up at load time.
struct DecoderState {
    bool interactive = true;     // ask the user about each file
    bool overwriteAll = false;   // existing targets are overwritten without asking
    bool quiet = false;          // no notes, listings, success lines, summary, progress
    bool decodeAll = false;      // every file counts as answered with "decode"
    bool noProgress = false;     // never show or rub out progress lines
    bool stdinDone = false;      // standard input was copied and scanned
    char *stdinCopy = nullptr;   // the scratch copy of standard input
    bool includeExtensions = false; // the list names the only extensions handled
    bool progressShown = false;  // a progress line is on the screen
    bool noQuestions = false;    // standard input was the data: nobody to ask
    bool listOnly = false;       // -l: list the files found, write nothing
    bool json = false;           // --json: JSON Lines on stdout instead of listing and summary
    std::string stdinScratch;    // the copy of standard input, named so in messages
    int unnamedCount = 0;        // generated names given to files without one
    ExtensionNode *extensions = nullptr; // newest first
    char targetPath[TARGET_PATH_SIZE] = {};
    int64_t inputCount = 0;
    int64_t decodedCount = 0;
    int64_t failedCount = 0;
    int64_t skippedCount = 0;
    int64_t incompleteCount = 0;   // written in desperate mode, incomplete or damaged (also failed)
    int64_t inputFailedCount = 0;  // input files that could not be opened or read
    int64_t keptCount = 0;         // files not written for want of an answer
    bool stopRun = false;          // nothing more can be written: the walk ends
    std::string madeTargetPath;    // the output directory last checked or made
};

extern DecoderState prog;

// How the handling of one file ends.
enum class FileResult { Next, Back, Quit };

// decoder_main.cpp
bool extension_ok(const char *fileName);
bool target_exists(const char *path);
bool set_target_path(const char *path);
// Makes the output directory when it is missing, saying so; false (reported,
// and the run stopped) when it cannot be made.
bool ensure_target_directory();
// After a failed write or decode with `err`: when it leaves no room to write
// (a full disk, an output directory that takes no files), reports it once
// and stops the run. True when the run stops.
bool stop_when_nothing_can_be_written(int err, bool writing);
// Whether the walk would write or report the file (and so -l lists it).
bool is_listed(const FileItem *item);
void free_extensions();
[[noreturn]] void finish(int code);
const char *state_text(int state);

// decoder_dialog.cpp
FileResult handle_file(FileItem *item);
// The answer's lower-case letter; the default for an empty line, and
// NO_ANSWER once standard input has ended.
int read_answer(char *buffer, int defaultAnswer);
constexpr int NO_ANSWER = -1;

// decoder_console.cpp
void show_message(void *opaque, const char *text, int level);
int show_progress(void *opaque, ProgressInfo *info);
void rub_out(bool leadingReturn);
void list_found_files();

// decoder_listing.cpp
// The file's state in words ("complete", "incomplete: parts missing", ...).
const char *state_words(int state);
// Lists the files found, one tab-separated line each under a header line
// (or, with --json, one JSON record each), and returns the exit code a run
// writing the complete ones would have.
int list_files_table();
// The listing's facts of one file, one "Name value" line each.
void print_file_facts(const FileItem *item);
const char *mode_text(int mode);
void on_signal(int signalNumber);
void print_usage();
void print_full_help();
void report_unknown_option(const char *word);
const char *error_text(int err);

// decoder_report.cpp
// The SHA-256 of the file's bytes in lower-case hex; false when it cannot
// be read.
bool sha256_file(const char *path, std::string &hex);
// The walk wrote the file to `target`, or kept a file of its name that was
// there: counted for the closing note and, with --json, kept for its record.
void note_written(const FileItem *item, const char *target);
void note_kept(const FileItem *item);
// One JSON record: `path` written (null: none), `size` and `sha256` of the
// data ("" and -1 when unknown).
void print_json_record(const FileItem *item, const char *path, bool kept, int64_t size, const std::string &sha256);
// The records of every listed file after the walk.
void print_json_records();
// After the message about an incomplete file: which parts (and, for yEnc,
// which bytes) are missing, and the par2 hint.
void report_missing_parts(const FileItem *item);
// A run under the 8.3 filter: how many names were shortened and how many
// named attachments were passed over, with -L as the way to keep them.
void print_left_out_note();

#endif
