// STAND-IN bodies of what the socket calls need from parts not built yet.
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"

// STAND-IN until the log socket is served: socket paths stay as they are.
int DevLogFileDescriptor::redirectPath(char*, size_t)
{
    return 1;
}
