// The subject's fcntl F_DUPFD: the translator's own descriptors never stand in its way.
#include "fuse/Slinux/FileManagementHelpers.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/DaemonChannel.h"
#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/FileIdentityTable.h"
#include "fuse/Slinux/LogDescriptorGuard.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "errorManager/tamber/LogFileHandler.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"
#include "utility/Utility.h"

#include <errno.h>
#include <fcntl.h>

namespace {

// Moves the daemon channel's socket and the log below minFd, so that the numbers from minFd up
// are free for the subject.
void moveTranslatorDescriptorsBelow(int minFd)
{
    VellocServerChannel* channel = theFuse ? theFuse->getDaemonChannel() : nullptr;
    if (channel) {
        channel->tryMovingSocketFdBelowThisValue(minFd);
    }
    if (logFileHandler.descriptor >= minFd) {
        int moved = Utility::moveFileDescriptorBelow(logFileHandler.descriptor, minFd);
        if (moved >= 0) {
            logFileHandler.descriptor = moved;
        }
    }
}

} // namespace

int dupDescriptorAtLeast(ThreadContext* thread, bool* isError, int fd, int cmd, int minFd)
{
    protectLogFileDescriptor(fd);
    int copy = fcntl(fd, cmd, minFd);
    if (copy < 0 && errno == EMFILE && minFd >= 1) {
        ErrorReporterTamber::reportError(
            SEVERITY_WARNING, ERROR_TYPE_GENERAL,
            "fcntl64(...,F_DUPFD,..) reports too many open file descriptors");
        moveTranslatorDescriptorsBelow(minFd);
        copy = fcntl(fd, cmd, minFd);
    }
    if (copy < 0) {
        *isError = true;
        return errno;
    }
    FileDescriptorTable* table = thread ? thread->descriptorTable : nullptr;
    if (table) {
        SpinLock::lock(&table->entriesLock, thread);
        descriptorEntries::shareLocked(table, fd, copy);
        SpinLock::unlock(&table->entriesLock, thread);
    }
    FileIdentityTable::copyEntry(&identityTable, fd, copy);
    return copy;
}
