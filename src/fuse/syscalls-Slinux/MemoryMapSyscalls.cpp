// mmap (the old call: six words in a block in subject memory) and mmap2 (register arguments,
// file offset in 4096-byte units): a host mapping in the thread's window at a place chosen by
// the region list, and the area that records it.
#include "fuse/syscalls-Slinux/DescriptorArgumentGuard.h"
#include "fuse/syscalls-Slinux/PSyscalls.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/HeldResourceLimits.h"
#include "fuse/Slinux-Sx86/ReadImpliesExec.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/MappedDescriptor.h"
#include "fuse/syscalls-Slinux/MemorySyscallSupport.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "translationDataManager/common/ManagerNeighbours.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

using namespace memoryCalls;

namespace {

typedef MultiRangePosixMemoryMapper Mapper;

constexpr uint32_t kMapShared = 0x1;
constexpr uint32_t kMapPrivate = 0x2;
constexpr uint32_t kMapFixed = 0x10;
constexpr uint32_t kMapAnonymous = 0x20;
constexpr uint32_t kMapGrowsDown = 0x100;
constexpr uint32_t kMapLocked = 0x2000;
constexpr uint32_t kMapNoReserve = 0x4000;
constexpr uint32_t kMapFixedNoReplace = 0x100000;
// The type field, and the type that shares a file only when every other flag is known.
constexpr uint32_t kMapType = 0xf;
constexpr uint32_t kMapSharedValidate = 0x3;
// The flags a validated shared mapping may carry (the kernel's legacy set, with the 32-bit,
// above-4G and huge-page-size flags of x86).
constexpr uint32_t kValidatedFlags = 0x3 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x800 | 0x1000 |
                                     0x2000 | 0x4000 | 0x8000 | 0x10000 | 0x20000 | 0x40000 |
                                     0x4000000 | (21u << 26) | (30u << 26);
constexpr uint32_t kProtRead = 0x1;
constexpr uint32_t kProtWrite = 0x2;
constexpr uint32_t kProtExec = 0x4;
// A writable shared mapping: another process may write the memory under translated code.
constexpr int kSharedWritableReason = 16;

struct MapAttributes {
    bool read;
    bool write;
    bool execute;
    bool shared;
    bool fixed;
    bool noReplace;  // fixed, but only into a hole
    bool anonymous;
    uint32_t flagsWord;
};

// The old call never looked at PROT_EXEC: it takes PROT_READ as "executable", as i386 did.
MapAttributes attributesOf(const MappingArguments& call, bool pageUnits)
{
    MapAttributes a;
    a.read = (call.protection & kProtRead) != 0;
    a.write = (call.protection & kProtWrite) != 0;
    a.execute = readImpliesExec::executable(
        a.read, (call.protection & (pageUnits ? kProtExec : kProtRead)) != 0);
    a.read = readImpliesExec::readable(a.read, a.execute);
    a.shared = (call.flags & kMapShared) != 0;
    a.noReplace = (call.flags & kMapFixedNoReplace) != 0;
    a.fixed = (call.flags & kMapFixed) != 0 || a.noReplace;
    a.anonymous = (call.flags & kMapAnonymous) != 0;
    a.flagsWord = ((call.flags & kMapNoReserve) ? Mapper::kOptionNoReserve : 0) |
                  ((call.flags & kMapLocked) ? Mapper::kOptionLocked : 0) |
                  ((call.flags & kMapGrowsDown) ? 1u : 0u);
    return a;
}

// The argument checks made before any lock: 0 or the errno.
int checkArguments(const MappingArguments& call, bool pageUnits)
{
    const uint32_t type = call.flags & kMapType;
    if (call.length == 0 ||
        (type != kMapShared && type != kMapPrivate && type != kMapSharedValidate))
        return EINVAL;
    const bool fixed = (call.flags & (kMapFixed | kMapFixedNoReplace)) != 0;
    if (!isSubjectPageAligned(call.address) && (!pageUnits || fixed))
        return EINVAL;
    // mmap2 counts its offset in pages, any value; mmap's byte offset must be page-aligned,
    // for an anonymous mapping too.
    if (!pageUnits && !isSubjectPageAligned(call.offset))
        return EINVAL;
    return 0;
}

uint64_t inodeOf(int32_t descriptor, const char* path)
{
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "[%s] Failed to stat mapped file '%s' (fd %d, error %d)\n",
                                         "RangeMemoryManager", path != nullptr ? path : "",
                                         descriptor, errno);
        return 0;
    }
    return status.st_ino;
}

