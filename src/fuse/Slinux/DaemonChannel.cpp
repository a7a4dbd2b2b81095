// The parts of the daemon channel that the descriptor helpers touch.
#include "fuse/Slinux/DaemonChannel.h"

#include "utility/Utility.h"

void VellocServerChannel::tryMovingSocketFdBelowThisValue(int limit)
{
    if (socketDescriptor < 0) {
        return;
    }
    int moved = Utility::moveFileDescriptorBelow(socketDescriptor, limit);
    if (moved >= 0) {
        socketDescriptor = moved;
    }
}
