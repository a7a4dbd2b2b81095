// Path arguments: copied byte by byte, each subject page tested before its first byte is read,
// so that a string running into an unmapped page is refused instead of faulting here. A page
// that goes away after its test (another thread unmaps it) is refused too: its bytes read as 0
// and would cut the path short, naming another file. A page unmapped and mapped again between
// two bytes reads as 0 without a fault: the path is read again until two reads agree.
#include "fuse/syscalls-Slinux/SubjectPathArgument.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "translationDataManager/common/SyscallCopyFaults.h"

#include <errno.h>

namespace {

constexpr uint32_t kSubjectPage = 4096;

} // namespace

int SubjectPathArgument::read(ThreadContext* thread, uint32_t address)
{
    constexpr int kReadsAtMost = 8;
    int error = readOnce(thread, address);
    for (int reads = 1; error == 0 && reads < kReadsAtMost && !readsBackAlike(address); ++reads)
        error = readOnce(thread, address);
    return error;
}

bool SubjectPathArgument::readsBackAlike(uint32_t address) const
{
    const uint32_t faults = SyscallCopyFaults::count();
    for (uint32_t i = 0; i < kCopyLimit; ++i) {
        if (char(loadSubjectU8(address + i)) != copy[i] || SyscallCopyFaults::count() != faults)
            return false;
        if (copy[i] == '\0')
            return true;
    }
    return true;
}

int SubjectPathArgument::readOnce(ThreadContext* thread, uint32_t address)
{
    const uint32_t faults = SyscallCopyFaults::count();
    for (uint32_t i = 0; i < kCopyLimit; ++i) {
        const uint32_t at = address + i;
        if (at < address)
            return EFAULT;  // past the end of the subject space
        if ((i == 0 || at % kSubjectPage == 0) &&
            !theFuse->validateSubjectAddress(thread, at, true, false))
            return EFAULT;
        copy[i] = char(loadSubjectU8(at));
        if (SyscallCopyFaults::count() != faults)
            return EFAULT;
        if (copy[i] == '\0')
            return 0;
    }
    copy[kCopyLimit - 1] = '\0';
    return ENAMETOOLONG;
}

int SubjectPathArgument::resolve(ThreadContext* thread, uint32_t address, char* jailed,
                                 bool followLastLink)
{
    int error = read(thread, address);
    if (error != 0)
        return error;
    int result = resolveSubjectPath(thread, copy, jailed, followLastLink);
    return result < 0 ? -result : 0;
}
