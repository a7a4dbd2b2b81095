// Temporary bodies of the memory mapper's region operations and the code manager's notice: host
// calls at host address = subject address, recorded in the page tables as range 0.
#include "fuse/Slinux-Sx86/RegionMapperStandIn.h"

#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace {

// Turns the errno of a failed mmap into the mapper's own error numbers. An errno not listed gives
// 11, so a failure never comes out as 0, which callers read as success.
int mapErrorCode(int error)
{
    switch (error) {
    case EBADF: return 1;
    case EINVAL: return 2;
    case ENOMEM: return 5;
    case ENODEV: return 6;
    case EACCES: return 8;
    case EAGAIN: return 9;
    case EFAULT: return 10;
    default: return 11;
    }
}

// Each flag adds one PROT bit and they do not imply each other; with all three false the result is
// 0, a mapping without access.
uint32_t protectionOf(bool read, bool write, bool execute)
{
    return (read ? PROT_READ : 0) | (write ? PROT_WRITE : 0) | (execute ? PROT_EXEC : 0);
}

uint32_t codeManagerLock = 0;

// Records the protection of the subject pages of a range, keeping each page's pinned bit.
void recordProtection(uint32_t address, uint32_t length, uint32_t protection)
{
    // The end is worked out in 64 bits because a range may reach the top of the 32-bit space:
    // 0xFFFF0000 + 0x10000 is 0x100000000, where a 32-bit sum would wrap to 0 and the loop would
    // record nothing.
    uint8_t* table = MultiRangePosixMemoryMapper::getPageProtectionTable();
    uint64_t end = (static_cast<uint64_t>(address) + length) >>
                   MultiRangePosixMemoryMapper::kSubjectPageShift;
    for (uint64_t page = address >> MultiRangePosixMemoryMapper::kSubjectPageShift; page < end;
         page++) {
        table[page] = (table[page] & MultiRangePosixMemoryMapper::kProtectionPinned) |
                      static_cast<uint8_t>(protection);
    }
}

// Common end of both map operations. It must run straight after mmap, since it reads errno, and it
// touches the page tables only when the mapping succeeded.
uint64_t finishMapping(ThreadContext* thread, void* result, uint32_t length, uint32_t protection,
                       int* error)
{
    if (result == MAP_FAILED) {
        *error = mapErrorCode(errno);
        return static_cast<uint64_t>(-1);
    }
    // Host and subject addresses are equal here, so the low 32 bits of the result are the subject
    // address. The kernel's answer is recorded, not the address asked for, as the two can differ
    // when the mapping is not fixed.
    uint32_t subject = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result));
    MultiRangePosixMemoryMapper::clearAndUpdatePageMapRegion(thread, subject, length,
                                                             protection, 0);
    return reinterpret_cast<uintptr_t>(result);
}

} // namespace

// While this is null, invalidateRange drops its notices.
void (*CodeManagerStandIn::observer)(const Notice& notice) = nullptr;

uint64_t RegionMapperStandIn::mapAnonymousRegion(ThreadContext* thread, uint32_t address,
                                                 uint32_t length, bool read, bool write,
                                                 bool execute, bool fixed, bool shared,
                                                 int* error, uint32_t options)
{
    *error = 0;
    // A fixed request replaces whatever is already mapped in the range; otherwise the address is
    // only a hint and the caller has to look at the result. Of the options only 0x400 (no swap
    // reservation) and 0x200 (locked pages) have an effect.
    int flags = (shared ? MAP_SHARED : MAP_PRIVATE) | MAP_ANONYMOUS | (fixed ? MAP_FIXED : 0) |
                ((options & 0x400) ? MAP_NORESERVE : 0) | ((options & 0x200) ? MAP_LOCKED : 0);
    uint32_t protection = protectionOf(read, write, execute);
    void* result = mmap(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), length,
                        protection, flags, -1, 0);
    return finishMapping(thread, result, length, protection, error);
}

