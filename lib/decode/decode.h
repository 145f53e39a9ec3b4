// What the decoder's files share: its state in the session (DecodeStage)
// with the body decoders' work buffers, and the helpers of the body
// decoders and of decoding into scratch files. Not part of the library
// interface.
#ifndef QUELL_DECODE_DECODE_H
#define QUELL_DECODE_DECODE_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/codec.h"
#include "decode/decoder.h"
#include "session/library.h"

namespace quell::decode {

// The first sure sign of damage the body decoder met in the data of the
// file being decoded (see "Damaged data" in quellin(1)): what it is and the
// input offset of the line where it shows. Reset with the BinHex state.
enum class DamageKind {
    None,
    Gap,        // a line that is not data, with data decoded after it
    BadLine,    // a data line holding characters outside the alphabet
    OddWidth,   // a Base64 line of another length than the lines around it
    ShortLine,  // a UU line shorter than its length character says
    Dropped,    // UU data lines too few to be trusted at the end of a part
};
struct BodyDamage {
    DamageKind kind = DamageKind::None;
    int64_t offset = 0;
    int length = 0; // OddWidth: the line's length and the run's
    int width = 0;
};
// The damage found in the file being decoded, as its message tells it
// (code 0: none): the UU_DIAG_DATA_ code, the part, its input and the
// offset there.
struct DamageFound {
    int code = 0;
    const char *source = nullptr;
    int64_t offset = 0;
    int part = 0;
    int length = 0; // UU_DIAG_DATA_ODD_WIDTH: the line's length and the run's
    int width = 0;
};

// Sizes of the body decoders' work buffers.
constexpr std::size_t kDecodeOutSize = 768; // the bytes of up to four lines of 192
constexpr std::size_t kLineBufferSize = 512; // a line read with kReadSize
constexpr std::size_t kHeldLineSize = 256;   // a line held back

// The decoder's state in the session: what goes on from line to line and
// from part to part of the file being decoded.
struct DecodeStage {
    codec::Carry carry{};
    int bodyBinhexState = 0; // BinHex state of the body decoder's own classifications
    BodyDamage damage;
    // How the UU data of the file writes the value 0: seen as "`" in a data
    // line, or as a blank inside one. Reset with the damage.
    bool graveSeen = false;
    bool blankSeen = false;
    // Base64 data opened by a "begin-base64" line ends with a "====" line.
    bool beginBase64 = false;
    // The damage found in the file being decoded, and where the data of its
    // last Base64 part (of number lastPart) ended.
    DamageFound damageFound;
    const char *lastSource = nullptr;
    int lastPart = 0;
    int64_t lastEnd = 0;
    bool lastOpen = false;

    // The body decoders' work buffers, zero-filled: the clean-line decoders
    // read a line buffer past the end of its line (see decodeCleanLine).
    std::array<unsigned char, kDecodeOutSize> decodeOut{}; // decoded bytes of up to four lines
    std::array<char, kLineBufferSize> decodeLine{};        // line read by the body decoder (255 used)
    std::array<char, kLineBufferSize> textLine{};          // line read by the text body decoders (255 used)
    std::array<std::array<char, kHeldLineSize>, 3> held{}; // held-back lines of the body decoder
    // The path a part's input was opened from (UUOpenPartInput), for the
    // messages about it and for giving it back to the file handler.
    std::array<char, UU_BUF_LARGE> partPath{};
    std::array<char, 1024> forkBlock{}; // a block of the BinHex fork being copied
};
static_assert(UU_CLEAN_LINE_READ <= static_cast<int>(kLineBufferSize),
              "clean-line reads stay in the line buffer");
static_assert(UU_CLEAN_LINE_OUT <= static_cast<int>(kDecodeOutSize), "clean-line stores stay in decodeOut");

inline DecodeStage &decoder() { return session().stage<DecodeStage>(quell::Stage::Decode); }

// Lines of the body decoders are read with this size (254 characters).
constexpr int kReadSize = 255;
static_assert(kReadSize < static_cast<int>(kLineBufferSize) && kReadSize <= static_cast<int>(kHeldLineSize),
              "a line read fits the line buffers and a held line");

// The body decoders' common steps (decode/body.cpp).
bool partContinues(QStream *in, int64_t endPos, int flags, bool openEnd);
int readError(QStream *in);
int tempWriteError(QStream *out);
int canceled();

// Scratch files of decoding (decode/to_scratch.cpp).
int scratchNameFailed();
void removeScratch(char *&name);
void markFailed(FileItem *item);

// BinHex: cuts the fork out of the decoded stream (decode/binhex_forks.cpp).
int cutOutFork(FileItem *item, int rc);

} // namespace quell::decode

#endif
