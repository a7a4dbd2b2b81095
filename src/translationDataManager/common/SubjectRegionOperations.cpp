// Changes of the subject memory map on the host: mapping, unmapping, protection, remapping,
// SysV attachment and page moves between ranges, with the tables and the code manager in step.
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/CallingThread.h"
#include "translationDataManager/common/LibraryDescriptor.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "translationDataManager/common/SbcRepository.h"
#include "translationDataManager/common/SubjectCodeManager.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/shm.h>

#ifndef SHM_EXEC
// Linux's flag for attaching a segment with execute permission, for C libraries whose header does
// not offer it.
#define SHM_EXEC 0100000
#endif

namespace {

typedef MultiRangePosixMemoryMapper Mapper;

// Linux system call numbers for PowerPC; they hold for no other host architecture.
const uint64_t kHostNrMmap = 90;
const uint64_t kHostNrMremap = 163;
const uint32_t kSyncSharedPagesMode = 3;
// Each range owns one 4 GiB window of host addresses starting at range << 32, so range 3 covers
// 0x300000000 to 0x3ffffffff and the low 32 bits of a host address are the subject address.
const uint64_t kWindowSize = 1ull << 32;
const uint32_t kPageSize = Mapper::kSubjectPageSize;

ThreadContext* orCallingThread(ThreadContext* thread)
{
    return thread != nullptr ? thread : callingThreadContext();
}

// Picks the window for a new mapping. Shared memory goes to range 0 only in the sync-shared-pages
// mode; otherwise the thread's aid is its range, and an aid above kLastPrivateRange falls back to
// range 0.
uint32_t rangeOf(const ThreadContext* thread, bool shared)
{
    if (shared && memoryConsistencyMode == kSyncSharedPagesMode) {
        return 0;
    }
    return thread->aid <= Mapper::kLastPrivateRange ? thread->aid : 0;
}

// The bits equal PROT_READ, PROT_WRITE and PROT_EXEC on Linux, so the byte goes to mmap and
// mprotect unchanged. Read with execute gives 1 + 4 = 5.
uint8_t protectionByte(int read, bool write, bool execute)
{
    return static_cast<uint8_t>((read ? 1 : 0) | (write ? 2 : 0) | (execute ? 4 : 0));
}

// The subject's own protection of a page entry: the code manager may have taken write (and
// read) away on the host, never execute.
uint8_t subjectProtectionOf(uint8_t entry)
{
    return static_cast<uint8_t>(((entry & Mapper::kProtectionSubjectRead) != 0 ? 1 : 0) |
                                ((entry & Mapper::kProtectionSubjectWrite) != 0 ? 2 : 0) |
                                (entry & Mapper::kProtectionExecute));
}

// The range table has its own entry value for range zero. Code that writes the table must use this
// value and not the bare range number.
uint8_t rangeEntryFor(uint32_t range)
{
    return range == 0 ? Mapper::kRangeZeroEntry : static_cast<uint8_t>(range);
}

// Set when a host errno has no code of its own in mapErrorCodeFor or attachErrorCode. It is not
// reset on success, so it means something only directly after such a code was returned, and only
// on the same thread.
thread_local int lastUnlistedHostErrno = 0;

int mapErrorCode(int error)
{
    return Mapper::mapErrorCodeFor(error);
}

MemoryProtectError protectErrorCode(int error)
{
    switch (error) {
    case EINVAL: return PROTECT_EINVAL;
    case EACCES: return PROTECT_EACCES;
    case EFAULT: return PROTECT_EFAULT;
    case ENOMEM: return PROTECT_ENOMEM;
    default: return PROTECT_OTHER;
    }
}

// This numbering belongs to attachment alone and differs from mapErrorCodeFor: EINVAL is 3 here
// but 2 there, so the two must not be mixed.
int attachErrorCode(int error)
{
    switch (error) {
    case EACCES: return 1;
    case ENOMEM: return 2;
    case EINVAL: return 3;
    default:
        // Kept so that shmat can hand the host's own errno on.
        lastUnlistedHostErrno = error;
        return 4;
    }
}

// The code manager under its lock, taken by the protocol (or only checked when held).
void notifyInvalidate(ThreadContext* thread, uint32_t low, uint32_t high, bool writable,
                      const LibraryDescriptor* descriptor, bool lockHeld = false)
{
    // Both bounds are inclusive: 0x2000 bytes at 0x10000 are passed as 0x10000 to 0x11fff. Without
    // a code manager there is nobody to tell.
    if (subjectCodeManager == nullptr) {
        return;
    }
    if (lockHeld) {
        subjectCodeManager->assertLockHeld(thread);
        subjectCodeManager->invalidateRange(low, high, writable, false, descriptor, nullptr);
        return;
    }
    subjectCodeManager->acquireLock(thread);
    subjectCodeManager->invalidateRange(low, high, writable, false, descriptor, nullptr);
    subjectCodeManager->releaseLock(thread);
}

// Takes the same inclusive bounds, for subject addresses whose memory has gone away. There is no
// lock-held form: this one acquires and releases the lock itself.
void notifyDiscard(ThreadContext* thread, uint32_t low, uint32_t high)
{
    if (subjectCodeManager == nullptr) {
        return;
    }
    subjectCodeManager->acquireLock(thread);
    subjectCodeManager->discardRange(low, high);
    subjectCodeManager->releaseLock(thread);
}

// A host mapping that lies wholly inside the window of `range`.
bool insideWindow(uint64_t host, uint64_t length, uint32_t range)
{
    // The lower bound is tested first, so host - base cannot wrap. In range 2, 0x1000 bytes at
    // 0x2fffff000 end exactly at the window's end and fit; 0x2000 bytes there do not.
    const uint64_t base = static_cast<uint64_t>(range) << 32;
    return host >= base && host - base + length <= kWindowSize;
}

// Returns the host address, or -1 with the positive errno in *hostError, which is left untouched
// on success. The fd is sign-extended so that -1 reaches the kernel as -1.
int64_t rawMmap(uint64_t host, uint64_t length, int protection, int flags, int fd,
                uint64_t offset, int* hostError)
{
    bool isError = false;
    uint64_t result = rawHostSyscall(&isError, kHostNrMmap, host, length,
                                     static_cast<uint64_t>(protection),
                                     static_cast<uint64_t>(flags),
                                     static_cast<uint64_t>(static_cast<int64_t>(fd)), offset);
    if (isError) {
        *hostError = static_cast<int>(result);
        return -1;
    }
    return static_cast<int64_t>(result);
}

// Without MAP_FIXED the address is only a hint, which is why mapRegion checks where the mapping
// landed. With it the host replaces whatever was mapped there.
int hostFlags(bool fixed, bool shared, bool anonymous, uint32_t options)
{
    int flags = shared ? MAP_SHARED : MAP_PRIVATE;
    if (anonymous) {
        flags |= MAP_ANONYMOUS;
    }
    if (fixed) {
        flags |= MAP_FIXED;
    }
    if (options & Mapper::kOptionNoReserve) {
        flags |= MAP_NORESERVE;
    }
    if (options & Mapper::kOptionLocked) {
        flags |= MAP_LOCKED;
    }
    return flags;
}

// The arguments of the three public map methods in one form for mapRegion. They fill it by
// position, so a field added or moved here must be matched in each of those initialisers.
struct MapRequest {
    ThreadContext* thread;
    SubjectAddress address;
    uint32_t length;
    int read;
    bool write;
    bool execute;
    bool fixed;
    bool shared;
    bool anonymous;
    int fd;
    uint64_t offset;
    uint32_t options;
    int* error;
    // Null for anonymous requests, which skip the check that would print it.
    const char* sharedMismatchMessage;
    bool updateFile;
    bool truncateOffset;  // the page-offset form cuts the offset down to a host page
};

// Maps on the host first and touches the code manager and page tables only once the result is
// known to be usable, so a request the host refuses leaves both as they were. Returns the full
// 64-bit host address, range included, or -1 with a code in *request.error.
int64_t mapRegion(const MapRequest& request)
{
    ThreadContext* thread = orCallingThread(request.thread);
    if (!request.anonymous && request.shared != request.updateFile) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL, "%s",
                                         request.sharedMismatchMessage);
    }
    const uint32_t range = rangeOf(thread, request.shared);
    uint64_t host = Mapper::hostAddressIn(range, request.address);
    *request.error = 0;
    LibraryDescriptor descriptor;
    // Only an executable file mapping gets a descriptor; for others the code manager is handed a
    // null one and the local stays unfilled.
    bool described = !request.anonymous && request.fd != -1 && request.execute;
    if (described) {
        memset(&descriptor, 0, sizeof descriptor);
        neighbours::lookupFileIdentity(request.fd, &descriptor);
        descriptor.fileOffset = request.offset;
        descriptor.loadAddr = host;
        descriptor.size = request.length;
        descriptor.setRequiresAllocation(true);
        descriptor.setRequiresFixedAddress(request.fixed);
        neighbours::storePreciseCode(&descriptor);
        neighbours::storeMemoryConsistencyMode(&descriptor);
        // Zero arises only for subject address 0 in range 0, where no address was asked for. The
        // repository gets a pointer to host and can thus supply the address used for the mmap
        // below.
        if (descriptor.loadAddr == 0) {
            SbcRepository::instance()->getHeaderFor(&descriptor, &host);
        }
    }
    int hostError = 0;
    const int protection = protectionByte(request.read, request.write, request.execute);
    // On a host with 64 KB pages, a page-form offset of 0x13000 is cut to 0x10000. The descriptor
    // above keeps the offset before this cut.
    const uint64_t offset = request.anonymous        ? 0
                            : request.truncateOffset ? (request.offset & Mapper::hostPageMask())
                                                     : request.offset;
    int64_t result = rawMmap(host, request.length, protection,
                             hostFlags(request.fixed, request.shared, request.anonymous,
                                       request.options),
                             request.anonymous ? -1 : request.fd, offset, &hostError);
    if (result == -1) {
        *request.error = mapErrorCode(hostError);
        return -1;
    }
    if (!insideWindow(static_cast<uint64_t>(result), request.length, range)) {
        // A hint the host did not follow: the subject cannot reach memory outside its window.
        bool unused = false;
        // 91 is munmap on PowerPC Linux. Its outcome is not looked at, since the request fails
        // with ENOMEM either way.
        rawHostSyscall(&unused, 91, static_cast<uint64_t>(result), request.length);
        *request.error = mapErrorCode(ENOMEM);
        return -1;
    }
    // The cast drops the range: host 0x300010000 becomes subject address 0x10000. That is valid
    // only because the window check has passed.
    const SubjectAddress subject = static_cast<SubjectAddress>(result);
    notifyInvalidate(thread, subject, subject + request.length - 1, request.write,
                     described ? &descriptor : nullptr);
    Mapper::clearAndUpdatePageMapRegion(thread, subject, request.length, protection,
                                        static_cast<unsigned char>(range));
    return result;
}

}  // namespace

