// getrandom: the host kernel's random bytes, staged into subject memory. A request above 1 MiB
// gets at most 1 MiB, a short count the kernel may give too; callers loop.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"

#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/syscall.h>

namespace {

// GRND_NONBLOCK, GRND_RANDOM and GRND_INSECURE; INSECURE with RANDOM is refused as by Linux.
constexpr uint32_t kNonBlock = 1, kRandom = 2, kInsecure = 4;
// The kernel's own cap on one call, and the most staged at once.
constexpr uint32_t kMaxCount = 0x1ffffff;
constexpr uint32_t kSlice = 1u << 20;

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

}  // namespace

SyscallReturn SyscallHandler::getrandom(ThreadContext* t, bool* isError)
{
    const uint32_t buffer = argument(t, 1);
    uint32_t count = argument(t, 2);
    const uint32_t flags = argument(t, 3);
    if ((flags & ~(kNonBlock | kRandom | kInsecure)) != 0 ||
        (flags & (kRandom | kInsecure)) == (kRandom | kInsecure))
        return failSyscall(isError, EINVAL);
    if (count > kMaxCount)
        count = kMaxCount;
    // As Linux: the bytes before the first page that cannot be written; none is EFAULT.
    if (count != 0 && !theFuse->validateSubjectRange(t, buffer, count, false, true)) {
        count = theFuse->usableSubjectPrefix(t, buffer, count, false, true);
        if (count == 0)
            return failSyscall(isError, EFAULT);
    }
    // One host call: a signal then cuts it short or restarts it as the kernel's own would.
    const uint32_t want = count < kSlice ? count : kSlice;
    uint8_t* staged = static_cast<uint8_t*>(malloc(want != 0 ? want : 1));
    if (staged == nullptr)
        return failSyscall(isError, ENOMEM);
    uint64_t got = 0;
    interruptibleHostSyscall3(&got, isError, t, SYS_getrandom, reinterpret_cast<uint64_t>(staged),
                              want, flags);
    if (!*isError && !t->restartSyscall)
        copyTargetToSubject(staged, buffer, uint32_t(got));
    free(staged);
    return SyscallReturn(got);
}