// The unnamed parameters are ignored. The offset must be a multiple of the host page, or mmap
// fails with EINVAL and the caller gets error 2.
uint64_t RegionMapperStandIn::mapFileRegion(ThreadContext* thread, uint32_t address,
                                            uint32_t length, bool read, bool write, bool execute,
                                            bool fixed, bool shared, int fd, uint32_t offset,
                                            bool, int* error, uint32_t, const char*)
{
    *error = 0;
    int flags = (shared ? MAP_SHARED : MAP_PRIVATE) | (fixed ? MAP_FIXED : 0);
    uint32_t protection = protectionOf(read, write, execute);
    void* result = mmap(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), length,
                        protection, flags, fd, offset);
    return finishMapping(thread, result, length, protection, error);
}

// Every failure gives error 1 whatever errno says. The page tables are cleared only after munmap
// succeeds, so they keep describing pages that are still mapped.
int64_t RegionMapperStandIn::unmapRegion(ThreadContext*, uint32_t address, uint32_t length,
                                         int* error)
{
    *error = 0;
    if (munmap(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), length) != 0) {
        *error = 1;
        return -1;
    }
    MultiRangePosixMemoryMapper::clearPageRanges(address, length);
    return 0;
}

void RegionMapperStandIn::protectSubjectRegion(ThreadContext*, uint32_t start, uint32_t length,
                                               bool read, bool write, bool execute, bool, bool,
                                               uint32_t* error, bool)
{
    *error = 0;
    uint32_t protection = protectionOf(read, write, execute);
    if (mprotect(reinterpret_cast<void*>(static_cast<uintptr_t>(start)), length, protection) !=
        0) {
        // These numbers are not those of mapErrorCode: ENOMEM is 6 here and 5 there, EACCES 4 and
        // 8. A caller must not decode one with the other's table.
        switch (errno) {
        case EINVAL: *error = 2; break;
        case EACCES: *error = 4; break;
        case EFAULT: *error = 5; break;
        case ENOMEM: *error = 6; break;
        default: *error = 7; break;
        }
        return;
    }
    recordProtection(start, length, protection);
}

// Unlike protectSubjectRegion, this hands back mprotect's own result and leaves errno for the
// caller; the table changes only on success.
int RegionMapperStandIn::setRegionProtection(uint32_t address, uint32_t length, bool read,
                                             bool write, bool execute)
{
    uint32_t protection = protectionOf(read, write, execute);
    int result = mprotect(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), length,
                          protection);
    if (result == 0)
        recordProtection(address, length, protection);
    return result;
}

uint32_t* CodeManagerStandIn::lockWord()
{
    return &codeManagerLock;
}

void CodeManagerStandIn::invalidateRange(uint32_t low, uint32_t high, bool writable, int,
                                         const LibraryDescriptorStandIn* descriptor, int)
{
    if (observer == nullptr)
        return;
    // The descriptor is copied into the notice, so the observer can keep the notice after the
    // caller's descriptor is gone. hadDescriptor tells a null descriptor from one whose fields are
    // all zero.
    Notice notice = {};
    notice.low = low;
    notice.high = high;
    notice.writable = writable;
    notice.hadDescriptor = descriptor != nullptr;
    if (descriptor != nullptr)
        notice.descriptor = *descriptor;
    observer(notice);
}

// On failure `out` is left untouched, so the caller must test the result before using it.
bool lookupFileIdentity(int fd, LibraryDescriptorStandIn* out)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    out->device = st.st_dev;
    out->inode = st.st_ino;
    out->modificationTime[0] = static_cast<uint32_t>(st.st_mtim.tv_sec);
    out->modificationTime[1] = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    // Only the low 32 bits of the size are kept: a file of 5 GiB gives the same word as one of 1
    // GiB, and the other fields have to tell them apart.
    out->identityWord = static_cast<uint32_t>(st.st_size);
    return true;
}

// Nothing to clear: lookupFileIdentity asks fstat each time and keeps no record per descriptor.
void clearFileIdentity(int)
{
}