// Translates a host errno into the mapper's own codes. An errno without a code is kept for this
// thread, and kUnlistedHostError tells the caller to fetch it with unlistedHostErrno.
int MultiRangePosixMemoryMapper::mapErrorCodeFor(int hostErrno)
{
    switch (hostErrno) {
    case EBADF: return 1;
    case EINVAL: return 2;
    case ENOMEM: return 5;
    case ENODEV: return 6;
    case EACCES: return 8;
    case EAGAIN: return 9;
    case EFAULT: return 10;
    default:
        lastUnlistedHostErrno = hostErrno;
        return kUnlistedHostError;
    }
}

// Also serves attachSharedMemory, whose error code 4 stores its errno in the same place.
int MultiRangePosixMemoryMapper::unlistedHostErrno()
{
    return lastUnlistedHostErrno;
}

// Passes shared as updateFile too, along with fd -1 and offset 0; mapRegion does not apply the
// file checks to it.
int64_t MultiRangePosixMemoryMapper::mapAnonymousRegion(ThreadContext* thread,
                                                        SubjectAddress address, uint32_t length,
                                                        int read, bool write, bool execute,
                                                        bool fixed, bool shared, int* error,
                                                        uint32_t options)
{
    return mapRegion(MapRequest{thread, address, length, read, write, execute, fixed, shared,
                                true, -1, 0, options, error, nullptr, shared, false});
}

