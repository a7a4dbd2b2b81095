// Which 4 GB host window (range) holds each 4 KB subject page, and with which protection.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_MULTIRANGEPOSIXMEMORYMAPPER_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_MULTIRANGEPOSIXMEMORYMAPPER_H

#include "translationDataManager/common/SubjectAddress.h"

#include <stdint.h>

class ThreadContext;
struct LibraryDescriptor;

// Why a protection change failed (0 = it did not).
enum MemoryProtectError : uint32_t {
    PROTECT_OK = 0,
    PROTECT_EINVAL = 2,
    PROTECT_EACCES = 4,
    PROTECT_EFAULT = 5,
    PROTECT_ENOMEM = 6,
    PROTECT_OTHER = 7,
};

// Static state and operations only; generated code indexes the range table directly.
class MultiRangePosixMemoryMapper {
public:
    static constexpr uint32_t kSubjectPageShift = 12;
    static constexpr uint32_t kSubjectPageSize = 1u << kSubjectPageShift;
    static constexpr uint32_t kPageCount = 1u << (32 - kSubjectPageShift);

    // Range byte: bits 0-6 the range; range 0 is stored with bit 7 set.
    static constexpr uint8_t kRangeMask = 127;
    static constexpr uint8_t kUnmappedRange = 127;
    static constexpr uint8_t kRangeZeroEntry = 128;
    static constexpr uint32_t kLastPrivateRange = 126;

    // Protection byte: the host PROT_* bits plus the pinned bit; the execute bit is the
    // subject's own (the translator's protection changes keep it).
    static constexpr uint8_t kProtectionRead = 1;
    static constexpr uint8_t kProtectionWrite = 2;
    static constexpr uint8_t kProtectionExecute = 4;
    static constexpr uint8_t kProtectionPinned = 16;
    static constexpr uint8_t kProtectionLowBits = 15;
    // The subject's own read and write permission, as mmap, mprotect and mremap set them; the
    // translator's own protection changes keep them and never grant more than they allow.
    static constexpr uint8_t kProtectionSubjectRead = 32;
    static constexpr uint8_t kProtectionSubjectWrite = 64;
    static constexpr uint8_t kProtectionSubjectBits = kProtectionSubjectRead |
                                                      kProtectionSubjectWrite;

    // Called once per run: host address of the run (the subject address itself for unmapped
    // pages), run length in bytes and the two caller arguments. Returning false stops the walk.
    typedef bool (*RunFunction)(void* context, uint64_t hostAddress, uint32_t runLength,
                                uint64_t firstArgument, uint64_t secondArgument);

    // munmap as the recording of a mapping and the unmapping of regions use it: 0 or the
    // positive errno.
    typedef int (*HostUnmapFunction)(uint64_t hostAddress, uint64_t length);

    // Inline: the interpreter asks for every instruction it fetches.
    static uint32_t getPageRange(SubjectAddress address)
    {
        return pageRangeTable[address >> kSubjectPageShift] & kRangeMask;
    }
    static uint32_t getPageProtection(SubjectAddress address)
    {
        return pageProtectionTable[address >> kSubjectPageShift] & kProtectionLowBits;
    }
    static uint8_t* getPageRangeTable();
    static uint8_t* getPageProtectionTable();
    static uint32_t markPageSeparate(SubjectAddress address);
    static void clearPageRanges(SubjectAddress start, uint32_t length);
    static bool forEachMappedRun(void* context, SubjectAddress start, uint32_t length,
                                 RunFunction function, uint64_t firstArgument,
                                 uint64_t secondArgument);
    static void clearAndUpdatePageMapRegion(ThreadContext* thread, SubjectAddress start,
                                            SubjectAddress length, int protection,
                                            unsigned char range);

    // Host address of a subject address in a range.
    static uint64_t hostAddressIn(uint32_t range, SubjectAddress address)
    {
        return static_cast<uint64_t>(address) + (static_cast<uint64_t>(range) << 32);
    }

    // Replaces the host unmap (tests provoke its failure); null restores the host's.
    static void setHostUnmapFunction(HostUnmapFunction function);

    // ---- Region operations: host mapping changes kept in step with the tables, and the
    // subject code manager told of the subject ranges that changed. ----
    static constexpr uint32_t kOptionNoReserve = 0x400;
    static constexpr uint32_t kOptionLocked = 0x200;

