// The descriptor-table entry of a FUTEX_FD descriptor.
#include "fuse/syscalls-Slinux/FutexDescriptorRecord.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// This type code is what marks the table entry as a futex descriptor.
constexpr int32_t kFutexDescriptorType = 6;

} // namespace

int recordFutexDescriptor(ThreadContext* thread, int descriptor)
{
    FileDescriptorTable* table = thread->descriptorTable;
    // The sign is tested before the cast, which would turn -1 into 4294967295, and the null table
    // before its capacity is read.
    if (table == nullptr || descriptor < 0 || uint32_t(descriptor) >= table->capacity) {
        close(descriptor);
        return EMFILE;
    }
    char name[4096];
    getNameFromAnonymousDescriptor(descriptor, name, sizeof name);
    descriptorEntries::record(thread, descriptor, kFutexDescriptorType, name, 0);
    // The futex call turns a nonzero return into its own failure, so the errno comes back as a
    // plain value.
    return 0;
}
