// The block-cache requests a repository sends to the daemon. The daemon channel, a higher
// floor, installs its own at start-up; tests put in theirs.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_SBCDAEMONLINK_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_SBCDAEMONLINK_H

#include "daemonProtocol/LibraryDescriptor.h"
#include "daemonProtocol/SbcHeader.h"

#include <stdint.h>

class SbcDaemonLink {
public:
    // True with the cache file's descriptor in *fd; else false and *fd = -1.
    virtual bool getCacheFD(int* fd, const LibraryDescriptor& descriptor, uint64_t value,
                            bool forWriting, uint64_t size) = 0;
    virtual bool getHeader(uint64_t value, const LibraryDescriptor& descriptor,
                           SbcHeader* header) = 0;
    virtual void updateHeader(uint64_t value, const LibraryDescriptor& descriptor,
                              const SbcHeader& header) = 0;
    virtual bool getNewVersion(uint64_t value, const LibraryDescriptor& descriptor,
                               uint32_t* version) = 0;
    // 0 without an answer.
    virtual uint64_t getNextFreeAddress(uint64_t value) = 0;
    virtual void ignoreThisClient() = 0;

protected:
    ~SbcDaemonLink() {}
};

// What the repository needs from the floors above it, filled in at start-up.
struct SbcRepositoryHooks {
    // The run-time copy of the shared-cache builds switch; null reads as off.
    const uint8_t* buildsAllowed;
    // True on the daemon channel's listener thread.
    bool (*onListenerThread)();
    // The subject executable's host path.
    const char* (*executableHostPath)();
    SbcDaemonLink* daemon;
};

SbcRepositoryHooks& sbcRepositoryHooks();

#endif
