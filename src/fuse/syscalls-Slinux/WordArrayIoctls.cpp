/*
 * Serves device requests by looking up the subject's number in a caller's table of rows and
 * issuing the host request that the row names. Depending on the row, the argument is passed as a
 * value or treated as the address of up to nine words, staged in a local array around the host
 * call.
 */
#include "fuse/syscalls-Slinux/WordArrayIoctls.h"

#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"

#include <errno.h>

namespace {

constexpr uint32_t kLongestArray = 9;

SyscallReturn serve(ThreadContext* thread, bool* isError, SubjectArg fd,
                    const WordArrayRequest& row, SubjectArg at)
{
    switch (row.move) {
    case WordMove::kNone: return hostIoctl(isError, fd, row.host, 0);
    case WordMove::kAnswerZero: return 0;
    case WordMove::kValue: return hostIoctl(isError, fd, row.host, at);
    case WordMove::kSignedValue:
        // Widens the 32-bit argument with its sign: 0xFFFFFFFF reaches the host as -1.
        return hostIoctl(isError, fd, row.host, uint64_t(int64_t(int32_t(at))));
    default: break;
    }
    const bool handsIn = row.move != WordMove::kOut;
    const bool handsOut = row.move != WordMove::kIn;
    // For kInOut the row's own count is ignored.
    const uint32_t words = row.move == WordMove::kInOut ? 1 : row.words;
    // The count is bounded before it sizes any access to `host`.
    if (words > kLongestArray ||
        !theFuse->validateSubjectRange(thread, at, 4 * words, handsIn, handsOut))
        return failSyscall(isError, EFAULT);
    // Zeroed, so that a kOut word the host leaves unwritten reaches the subject as 0.
    uint32_t host[kLongestArray] = {};
    if (handsIn) {
        for (uint32_t i = 0; i < words; ++i)
            host[i] = loadSubjectU32(at + 4 * i);
    }
    const SyscallReturn result =
        hostIoctl(isError, fd, row.host, reinterpret_cast<uint64_t>(host));
    // After a failed call the subject's words stay untouched.
    if (!*isError && handsOut) {
        for (uint32_t i = 0; i < words; ++i)
            storeSubjectU32(at + 4 * i, host[i]);
    }
    return result;
}

} // namespace

SyscallReturn serveWordArrayIoctl(ThreadContext* thread, bool* isError, const char* family,
                                  const WordArrayRequest* rows, size_t count, SubjectArg fd,
                                  SubjectArg request, SubjectArg argument)
{
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].subject == request)
            return serve(thread, isError, fd, rows[i], argument);
    }
    return refuseUnknownIoctl(isError, family, fd, request, argument);
}
