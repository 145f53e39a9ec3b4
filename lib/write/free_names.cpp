// Free names: a target this run has written already is not written over;
// a later file of the same name gets "name~N.ext" (or "name (N).ext")
// instead, cut to the limits of the name filter in use.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "session/library.h"
#include "names/sent_names.h"
#include "write/write.h"

static const char kModuleId[] = "libfront.cpp 1.0";

namespace {

// The free names' state in the session.
struct FreeNameStage {
    // The next "~N" to try for each target name that was taken, so that a spool
    // with thousands of image001.png does not try every earlier number again.
    std::map<std::string, int> nextFreeNumber;
};

FreeNameStage &freeNames() { return session().stage<FreeNameStage>(quell::Stage::FreeNames); }

// Free names: "name~N.ext", N counting from 1. Under the 8.3 filter the base
// is cut so that base and "~N" keep to 8 characters ("IMAGE0~1.PNG"). With
// today's mail conventions the form is the one desktops use, "name (N).ext",
// and under the long-name filter the base is cut between UTF-8 characters
// so that the name keeps to 255 bytes.
constexpr int kMaxFreeNameTries = 9999;
constexpr std::size_t kLongNameMax = 255;

bool freeNameCandidate(const char *target, int n, char *out, std::size_t size)
{
    const char *name = ToolFileNamePart(target);
    const std::size_t dirLen = static_cast<std::size_t>(name - target);
    const char *dot = std::strrchr(name, '.');
    if (dot == name)
        dot = nullptr; // a leading dot starts the name, not an extension
    std::size_t baseLen = dot != nullptr ? static_cast<std::size_t>(dot - name) : std::strlen(name);
    const bool shortNames = session().nameFilter == UUShortNameFilter;
    char suffix[16];
    int suffixLen = std::snprintf(suffix, sizeof suffix, session().todaysMail != 0 && !shortNames ? " (%d)" : "~%d", n);
    if (shortNames) {
        std::size_t room = suffixLen < 8 ? static_cast<std::size_t>(8 - suffixLen) : 0;
        if (baseLen > room)
            baseLen = room;
    } else if (session().nameFilter == UULongNameFilter) {
        std::size_t extLen = dot != nullptr ? std::strlen(dot) : 0;
        std::size_t fixed = static_cast<std::size_t>(suffixLen) + extLen;
        std::size_t room = fixed < kLongNameMax ? kLongNameMax - fixed : 0;
        baseLen = quell::name::utf8Cut(std::string_view(name, baseLen), room);
    }
    int len = std::snprintf(out, size, "%.*s%.*s%s%s", static_cast<int>(dirLen), target, static_cast<int>(baseLen),
                            name, suffix, dot != nullptr ? dot : "");
    return len > 0 && static_cast<std::size_t>(len) < size;
}

} // namespace

int UUFreeTargetNameFor(char *target, int size, FileItem *item)
{
    if (!UUIsWrittenTarget(target))
        return RC_OK;
    char *candidate = static_cast<char *>(std::malloc(static_cast<std::size_t>(size)));
    if (candidate == nullptr) {
        UU_REPORT(MSG_ERROR, UUMSG_OUT_OF_MEMORY, size);
        return RC_NO_MEMORY;
    }
    FreeNameStage &state = freeNames();
    int first = 1;
    try {
        auto known = state.nextFreeNumber.find(target);
        if (known != state.nextFreeNumber.end())
            first = known->second;
    } catch (const std::bad_alloc &) {
    }
    for (int n = first; n <= kMaxFreeNameTries; ++n) {
        if (!freeNameCandidate(target, n, candidate, static_cast<std::size_t>(size)))
            break;
        if (PlatStat(candidate, nullptr, nullptr))
            continue;
        try {
            state.nextFreeNumber[target] = n + 1;
        } catch (const std::bad_alloc &) {
            // Only the search for the next free name gets longer.
        }
        UU_REPORT_AT(UUOnItem(item), MSG_NOTE, UUMSG_NAME_ALREADY_WRITTEN, target, candidate);
        std::memcpy(target, candidate, std::strlen(candidate) + 1);
        std::free(candidate);
        return RC_OK;
    }
    std::free(candidate);
    UU_REPORT_AT(UUOnItem(item), MSG_ERROR, UUMSG_OPEN_TARGET_FAILED, target,
                 "it was written before in this run and no free name is left");
    return RC_EXISTS;
}

int UUFreeTargetName(char *target, int size)
{
    if (!session().started || target == nullptr || size <= 0 || std::memchr(target, '\0', static_cast<std::size_t>(size)) == nullptr)
        return RC_BAD_VALUE;
    return UUFreeTargetNameFor(target, size, nullptr);
}

void UUForgetFreeNames()
{
    std::map<std::string, int>().swap(freeNames().nextFreeNumber);
}