// The offset is in bytes and reaches the host as given, so one that is not a multiple of the host
// page size is refused with EINVAL and comes back as error 2.
int64_t MultiRangePosixMemoryMapper::mapFileRegion(ThreadContext* thread, SubjectAddress address,
                                                   uint32_t length, int read, bool write,
                                                   bool execute, bool fixed, bool shared, int fd,
                                                   uint64_t offset, bool updateFile, int* error,
                                                   uint32_t options)
{
    return mapRegion(MapRequest{
        thread, address, length, read, write, execute, fixed, shared, false, fd, offset,
        options, error, "PosixMemoryMapper::MapMemoryFromFile:requires updateFile==shared!\n",
        updateFile, false});
}

// The offset is multiplied out in 64 bits: page 0x200000 of 4096 bytes is byte 0x200000000, which
// would not fit in 32. Unlike mapFileRegion, this form then cuts it to a host page.
int64_t MultiRangePosixMemoryMapper::mapFileRegionPageOffset(
    ThreadContext* thread, SubjectAddress address, uint32_t length, int read, bool write,
    bool execute, bool fixed, bool shared, int fd, uint32_t pageOffset, uint32_t pageSize,
    bool updateFile, int* error, uint32_t options)
{
    return mapRegion(MapRequest{
        thread, address, length, read, write, execute, fixed, shared, false, fd,
        static_cast<uint64_t>(pageOffset) * pageSize, options, error,
        "PosixMemoryMapper::MapMemoryFromFilePageOffset:requires updateFile==shared!\n",
        updateFile, true});
}

