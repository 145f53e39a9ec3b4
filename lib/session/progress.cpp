// Progress: the progress record set up for each scan, decode and copy, and
// the polls of the progress handler.
#include <cstring>

#include "session/library.h"

void UUStartProgress(int action, const char *name, int partCount, int64_t size, int64_t startOffset)
{
    if (name != nullptr) {
        // A longer path keeps its last 255 characters: the file name at its
        // end is what tells the user most.
        constexpr std::size_t room = sizeof session().progress.name - 1;
        std::size_t len = std::strlen(name);
        if (len > room)
            name += len - room;
        ToolStrCopyN(session().progress.name, name, sizeof session().progress.name);
    }
    session().progress.partNumber = 0;
    session().progress.partCount = static_cast<int16_t>(partCount);
    session().progress.size = size != 0 ? size : -1;
    session().progress.percent = 0;
    session().progress.startOffset = startOffset;
    session().progress.action = static_cast<int16_t>(action);
}

int UUProgressPoll()
{
    if (session().progressHandler == nullptr)
        return 0;
    int64_t now = PlatNow();
    int64_t elapsed = session().progressInterval > 0 ? (now - session().lastProgressTime) * 1000 : 1;
    if (session().lastProgressTime != 0 && elapsed <= session().progressInterval)
        return 0;
    session().lastProgressTime = now;
    return session().progressHandler(session().progressOpaque, &session().progress);
}

int UUPollAt(int64_t position)
{
    int64_t divisor = session().progress.size / 100 + 1;
    if (divisor <= 0)
        divisor = 1;
    int64_t percent = (position - session().progress.startOffset) / divisor;
    if (percent < 0)
        percent = 0;
    if (percent > 100)
        percent = 100;
    session().progress.percent = static_cast<int16_t>(percent);
    return UUProgressPoll();
}
