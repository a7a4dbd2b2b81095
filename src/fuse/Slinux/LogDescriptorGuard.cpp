// Keeps the translator's log descriptor out of the way of the subject's descriptor calls.
#include "fuse/Slinux/LogDescriptorGuard.h"

#include "errorManager/tamber/LogFileHandler.h"
#include "utility/Utility.h"

void protectLogFileDescriptor(int fd)
{
    if (fd >= 0 && logFileHandler.descriptor == fd) {
        logFileHandler.descriptor = utility::vacateFileDescriptor(fd);
    }
}
