// munmap and mremap: the host side changed by the mapper, the region list kept in step under
// the region lock.
#include "fuse/syscalls-Slinux/PSyscalls.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/HeldResourceLimits.h"
#include "fuse/common/UnservedRequest.h"
#include "fuse/syscalls-Slinux/MemorySyscallSupport.h"

#include <errno.h>

using namespace memoryCalls;

namespace {

typedef MultiRangePosixMemoryMapper Mapper;

constexpr uint32_t kMremapMayMove = 0x1;
constexpr uint32_t kMremapFixed = 0x2;
constexpr uint32_t kMremapDontUnmap = 0x4;
constexpr int kInvalid = 2;
constexpr int kNoArea = 10;
// Not a map error code: MREMAP_DONTUNMAP asked of a mapping it is not served for.
constexpr int kUnservedKeep = 1000;

int convertMemoryUnMapErrorToErrno(int code)
{
    if (code == 1)
        return EINVAL;
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "convertMemoryUnMapErrorToErrno: Undefined error\n");
    return EINVAL;
}

// The mapper's remap answers -errno; its map error code, the errno kept when unlisted.
int remapErrorCode(int64_t result)
{
    return result < 0 ? Mapper::mapErrorCodeFor(static_cast<int>(-result)) : 0;
}

bool overlaps(uint64_t a, uint64_t aLength, uint64_t b, uint64_t bLength)
{
    return a < b + bLength && b < a + aLength;
}

uint32_t moveTo(ThreadContext* thread, uint64_t from, uint64_t oldLength, uint64_t newLength,
                uint64_t to, int* code)
{
    const int64_t result =
        Mapper::remapRegion(thread, static_cast<uint32_t>(from), static_cast<uint32_t>(oldLength),
                            static_cast<uint32_t>(newLength), static_cast<uint32_t>(to));
    *code = remapErrorCode(result);
    if (*code == 0)
        RangeMemoryManager::moveArea(static_cast<uint32_t>(from), static_cast<uint32_t>(to),
                                     static_cast<uint32_t>(oldLength),
                                     static_cast<uint32_t>(newLength));
    return static_cast<uint32_t>(to);
}

// Where the area's successor begins: the tail sentinel (maximum size 0) counts as the top.
uint64_t nextAreaStart(const VMArea* area)
{
    const VMArea* next = area->next;
    if (next == nullptr || next == RangeMemoryManager::tail() || next->size == 0)
        return 0xFFFFFFFFu;
    return next->start;
}

// Private anonymous memory in use, not the stack: what MREMAP_DONTUNMAP is served for.
bool privateAnonymous(const VMArea* area)
{
    return area->shared == 0 && area->name == nullptr && area->descriptor == -1 &&
           area->growable == 0 && !area->isStack();
}

// The old range of a move that keeps it: mapped again, empty, with the area's protection.
uint32_t refill(ThreadContext* thread, uint32_t from, uint32_t length, const VMArea& was,
                int* code)
{
    int error = 0;
    const int64_t mapped =
        Mapper::mapAnonymousRegion(thread, from, length, was.readable, was.writable != 0,
                                   was.executable != 0, true, false, &error, was.kind);
    if (mapped == -1 || error != 0) {
        *code = error != 0 ? error : kNoRoom;
        return 0;
    }
    RangeMemoryManager::addArea(from, length, was.readable, was.writable, was.executable, was.kind,
                                false, nullptr, -1, 0, 0);
    return from;
}

} // namespace

