// Preparing a part: its number and subject name from the scan and the
// subject line, or, for parts without a usable subject, from the run of
// parts they continue (a begin line opens such a run; the parts that
// follow are numbered in the order they are scanned).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "session/library.h"
#include "assemble/assembly.h"
#include "assemble/assembly_state.h"

static const char kModuleId[] = "uucheck.cpp 1.0";

using namespace quell::assemble;

namespace {

// The run of parts without a usable subject that are numbered in the order
// they are scanned.
struct Sequence {
    bool active = false;
    int encoding = 0;
    int part = 0;
};

// The state of the run of unnamed parts in the session, with the run's
// name. The name is kept while the library runs (UUStartUp to UUShutDown).
struct SequenceStage {
    Sequence seq;
    char name[UU_BUF_SMALL] = {};
};

SequenceStage &sequence() { return session().stage<SequenceStage>(quell::Stage::Parts); }

// A part number as the scanner gave it; numbers outside 1..UU_MAX_PART
// count as none.
int scanPartNumber(const ScanRecord *scan)
{
    return scan->partNumber >= 1 && scan->partNumber <= UU_MAX_PART ? scan->partNumber : 0;
}

// The part says it is the last one: an end line, or number == total.
bool closesFile(const ScanRecord *scan)
{
    int n = scanPartNumber(scan);
    return scan->hasEnd != 0 || (n != 0 && n == scan->partTotal);
}

void startSequence(const char *name, int encoding)
{
    SequenceStage &state = sequence();
    state.seq.active = true;
    state.seq.encoding = encoding;
    state.seq.part = 1;
    if (session().started)
        ToolStrCopyN(state.name, name, 256);
}

const char *sequenceName() { return session().started ? sequence().name : ""; }

char *copyReported(const char *s)
{
    char *copy = ToolStrDup(s);
    if (copy == nullptr && s != nullptr)
        UU_REPORT(MSG_ERROR, UUMSG_OUT_OF_MEMORY, static_cast<int>(std::strlen(s) + 1));
    return copy;
}

char *generatedReported()
{
    int size = 0;
    char *name = generatedName(&size);
    if (name == nullptr)
        UU_REPORT(MSG_ERROR, UUMSG_OUT_OF_MEMORY, size);
    return name;
}

void freePartOnly(PartRecord *part)
{
    std::free(part->fileName);
    std::free(part->subjectName);
    std::free(part->partialId);
    std::free(part->contentType);
    std::free(part);
}

} // namespace

namespace quell::assemble {

void resetSequence(bool clearName)
{
    SequenceStage &state = sequence();
    state.seq = Sequence{};
    if (clearName)
        state.name[0] = '\0';
}

} // namespace quell::assemble

