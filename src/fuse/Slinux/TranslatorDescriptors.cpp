// Where the translator's own host descriptors live.
#include "fuse/Slinux/TranslatorDescriptors.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/DaemonChannel.h"

#include "errorManager/tamber/LogFileHandler.h"
#include "utility/Utility.h"

namespace {

// Keeps a band of descriptor numbers for the translator by converting between host and program
// limits, and moves its log and channel descriptors out of the program's range when that limit
// changes.
constexpr uint64_t kUnlimited = ~uint64_t(0);

} // namespace

uint64_t programFileLimit(uint64_t hostLimit)
{
    if (hostLimit == 0 || hostLimit == kUnlimited)
        return hostLimit;
    // A host limit of 1024 gives 992; one of 32 or less gives 0, where the bare subtraction could
    // wrap.
    return hostLimit > kTranslatorDescriptorRoom ? hostLimit - kTranslatorDescriptorRoom : 0;
}

bool hostFileLimitFor(uint64_t programLimit, uint64_t* hostLimit)
{
    // Keeps the sum from wrapping or landing on kUnlimited itself.
    if (programLimit >= kUnlimited - kTranslatorDescriptorRoom)
        return false;
    *hostLimit = programLimit + kTranslatorDescriptorRoom;
    return true;
}

void keepTranslatorDescriptorsAbove(uint32_t capacity)
{
    VellocServerChannel* channel = theFuse != nullptr ? theFuse->getDaemonChannel() : nullptr;
    if (channel != nullptr) {
        const int socket = channel->currentSocket();
        // Numbers at or above capacity are already out of the program's reach and stay put.
        if (socket >= 0 && uint32_t(socket) < capacity)
            channel->protectSocketFd(socket);
        if (LT* listener = channel->getListener())
            listener->keepStopDescriptorAbove(capacity);
    }
    const int log = logFileHandler.descriptor;
    if (log >= 0 && uint32_t(log) < capacity)
        logFileHandler.descriptor = utility::vacateFileDescriptor(log);
}
