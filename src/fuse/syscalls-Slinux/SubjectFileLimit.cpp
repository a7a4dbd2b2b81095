// The subject's open-file limit and the size of its descriptor table.
#include "fuse/syscalls-Slinux/SubjectFileLimit.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/DaemonChannel.h"
#include "subjectMachineStateManager/common/FileDescriptorEntry.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include "errorManager/tamber/ErrorCatalogue.h"
#include "platform/HostSyscall.h"
#include "utility/SpinLock.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>

namespace {

constexpr uint64_t kUnlimited = ~uint64_t(0);

} // namespace

uint64_t subjectFileLimit(uint64_t hostLimit)
{
    return (hostLimit == 0 || hostLimit == kUnlimited) ? hostLimit : hostLimit - 1;
}

void resizeDescriptorTable(FileDescriptorTable* table, uint32_t capacity)
{
    FileDescriptorEntry** entries =
        static_cast<FileDescriptorEntry**>(calloc(capacity ? capacity : 1, sizeof(void*)));
    if (entries == nullptr)
        reportAllocationFailure(HELIART_REPORT_STATE());
    const uint32_t kept = capacity < table->capacity ? capacity : table->capacity;
    for (uint32_t fd = 0; fd < kept; ++fd)
        entries[fd] = table->entries[fd];
    for (uint32_t fd = kept; fd < table->capacity; ++fd) {
        if (table->entries[fd] != nullptr)
            table->entries[fd]->release();
    }
    free(table->entries);
    table->entries = entries;
    table->capacity = capacity;
}

SyscallReturn setSubjectFileLimit(ThreadContext* t, bool* isError, uint64_t soft, uint64_t hard)
{
    // The translator's descriptor sits one above the subject's: no room above unlimited.
    if (soft == kUnlimited || hard == kUnlimited) {
        *isError = true;
        return EPERM;
    }
    FileDescriptorTable* table = t->descriptorTable;
    // Held across the host call and the resize: no other thread opens or closes meanwhile.
    if (table != nullptr)
        SpinLock::lock(&table->entriesLock, t);
    struct rlimit host = {soft + 1, hard + 1};
    SyscallReturn result = SyscallReturn(
        rawHostSyscall(isError, SYS_setrlimit, kResourceOpenFiles, reinterpret_cast<uint64_t>(&host)));
    if (!*isError && table != nullptr && soft != table->capacity) {
        const uint32_t oldCapacity = table->capacity;
        if (VellocServerChannel* channel = theFuse ? theFuse->getDaemonChannel() : nullptr)
            channel->protectSocketFd(int(oldCapacity));
        resizeDescriptorTable(table, uint32_t(soft));
    }
    if (table != nullptr)
        SpinLock::unlock(&table->entriesLock, t);
    return *isError ? result : 0;
}