namespace {

// How a part gets its subject name when the subject gives none.
enum class Naming {
    FromSubject, // the subject gave a name
    Whole,       // a whole file: its file name, or a generated one
    OpensFile,   // the first part of a file: may open a numbered run of parts
    ById,        // a message/partial piece: its file name or its id
    ByMarker,    // an encoder's part marker numbered and named it
    Alone,       // Base64 data of its own: its file name, or a generated one
    InSequence,  // data that goes on the run of parts of the last first part
    Refused,     // nothing to name it by
};

Naming namingOf(const ScanRecord *scan, const PartRecord *part, int scanPart)
{
    if ((scan->flags & SF_WHOLE) != 0)
        return Naming::Whole;
    if (part->subjectName != nullptr)
        return Naming::FromSubject;
    if (scan->encoding == 0)
        return Naming::Refused;
    if (scan->hasBegin != 0 || part->partNumber == 1 ||
        (session().distrustSubject == 0 && part->partNumber == PART_UNNUMBERED &&
         (scan->subject != nullptr || scan->fileName != nullptr)))
        return Naming::OpensFile;
    if (scan->partialId != nullptr)
        return Naming::ById;
    if (scanPart > 0 && part->fileName != nullptr)
        return Naming::ByMarker;
    if (scan->encoding == ENC_BASE64)
        return Naming::Alone;
    const Sequence &seq = sequence().seq;
    if (!seq.active || scan->encoding != seq.encoding || seq.part >= UU_MAX_PART)
        return Naming::Refused;
    return Naming::InSequence;
}

// The part's number and subject name as far as the scan and the subject
// give them. RC_OK, or the code the part is refused with.
int numberAndNameFromScan(ScanRecord *scan, PartRecord *part, const char *&spanStart, const char *&spanEnd)
{
    const int scanPart = scanPartNumber(scan);
    if (scanPart != 0)
        part->partNumber = scanPart;
    else if (session().distrustSubject != 0)
        part->partNumber = PART_UNNUMBERED;
    else
        part->partNumber = UUPartNumberFromSubject(scan->subject, &spanStart, &spanEnd);
    if (part->partNumber == PART_REPLY)
        return RC_NO_DATA;

    if (scan->fileName != nullptr && (part->fileName = copyReported(scan->fileName)) == nullptr)
        return RC_NO_MEMORY;
    if (session().distrustSubject <= 1) {
        part->subjectName = UUNameFromSubject(scan->subject, spanStart, spanEnd);
        // Null for a subject that is there and no reply means memory ran out
        // (already reported).
        if (part->subjectName == nullptr && scan->subject != nullptr && !(session().skipReplies != 0 && isReply(scan->subject)))
            return RC_NO_MEMORY;
    }
    part->partialId = ToolStrDup(scan->partialId);
    part->contentType = ToolStrDup(scan->contentType);

    // Two mails with the same subject that each attach their own file are
    // two files, not two parts of one.
    if (part->partNumber == PART_UNNUMBERED && (scan->flags & SF_NAMED_BODY) != 0 && scan->fileName != nullptr)
        scan->flags |= SF_WHOLE;
    if (part->partNumber == PART_UNNUMBERED && isText(scan->encoding))
        part->partNumber = 1;
    return RC_OK;
}

// Gives the part its subject name as `naming` says. False when memory ran
// out (reported).
bool nameBy(Naming naming, const ScanRecord *scan, PartRecord *part)
{
    switch (naming) {
    case Naming::Whole:
        if (part->fileName == nullptr && (part->fileName = generatedReported()) == nullptr)
            return false;
        if (part->subjectName == nullptr && (part->subjectName = copyReported(part->fileName)) == nullptr)
            return false;
        return true;
    case Naming::OpensFile:
    case Naming::Alone:
        part->subjectName = part->fileName != nullptr ? copyReported(part->fileName) : generatedReported();
        break;
    case Naming::ById:
        part->subjectName = copyReported(part->fileName != nullptr ? part->fileName : scan->partialId);
        break;
    case Naming::ByMarker:
        part->subjectName = copyReported(part->fileName);
        break;
    case Naming::InSequence:
        part->subjectName = copyReported(sequenceName());
        break;
    case Naming::FromSubject:
    case Naming::Refused:
        return true;
    }
    return part->subjectName != nullptr;
}

// Numbers the part as its naming says, and keeps the run of unnamed parts.
void numberBy(Naming naming, const ScanRecord *scan, PartRecord *part)
{
    Sequence &seq = sequence().seq;
    switch (naming) {
    case Naming::Whole:
        if (part->partNumber == PART_UNNUMBERED)
            part->partNumber = 1;
        break;
    case Naming::OpensFile:
        if (!closesFile(scan))
            startSequence(part->subjectName, scan->encoding);
        part->partNumber = 1;
        break;
    case Naming::ByMarker:
        // The name joins the part with the other parts of its file in
        // whatever order they are scanned; without it a part scanned before
        // the first one would be refused and its data lost.
        if (seq.active && scan->encoding == seq.encoding && ToolStrCaseCmp(part->subjectName, sequenceName()) == 0) {
            seq.part = part->partNumber;
            if (closesFile(scan))
                seq.active = false;
        }
        break;
    case Naming::Alone:
        seq.active = false;
        break;
    case Naming::InSequence:
        part->partNumber = ++seq.part;
        if (closesFile(scan))
            seq.active = false;
        break;
    case Naming::FromSubject:
    case Naming::ById:
    case Naming::Refused:
        break;
    }
}

// A part that still has no number: a begin line opens a file (and a run of
// parts), data goes on the run of its name. False when the part is
// refused; `numbered` is false for data left for filing to number.
bool numberUnnumbered(ScanRecord *scan, PartRecord *part, bool &numbered)
{
    numbered = true;
    if (part->partNumber != PART_UNNUMBERED)
        return true;
    Sequence &seq = sequence().seq;
    if (scan->hasBegin != 0) {
        if (scan->hasEnd == 0)
            startSequence(part->subjectName, scan->encoding);
        part->partNumber = 1;
    } else if (scan->encoding == 0) {
        return false;
    } else if (seq.active && seq.part < UU_MAX_PART && ToolStrCaseCmp(part->subjectName, sequenceName()) == 0) {
        part->partNumber = ++seq.part;
        if (scan->hasEnd != 0)
            seq.active = false;
    } else if (scan->encoding == ENC_BASE64) {
        // Base64 has no begin or end line to tie runs together: runs of
        // different messages under one subject are separate, unless they
        // are numbered parts of one posting.
        part->partNumber = 1;
        scan->flags |= SF_WHOLE;
    } else {
        // Left unnumbered: filing appends it to a file of its name.
        numbered = false;
    }
    return true;
}

} // namespace