uint32_t PSyscalls::doMremap(ThreadContext* thread, uint32_t oldAddress, uint32_t oldSize,
                             uint32_t newSize, uint32_t newAddress, bool mayMove, bool fixed,
                             int* code, bool keepOld)
{
    *code = 0;
    RegionLockScope lock(thread);
    const uint64_t from = hostPageDown(oldAddress);
    const uint64_t oldLength = hostPageUp(oldSize);
    const uint64_t newLength = hostPageUp(newSize);
    VMArea* area = RangeMemoryManager::findArea(static_cast<uint32_t>(from));
    if (area == nullptr || from + oldLength > area->extentEnd()) {
        *code = kNoArea;
        return 0;
    }
    // Growth counts against the address-space limit, and that of private writable memory
    // against the data limit.
    if (keepOld && !privateAnonymous(area)) {
        *code = kUnservedKeep;
        return 0;
    }
    // A move that keeps the old range holds both.
    const uint64_t growth = keepOld ? newLength : newLength > oldLength ? newLength - oldLength : 0;
    const bool data = area->writable && !area->shared;
    const VMArea was = *area;
    if (newLength > kSpaceEnd ||
        (growth > 0 &&
         (!heldLimits::addressSpaceAllows(RangeMemoryManager::mappedBytes() + growth) ||
          (data && !heldLimits::dataAllows(RangeMemoryManager::dataBytes() + growth))))) {
        *code = kNoRoom;
        return 0;
    }
    if (fixed) {
        const uint64_t to = hostPageDown(newAddress);
        if (overlaps(to, newLength, from, oldLength) || to + newLength > kSpaceEnd) {
            *code = kInvalid;
            return 0;
        }
        int error = 0;
        if (Mapper::unmapRegion(thread, static_cast<uint32_t>(to),
                                static_cast<uint32_t>(newLength), &error) != 0) {
            *code = kInvalid;
            return 0;
        }
        // The destination's pages are gone, so are its areas: the mapping lands where asked.
        RangeMemoryManager::clearRange(to, to + newLength);
        uint32_t destination = 0;
        if (!RangeMemoryManager::placeWithHint(to, newLength, &destination)) {
            *code = kNoRoom;
            return 0;
        }
        const uint32_t at = moveTo(thread, from, oldLength, newLength, destination, code);
        if (*code != 0 || !keepOld)
            return at;
        refill(thread, uint32_t(from), uint32_t(oldLength), was, code);
        return at;
    }
    if (keepOld) {
        uint32_t destination = 0;
        if (!RangeMemoryManager::findFreeRange(newLength, &destination)) {
            *code = kNoRoom;
            return 0;
        }
        const uint32_t at = moveTo(thread, from, oldLength, newLength, destination, code);
        if (*code == 0)
            refill(thread, uint32_t(from), uint32_t(oldLength), was, code);
        return at;
    }
    if (newLength == oldLength)
        return static_cast<uint32_t>(from);
    if (newLength < oldLength) {
        int error = 0;
        if (Mapper::unmapRegion(thread, static_cast<uint32_t>(from + newLength),
                                static_cast<uint32_t>(oldLength - newLength), &error) != 0) {
            *code = kInvalid;
            return 0;
        }
        RangeMemoryManager::moveArea(static_cast<uint32_t>(from), static_cast<uint32_t>(from),
                                     static_cast<uint32_t>(oldLength),
                                     static_cast<uint32_t>(newLength));
        return static_cast<uint32_t>(from);
    }
    const bool atAreaEnd = from + oldLength == area->extentEnd();
    if (atAreaEnd && nextAreaStart(area) - from >= newLength && from + newLength <= kSpaceEnd)
        return moveTo(thread, from, oldLength, newLength, from, code);
    uint32_t destination = 0;
    if (!mayMove || !RangeMemoryManager::findFreeRange(newLength, &destination)) {
        *code = kNoRoom;
        return 0;
    }
    return moveTo(thread, from, oldLength, newLength, destination, code);
}

SyscallReturn PSyscalls::Linux_munmap(ThreadContext* thread, bool* isError)
{
    const uint64_t address = argument(thread, 1);
    const uint64_t length = argument(thread, 2);
    if (!isSubjectPageAligned(address) || address > kSpaceEnd || length > kSpaceEnd - address ||
        length == 0)
        return fail(isError, EINVAL);
    RegionLockScope lock(thread);
    const uint64_t start = hostPageDown(address);
    const uint64_t end = hostPageUp(address + length);
    // Every area inside the range goes, also when the range begins in a hole: the mapper skips
    // pages that are not mapped.
    int code = 0;
    if (Mapper::unmapRegion(thread, static_cast<uint32_t>(start),
                            static_cast<uint32_t>(end - start), &code) != 0)
        return fail(isError, convertMemoryUnMapErrorToErrno(code));
    RangeMemoryManager::clearRange(start, end);
    return 0;
}

SyscallReturn PSyscalls::Linux_mremap(ThreadContext* thread, bool* isError)
{
    const uint32_t oldAddress = argument(thread, 1);
    const uint32_t oldSize = argument(thread, 2);
    const uint32_t newSize = argument(thread, 3);
    const uint32_t flags = argument(thread, 4);
    const uint32_t newAddress = argument(thread, 5);
    const bool fixed = (flags & kMremapFixed) != 0;
    const bool mayMove = (flags & kMremapMayMove) != 0;
    // Linux's order: the flags, then the addresses and sizes.
    if ((flags & ~(kMremapMayMove | kMremapFixed | kMremapDontUnmap)) != 0 || (fixed && !mayMove))
        return fail(isError, EINVAL);
    const bool dontUnmap = (flags & kMremapDontUnmap) != 0;
    if (dontUnmap && (!mayMove || subjectPageUp(oldSize) != subjectPageUp(newSize)))
        return fail(isError, EINVAL);
    if (!isSubjectPageAligned(oldAddress) || subjectPageUp(newSize) == 0)
        return fail(isError, EINVAL);
    if (fixed && (!isSubjectPageAligned(newAddress) ||
                  static_cast<uint64_t>(newAddress) + newSize > kSpaceEnd))
        return fail(isError, EINVAL);
    int code = 0;
    const uint32_t address = doMremap(thread, oldAddress, oldSize, newSize, newAddress, mayMove,
                                      fixed, &code, dontUnmap);
    // Keeping a shared or file mapping's old range is not served: a kernel from before the
    // flag refuses it.
    if (code == kUnservedKeep)
        return fail(isError,
                    refuseUnserved(EINVAL, "mremap with MREMAP_DONTUNMAP of a shared mapping"));
    if (code != 0)
        return fail(isError, convertMemoryMapErrorToErrno(code));
    return static_cast<SyscallReturn>(address);
}
