// The library's state: one session per thread.
//
// A session holds what the public calls share between them: the options,
// the handlers, the file list, the progress counters and the work buffers
// (the fields below), and one state object per stage of the work (the
// scanner, the assembly, the decoder, the encoder...). Each stage defines
// its own state type in its own file and reaches it through `stage<T>()`;
// nothing outside a session changes while the library runs, apart from
// tables built once and the platform layer's process-wide records (signal
// handling, scratch files the interrupt handler removes).
//
// Each thread that calls the library gets its own session, made on its
// first call (so that options may be set before UUStartUp) and freed when
// the thread ends. Threads may therefore run the library at once, each on
// its own inputs, targets and file list.
#ifndef QUELL_SESSION_H
#define QUELL_SESSION_H

#include <array>
#include <cstdint>
#include <memory>
#include <new>

#include "quell.h"

// Sizes of the stages' line and work buffers, by group.
constexpr int UU_BUF_LARGE = 1024;      // messages, paths, header fields
constexpr int UU_BUF_LINE = 512;        // lines of at most 254 characters, with room to read past them
constexpr int UU_BUF_SMALL = 256;       // header values, held lines, names

namespace quell {

// The stages that keep state of their own in a session; each names the file
// that defines its state type.
enum class Stage {
    Scan,        // scan/scanner.cpp: scan phase, headers, nesting stack, searches, line buffers
    Assembly,    // assemble/assembly_state.h: indexes of the file list, name counters
    Decode,      // decode/decode.h: line carry, damage found, the body decoders' buffers
    Expand,      // decode/binhex_runs.cpp: BinHex run-length state of the file written
    Encode,      // encode/encode.h: an unfinished split or prepared message, line buffers
    Names,       // names/filters.cpp: the name filters' results
    Tools,       // text/tools.cpp: ToolTokenize's position, ToolThreeDigits' text
    Diagnostics, // session/diagnostics.cpp: the message buffer, diagnostics pending
    Inputs,      // session/inputs.cpp: rescans, decompressed copies of inputs
    List,        // session/file_list.cpp: UUListItem's position, UUShowInfo's lines
    Write,       // write/target.cpp: inputs scanned, targets written, the target path
    FreeNames,   // write/free_names.cpp: the next free number of each target name
    Headers,     // scan/headers.cpp: the buffers of a header field and its values
    Parts,       // assemble/prepare.cpp: the run of unnamed parts and its name
    Count
};

struct Session {
    bool started = false;
    FileItem *fileList = nullptr; // head of the file list
    struct RemovalNode {
        char *path;
        RemovalNode *next;
    } *removalList = nullptr; // inputs to delete at shut-down

    // Integer options and string options. They keep their values from the
    // session's start on: UUStartUp does not touch them, so a program may
    // set options before it starts the library.
    int fastMode = 0;
    int distrustSubject = 0;
    int bracketOrder = 0;
    int showNotes = 1;
    int desperateMode = 0;
    int skipReplies = 0;
    int allowOverwrite = 1;
    int ignoreFileMode = 0;
    int debugMessages = 0;
    int lastErrno = 0;
    int textParts = 0;
    int fringeText = 0;
    int dashLines = 0;
    int todaysMail = 0;       // OPT_TODAYS_MAIL
    int namedTextSkipped = 0; // OPT_NAMED_TEXT_SKIPPED (read-only), from UUStartUp
    char *targetDir = nullptr;
    char *outputExtension = nullptr;

    // Handlers with their opaque pointers.
    UUMessageHandler messageHandler = nullptr;
    void *messageOpaque = nullptr;
    UUDiagnosticHandler diagnosticHandler = nullptr;
    void *diagnosticOpaque = nullptr;
    UUProgressHandler progressHandler = nullptr;
    void *progressOpaque = nullptr;
    long progressInterval = 0;
    int64_t lastProgressTime = 0;
    UUFileHandler fileHandler = nullptr;
    void *fileOpaque = nullptr;
    UUNameFilter nameFilter = nullptr;
    void *nameFilterOpaque = nullptr;

    ProgressInfo progress{};
    uint64_t pollCounter = 0; // lines and blocks counted for progress polls

    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    // A thread that ends without UUShutDown leaves the string options, the
    // removal list and the stages to its session, which frees them (the
    // file list's records are UUShutDown's to release).
    ~Session();

    void freeStringOptions();

    // The state of stage `S`, of the type that stage's file defines; made
    // on first use, freed with the session.
    template <typename T>
    T &stage(Stage s)
    {
        auto &slot = stages_[static_cast<std::size_t>(s)];
        if (!slot) {
            try {
                slot = std::make_shared<T>();
            } catch (const std::bad_alloc &) {
                outOfMemory();
            }
        }
        return *static_cast<T *>(slot.get());
    }

    // Without memory for its state a session cannot go on: the process ends
    // with a message, as no call could report a result.
    [[noreturn]] static void outOfMemory();

private:
    std::array<std::shared_ptr<void>, static_cast<std::size_t>(Stage::Count)> stages_;
};

namespace detail {
// The pointer sits in static thread-local storage: one load per use, no
// call into the dynamic linker in the per-line paths that count progress.
extern constinit __attribute__((tls_model("initial-exec"))) thread_local Session *t_session;
Session &makeSession();
} // namespace detail

// This thread's session, made on the first call.
inline Session &session()
{
    Session *s = detail::t_session;
    return s != nullptr ? *s : detail::makeSession();
}

} // namespace quell

using quell::session;

#endif
