// The subject's open-file limit and the size of its descriptor table.
#include "fuse/syscalls-Slinux/SubjectFileLimit.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/TranslatorDescriptors.h"
#include "utility/PrivateDescriptors.h"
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

uint64_t subjectFileLimit(uint64_t hostLimit)
{
    return programFileLimit(hostLimit);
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
    privateDescriptors::setFloor(capacity);
}

SyscallReturn setSubjectFileLimit(ThreadContext* t, bool* isError, uint64_t soft, uint64_t hard)
{
    // The translator's descriptors sit above the subject's: no room above unlimited.
    struct rlimit host;
    if (!hostFileLimitFor(soft, &host.rlim_cur) || !hostFileLimitFor(hard, &host.rlim_max)) {
        *isError = true;
        return EPERM;
    }
    FileDescriptorTable* table = t->descriptorTable;
    // Held across the host call and the resize: no other thread opens or closes meanwhile.
    if (table != nullptr)
        SpinLock::lock(&table->entriesLock, t);
    SyscallReturn result = SyscallReturn(
        rawHostSyscall(isError, SYS_setrlimit, kResourceOpenFiles, reinterpret_cast<uint64_t>(&host)));
    if (!*isError && table != nullptr && soft != table->capacity) {
        // A higher limit takes in numbers the translator's descriptors may hold: they move up
        // into the room above it first.
        keepTranslatorDescriptorsAbove(uint32_t(soft));
        resizeDescriptorTable(table, uint32_t(soft));
    }
    if (table != nullptr)
        SpinLock::unlock(&table->entriesLock, t);
    return *isError ? result : 0;
}
