// brk: the heap grows only in place, from the break upwards; memory the host places elsewhere
// is given back and the break stays. The whole call holds the region lock, so that the break
// read at its start is the one it replaces.
#include "fuse/syscalls-Slinux/PSyscalls.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/HeldResourceLimits.h"
#include "fuse/Slinux-Sx86/ReadImpliesExec.h"
#include "fuse/syscalls-Slinux/MemorySyscallSupport.h"

using namespace memoryCalls;

namespace {

typedef MultiRangePosixMemoryMapper Mapper;

// Gives back whole host pages of [from, to); a host page that also holds memory below `from`
// stays mapped.
void releaseHeap(ThreadContext* thread, uint64_t from, uint64_t to)
{
    const uint64_t start = hostPageUp(from);
    const uint64_t end = hostPageUp(to);
    if (end <= start || RangeMemoryManager::findArea(static_cast<uint32_t>(start)) == nullptr)
        return;
    int code = 0;
    if (Mapper::unmapRegion(thread, static_cast<uint32_t>(start),
                            static_cast<uint32_t>(end - start), &code) == 0)
        RangeMemoryManager::clearRange(start, end);
}

// Heap memory at the old break: true when it landed there (else it is given back).
bool growHeap(ThreadContext* thread, uint64_t oldBreak, uint64_t newBreak)
{
    const uint64_t length = hostPageUp(newBreak - oldBreak);
    uint32_t start = 0;
    if (length > kSpaceEnd ||
        !RangeMemoryManager::placeWithHint(hostPageDown(oldBreak), length, &start))
        return false;
    int code = 0;
    const bool execute = readImpliesExec::executable(true, false);
    const int64_t mapped = Mapper::mapAnonymousRegion(thread, start, static_cast<uint32_t>(length),
                                                      1, true, execute, false, false, &code,
                                                      VMArea::KIND_ANONYMOUS);
    if (mapped == -1 || code != 0)
        return false;
    const uint32_t at = static_cast<uint32_t>(mapped);
    RangeMemoryManager::addArea(at, static_cast<uint32_t>(length), true, true, execute,
                                VMArea::KIND_ANONYMOUS, false, nullptr, -1, 0, 0);
    if (at == oldBreak)
        return true;
    if (RangeMemoryManager::findArea(static_cast<uint32_t>(hostPageDown(at))) != nullptr) {
        if (Mapper::unmapRegion(thread, at, static_cast<uint32_t>(length), &code) == 0)
            RangeMemoryManager::clearRange(at, at + length);
        else
            ErrorReporterTamber::reportError(
                SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                "X-PSyscalls::Linux_brk: Failed to unmap unwanted area - this is bad news.\n");
    }
    return false;
}

} // namespace

SyscallReturn PSyscalls::Linux_brk(ThreadContext* thread, bool*)
{
    const uint32_t request = argument(thread, 1);
    RegionLockScope lock(thread);
    const uint32_t current = theFuse->currentBreak;
    // Below the start of the heap lie the program's own text and data: Linux leaves them.
    if (request == 0 || request < theFuse->breakStart)
        return static_cast<SyscallReturn>(current);
    const uint64_t rounded = subjectPageUp(request);
    if (request <= current) {
        if (rounded >= current)
            return static_cast<SyscallReturn>(request);
        releaseHeap(thread, rounded, current);
        theFuse->currentBreak = static_cast<uint32_t>(rounded);
        return static_cast<SyscallReturn>(request);
    }
    // Linux checks the heap against the data limit and the growth against the address space's.
    if (!heldLimits::dataAllows(rounded - theFuse->breakStart) ||
        !heldLimits::addressSpaceAllows(RangeMemoryManager::mappedBytes() + (rounded - current)) ||
        !growHeap(thread, current, rounded))
        return static_cast<SyscallReturn>(current);
    theFuse->currentBreak = static_cast<uint32_t>(rounded);
    return static_cast<SyscallReturn>(request);
}
