// POSIX platform layer: compressed inputs. A stream's first bytes tell
// gzip, bzip2, xz and zstd data apart from anything else; such data is
// decompressed through zlib, libbz2, liblzma and libzstd (those the build
// found) from one stream into another.
#include "platform_internal.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#ifdef QUELL_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef QUELL_HAVE_BZIP2
#include <bzlib.h>
#endif
#ifdef QUELL_HAVE_LZMA
#include <lzma.h>
#endif
#ifdef QUELL_HAVE_ZSTD
#include <zstd.h>
#endif

namespace {

// The size of both buffers: each read asks for at most this many bytes (64 KiB), and each step may
// produce at most this much before its output is written out.
constexpr std::size_t kChunk = 64 * 1024;

// What a decompressor says after one step.
enum class Step {
    More,      // goes on
    FrameEnd,  // a stream (member, frame) ended; another may follow
    Corrupt,   // the data is damaged; the reason is set
};

// The buffers of one run and the bytes that move between the streams.
struct Pump {
    QStream *in;
    QStream *out;
    // With nothrow new, a failed allocation leaves the pointer null instead of throwing; ok()
    // checks both buffers before any use.
    std::unique_ptr<unsigned char[]> inBuf{new (std::nothrow) unsigned char[kChunk]};
    std::unique_ptr<unsigned char[]> outBuf{new (std::nothrow) unsigned char[kChunk]};
    std::size_t inLen = 0; // unread input at inBuf + inPos
    std::size_t inPos = 0;
    // Set once a read returns no bytes; from then on refill never reads again.
    bool inEnd = false;

    bool ok() const { return inBuf != nullptr && outBuf != nullptr; }
    // Refills the input when it is used up; false on a read error.
    bool refill()
    {
        // New data is read only after every buffered byte is consumed, so the unconsumed tail of a
        // chunk is offered to the next step first.
        if (inPos < inLen || inEnd)
            return true;
        inPos = 0;
        inLen = QRead(inBuf.get(), kChunk, in);
        // A short read is not an error here; only the stream's error indicator makes refill fail.
        if (QError(in))
            return false;
        if (inLen == 0)
            inEnd = true;
        return true;
    }
    // Succeeds only if all n bytes went out and the output stream has no error set; with n == 0
    // nothing is written.
    bool write(std::size_t n) { return n == 0 || (QWrite(outBuf.get(), n, out) == n && !QError(out)); }
    bool inputLeft() { return refill() && inPos < inLen; }
};

// Runs `step` until the input is used up. A step consumes input from
// pump.inBuf + inPos, produces into pump.outBuf and reports how far.
// Returns 0, 1 (corrupt, *reason set) or -1 (a stream's error indicator).
template <class StepFn>
int pumpAll(Pump &p, StepFn step, const char **reason)
{
    // This lets the end of input be told apart: it is a clean end between streams, but a
    // truncation inside one.
    bool open = false; // inside a stream (member, frame) that has not ended
    for (;;) {
        if (!p.refill())
            return -1;
        // Empty input ends here at once with 0 and nothing written, because refill reads 0 bytes,
        // inPos 0 >= inLen 0 and no stream is open.
        if (p.inEnd && p.inPos >= p.inLen && !open)
            return 0;
        std::size_t used = 0, made = 0;
        // The step sees only the unread input and whether more can follow; the whole output buffer
        // is free, since each step's output is written before the next.
        Step s = step(p.inBuf.get() + p.inPos, p.inLen - p.inPos, p.inEnd, p.outBuf.get(), kChunk, used, made,
                      reason);
        p.inPos += used;
        // Output is written before the Corrupt check, so bytes decoded before the damage still
        // reach the output stream.
        if (!p.write(made))
            return -1;
        if (s == Step::Corrupt)
            return 1;
        // A finished stream closes; the next pass either ends cleanly on exhausted input or starts
        // another stream.
        if (s == Step::FrameEnd) {
            open = false;
            continue;
        }
        // Any progress means a stream has begun and must reach FrameEnd before the input may end.
        if (used > 0 || made > 0) {
            open = true;
            continue;
        }
        // No progress: more input is needed, and there is none.
        if (p.inEnd) {
            *reason = "the compressed data ends early";
            return 1;
        }
    }
}

} // namespace