// ---- Runs ----

namespace {

// One piece of a subject range as forEachMappedRun delivers it, with the subject address and range
// number added.
struct Run {
    uint64_t host;
    SubjectAddress subject;
    uint32_t length;
    uint8_t range;  // 127 unmapped
};

// State carried through the walk. The callback is given only host addresses, so next tracks the
// subject address at which the coming run begins.
struct RunCollector {
    Run* runs;
    uint32_t capacity;
    uint32_t count;
    SubjectAddress next;
};

// Relies on the walk delivering runs in ascending order without gaps, unmapped ones included,
// because each run's subject address is the sum of the lengths before it.
bool collectRun(void* context, uint64_t host, uint32_t length, uint64_t, uint64_t)
{
    RunCollector* collector = static_cast<RunCollector*>(context);
    Run run{host, collector->next, length,
            static_cast<uint8_t>(Mapper::getPageRange(collector->next))};
    collector->next += length;
    // The array doubles when full, 8 to 16 to 32, so its starting capacity must not be zero. Runs
    // are plain data, so memcpy may move them.
    if (collector->count == collector->capacity) {
        uint32_t capacity = collector->capacity * 2;
        Run* grown = new Run[capacity];
        memcpy(grown, collector->runs, sizeof(Run) * collector->count);
        delete[] collector->runs;
        collector->runs = grown;
        collector->capacity = capacity;
    }
    collector->runs[collector->count++] = run;
    return true;
}

// The runs of [start, start + length); the caller deletes[] the array.
Run* runsOf(SubjectAddress start, uint32_t length, uint32_t* count)
{
    // An array is allocated even for length 0, with a count of 0, so callers delete it in every
    // case.
    RunCollector collector{new Run[8], 8, 0, start};
    if (length != 0) {
        Mapper::forEachMappedRun(&collector, start, length, collectRun, 0, 0);
    }
    *count = collector.count;
    return collector.runs;
}

// Computed in 64 bits so that a region reaching the top of the address space ends at 0x100000000
// and not at 0, which would make the page loops do nothing.
uint64_t subjectEnd(SubjectAddress start, uint32_t length)
{
    return static_cast<uint64_t>(start) + length;
}

}  // namespace

// Rewrites the table entry of each page from protection, except for the pin and the bits in
// keptBits, which stay as they are. With keptBits 0 the subject's own bits follow the new
// protection; setRegionProtection keeps them instead.
void MultiRangePosixMemoryMapper::recordProtection(SubjectAddress start, uint32_t length,
                                                   uint8_t protection, uint8_t keptBits)
{
    uint8_t* table = getPageProtectionTable();
    const uint8_t kept = static_cast<uint8_t>(kProtectionPinned | keptBits);
    const uint8_t full =
        static_cast<uint8_t>((protection & kProtectionLowBits) | subjectBitsFor(protection));
    const uint8_t taken = static_cast<uint8_t>(full & ~kept);
    const uint64_t endPage = subjectEnd(start, length) >> kSubjectPageShift;
    // Both ends are cut down to a page number, so the length is expected in whole pages.
    for (uint64_t page = start >> kSubjectPageShift; page < endPage; ++page) {
        table[page] = static_cast<uint8_t>((table[page] & kept) | taken);
    }
}

// Unmapped stretches are skipped and do not count as a failure. Returns 0, or -1 with *error set
// to 1 when the host refuses a run; the runs before it stay unmapped.
int MultiRangePosixMemoryMapper::unmapRegion(ThreadContext* thread, SubjectAddress address,
                                             uint32_t length, int* error)
{
    thread = orCallingThread(thread);
    *error = 0;
    uint32_t count = 0;
    Run* runs = runsOf(address, length, &count);
    uint32_t done = 0;
    bool failed = false;
    // On failure done stays at the refused run, whose subject address marks how far the work got.
    // If 0x3000 bytes at 0x10000 went and the run at 0x13000 failed, changed is 0x3000.
    for (; done < count; ++done) {
        if (runs[done].range == kUnmappedRange) {
            continue;
        }
        if (hostUnmapFunction()(runs[done].host, runs[done].length) != 0) {
            failed = true;
            break;
        }
    }
    // What is gone is recorded as gone, failure or not.
    const uint32_t changed = failed ? (done > 0 ? static_cast<uint32_t>(runs[done].subject -
                                                                        address)
                                                : 0)
                                    : length;
    delete[] runs;
    // With nothing changed, the inclusive end address + changed - 1 would lie before the start.
    if (changed != 0) {
        clearPageRanges(address, changed);
        notifyDiscard(thread, address, address + changed - 1);
    }
    if (failed) {
        *error = 1;
        return -1;
    }
    return 0;
}

