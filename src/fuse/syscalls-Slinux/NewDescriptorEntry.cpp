/*
 * Checks a fresh host descriptor against the subject's table before recording it; without a thread
 * or a table the check is skipped and the entry is still passed to record.
 */
#include "fuse/syscalls-Slinux/NewDescriptorEntry.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <unistd.h>

int recordNewDescriptor(ThreadContext* thread, int fd, int32_t type, const char* path)
{
    const FileDescriptorTable* table = thread != nullptr ? thread->descriptorTable : nullptr;
    if (table != nullptr && !descriptorEntries::isInTable(table, fd)) {
        close(fd);
        return EMFILE;
    }
    descriptorEntries::record(thread, fd, type, path, 0);
    return 0;
}
