// Helpers for the scanner tests: running UUScanNextPart over a file the way
// the library's scan loop does, and reading back the bytes a record covers.
#ifndef QUELL_TEST_UUSCAN_UTIL_H
#define QUELL_TEST_UUSCAN_UTIL_H

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "test_util.h"
#include "assemble/records.h"
#include "scan/scanner.h"

namespace scantest {

// The fixture encoders of the support library, under the names the
// scanner tests use.
using testutil::base64Lines;
using testutil::kB64;
using testutil::kUU;
using testutil::kXX;
using testutil::lengthLines;

// The payloads that make_fixtures.sh encodes: bytes (i*mul+add) mod 256.
inline std::string payload(std::size_t n, unsigned mul, unsigned add)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * mul + add) % 256);
    return s;
}

// A ScanRecord copied into plain values, with the code it came with.
struct Rec {
    std::string subject, fileName, sender, partialId, contentType, sourceName;
    int fileMode = 0, hasBegin = 0, hasEnd = 0, flags = 0, encoding = 0;
    int partNumber = 0, partTotal = 0;
    int64_t start = 0, length = 0;
    int rc = 0;
    // What the record kept of the scan's diagnostics: code, input, offset.
    struct Diag {
        int code;
        std::string input;
        int64_t offset;
        bool operator==(const Diag &) const = default;
    };
    std::vector<Diag> diags;
};

inline std::ostream &operator<<(std::ostream &os, const Rec::Diag &d)
{
    return os << "{" << d.code << ", " << d.input << ", " << d.offset << "}";
}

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
    for (int i = 0; i < r->diagnosticCount; ++i)
        x.diags.push_back({r->diagnostics[i].code, str(r->diagnostics[i].input), r->diagnostics[i].offset});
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
