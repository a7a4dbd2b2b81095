// What the memory calls share: their register arguments, the region lock held for one call,
// rounding to subject and host pages in 64 bits (so that no range wraps past 2^32), and the
// conversion of the mapper's error codes into errnos.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_MEMORYSYSCALLSUPPORT_H
#define HELIART_FUSE_SYSCALLS_SLINUX_MEMORYSYSCALLSUPPORT_H

#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/syscalls-Slinux/SyscallReturn.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <stdint.h>

class ThreadContext;

namespace memoryCalls {

constexpr uint64_t kSubjectPage = 4096;
constexpr uint64_t kSpaceEnd = RangeMemoryManager::kSubjectSpaceEnd;
// Map error code 5: no room, or a range the subject space cannot hold.
constexpr int kNoRoom = 5;
// Codes of the calls' own (past the mapper's): a fixed range that may not replace what lies
// there (EEXIST), and a fixed range in page 0, which Linux keeps unmapped (EPERM).
constexpr int kRangeTaken = 12;
constexpr int kPageZero = 13;

// EBX, ECX, EDX, ESI, EDI, EBP for indexes 1 to 6.
uint32_t argument(ThreadContext* thread, unsigned index);

inline SyscallReturn fail(bool* isError, int error)
{
    *isError = true;
    return error;
}

inline bool isSubjectPageAligned(uint64_t value)
{
    return (value & (kSubjectPage - 1)) == 0;
}
inline uint64_t subjectPageDown(uint64_t value)
{
    return value & ~(kSubjectPage - 1);
}
inline uint64_t subjectPageUp(uint64_t value)
{
    return (value + kSubjectPage - 1) & ~(kSubjectPage - 1);
}
inline uint64_t hostPage()
{
    return MultiRangePosixMemoryMapper::hostPageSize();
}
inline uint64_t hostPageDown(uint64_t value)
{
    return value & ~(hostPage() - 1);
}
inline uint64_t hostPageUp(uint64_t value)
{
    return (value + hostPage() - 1) & ~(hostPage() - 1);
}

// The region lock for the lifetime of the object, taken by the lock protocol (a thread that
// must wait gives up its cached partition first).
class RegionLockScope {
public:
    explicit RegionLockScope(ThreadContext* thread) : thread_(thread)
    {
        lockSubjectRegions(thread_);
    }
    ~RegionLockScope() { unlockSubjectRegions(thread_); }
    RegionLockScope(const RegionLockScope&) = delete;
    RegionLockScope& operator=(const RegionLockScope&) = delete;

private:
    ThreadContext* thread_;
};

// The mapper's map error code as an errno (0 for 0). A host errno the codes do not name is
// handed on as the host gave it; a code no mapper call produces ends the process.
int convertMemoryMapErrorToErrno(int code);

}  // namespace memoryCalls

#endif
