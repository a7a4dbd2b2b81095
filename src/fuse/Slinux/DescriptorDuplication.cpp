// The subject's fcntl F_DUPFD: copies only within the program's own range of numbers.
#include "fuse/Slinux/FileManagementHelpers.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/FileIdentityTable.h"
#include "fuse/Slinux/LogDescriptorGuard.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

int dupDescriptorAtLeast(ThreadContext* thread, bool* isError, int fd, int cmd, int minFd)
{
    FileDescriptorTable* table = thread ? thread->descriptorTable : nullptr;
    const uint32_t capacity = table ? table->capacity : 0;
    // As Linux: a lowest number at or past the open-file limit is refused.
    if (table != nullptr && (minFd < 0 || uint32_t(minFd) >= capacity)) {
        *isError = true;
        return EINVAL;
    }
    protectLogFileDescriptor(fd);
    int copy = fcntl(fd, cmd, minFd);
    if (copy < 0) {
        *isError = true;
        return errno;
    }
    if (table == nullptr) {
        FileIdentityTable::copyEntry(&identityTable, fd, copy);
        return copy;
    }
    // Every number of the program's range is taken: the host's answer lies among the
    // translator's own numbers, which the program never gets.
    if (uint32_t(copy) >= capacity) {
        close(copy);
        ErrorReporterTamber::reportError(
            SEVERITY_WARNING, ERROR_TYPE_GENERAL,
            "fcntl64(...,F_DUPFD,..) reports too many open file descriptors");
        *isError = true;
        return EMFILE;
    }
    SpinLock::lock(&table->entriesLock, thread);
    descriptorEntries::shareLocked(table, fd, copy);
    SpinLock::unlock(&table->entriesLock, thread);
    FileIdentityTable::copyEntry(&identityTable, fd, copy);
    return copy;
}