PartRecord *UUPreparePart(ScanRecord *scan, int *rc)
{
    int dummy;
    if (rc == nullptr)
        rc = &dummy;
    if (scan == nullptr) {
        *rc = RC_NO_DATA;
        return nullptr;
    }
    if (scan->encoding == ENC_YENC)
        return UUYencPreparePart(scan, rc);
    auto *part = static_cast<PartRecord *>(std::calloc(1, sizeof(PartRecord)));
    if (part == nullptr) {
        UU_REPORT(MSG_ERROR, UUMSG_OUT_OF_MEMORY, static_cast<int>(sizeof(PartRecord)));
        *rc = RC_NO_MEMORY;
        return nullptr;
    }
    auto refuse = [&](int code) -> PartRecord * {
        freePartOnly(part);
        *rc = code;
        return nullptr;
    };

    const char *spanStart = nullptr;
    const char *spanEnd = nullptr;
    int code = numberAndNameFromScan(scan, part, spanStart, spanEnd);
    if (code != RC_OK)
        return refuse(code);
    Naming naming = namingOf(scan, part, scanPartNumber(scan));
    if (naming == Naming::Refused)
        return refuse(RC_NO_DATA);
    if (!nameBy(naming, scan, part))
        return refuse(RC_NO_MEMORY);
    numberBy(naming, scan, part);
    bool numbered = true;
    if (!numberUnnumbered(scan, part, numbered))
        return refuse(RC_NO_DATA);
    if (numbered && (part->subjectName == nullptr || part->partNumber == PART_UNNUMBERED))
        return refuse(RC_NO_DATA);

    part->partTotal = scan->partTotal > 0 ? std::min(scan->partTotal, UU_TOTAL_BEYOND) : subjectTotal(spanStart);

    // Only the last path component of a name found in the data is kept.
    if (part->fileName != nullptr) {
        const char *cut = ToolFileNamePart(part->fileName);
        if (*cut != '\0' && cut != part->fileName)
            std::memmove(part->fileName, cut, std::strlen(cut) + 1);
    }
    part->scan = scan;
    part->next = nullptr;
    *rc = RC_OK;
    return part;
}
