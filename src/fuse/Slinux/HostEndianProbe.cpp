// The start-up probe of the host's endian control.
#include "fuse/Slinux/HostEndianProbe.h"

#include "platform/EndianControl.h"
#include "subjectMachineStateManager/common/SwapMode.h"

// Asks the host for its endian mode and sets both little-endian flags only on success.
uint8_t littleEndianProcessAvailable = 0;

int probeHostEndianControl()
{
    uint32_t mode = 0;
    int result = EndianControl::probe(&mode);
    // The mode itself is not used, only whether the host answered.
    if (result == 0) {
        littleEndianProcessAvailable = 1;
        backEndEndianControl = 1;
    }
    return result;
}