namespace {

// mprotect of each run (unmapped runs included, so that they fail with ENOMEM); the bytes
// protected before a failure go to *changed. 0 or the failing errno.
int protectRuns(SubjectAddress start, uint32_t length, int protection, bool skipUnmapped,
                uint32_t* changed)
{
    uint32_t count = 0;
    Run* runs = runsOf(start, length, &count);
    int failure = 0;
    *changed = 0;
    // Stops at the first failure, so the bytes counted in *changed always form one unbroken
    // stretch from start, which the callers record as such.
    for (uint32_t i = 0; i < count; ++i) {
        if (runs[i].range == Mapper::kUnmappedRange) {
            // Skipped bytes are counted as well; otherwise *changed would no longer give the
            // distance from start to the end of the work.
            if (skipUnmapped) {
                *changed += runs[i].length;
                continue;
            }
            // Memory the subject has not mapped: never touch whatever the host has there.
            failure = ENOMEM;
            break;
        }
        if (mprotect(reinterpret_cast<void*>(runs[i].host), runs[i].length, protection) != 0) {
            // Read at once, before the delete[] or any other call can alter errno.
            failure = errno;
            break;
        }
        *changed += runs[i].length;
    }
    delete[] runs;
    return failure;
}

}  // namespace

// The subject's own change of protection, so its recorded rights change along with the host's. The
// two unnamed flags are ignored. codeManagerLockHeld must be true exactly when the caller already
// holds the code manager's lock.
void MultiRangePosixMemoryMapper::protectSubjectRegion(ThreadContext* thread,
                                                       SubjectAddress start, uint32_t length,
                                                       int read, bool write, bool execute, bool,
                                                       bool, MemoryProtectError& error,
                                                       bool codeManagerLockHeld)
{
    thread = orCallingThread(thread);
    error = PROTECT_OK;
    const uint8_t protection = protectionByte(read, write, execute);
    uint32_t changed = 0;
    // A hole yields PROTECT_ENOMEM, but the runs before it stay changed. With 0x4000 mapped bytes
    // and then a hole, those 0x4000 are recorded and announced before the error is set.
    int failure = protectRuns(start, length, protection, false, &changed);
    if (changed != 0) {
        recordProtection(start, changed, protection, 0);
        notifyInvalidate(thread, start, start + changed - 1, write, nullptr,
                         codeManagerLockHeld);
    }
    if (failure != 0) {
        error = protectErrorCode(failure);
    }
}

// Changes the host protection without telling the code manager. Holes are passed over, and -1
// means that a run failed after the ones before it had been changed and recorded.
int MultiRangePosixMemoryMapper::setRegionProtection(SubjectAddress address, uint32_t length,
                                                     int read, bool write, bool execute)
{
    const uint8_t protection = protectionByte(read, write, execute);
    uint32_t changed = 0;
    int failure = protectRuns(address, length, protection, true, &changed);
    if (changed != 0) {
        // The translator's own protection (write-protected code, a poke): whether the subject
        // may execute, read and write there stays the subject's.
        recordProtection(address, changed, protection,
                         kProtectionExecute | kProtectionSubjectBits);
    }
    return failure != 0 ? -1 : 0;
}

// Applies a protection for the translator's purposes, narrowed to what the subject itself allows
// on each page, and leaves the recording to setRegionProtection.
int MultiRangePosixMemoryMapper::setCodeProtection(SubjectAddress address, uint32_t length,
                                                   int read, bool write, bool execute)
{
    const uint8_t* table = getPageProtectionTable();
    const uint64_t end = subjectEnd(address, length);
    uint64_t runStart = address & ~uint64_t(kSubjectPageSize - 1);
    int result = 0;
    // One change per run of pages with the same protection of the subject's own.
    while (runStart < end) {
        const uint8_t own = table[runStart >> kSubjectPageShift] & kProtectionSubjectBits;
        uint64_t runEnd = runStart + kSubjectPageSize;
        // The bound is tested before the table is read, so a region ending at 4 GiB does not index
        // past its last page.
        while (runEnd < end && (table[runEnd >> kSubjectPageShift] & kProtectionSubjectBits) == own)
            runEnd += kSubjectPageSize;
        // Rounding down and stepping by whole pages can reach outside the request, so each piece
        // is clipped back to it.
        const uint64_t from = runStart > address ? runStart : address;
        const uint64_t to = runEnd < end ? runEnd : end;
        // A host page that may execute may be read on some hosts: none where the subject
        // may not read.
        const bool readable = read != 0 && (own & kProtectionSubjectRead) != 0;
        // A request for read, write and execute on pages the subject may only read becomes read
        // and execute. A failed piece sets the result to -1, but the later pieces are still tried.
        if (setRegionProtection(static_cast<SubjectAddress>(from), static_cast<uint32_t>(to - from),
                                readable ? 1 : 0, write && (own & kProtectionSubjectWrite) != 0,
                                execute && readable) != 0)
            result = -1;
        runStart = runEnd;
    }
    return result;
}

