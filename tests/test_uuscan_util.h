// Helpers for the scanner tests: running UUScanNextPart over a file the way
// the library's scan loop does, and reading back the bytes a record covers.
#ifndef QUELL_TEST_UUSCAN_UTIL_H
#define QUELL_TEST_UUSCAN_UTIL_H

#include <algorithm>
#include <string>
#include <vector>

#include "test_util.h"

namespace scantest {

// Encoders for test inputs, independent of the library's own.
constexpr char kUU[] = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
constexpr char kXX[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Lines of uuencoded or xxencoded data: a length character, then groups,
// and the closing line for zero bytes.
inline std::string lengthLines(const std::string &data, const char *alphabet)
{
    std::string out;
    for (std::size_t pos = 0; pos < data.size(); pos += 45) {
        std::size_t n = std::min<std::size_t>(45, data.size() - pos);
        out += alphabet[n];
        for (std::size_t i = 0; i < n; i += 3) {
            unsigned char b[3] = {0, 0, 0};
            for (std::size_t k = 0; k < 3 && pos + i + k < data.size(); ++k)
                b[k] = static_cast<unsigned char>(data[pos + i + k]);
            out += alphabet[b[0] >> 2];
            out += alphabet[((b[0] & 3) << 4) | (b[1] >> 4)];
            out += alphabet[((b[1] & 15) << 2) | (b[2] >> 6)];
            out += alphabet[b[2] & 63];
        }
        out += "\n";
    }
    return out + alphabet[0] + "\n";
}

// A whole uuencoded file with begin and end lines.
inline std::string uuFile(const std::string &name, const std::string &data)
{
    return "begin 644 " + name + "\n" + lengthLines(data, kUU) + "end\n";
}

// Base64 lines of 76 characters.
inline std::string base64Lines(const std::string &data)
{
    std::string flat;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size())
            v |= static_cast<unsigned char>(data[i + 1]) << 8;
        if (i + 2 < data.size())
            v |= static_cast<unsigned char>(data[i + 2]);
        flat += kB64[(v >> 18) & 63];
        flat += kB64[(v >> 12) & 63];
        flat += i + 1 < data.size() ? kB64[(v >> 6) & 63] : '=';
        flat += i + 2 < data.size() ? kB64[v & 63] : '=';
    }
    std::string out;
    for (std::size_t i = 0; i < flat.size(); i += 76)
        out += flat.substr(i, 76) + "\n";
    return out;
}

// A ScanRecord copied into plain values, with the code it came with.
struct Rec {
    std::string subject, fileName, sender, partialId, contentType, sourceName;
    int fileMode = 0, hasBegin = 0, hasEnd = 0, flags = 0, encoding = 0;
    int partNumber = 0, partTotal = 0;
    int64_t start = 0, length = 0;
    int rc = 0;
};

// Null strings show as "<null>", so that a missing value and an empty one
// differ in assertions.
inline std::string str(const char *s) { return s != nullptr ? s : "<null>"; }

inline Rec copyRecord(const ScanRecord *r, int rc)
{
    Rec x;
    x.subject = str(r->subject);
    x.fileName = str(r->fileName);
    x.sender = str(r->sender);
    x.partialId = str(r->partialId);
    x.contentType = str(r->contentType);
    x.sourceName = str(r->sourceName);
    x.fileMode = r->fileMode;
    x.hasBegin = r->hasBegin;
    x.hasEnd = r->hasEnd;
    x.flags = r->flags;
    x.encoding = r->encoding;
    x.partNumber = r->partNumber;
    x.partTotal = r->partTotal;
    x.start = r->startOffset;
    x.length = r->length;
    x.rc = rc;
    return x;
}

struct Scan {
    std::vector<Rec> recs;
    std::vector<int> emptyCodes; // codes of the calls that returned nothing
    int calls = 0;
    int stopCode = RC_OK;        // the code that ended the scan, if any
    int64_t size = 0;
};

// Calls UUScanNextPart until the input is used up, as the library's scan
// loop does. The call count is capped so that a scanner that stops making
// progress fails the test instead of hanging it.
inline Scan scanStream(QStream *in, const std::string &id, int maxCalls = 100000)
{
    Scan s;
    QStat(in, &s.size, nullptr);
    while (!QEof(in) && !QError(in) && s.calls < maxCalls) {
        if (QPeek(in) == QEOF)
            break;
        int rc = -1;
        ScanRecord *r = UUScanNextPart(in, id.c_str(), &rc);
        ++s.calls;
        if (r != nullptr) {
            s.recs.push_back(copyRecord(r, rc));
            UUFreeScanRecord(r);
            continue;
        }
        s.emptyCodes.push_back(rc);
        if (rc != RC_OK && rc != RC_CONTINUE && rc != RC_NO_DATA) {
            s.stopCode = rc;
            break;
        }
    }
    return s;
}

inline Scan scanFile(const std::string &path, const std::string &id = "", int maxCalls = 100000)
{
    QStream *in = QOpen(path.c_str(), "rb");
    if (in == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    Scan s = scanStream(in, id.empty() ? path : id, maxCalls);
    QClose(in);
    return s;
}

// The bytes of the file that a record covers.
inline std::string slice(const std::string &data, const Rec &r)
{
    if (r.start < 0 || r.length < 0 || static_cast<std::size_t>(r.start + r.length) > data.size())
        return "<out of range>";
    return data.substr(static_cast<std::size_t>(r.start), static_cast<std::size_t>(r.length));
}

inline std::string fixture(const std::string &name) { return std::string(QUELL_FIXTURES) + "/scan/" + name; }

// Text of a record for failure messages.
inline std::string describe(const Rec &r)
{
    return "enc=" + std::to_string(r.encoding) + " name=" + r.fileName + " subj=" + r.subject +
           " flags=" + std::to_string(r.flags) + " part=" + std::to_string(r.partNumber) + "/" +
           std::to_string(r.partTotal) + " begin=" + std::to_string(r.hasBegin) +
           " end=" + std::to_string(r.hasEnd) + " start=" + std::to_string(r.start) +
           " len=" + std::to_string(r.length) + " rc=" + std::to_string(r.rc);
}

inline std::string describe(const Scan &s)
{
    std::string out;
    for (const Rec &r : s.recs)
        out += describe(r) + "\n";
    return out;
}

} // namespace scantest

#endif
