// The repository's hooks: its daemon requests go through the process's daemon channel, when
// there is one, on behalf of the calling thread.
#include "runLoop/BlockCacheWiring.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "runLoop/StartupSwitchValues.h"
#include "translationDataManager/common/CallingThread.h"
#include "translationDataManager/common/SbcDaemonLink.h"
#include "utility/Utility.h"
#include "zvDaemon/client/ListenerThread.h"
#include "zvDaemon/client/VellocServerChannel.h"

#include <pthread.h>

namespace {

// Looked up afresh on each call, because the hooks are installed before theFuse is assigned during
// start-up. Until then the result is null, and each user below must cope with that.
VellocServerChannel* channel()
{
    return theFuse != nullptr ? theFuse->getDaemonChannel() : nullptr;
}

class ChannelDaemonLink : public SbcDaemonLink {
public:
    // Asks the daemon for a cache file descriptor. Without a channel, or when the request fails,
    // the result is false. True does not promise a descriptor: a negative *fd is passed on
    // unmoved, so callers have to check both.
    bool getCacheFD(int* fd, const LibraryDescriptor& descriptor, uint64_t value,
                    bool forWriting, uint64_t size) override
    {
        *fd = -1;
        VellocServerChannel* c = channel();
        if (c == nullptr ||
            !c->sbcGetCacheFD(callingThreadContext(), fd, &descriptor, value, forWriting, size))
            return false;
        // Received at the lowest free number, among the program's: up among the translator's
        // own at once, where no call of the program reaches it.
        if (*fd >= 0)
            *fd = utility::vacateFileDescriptor(*fd);
        return true;
    }
    bool getHeader(uint64_t value, const LibraryDescriptor& descriptor,
                   SbcHeader* header) override
    {
        VellocServerChannel* c = channel();
        return c != nullptr && c->sbcGetHeader(callingThreadContext(), value, &descriptor, header);
    }
    void updateHeader(uint64_t value, const LibraryDescriptor& descriptor,
                      const SbcHeader& header) override
    {
        if (VellocServerChannel* c = channel())
            c->sbcUpdateHeader(callingThreadContext(), value, &descriptor, &header);
    }
    bool getNewVersion(uint64_t value, const LibraryDescriptor& descriptor,
                       uint32_t* version) override
    {
        VellocServerChannel* c = channel();
        return c != nullptr &&
               c->sbcGetNewVersion(callingThreadContext(), value, &descriptor, nullptr, version);
    }
    uint64_t getNextFreeAddress(uint64_t value) override
    {
        VellocServerChannel* c = channel();
        // Without a channel the answer is 0, so a caller must not take 0 for an address the daemon
        // chose.
        return c != nullptr ? c->sbcGetNextFreeAddress(callingThreadContext(), value) : 0;
    }
    void ignoreThisClient() override
    {
        if (VellocServerChannel* c = channel())
            c->sbcIgnoreThisClient(callingThreadContext());
    }
};

// The hooks keep this object's address, so it has to live as long as the repository can call them;
// a local object would leave them dangling.
ChannelDaemonLink channelLink;

// Compares the calling thread with the channel's listener. With no channel or no listener yet, no
// thread counts as the listener and the answer is false.
bool onListenerThread()
{
    VellocServerChannel* c = channel();
    LT* listener = c != nullptr ? c->getListener() : nullptr;
    return listener != nullptr && pthread_equal(listener->thread, pthread_self());
}

const char* executableHostPath()
{
    return theFuse != nullptr ? theFuse->getProgramPath() : nullptr;
}

} // namespace

// Replaces the whole hook record in one assignment. Only addresses are stored and none of the
// hooks is called here, which is why this can run while theFuse is still null.
void wireBlockCacheRepository()
{
    sbcRepositoryHooks() =
        SbcRepositoryHooks{&sharedCacheBuildsAllowed, &onListenerThread, &executableHostPath,
                           &channelLink};
}
