// Finds the emulated file kind that serves a host path or a subject descriptor.
#include "fuse/Slinux/FileManagementHelpers.h"

#include "fuse/Slinux/FileDescriptorEntry.h"

#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

SpecialFileMethod getSpecialFileMethodForPath(FileSyscallType type, const char* hostPath)
{
    for (const SpecialFileKind& kind : specialFileRegistry) {
        if (kind.matchesPath(hostPath)) {
            return kind.getMethod(type);
        }
    }
    return nullptr;
}

namespace {

int32_t descriptorTypeCode(ThreadContext* thread, int fd)
{
    int32_t code = FD_TYPE_UNKNOWN;
    FileDescriptorTable* table = thread ? thread->descriptorTable : nullptr;
    if (table) {
        SpinLock::lock(&table->entriesLock, thread);
        if (fd >= 0 && (uint32_t)fd < table->capacity && table->entries[fd]) {
            code = table->entries[fd]->type;
        }
        SpinLock::unlock(&table->entriesLock, thread);
    }
    return code;
}

} // namespace

bool descriptorReadsAsText(ThreadContext* thread, int fd)
{
    // The emulated /proc (3) and the merged passwd, group, shadow, gshadow and resolv.conf.
    const int32_t code = descriptorTypeCode(thread, fd);
    return code == 3 || (code >= 57 && code <= 61);
}

SpecialFileMethod getSpecialFileMethodForDescriptor(ThreadContext* thread, FileSyscallType type,
                                                    int fd)
{
    const int32_t code = descriptorTypeCode(thread, fd);
    if (code == FD_TYPE_NATIVE) {
        return nullptr;
    }
    // A descriptor without an entry has the invalid kind's code, whose operations answer EBADF.
    for (const SpecialFileKind& kind : specialFileRegistry) {
        if (kind.typeCode == code) {
            return kind.getMethod(type);
        }
    }
    return nullptr;
}
