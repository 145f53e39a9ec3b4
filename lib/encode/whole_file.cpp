// Framing and MIME fields of a whole encoded file: begin line, data and
// closing lines (UUEncodeToStream), the same as a MIME body part
// (UUEncodeMulti), the MIME fields that name a file and its type, and the
// end of one part's data that the split forms share.
#include "encode/encode.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "codec/line_encoder.h"
#include "encode/mime_names.h"

using namespace quell::encode;
using quell::line_encoder::hasLengthChar;
using quell::line_encoder::isEncodable;

namespace quell::encode {

const char *transferWord(int encoding)
{
    return encoding == ENC_UU ? "x-uuencode" : encoding == ENC_BASE64 ? "Base64" : "x-xxencode";
}

// Writes `name` as the inside of an RFC 2045 quoted-string, a quote or
// backslash escaped with a backslash, into `dst` of `size` bytes (at least
// twice the name's length and one). Returns dst.
char *quoteInto(char *dst, std::size_t size, const char *name)
{
    std::size_t n = 0;
    for (const char *p = name; *p != '\0' && n + 2 < size; ++p) {
        if (*p == '"' || *p == '\\')
            dst[n++] = '\\';
        dst[n++] = *p;
    }
    dst[n] = '\0';
    return dst;
}

// The quoted-string form of a name, allocated; null after reporting when
// memory runs out.
OwnedString quotedName(const char *name)
{
    std::size_t size = 2 * std::strlen(name) + 1;
    OwnedString value(static_cast<char *>(std::malloc(size)));
    if (!value) {
        noMemory(size);
        return value;
    }
    quoteInto(value.get(), size, name);
    return value;
}

// "Field: value; parameter", the parameter on a continuation line when the
// whole line would pass 78 characters (RFC 5322).
bool writeParameterField(QStream *out, const char *field, const char *value, const std::string &parameter)
{
    std::size_t length = std::strlen(field) + 2 + std::strlen(value) + 2 + parameter.size();
    const char *gap = length > 78 ? UULineEnd : "";
    return QPrintf(out, "%s: %s;%s %s%s", field, value, gap, parameter.c_str(), UULineEnd) >= 0;
}

// Content-Type, Content-Transfer-Encoding and Content-Disposition of a body
// part that carries a file. Under today's conventions the type names the
// file as well, and a name that is not plain ASCII goes in its RFC 2047 and
// RFC 2231 forms; otherwise the disposition alone names it.
int writeFileFields(QStream *out, const char *contentType, int encoding, const char *shown)
{
    if (session().todaysMail != 0) {
        bool ok;
        try {
            ok = writeParameterField(out, "Content-Type", contentType, mimeNameParameter(shown)) &&
                 QPrintf(out, "Content-Transfer-Encoding: %s%s", transferWord(encoding), UULineEnd) >= 0 &&
                 writeParameterField(out, "Content-Disposition", "attachment", mimeFilenameParameter(shown));
        } catch (const std::bad_alloc &) {
            return noMemory(4 * std::strlen(shown) + 64);
        }
        return ok ? RC_OK : writeFailed(out);
    }
    OwnedString quoted = quotedName(shown);
    if (!quoted)
        return RC_NO_MEMORY;
    if (QPrintf(out, "Content-Type: %s%s", contentType, UULineEnd) < 0 ||
        QPrintf(out, "Content-Transfer-Encoding: %s%s", transferWord(encoding), UULineEnd) < 0 ||
        QPrintf(out, "Content-Disposition: attachment; filename=\"%s\"%s", quoted.get(), UULineEnd) < 0)
        return writeFailed(out);
    return RC_OK;
}

// The zero-byte line and "end" of UU and XX.
bool writeClosing(QStream *out, int encoding)
{
    return QPrintf(out, "%c%s", UUAlphabet(encoding)[0], UULineEnd) >= 0 &&
           QPrintf(out, "end%s", UULineEnd) >= 0;
}

// Ends one part's data, whose lines were written with result `rc`: the
// closing lines when the input is used up, then an empty line. Sets *left
// as usedUp gives it (0 when the lines failed) and returns the part's
// result.
int endPartData(QStream *out, QStream *in, int encoding, int rc, int *left)
{
    *left = rc == RC_OK ? usedUp(in) : 0;
    if (*left < 0)
        rc = RC_IO_ERROR;
    if (rc == RC_OK && ((*left == 1 && hasLengthChar(encoding) && !writeClosing(out, encoding)) ||
                        QPuts(UULineEnd, out) != 0))
        rc = writeFailed(out);
    return rc;
}

// The Content-Type a file is sent with: the caller's, else the one its
// name suggests, else application/octet-stream.
const char *fileContentType(const char *contentType, const char *remoteName, const char *inName)
{
    if (contentType == nullptr)
        contentType = UUTypeForName(remoteName != nullptr ? remoteName : inName);
    return contentType != nullptr ? contentType : "Application/Octet-Stream";
}

namespace {

// Begin line, data, closing lines and an empty line: a whole file as a plain
// encoding.
int writeWholeBody(QStream *out, QStream *in, int encoding, int mode, const char *shown)
{
    if (hasLengthChar(encoding) && QPrintf(out, "begin %o %s%s", mode, shown, UULineEnd) < 0)
        return writeFailed(out);
    int rc = UUEncodeStream(out, in, encoding, 0);
    if (rc != RC_OK)
        return rc;
    if (hasLengthChar(encoding) && !writeClosing(out, encoding))
        return writeFailed(out);
    if (QPuts(UULineEnd, out) != 0)
        return writeFailed(out);
    return RC_OK;
}

// Shared by UUEncodeToStream and UUEncodeMulti.
int encodeWhole(Framing op, const char *opName, QStream *out, QStream *in, const char *inName,
                int encoding, const char *remoteName, const char *contentType, int fileMode)
{
    if (out == nullptr || (in == nullptr && inName == nullptr) ||
        (remoteName == nullptr && inName == nullptr) || !isEncodable(encoding))
        return paramFailed(opName);
    Input f;
    OwnedString shown;
    int rc = openNamedInput(in, inName, remoteName, &f, &shown);
    if (rc != RC_OK)
        return rc;
    int mode = chooseMode(op, f, fileMode);
    int64_t start = f.named ? 0 : QTell(f.in);
    setProgress(remoteName, inName, 1, 1, f.haveSize ? f.size : -1, start, -1);

    rc = RC_OK;
    if (op == Framing::Multi) {
        rc = writeFileFields(out, fileContentType(contentType, remoteName, inName), encoding, shown.get());
        if (rc == RC_OK && QPuts(UULineEnd, out) != 0)
            rc = writeFailed(out);
    }
    if (rc == RC_OK)
        rc = writeWholeBody(out, f.in, encoding, mode, shown.get());
    if (rc != RC_OK)
        reportEncodeFailure(rc, inName != nullptr ? inName : remoteName);
    closeInput(&f);
    session().progress.action = PA_IDLE;
    return rc;
}

} // namespace

} // namespace quell::encode

