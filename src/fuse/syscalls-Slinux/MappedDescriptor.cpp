// The descriptor layer as mmap sees it. A negative descriptor names no entry: its kind (the
// invalid one) has no mapping operation, so the call goes on to the host without asking.
#include "fuse/syscalls-Slinux/MappedDescriptor.h"

#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"
#include "utility/pools/PoolErrors.h"

#include <stdlib.h>
#include <string.h>

namespace {

constexpr FileSyscallType kFileMmap = static_cast<FileSyscallType>(40);
constexpr FileSyscallType kFileMmap2 = static_cast<FileSyscallType>(41);

// The tables keep every operation in one untyped form; a mapping operation takes the call's
// six arguments after the thread and the error flag.
typedef decltype(static_cast<SpecialFileMethod>(nullptr)(nullptr)) MethodResult;
typedef MethodResult (*MappingOperation)(ThreadContext*, bool*, uint32_t, uint32_t, int, int,
                                         int, uint64_t);

} // namespace

bool mapThroughEmulatedFile(ThreadContext* thread, bool pageUnits, const MappingArguments& call,
                            bool* isError, int32_t* result)
{
    if (call.descriptor < 0)
        return false;
    SpecialFileMethod method = getSpecialFileMethodForDescriptor(
        thread, pageUnits ? kFileMmap2 : kFileMmap, call.descriptor);
    if (method == nullptr)
        return false;
    MappingOperation operation = reinterpret_cast<MappingOperation>(method);
    *result = static_cast<int32_t>(operation(thread, isError, call.address, call.length,
                                             static_cast<int>(call.protection),
                                             static_cast<int>(call.flags), call.descriptor,
                                             static_cast<uint64_t>(call.offset)));
    return true;
}

char* copyMappedFilePath(ThreadContext* thread, int32_t descriptor)
{
    FileDescriptorTable* table = thread != nullptr ? thread->descriptorTable : nullptr;
    if (table == nullptr || descriptor < 0)
        return nullptr;
    char* copy = nullptr;
    SpinLock::lock(&table->entriesLock, thread);
    FileDescriptorEntry* entry = static_cast<uint32_t>(descriptor) < table->capacity
                                     ? table->entries[descriptor]
                                     : nullptr;
    if (entry != nullptr) {
        if (!entry->pathFixed)
            getDescriptorPath(descriptor, &entry->hostPath);
        // A copy: another thread may close the descriptor once the lock is released.
        if (entry->hostPath != nullptr) {
            copy = strdup(entry->hostPath);
            if (copy == nullptr)
                reportPoolExhausted();
        }
    }
    SpinLock::unlock(&table->entriesLock, thread);
    return copy;
}
