// Raw prctl calls for the byte order of the process.
#include "platform/EndianControl.h"

#include "platform/HostSyscall.h"

int EndianControl::probe(uint32_t* mode)
{
    // The kernel stores an unsigned int at the address.
    uint32_t value = 0;
    bool err;
    uint64_t result = rawHostSyscall(&err, HOST_NR_prctl, kPrGetEndian, (uint64_t)&value);
    if (err)
        return (int)result;
    if (mode)
        *mode = value;
    return 0;
}

int EndianControl::setEndian(uint32_t mode)
{
    bool err;
    uint64_t result = rawHostSyscall(&err, HOST_NR_prctl, kPrSetEndian, mode);
    return err ? (int)result : 0;
}