const UUTypeEntry UUTypeTable[] = {
    {"gif", "image/gif"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"cgm", "image/cgm"},
    {"au", "audio/basic"},
    {"mov", "video/quicktime"},
    {"qt", "video/quicktime"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mp2", "video/mpeg"},
    {"mp3", "video/mpeg"},
    {"ps", "application/postscript"},
    {"zip", "application/zip"},
    {"doc", "application/msword"},
    {nullptr, nullptr},
};

const char *UUTypeForName(const char *fileName)
{
    const char *dot = ToolCharFindLast(fileName, '.');
    if (dot == nullptr)
        return nullptr;
    for (const UUTypeEntry *e = UUTypeTable; e->extension != nullptr; ++e)
        if (ToolStrCaseCmp(dot + 1, e->extension) == 0)
            return e->contentType;
    return nullptr;
}

int UUEncodeToStream(QStream *out, QStream *in, const char *inName, int encoding,
                     const char *remoteName, int fileMode)
{
    if (!session().started)
        return RC_BAD_VALUE;
    if (encoding == ENC_YENC && out != nullptr && (in != nullptr || inName != nullptr) &&
        (remoteName != nullptr || inName != nullptr))
        return yencWhole(out, in, inName, remoteName, nullptr, nullptr);
    return encodeWhole(Framing::Stream, "UUEncodeToStream()", out, in, inName, encoding,
                       remoteName, nullptr, fileMode);
}

int UUEncodeMulti(QStream *out, QStream *in, const char *inName, int encoding,
                  const char *remoteName, const char *contentType, int fileMode)
{
    if (!session().started)
        return RC_BAD_VALUE;
    return encodeWhole(Framing::Multi, "UUEncodeMulti()", out, in, inName, encoding, remoteName,
                       contentType, fileMode);
}
