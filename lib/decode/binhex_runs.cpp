// The BinHex run-length expander, for the BinHex data of a file written.
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "session/library.h"
#include "decode/decoder.h"

static const char kModuleId[] = "uuutil.cpp 1.0";

// ---------------------------------------------------------------------------
// BinHex run-length expansion. 0x90 is the marker: X, marker, k stands for k
// copies of X in all; marker, 0 stands for one literal 0x90.

namespace {

constexpr unsigned char kRunMarker = 0x90;
constexpr int kExpandBufferSize = 256;

// State of UUWriteExpanded in the session, reset by a call with a null
// buffer, and the space its runs are expanded into.
struct ExpandStage {
    ExpandState state{};
    std::array<unsigned char, kExpandBufferSize> space{};
};

ExpandStage &expandStage() { return session().stage<ExpandStage>(quell::Stage::Expand); }

// Writes as many owed copies of the last byte as fit.
inline int flushPending(ExpandState *state, unsigned char *out, int room)
{
    int n = state->pending < static_cast<unsigned>(room) ? static_cast<int>(state->pending) : room;
    if (n > 0) {
        std::memset(out, state->last, static_cast<std::size_t>(n));
        state->pending -= static_cast<unsigned>(n);
    }
    return n;
}

} // namespace

int UUExpandRuns(const unsigned char *in, int count, unsigned char *out, int capacity,
                 ExpandState *state, int *written)
{
    int used = 0;
    int w = 0;
    if (written != nullptr)
        *written = 0;
    if (state == nullptr || out == nullptr || capacity <= 0)
        return 0;
    if (in == nullptr)
        count = 0;

    if (state->pending == EXPAND_AWAIT_COUNT) {
        if (count <= 0)
            return 0;
        unsigned k = in[used++];
        if (k == 0) {
            // A literal marker byte; it is owed like a run of one so that it
            // is written even when the output has no room left.
            state->last = kRunMarker;
            state->pending = 1;
        } else {
            state->pending = k - 1;
        }
    }
    w += flushPending(state, out, capacity);

    while (used < count && w < capacity) {
        // Plain bytes up to the next marker are copied in one go.
        int span = count - used < capacity - w ? count - used : capacity - w;
        const auto *marker = static_cast<const unsigned char *>(std::memchr(in + used, kRunMarker, static_cast<std::size_t>(span)));
        int plain = marker != nullptr ? static_cast<int>(marker - (in + used)) : span;
        if (plain > 0) {
            std::memcpy(out + w, in + used, static_cast<std::size_t>(plain));
            state->last = in[used + plain - 1];
            used += plain;
            w += plain;
            continue;
        }
        ++used; // the marker
        if (used == count) {
            state->pending = EXPAND_AWAIT_COUNT;
            break;
        }
        unsigned k = in[used++];
        if (k == 0) {
            out[w++] = kRunMarker;
            state->last = kRunMarker;
        } else {
            state->pending = k - 1;
            w += flushPending(state, out + w, capacity - w);
        }
    }
    if (written != nullptr)
        *written = w;
    return used;
}

int UUWriteExpanded(const unsigned char *buf, int count, QStream *out)
{
    ExpandStage &stage = expandStage();
    if (buf == nullptr) {
        stage.state = ExpandState{};
        return 0;
    }
    // Before start-up nothing is written, as no work buffer exists then.
    if (out == nullptr || !session().started)
        return 0;
    unsigned char *space = stage.space.data();
    ExpandState &state = stage.state;
    int done = 0;
    while (done < count || (state.pending != 0 && state.pending != EXPAND_AWAIT_COUNT)) {
        int produced = 0;
        done += UUExpandRuns(buf + done, count - done, space, kExpandBufferSize, &state, &produced);
        if (produced > 0 && QWrite(space, static_cast<std::size_t>(produced), out) != static_cast<std::size_t>(produced))
            return 0;
        if (QError(out))
            return 0;
    }
    return count;
}

