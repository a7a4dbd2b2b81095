// mprotect: the areas of the range are split at both ends and re-protected one by one; the
// stack's own growth-direction flags go to the stack.
#include "fuse/syscalls-Slinux/PSyscalls.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/CodeManagerAccess.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/ReadImpliesExec.h"
#include "fuse/syscalls-Slinux/MemorySyscallSupport.h"

#include <errno.h>

using namespace memoryCalls;

namespace {

constexpr uint32_t kProtRead = 0x1;
constexpr uint32_t kProtWrite = 0x2;
constexpr uint32_t kProtExec = 0x4;
constexpr uint32_t kProtGrowsDown = 0x01000000;
constexpr uint32_t kProtGrowsUp = 0x02000000;

int convertMemoryProtectErrorToErrno(int code)
{
    switch (code) {
    case 0: return 0;
    case 1:
    case 3:
    case 6: return ENOMEM;
    case 2: return EINVAL;
    case 4: return EACCES;
    case 5: return EFAULT;
    default: break;
    }
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "convertMemoryProtectErrorToErrno: Undefined error\n");
    return EINVAL;
}

bool isStackAddress(uint32_t address)
{
    return address >= Fuse::getLowestStackAddress() && address <= Fuse::getSubjectStackRoot();
}

} // namespace

SyscallReturn PSyscalls::Linux_mprotect(ThreadContext* thread, bool* isError)
{
    const uint32_t start = argument(thread, 1);
    const uint32_t length = argument(thread, 2);
    const uint32_t protection = argument(thread, 3);
    if (!isSubjectPageAligned(start))
        return fail(isError, EINVAL);
    if (length == 0)
        return 0;
    // In 64 bits: a range past the subject space is no memory of the subject's.
    const uint64_t end = static_cast<uint64_t>(start) + subjectPageUp(length);
    if (end > kSpaceEnd)
        return fail(isError, ENOMEM);
    // As the kernel: bits beyond read, write, execute, PROT_SEM and the two growth bits, or
    // both growth bits at once, are refused.
    constexpr uint32_t kKnownBits = kProtRead | kProtWrite | kProtExec | 0x8 | kProtGrowsDown |
                                    kProtGrowsUp;
    if ((protection & ~kKnownBits) != 0 ||
        ((protection & kProtGrowsDown) != 0 && (protection & kProtGrowsUp) != 0))
        return fail(isError, EINVAL);
    const bool execute =
        readImpliesExec::executable((protection & kProtRead) != 0, (protection & kProtExec) != 0);
    const bool read = readImpliesExec::readable((protection & kProtRead) != 0, execute);
    const bool write = (protection & kProtWrite) != 0;
    const bool growsDown = (protection & kProtGrowsDown) != 0;
    const bool growsUp = (protection & kProtGrowsUp) != 0;
    int code = 0;
    if ((growsDown || growsUp) && isStackAddress(start)) {
        MemoryProtectError error = PROTECT_OK;
        theFuse->applyNewStackProtection(thread, start, length, read, write, execute, growsDown,
                                         growsUp, error);
        code = static_cast<int>(error);
    } else {
        RegionLockScope lock(thread);
        lockCodeManager(thread);
        // The end rounded from the range's own end: from the rounded-down start a 4096-aligned
        // range could stop a host page short.
        const uint64_t low = hostPageDown(start);
        const uint64_t high = hostPageUp(end);
        RangeMemoryManager::splitAreaAt(static_cast<uint32_t>(low));
        if (high < kSpaceEnd)
            RangeMemoryManager::splitAreaAt(static_cast<uint32_t>(high));
        code = RangeMemoryManager::changeProtection(thread, static_cast<uint32_t>(low),
                                                    static_cast<uint32_t>(high - low), read,
                                                    write, execute, hostPage() - 1);
        unlockCodeManager(thread);
    }
    const int error = convertMemoryProtectErrorToErrno(code);
    return error != 0 ? fail(isError, error) : 0;
}