// ---- Remapping ----

namespace {

// Raw mremap: -errno or the new address. A move in place never lets the host move it.
int64_t rawMremap(uint64_t from, uint64_t oldLength, uint64_t newLength, uint64_t to)
{
    // Without flags the host may only resize in place and ignores the target. MREMAP_FIXED
    // replaces whatever is mapped at the target.
    const uint64_t flags = from == to ? 0 : (MREMAP_MAYMOVE | MREMAP_FIXED);
    bool isError = false;
    uint64_t result = rawHostSyscall(&isError, kHostNrMremap, from, oldLength, newLength, flags, to);
    if (isError) {
        return -static_cast<int64_t>(result);
    }
    return static_cast<int64_t>(result);
}

// Moves one run, page by page when it spans several host mappings; -errno on failure, with
// the pages already moved put back.
int64_t moveRun(uint64_t from, uint32_t oldLength, uint32_t newLength, uint64_t to)
{
    int64_t result = rawMremap(from, oldLength, newLength, to);
    if (result != -EFAULT) {
        // A success at any address other than the target is turned into -ENOMEM, so callers see
        // either the target or a negative errno. Only -EFAULT, mremap's answer for a range
        // spanning several mappings, leads to the page loop.
        return result == static_cast<int64_t>(to) ? result : (result < 0 ? result : -ENOMEM);
    }
    const uint32_t pages = oldLength / kPageSize;
    for (uint32_t i = 0; i < pages; ++i) {
        const bool last = i + 1 == pages;
        // Only the last page takes the growth. With 0x1000-byte pages, growing 0x3000 to 0x5000
        // moves two pages as they are and the third with a new size of 0x3000. newLength must not
        // be below oldLength; remapRegion shrinks beforehand.
        const uint32_t grown = last ? kPageSize + (newLength - oldLength) : kPageSize;
        int64_t moved = rawMremap(from + uint64_t(i) * kPageSize, kPageSize, grown,
                                  to + uint64_t(i) * kPageSize);
        if (moved != static_cast<int64_t>(to + uint64_t(i) * kPageSize)) {
            // Undoes pages 0 to i - 1 only, since page i never left its place.
            for (uint32_t j = 0; j < i; ++j) {
                rawMremap(to + uint64_t(j) * kPageSize, kPageSize, kPageSize,
                          from + uint64_t(j) * kPageSize);
            }
            return moved < 0 ? moved : -ENOMEM;
        }
    }
    return static_cast<int64_t>(to);
}

}  // namespace