    // Map error codes of host errnos: EBADF 1, EINVAL 2, ENOMEM 5, ENODEV 6, EACCES 8, EAGAIN 9,
    // EFAULT 10. Any other errno gives kUnlistedHostError and is kept, for this thread, in
    // unlistedHostErrno(), so that the caller can hand it on instead of a made-up one; so is
    // the errno behind attachSharedMemory's code 4.
    static constexpr int kUnlistedHostError = 11;
    static int mapErrorCodeFor(int hostErrno);
    static int unlistedHostErrno();

    // Host address of the mapping, or -1 with the map error code in *error. A mapping that the
    // host placed outside the thread's window (no fixed address) is undone: ENOMEM's code.
    static int64_t mapAnonymousRegion(ThreadContext* thread, SubjectAddress address,
                                      uint32_t length, int read, bool write, bool execute,
                                      bool fixed, bool shared, int* error, uint32_t options);
    static int64_t mapFileRegion(ThreadContext* thread, SubjectAddress address, uint32_t length,
                                 int read, bool write, bool execute, bool fixed, bool shared,
                                 int fd, uint64_t offset, bool updateFile, int* error,
                                 uint32_t options);
    static int64_t mapFileRegionPageOffset(ThreadContext* thread, SubjectAddress address,
                                           uint32_t length, int read, bool write, bool execute,
                                           bool fixed, bool shared, int fd, uint32_t pageOffset,
                                           uint32_t pageSize, bool updateFile, int* error,
                                           uint32_t options);
    // 0, or -1 with error 1. Runs unmapped before a failure are recorded and discarded.
    static int unmapRegion(ThreadContext* thread, SubjectAddress address, uint32_t length,
                           int* error);
    // Runs changed before a failure are recorded and reported to the code manager.
    static void protectSubjectRegion(ThreadContext* thread, SubjectAddress start,
                                     uint32_t length, int read, bool write, bool execute,
                                     bool unused1, bool unused2, MemoryProtectError& error,
                                     bool codeManagerLockHeld);
    // The translator's own protection of subject pages (write-protected translated code, a
    // tracer's poke): the execute bit of the table stays the subject's, as mmap, mprotect and
    // mremap set it, so that code fetch follows the subject's permission.
    static int setRegionProtection(SubjectAddress address, uint32_t length, int read,
                                   bool write, bool execute);
    // The code manager's protection of subject pages (write-protected code, a partition opened
    // for code writes): as setRegionProtection, but a page gets read or write permission only
    // where the subject's own protection has it, so that opening a partition never lets the
    // program write its read-only text or read what it made inaccessible.
    static int setCodeProtection(SubjectAddress address, uint32_t length, int read, bool write,
                                 bool execute);
    // The subject's own protection bits for a host protection (PROT_READ, PROT_WRITE).
    static uint8_t subjectBitsFor(int protection)
    {
        return static_cast<uint8_t>(((protection & kProtectionRead) != 0 ? kProtectionSubjectRead : 0) |
                                    ((protection & kProtectionWrite) != 0 ? kProtectionSubjectWrite
                                                                          : 0));
    }
    // The new subject address, or -errno when the host refused (runs already moved are moved
    // back, or recorded where they are when that fails too).
    static int64_t remapRegion(ThreadContext* thread, SubjectAddress oldAddress,
                               uint32_t oldLength, uint32_t newLength, SubjectAddress newAddress);
    static int64_t attachSharedMemory(ThreadContext* thread, int segment, SubjectAddress address,
                                      bool execute, bool remap, bool readOnly, int* error,
                                      uint32_t segmentSize);
    static int promotePage(SubjectAddress address);
    static uint64_t movePageToRange(SubjectAddress address, uint32_t targetRange);
    static void promoteRegion(SubjectAddress address, uint32_t length, uint32_t targetRange);

    // Records the protection byte over the pages of [start, start + length), keeping the pinned
    // bit and the `keptBits` of each page; the subject's own bits follow the protection unless
    // kept.
    static void recordProtection(SubjectAddress start, uint32_t length, uint8_t protection,
                                 uint8_t keptBits);

    static HostUnmapFunction hostUnmapFunction();

    // Host page size and its negated mask, recorded at static initialisation.
    static uint32_t hostPageSize();
    static uint64_t hostPageMask();

    // One byte per subject page each; written only through the operations above.
    static uint8_t pageRangeTable[kPageCount];
    static uint8_t pageProtectionTable[kPageCount];
};

#endif