QCompression QCompressionOf(QStream *s)
{
    unsigned char head[10] = {};
    // Position is saved and restored, so detection consumes nothing and decompression then starts
    // at the first byte.
    int64_t at = QTell(s);
    std::size_t n = QRead(head, sizeof head, s);
    QSeek(s, at);
    // Each test first checks n, because the zeroed tail of head holds no data. Streams shorter
    // than two bytes come out as Q_PLAIN.
    if (n >= 2 && head[0] == 0x1f && head[1] == 0x8b)
        return Q_GZIP;
    // "BZh", the block size, then the magic of a block or of the end.
    static const unsigned char kBlock[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
    static const unsigned char kEnd[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
    if (n >= 10 && std::memcmp(head, "BZh", 3) == 0 && head[3] >= '1' && head[3] <= '9' &&
        (std::memcmp(head + 4, kBlock, 6) == 0 || std::memcmp(head + 4, kEnd, 6) == 0))
        return Q_BZIP2;
    static const unsigned char kXz[6] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
    if (n >= 6 && std::memcmp(head, kXz, 6) == 0)
        return Q_XZ;
    if (n >= 4 && head[0] == 0x28 && head[1] == 0xb5 && head[2] == 0x2f && head[3] == 0xfd)
        return Q_ZSTD;
    return Q_PLAIN;
}

const char *QCompressionName(QCompression kind)
{
    switch (kind) {
    case Q_GZIP: return "gzip";
    case Q_BZIP2: return "bzip2";
    case Q_XZ: return "xz";
    case Q_ZSTD: return "zstd";
    // Q_PLAIN and any value outside the four kinds are named "plain".
    default: return "plain";
    }
}

bool QCompressionBuiltIn(QCompression kind)
{
    // Case labels exist only for libraries the build found; kinds without one fall to default and
    // give false.
    switch (kind) {
#ifdef QUELL_HAVE_ZLIB
    case Q_GZIP: return true;
#endif
#ifdef QUELL_HAVE_BZIP2
    case Q_BZIP2: return true;
#endif
#ifdef QUELL_HAVE_LZMA
    case Q_XZ: return true;
#endif
#ifdef QUELL_HAVE_ZSTD
    case Q_ZSTD: return true;
#endif
    case Q_PLAIN: return true;
    default: return false;
    }
}

namespace {

#ifdef QUELL_HAVE_ZLIB
int gunzip(Pump &p, const char **reason)
{
    z_stream z{};
    // Adding 16 to the window bits makes zlib accept only gzip-wrapped data, with the largest
    // window.
    if (inflateInit2(&z, 15 + 16) != Z_OK) {
        *reason = "out of memory";
        return 1;
    }
    bool fresh = true; // the next byte begins a member
    auto step = [&](const unsigned char *src, std::size_t avail, bool, unsigned char *dst, std::size_t room,
                    std::size_t &used, std::size_t &made, const char **why) {
        // After a member ends, the next byte must begin another gzip member; any other byte is
        // trailing data.
        if (fresh && avail >= 1 && src[0] != 0x1f) {
            *why = "data follows the end of the compressed data";
            return Step::Corrupt;
        }
        z.next_in = const_cast<unsigned char *>(src);
        z.avail_in = static_cast<uInt>(avail);
        z.next_out = dst;
        z.avail_out = static_cast<uInt>(room);
        int r = inflate(&z, Z_NO_FLUSH);
        used = avail - z.avail_in;
        made = room - z.avail_out;
        fresh = false;
        if (r == Z_STREAM_END) {
            // The reset keeps zlib's allocated state, so each following member decodes with the
            // same z_stream.
            inflateReset(&z);
            fresh = true;
            return Step::FrameEnd;
        }
        // Z_BUF_ERROR only means no progress was possible with these buffers; pumpAll treats no
        // progress at the end of input as truncation.
        if (r == Z_OK || r == Z_BUF_ERROR)
            return Step::More;
        *why = z.msg != nullptr ? z.msg : "the gzip data is damaged";
        return Step::Corrupt;
    };
    int rc = pumpAll(p, step, reason);
    inflateEnd(&z);
    return rc;
}
#endif

#ifdef QUELL_HAVE_BZIP2
int bunzip(Pump &p, const char **reason)
{
    bz_stream b{};
    // running says whether b holds a live decoder, so BZ2_bzDecompressEnd runs once for each init.
    bool running = BZ2_bzDecompressInit(&b, 0, 0) == BZ_OK;
    if (!running) {
        *reason = "out of memory";
        return 1;
    }
    auto step = [&](const unsigned char *src, std::size_t avail, bool, unsigned char *dst, std::size_t room,
                    std::size_t &used, std::size_t &made, const char **why) {
        // A decoder that reached a stream's end cannot go on, so a fresh one is made lazily when a
        // concatenated stream follows.
        if (!running) {
            running = BZ2_bzDecompressInit(&b, 0, 0) == BZ_OK;
            if (!running) {
                *why = "out of memory";
                return Step::Corrupt;
            }
        }
        b.next_in = reinterpret_cast<char *>(const_cast<unsigned char *>(src));
        b.avail_in = static_cast<unsigned>(avail);
        b.next_out = reinterpret_cast<char *>(dst);
        b.avail_out = static_cast<unsigned>(room);
        int r = BZ2_bzDecompress(&b);
        used = avail - b.avail_in;
        made = room - b.avail_out;
        if (r == BZ_STREAM_END) {
            BZ2_bzDecompressEnd(&b);
            running = false;
            return Step::FrameEnd;
        }
        if (r == BZ_OK)
            return Step::More;
        *why = r == BZ_DATA_ERROR_MAGIC ? "data follows the end of the compressed data"
                                        : (r == BZ_MEM_ERROR ? "out of memory" : "the bzip2 data is damaged");
        return Step::Corrupt;
    };
    int rc = pumpAll(p, step, reason);
    if (running)
        BZ2_bzDecompressEnd(&b);
    return rc;
}
#endif

#ifdef QUELL_HAVE_LZMA
int unxz(Pump &p, const char **reason)
{
    lzma_stream x = LZMA_STREAM_INIT;
    // LZMA_CONCATENATED lets liblzma decode back-to-back xz streams itself, and UINT64_MAX sets no
    // memory limit.
    if (lzma_stream_decoder(&x, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) {
        *reason = "out of memory";
        return 1;
    }
    bool ended = false;
    auto step = [&](const unsigned char *src, std::size_t avail, bool last, unsigned char *dst, std::size_t room,
                    std::size_t &used, std::size_t &made, const char **why) {
        // Once liblzma reports the end of all streams, any later call has input left over.
        if (ended) {
            *why = "data follows the end of the compressed data";
            return Step::Corrupt;
        }
        x.next_in = src;
        x.avail_in = avail;
        x.next_out = dst;
        x.avail_out = room;
        // LZMA_FINISH is passed only after the pump has seen the end of input, so that liblzma can
        // report the final stream end.
        lzma_ret r = lzma_code(&x, last ? LZMA_FINISH : LZMA_RUN);
        used = avail - x.avail_in;
        made = room - x.avail_out;
        switch (r) {
        case LZMA_STREAM_END:
            ended = true;
            return Step::FrameEnd;
        case LZMA_OK:
            return Step::More;
        case LZMA_BUF_ERROR:
            *why = "the compressed data ends early";
            // Before the end of input this is only a stall; during finish it means the data
            // stopped short.
            return last ? Step::Corrupt : Step::More;
        case LZMA_MEM_ERROR:
        case LZMA_MEMLIMIT_ERROR:
            *why = "out of memory";
            return Step::Corrupt;
        default:
            *why = "the xz data is damaged";
            return Step::Corrupt;
        }
    };
    int rc = pumpAll(p, step, reason);
    // pumpAll can succeed without a stream end, for example on empty input where no step runs; for
    // xz that counts as truncated.
    if (rc == 0 && !ended) {
        *reason = "the compressed data ends early";
        rc = 1;
    }
    lzma_end(&x);
    return rc;
}
#endif

#ifdef QUELL_HAVE_ZSTD
int unzstd(Pump &p, const char **reason)
{
    ZSTD_DCtx *d = ZSTD_createDCtx();
    if (d == nullptr) {
        *reason = "out of memory";
        return 1;
    }
    auto step = [&](const unsigned char *src, std::size_t avail, bool, unsigned char *dst, std::size_t room,
                    std::size_t &used, std::size_t &made, const char **why) {
        // The positions start at 0, so after the call they equal the bytes consumed and produced.
        ZSTD_inBuffer ib{src, avail, 0};
        ZSTD_outBuffer ob{dst, room, 0};
        std::size_t r = ZSTD_decompressStream(d, &ob, &ib);
        used = ib.pos;
        made = ob.pos;
        if (ZSTD_isError(r)) {
            *why = ZSTD_getErrorName(r);
            return Step::Corrupt;
        }
        // 0: a frame is whole and all of it is out.
        return r == 0 ? Step::FrameEnd : Step::More;
    };
    int rc = pumpAll(p, step, reason);
    ZSTD_freeDCtx(d);
    return rc;
}
#endif

} // namespace

// The result is 0 on success, 1 with *reason set when the data is damaged or cannot be read, or -1
// when a stream's error indicator is set, with *reason left as "".
int QDecompress(QStream *in, QCompression kind, QStream *out, const char **reason)
{
    // A null reason is pointed at this static, so the code below can always write *reason.
    static const char *unused = nullptr;
    if (reason == nullptr)
        reason = &unused;
    *reason = "";
    // The two buffers come from the member initialisers; a failed allocation shows up only through
    // ok().
    Pump p{in, out};
    if (!p.ok()) {
        *reason = "out of memory";
        return 1;
    }
    switch (kind) {
#ifdef QUELL_HAVE_ZLIB
    case Q_GZIP: return gunzip(p, reason);
#endif
#ifdef QUELL_HAVE_BZIP2
    case Q_BZIP2: return bunzip(p, reason);
#endif
#ifdef QUELL_HAVE_LZMA
    case Q_XZ: return unxz(p, reason);
#endif
#ifdef QUELL_HAVE_ZSTD
    case Q_ZSTD: return unzstd(p, reason);
#endif
    // Q_PLAIN and every kind whose library the build lacks land here and return 1.
    default:
        *reason = "this build cannot read that compression";
        return 1;
    }
}
