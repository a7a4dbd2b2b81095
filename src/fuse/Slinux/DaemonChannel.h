// The parts of the daemon channel that the descriptor helpers touch.
// STAND-IN (library heliart_fuse_slinux_standins) until its owner's version is linked.
#ifndef HELIART_FUSE_SLINUX_DAEMONCHANNEL_H
#define HELIART_FUSE_SLINUX_DAEMONCHANNEL_H

#include <stdint.h>

class VellocServerChannel {
public:
    VellocServerChannel() : socketDescriptor(-1) {}
    // Moves the channel's socket below `limit` (duplicate, close the old one).
    void tryMovingSocketFdBelowThisValue(int limit);

    int32_t socketDescriptor; // -1 when none
};

#endif