// Moves the region into the thread's private window, growing or shrinking it on the way. Returns
// the new subject address, unlike mapRegion with its host address, or a negative errno.
int64_t MultiRangePosixMemoryMapper::remapRegion(ThreadContext* thread,
                                                 SubjectAddress oldAddress, uint32_t oldLength,
                                                 uint32_t newLength, SubjectAddress newAddress)
{
    thread = orCallingThread(thread);
    if (newLength < oldLength) {
        // Shrinking: the tail goes first, so that no moved page is left unrecorded.
        int error = 0;
        if (unmapRegion(thread, oldAddress + newLength, oldLength - newLength, &error) != 0) {
            return -EINVAL;
        }
        oldLength = newLength;
        // Everything has been unmapped by now, so there is nothing to move.
        if (newLength == 0) {
            return newAddress;
        }
    }
    const uint32_t range = rangeOf(thread, false);
    const uint64_t base = static_cast<uint64_t>(range) << 32;
    uint32_t count = 0;
    Run* runs = runsOf(oldAddress, oldLength, &count);
    // One entry stands for the whole region: the first page's protection and pin are applied to
    // every page at the new address.
    const uint8_t firstProtection = getPageProtectionTable()[oldAddress >> kSubjectPageShift];
    // What the subject asked for, not the code manager's write protection of code that ran
    // there: the moved range has no partition any more, and the pages the move adds take the
    // protection of the last one on the host.
    const uint8_t protection = subjectProtectionOf(firstProtection);
    uint64_t target = base + newAddress;
    int64_t failure = 0;
    uint32_t moved = 0;
    for (; moved < count; ++moved) {
        Run& run = runs[moved];
        const bool lastRun = moved + 1 == count;
        // Only the last run grows. For runs of 0x2000 and 0x1000 bytes and a new length of 0x5000,
        // the second is asked to become 0x3000.
        const uint32_t newRunLength =
            lastRun && newLength > oldLength ? run.length + (newLength - oldLength) : run.length;
        if (run.range == kUnmappedRange) {
            failure = -EFAULT;
            break;
        }
        // A run that already lies at its target with the right size needs no call, as when a
        // region grows in place and only its last run changes.
        if (!(run.host == target && newRunLength == run.length)) {
            int64_t result = moveRun(run.host, run.length, newRunLength, target);
            if (result < 0) {
                failure = result;
                break;
            }
        }
        target += run.length;
    }
    if (failure != 0) {
        // Put back what moved; a run that cannot go back is recorded where it now lies.
        uint64_t back = base + newAddress;
        // Follows the same steps as the forward loop, so back is where run i was sent. None of
        // these runs grew, because only the last one does, so run.length covers each fully. The
        // run that failed is not among them; moveRun puts back the pages it had moved.
        for (uint32_t i = 0; i < moved; ++i) {
            const Run& run = runs[i];
            if (run.host != back && rawMremap(back, run.length, run.length, run.host) !=
                                        static_cast<int64_t>(run.host)) {
                const SubjectAddress at = static_cast<SubjectAddress>(back);
                mprotect(reinterpret_cast<void*>(back), run.length, protection);
                clearPageRanges(run.subject, run.length);
                clearAndUpdatePageMapRegion(thread, at, run.length, protection,
                                            static_cast<unsigned char>(range));
                notifyDiscard(thread, run.subject, run.subject + run.length - 1);
                notifyInvalidate(thread, at, at + run.length - 1,
                                 (protection & kProtectionWrite) != 0, nullptr);
            }
            back += run.length;
        }
        delete[] runs;
        return failure;
    }
    delete[] runs;
    // Pinned pages keep the host protection they came with.
    if ((firstProtection & kProtectionPinned) == 0) {
        mprotect(reinterpret_cast<void*>(base + newAddress), newLength, protection);
    }
    // The old entries are cleared before the new ones are written. When the region grows in place
    // the two overlap, and the reverse order would wipe out the new entries.
    clearPageRanges(oldAddress, oldLength);
    uint8_t* rangeTable = getPageRangeTable();
    uint8_t* protectionTable = getPageProtectionTable();
    const uint64_t endPage = subjectEnd(newAddress, newLength) >> kSubjectPageShift;
    for (uint64_t page = newAddress >> kSubjectPageShift; page < endPage; ++page) {
        rangeTable[page] = rangeEntryFor(range);
        // The pin and the subject's own bits come from the first page, while the host bits become
        // the subject's protection, without the code manager's restrictions.
        protectionTable[page] = static_cast<uint8_t>(
            (firstProtection & (kProtectionPinned | kProtectionSubjectBits)) | protection);
    }
    notifyDiscard(thread, oldAddress, oldAddress + oldLength - 1);
    notifyInvalidate(thread, newAddress, newAddress + newLength - 1,
                     (protection & kProtectionWrite) != 0, nullptr);
    return newAddress;
}

// ---- SysV attachment ----

int64_t MultiRangePosixMemoryMapper::attachSharedMemory(ThreadContext* thread, int segment,
                                                        SubjectAddress address, bool execute,
                                                        bool remap, bool readOnly, int* error,
                                                        uint32_t segmentSize)
{
    thread = orCallingThread(thread);
    // Attachment always counts as shared, so it lands in range 0 in the sync-shared-pages mode and
    // in the thread's range otherwise.
    const uint32_t range = rangeOf(thread, true);
    const uint64_t host = hostAddressIn(range, address);
    *error = 0;
    int flags = (remap ? SHM_REMAP : 0) | (readOnly ? SHM_RDONLY : 0) | (execute ? SHM_EXEC : 0);
    void* result = shmat(segment, reinterpret_cast<void*>(host), flags);
    if (result == reinterpret_cast<void*>(-1)) {
        *error = attachErrorCode(errno);
        return -1;
    }
    const uint64_t attached = reinterpret_cast<uint64_t>(result);
    // shmat does not report how large the segment is, so the caller's segmentSize decides both
    // this check and the number of pages recorded. An attachment outside the window is detached
    // again and reported as ENOMEM, code 2.
    if (!insideWindow(attached, segmentSize, range)) {
        shmdt(result);
        *error = attachErrorCode(ENOMEM);
        return -1;
    }
    const SubjectAddress subject = static_cast<SubjectAddress>(attached);
    notifyInvalidate(thread, subject, subject + segmentSize - 1, true, nullptr);
    // The same bits as protectionByte: read-only with execute gives 4 + 1 = 5, plain read and
    // write gives 3.
    const int protection = (execute ? 4 : 0) + (readOnly ? 1 : 3);
    clearAndUpdatePageMapRegion(thread, subject, segmentSize, protection,
                                static_cast<unsigned char>(range));
    return static_cast<int64_t>(attached);
}