// Placement, host mapping and the new area under one holding of the region lock: the address
// mapped, with *code 0, or the map error code.
uint32_t mapAndRecord(ThreadContext* thread, const MappingArguments& call, bool pageUnits,
                      const MapAttributes& a, const char* path, int* code)
{
    RegionLockScope lock(thread);
    *code = 0;
    const uint64_t length = hostPageUp(call.length);
    const uint64_t address = hostPageDown(call.address);
    uint32_t start = 0;
    // Ranges in 64 bits: a length that rounds past 2^32, or a fixed range past the end of the
    // subject space, would otherwise map host memory beyond the window.
    if (length > kSpaceEnd || (a.fixed && address + length > kSpaceEnd)) {
        *code = kNoRoom;
        return 0;
    }
    if (a.fixed && address < kSubjectPage) {
        *code = kPageZero;
        return 0;
    }
    if (a.noReplace && RangeMemoryManager::mappedBytes(address, address + length) != 0) {
        *code = kRangeTaken;
        return 0;
    }
    // The limits count what the process would hold afterwards (a fixed mapping replaces what
    // lies in its range): all of it against the address-space limit, the private writable
    // part against the data limit.
    const uint64_t end = address + length;
    const uint64_t replaced = a.fixed ? RangeMemoryManager::mappedBytes(address, end) : 0;
    const uint64_t replacedData = a.fixed ? RangeMemoryManager::dataBytes(address, end) : 0;
    const uint64_t addedData = a.write && !a.shared ? length : 0;
    if (!heldLimits::addressSpaceAllows(RangeMemoryManager::mappedBytes() - replaced + length) ||
        (addedData > replacedData &&
         !heldLimits::dataAllows(RangeMemoryManager::dataBytes() - replacedData + addedData))) {
        *code = kNoRoom;
        return 0;
    }
    if (a.fixed)
        start = static_cast<uint32_t>(address);
    else if (!RangeMemoryManager::placeWithHint(address, length, &start)) {
        *code = kNoRoom;
        return 0;
    }
    const uint32_t size = static_cast<uint32_t>(length);
    int64_t mapped;
    if (a.anonymous)
        mapped = Mapper::mapAnonymousRegion(thread, start, size, a.read, a.write, a.execute,
                                            a.fixed, a.shared, code, a.flagsWord);
    else if (pageUnits)
        mapped = Mapper::mapFileRegionPageOffset(thread, start, size, a.read, a.write, a.execute,
                                                 a.fixed, a.shared, call.descriptor, call.offset,
                                                 static_cast<uint32_t>(kSubjectPage), a.shared,
                                                 code, a.flagsWord);
    else
        mapped = Mapper::mapFileRegion(thread, start, size, a.read, a.write, a.execute, a.fixed,
                                       a.shared, call.descriptor, call.offset, a.shared, code,
                                       a.flagsWord);
    if (mapped == -1 || *code != 0)
        return 0;
    const uint32_t at = static_cast<uint32_t>(mapped);
    if (a.anonymous) {
        RangeMemoryManager::addArea(at, size, a.read, a.write, a.execute, a.flagsWord, a.shared,
                                    nullptr, -1, 0, 0);
    } else {
        // mmap2 records its offset as units times 4096, kept in 32 bits.
        const uint64_t offset = pageUnits ? static_cast<uint32_t>(call.offset * kSubjectPage)
                                          : call.offset;
        RangeMemoryManager::addArea(at, size, a.read, a.write, a.execute, a.flagsWord, a.shared,
                                    path, -1, offset, inodeOf(call.descriptor, path));
    }
    return at;
}

SyscallReturn doMmap(ThreadContext* thread, bool* isError, const MappingArguments& call,
                     bool pageUnits)
{
    const int invalid = checkArguments(call, pageUnits);
    if (invalid != 0)
        return fail(isError, invalid);
    // A file mapping maps only a descriptor of the program's own, never the translator's.
    if ((call.flags & kMapAnonymous) == 0 && !isProgramDescriptor(thread, call.descriptor))
        return fail(isError, EBADF);
    // A validated shared mapping is one of a file, and refuses flags it does not know.
    if ((call.flags & kMapType) == kMapSharedValidate) {
        if ((call.flags & kMapAnonymous) != 0)
            return fail(isError, EINVAL);
        if ((call.flags & ~kValidatedFlags) != 0)
            return fail(isError, EOPNOTSUPP);
    }
    int32_t answer = 0;
    if (mapThroughEmulatedFile(thread, pageUnits, call, isError, &answer))
        return answer;
    const bool anonymous = (call.flags & kMapAnonymous) != 0;
    char* path = anonymous ? nullptr : copyMappedFilePath(thread, call.descriptor);
    const SyscallReturn result = mapHostFileDescriptor(thread, isError, call, pageUnits, path);
    free(path);
    return result;
}

} // namespace

SyscallReturn mapHostFileDescriptor(ThreadContext* thread, bool* isError,
                                    const MappingArguments& call, bool pageUnits,
                                    const char* path)
{
    const MapAttributes a = attributesOf(call, pageUnits);
    const bool sharedWritable = a.shared && a.write;
    if (sharedWritable) {
        disallowAffinityMode();
        disallowExclusiveMode();
        reviewMemoryConsistencyMode(thread);
    }
    int code = 0;
    const uint32_t at = mapAndRecord(thread, call, pageUnits, a, path, &code);
    if (code != 0)
        return fail(isError, convertMemoryMapErrorToErrno(code));
    if (sharedWritable)
        neighbours::raisePreciseExceptionLevel(kSharedWritableReason);
    return static_cast<SyscallReturn>(at);
}

SyscallReturn PSyscalls::Linux_mmap(ThreadContext* thread, bool* isError)
{
    static constexpr uint32_t kBlockBytes = 24;
    const uint32_t block = argument(thread, 1);
    // The whole block: a block that runs into an unmapped page must not fault the translator.
    if (!theFuse->validateSubjectRange(thread, block, kBlockBytes, true, false))
        return fail(isError, EFAULT);
    uint32_t words[6];
    for (uint32_t i = 0; i < 6; ++i)
        words[i] = loadSubjectU32(block + 4 * i);
    const MappingArguments call{words[0], words[1], words[2], words[3],
                                static_cast<int32_t>(words[4]), words[5]};
    return doMmap(thread, isError, call, false);
}

SyscallReturn PSyscalls::Linux_mmap2(ThreadContext* thread, bool* isError)
{
    const MappingArguments call{argument(thread, 1), argument(thread, 2), argument(thread, 3),
                                argument(thread, 4), static_cast<int32_t>(argument(thread, 5)),
                                argument(thread, 6)};
    return doMmap(thread, isError, call, true);
}
