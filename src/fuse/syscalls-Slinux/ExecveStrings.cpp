// Copies of execve's strings: each subject page is tested before its first byte is read, so a
// pointer array or string that runs into an unmapped page is refused with EFAULT instead of
// faulting inside the translator.
#include "fuse/syscalls-Slinux/ExecveStrings.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/MachineStart.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/ArgumentList.h"
#include "translationDataManager/common/SyscallCopyFaults.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/resource.h>

namespace {

constexpr uint32_t kSubjectPage = 4096;
constexpr uint32_t kPointerSize = 4;

bool readable(ThreadContext* thread, SubjectAddress address)
{
    return theFuse->validateSubjectAddress(thread, address, true, false);
}

} // namespace

uint64_t ExecveStrings::startupRoom()
{
    return MachineStart::argumentRoom(MachineStart::stackLimitSource());
}

int ExecveStrings::measure(ThreadContext* thread, SubjectAddress address, uint32_t* size)
{
    for (uint32_t i = 0;; ++i) {
        const SubjectAddress at = address + i;
        if (i != 0 && at == 0)
            return EFAULT; // ran off the top of the subject space
        if ((i == 0 || at % kSubjectPage == 0) && !readable(thread, at))
            return EFAULT;
        if (loadSubjectU8(at) == 0) {
            *size = i + 1;
            return 0;
        }
        if (i + 1 >= kMaxStringSize)
            return E2BIG;
    }
}

int ExecveStrings::copyArray(ThreadContext* thread, SubjectAddress array, ArgumentList* list)
{
    // A page unmapped after its test reads as 0: the strings would be cut short or the array
    // ended early, and the program started with other arguments than it was given.
    const uint32_t faults = SyscallCopyFaults::count();
    for (SubjectAddress slot = array;; slot += kPointerSize) {
        if (slot < array || !theFuse->validateSubjectRange(thread, slot, kPointerSize, true,
                                                           false))
            return EFAULT;
        const SubjectAddress string = loadSubjectU32(slot);
        if (SyscallCopyFaults::count() != faults)
            return EFAULT;
        if (string == 0)
            return 0;
        uint32_t size = 0;
        int error = measure(thread, string, &size);
        if (error != 0)
            return error;
        if (uint64_t(size) + kPointerSize > room_)
            return E2BIG;
        room_ -= uint64_t(size) + kPointerSize;
        char* copy = static_cast<char*>(malloc(size));
        if (copy == nullptr)
            return ENOMEM;
        for (uint32_t i = 0; i < size; ++i)
            copy[i] = char(loadSubjectU8(string + i));
        copy[size - 1] = '\0';
        list->append(copy, true);
        if (SyscallCopyFaults::count() != faults)
            return EFAULT;
    }
}