// ---- Page moves between ranges (the translator's own; failures are fatal) ----

int MultiRangePosixMemoryMapper::promotePage(SubjectAddress address)
{
    // The return value is the range the page ends up in: kUnmappedRange when there is no page to
    // move, and 0 in the other cases.
    const uint32_t range = getPageRange(address);
    if (range == kUnmappedRange) {
        return kUnmappedRange;
    }
    if (range == 0) {
        return 0;
    }
    // The window of range 0 starts at host address 0, so the page's subject address is also its
    // host address there.
    const uint64_t page = address & ~static_cast<uint64_t>(kPageSize - 1);
    const uint64_t from = hostAddressIn(range, static_cast<SubjectAddress>(page));
    if (rawMremap(from, kPageSize, kPageSize, page) != static_cast<int64_t>(page)) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Failed page promotion from 0x%lx to 0x%lx\n",
                                         static_cast<unsigned long>(from),
                                         static_cast<unsigned long>(page));
    }
    // Only the range entry changes. The protection entry stays valid because mremap carries the
    // page's protection along.
    getPageRangeTable()[address >> kSubjectPageShift] = kRangeZeroEntry;
    return 0;
}

// Returns the host address of the start of the page, not of the address itself. The page must be
// mapped, since its current range is used without a check.
uint64_t MultiRangePosixMemoryMapper::movePageToRange(SubjectAddress address,
                                                      uint32_t targetRange)
{
    const SubjectAddress page = address & ~(kPageSize - 1);
    const uint64_t from = hostAddressIn(getPageRange(address), page);
    const uint64_t to = hostAddressIn(targetRange, page);
    // The page already lies in the target range, so neither the host nor the table needs a change.
    if (from == to) {
        return from;
    }
    if (rawMremap(from, kPageSize, kPageSize, to) != static_cast<int64_t>(to)) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Failed page promotion from 0x%lx to 0x%lx\n",
                                         static_cast<unsigned long>(from),
                                         static_cast<unsigned long>(to));
    }
    getPageRangeTable()[address >> kSubjectPageShift] = rangeEntryFor(targetRange);
    return to;
}

// Moves the mapped parts of a region into targetRange run by run, leaving subject addresses and
// protection as they are.
void MultiRangePosixMemoryMapper::promoteRegion(SubjectAddress address, uint32_t length,
                                                uint32_t targetRange)
{
    uint32_t count = 0;
    Run* runs = runsOf(address, length, &count);
    uint8_t* rangeTable = getPageRangeTable();
    const uint8_t* protectionTable = getPageProtectionTable();
    for (uint32_t i = 0; i < count; ++i) {
        const Run& run = runs[i];
        const uint32_t firstPage = run.subject >> kSubjectPageShift;
        // Holes, runs already in the target range and pinned runs stay where they are. The pin is
        // read from a run's first page and decides for the whole run.
        if (run.range == kUnmappedRange || run.range == targetRange ||
            (protectionTable[firstPage] & kProtectionPinned) != 0) {
            continue;
        }
        const uint64_t to = hostAddressIn(targetRange, run.subject);
        int64_t result = rawMremap(run.host, run.length, run.length, to);
        // The run spans several host mappings, which mremap does not move in one call, so it is
        // moved page by page.
        if (result == -EFAULT) {
            for (uint32_t offset = 0; offset < run.length; offset += kPageSize) {
                if (rawMremap(run.host + offset, kPageSize, kPageSize, to + offset) !=
                    static_cast<int64_t>(to + offset)) {
                    ErrorReporterTamber::reportError(
                        SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                        "Failed region promotion (page by page version) from 0x%lx to 0x%lx\n",
                        static_cast<unsigned long>(run.host + offset),
                        static_cast<unsigned long>(to + offset));
                }
            }
        } else if (result != static_cast<int64_t>(to)) {
            ErrorReporterTamber::reportError(
                SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                "Failed region promotion from 0x%lx to 0x%lx, result was 0x%lx\n",
                static_cast<unsigned long>(run.host), static_cast<unsigned long>(to),
                static_cast<unsigned long>(result));
        }
        // Done after the host move, so an entry does not name the new range while the page is
        // still in the old one.
        for (uint32_t page = firstPage; page < firstPage + run.length / kPageSize; ++page) {
            rangeTable[page] = rangeEntryFor(targetRange);
        }
    }
    delete[] runs;
}
