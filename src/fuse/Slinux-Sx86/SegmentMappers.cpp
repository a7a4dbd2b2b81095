// The segment mappers: segments aligned to the host page (or off it by the same amount in address
// and file offset) are mapped from the file; the others are copied into anonymous memory.
#include "fuse/Slinux-Sx86/ELFFileLoader.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux-Sx86/CodeManagerAccess.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "utility/SpinLock.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Valid because subject memory lies at the same address in the host. The error reports also use it
// to print lengths with %p.
void* subjectPointer(uint64_t address)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

// Compares the low 32 bits only, so the upper half of a mapper result plays no part. A result of
// -1 becomes 0xFFFFFFFF, which no page-aligned address equals.
bool mappedAt(uint64_t result, uint64_t address)
{
    return static_cast<uint32_t>(result) == static_cast<uint32_t>(address);
}

const char* nameForMessages(const char* path)
{
    return path != nullptr ? path : "(descriptor)";
}

// The message goes through "%s", so a percent sign in it is not read as a format. Callers have no
// recovery path after this call.
void fatal(const char* message)
{
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL, "%s", message);
}

} // namespace

// The inode comes from the open descriptor rather than the path, so the area names the file really
// mapped even if the path is null or now leads elsewhere.
void ELFFileLoader::recordFileArea(uint32_t start, uint64_t length, const SegmentPlacement& p,
                                   uint64_t fileOffset, const char* path)
{
    struct stat st;
    if (fstat(descriptor, &st) != 0) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "[%s] Failed to stat mapped file '%s' (fd %d, error %d)\n",
                                         "RangeMemoryManager", nameForMessages(path), descriptor,
                                         errno);
    }
    RangeMemoryManager::addArea(start, static_cast<uint32_t>(length), p.readable, p.writable,
                                p.executable, VMArea::KIND_ELF_SEGMENT, false, path, -1,
                                fileOffset, st.st_ino);
}

// The segment mappers call this with the subject regions already locked, so the order is regions
// first, code manager second. Taking them the other way round elsewhere could deadlock.
int ELFFileLoader::changeProtection(ThreadContext* thread, uint64_t start, uint64_t length,
                                    bool readable, bool writable, bool executable)
{
    lockCodeManager(thread);
    int error = RangeMemoryManager::changeProtection(thread, static_cast<uint32_t>(start),
                                                     static_cast<uint32_t>(length), readable,
                                                     writable, executable, pageMask);
    unlockCodeManager(thread);
    return error;
}

// Maps up to three adjoining pieces: pages from the file, zero pages where the file has run out,
// and zero pages for the memory beyond the file-backed part. `simple` decides how the file offset
// is taken and which messages are used; all the pieces get the segment's final protection at once,
// as nothing is copied in.
void ELFFileLoader::mapFileBackedSegment(ThreadContext* thread, const SegmentPlacement& p,
                                         const char* path, bool simple)
{
    lockSubjectRegions(thread);
    // Rounding down puts the file page holding the offset at pageStart. With a page mask of
    // 0xFFFF, offset 0x12340 and start 0x10012340 give file offset 0x10000 at 0x10010000, so the
    // byte at 0x12340 lands on the start. A simple segment's offset is used as it stands and must
    // already be aligned.
    uint64_t fileOffset = simple ? p.offset : p.offset & ~pageMask;
    if (p.fileBackedSize != 0) {
        // With a loader page larger than the host's, the page-rounded length can reach host
        // pages past the end of the file, which fault on access: those get zero pages instead.
        // The pages the segment itself names as file contents stay the file's even past its
        // end, where a touch raises SIGBUS as on Linux.
        uint64_t fromFile = p.fileBackedSize;
        struct stat st;
        if (fstat(descriptor, &st) == 0) {
            // This is the real host page, which can be smaller than the loader page of pageMask;
            // the end of the file has to be judged in the unit the kernel maps.
            uint64_t hostMask = static_cast<uint64_t>(getpagesize()) - 1;
            uint64_t fileEnd = static_cast<uint64_t>(st.st_size);
            uint64_t named = p.offset + p.filesz;
            if (named > fileEnd)
                fileEnd = named;
            // With 4 KiB host pages, file offset 0 and a file end of 0x2345 this gives 0x3000. If
            // fileBackedSize is 0x10000, the first 0x3000 bytes come from the file and the other
            // 0xD000 are zero pages. The test on fileEnd keeps the unsigned subtraction from
            // wrapping.
            uint64_t inFile =
                fileEnd > fileOffset ? (fileEnd - fileOffset + hostMask) & ~hostMask : 0;
            if (inFile < fromFile)
                fromFile = inFile;
        }
        int error = 0;
        // The mapping is fixed and private: it must land exactly on pageStart, and what the
        // program writes there never reaches the file.
        int64_t result = MultiRangePosixMemoryMapper::mapFileRegion(
            thread, static_cast<uint32_t>(p.pageStart), static_cast<uint32_t>(fromFile),
            p.readable, p.writable, p.executable, true, false, descriptor, fileOffset, false,
            &error, 2);
        if (error == 0 && fromFile < p.fileBackedSize) {
            result = MultiRangePosixMemoryMapper::mapAnonymousRegion(
                thread, static_cast<uint32_t>(p.pageStart + fromFile),
                static_cast<uint32_t>(p.fileBackedSize - fromFile), p.readable, p.writable,
                p.executable, true, false, &error, 0);
            // Moves the tail's address back to the segment's start so that the check below fits
            // either call: a tail at 0x13000 less 0x3000 is 0x10000.
            result -= fromFile;
        }
        if (error != 0 || !mappedAt(result, p.pageStart)) {
            fatal(simple ? "ELFFileLoader: Failed to simple-mmap section!\n"
                         : "ELFFileLoader: Failed to same-offset-mmap section!\n");
        }
        // One area covers the whole file-backed size, including zero pages mapped where the file
        // ran out.
        recordFileArea(static_cast<uint32_t>(p.pageStart), p.fileBackedSize, p, fileOffset,
                       path);
    }
    // The memory past the file-backed pages. With pageStart 0x8000, fileBackedSize 0x2000 and
    // mappedSize 0x5000, zero pages cover 0xA000 up to 0xD000.
    if (p.mappedSize > p.fileBackedSize) {
        uint64_t extension = p.pageStart + p.fileBackedSize;
        uint64_t length = p.mappedSize - p.fileBackedSize;
        int error = 0;
        int64_t result = MultiRangePosixMemoryMapper::mapAnonymousRegion(
            thread, static_cast<uint32_t>(extension), static_cast<uint32_t>(length), p.readable,
            p.writable, p.executable, true, false, &error, 0);
        if (error == 0 && !mappedAt(result, extension)) {
            fatal(simple ? "ELFFileLoader::mapUnalignedSegmentSameOffsets: zeroMappedRegion not "
                           "mapped at expected address!\n"
                         : "ELFFileLoader::mapUnalignedSegmentSameOffsets: zeroMappedRegion not "
                           "mapped at expected address.");
        }
        if (error != 0) {
            fatal(simple ? "ELFFileLoader: Failed to simple-mmap section extension!\n"
                         : "ELFFileLoader: Failed to simple-mmap section extension");
        }
        // Recorded apart from the file part, with no path and inode 0, because these pages belong
        // to no file.
        RangeMemoryManager::addArea(static_cast<uint32_t>(extension),
                                    static_cast<uint32_t>(length), p.readable, p.writable,
                                    p.executable, VMArea::KIND_ELF_SEGMENT, false, nullptr, -1, 0,
                                    0);
    }
    unlockSubjectRegions(thread);
}

void ELFFileLoader::mapSimpleSegment(ThreadContext* thread, const SegmentPlacement& p,
                                     const char* path)
{
    mapFileBackedSegment(thread, p, path, true);
}

void ELFFileLoader::mapUnalignedSegmentSameOffsets(ThreadContext* thread,
                                                   const SegmentPlacement& p, const char* path)
{
    mapFileBackedSegment(thread, p, path, false);
}

// For example, with a page mask of 0xFFF, start 0x8049F10 and offset 0xF10 agree within the page
// and can be mapped from the file. If the previous segment ends at 0x8049200, however, it reaches
// into page 0x8049000 and the segment is copied instead.
void ELFFileLoader::mapUnalignedSegment(ThreadContext* thread, const SegmentPlacement& p,
                                        const char* path)
{
    // A first page shared with the previous segment must keep that segment's bytes and
    // protection, which mapping the file over it would replace: such segments are copied.
    if ((p.start & pageMask) == (p.offset & pageMask) && p.pageStart >= p.previousEnd)
        mapUnalignedSegmentSameOffsets(thread, p, path);
    else
        EFL::mapUnaligedSegmentDifferentOffsets(*this, thread, p, path);
}

// Copies the segment out of a temporary file mapping into fresh anonymous pages. It does not look
// at previousEnd: the fixed mapping replaces the whole first page, so nothing still needed may be
// there.
void ELFFileLoader::mapOffsetUnalignedSegment(ThreadContext* thread, const SegmentPlacement& p,
                                              const char*)
{
    uint64_t pageSize = pageMask + 1;
    uint64_t fileBase = p.offset & ~pageMask;
    // The extra page makes room for the offset within the first file page. With 4 KiB pages,
    // offset 0x2900 and 0x1800 bytes, the copy reads up to 0x2100 past the base; the rounded size
    // alone would be 0x2000.
    uint64_t copyLength = ((p.memsz + pageMask) & ~pageMask) + pageSize;
    void* copy = mmap(nullptr, copyLength, PROT_READ, MAP_PRIVATE, descriptor, fileBase);
    if (copy == MAP_FAILED) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "[mapSegment (offUnaligned)] Can't mmap from fd %d, size %d and offset 0x%x\n",
            descriptor, static_cast<int>(copyLength), static_cast<unsigned>(fileBase));
    }
    lockSubjectRegions(thread);
    int error = 0;
    // Mapped writable whatever the segment asks for, since the memcpy below has to fill it. The
    // area is recorded as writable too, to agree with the pages at this point.
    int64_t result = MultiRangePosixMemoryMapper::mapAnonymousRegion(
        thread, static_cast<uint32_t>(p.pageStart), static_cast<uint32_t>(p.mappedSize),
        p.readable, true, p.executable, true, false, &error, 0);
    if (error != 0 || !mappedAt(result, p.pageStart)) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "[mapSegment (offUnaligned)] I can't even mmap some private space at %p, size %p\n",
            subjectPointer(p.pageStart), subjectPointer(p.mappedSize));
    }
    RangeMemoryManager::addArea(static_cast<uint32_t>(p.pageStart),
                                static_cast<uint32_t>(p.mappedSize), p.readable, true,
                                p.executable, VMArea::KIND_ELF_SEGMENT, false, nullptr, -1, 0, 0);
    // Only filesz bytes are copied; the rest of the anonymous pages, before the start and after
    // the file's bytes, stay zero.
    memcpy(subjectPointer(p.start), static_cast<uint8_t*>(copy) + (p.offset & pageMask),
           p.filesz);
    // Write access can go only after the copy. A failure is just a warning, because the segment is
    // then usable but still writable.
    if (!p.writable &&
        changeProtection(thread, p.pageStart, p.mappedSize, p.readable, false, p.executable) !=
            0) {
        ErrorReporterTamber::reportError(
            SEVERITY_WARNING, ERROR_TYPE_GENERAL,
            "Failure: mprotect (making section unwritable again) failed- trying to continue\n");
    }
    unlockSubjectRegions(thread);
    munmap(copy, copyLength);
}

// Copies a segment that cannot be mapped from the file, keeping a first page that the previous
// segment also uses. The order matters: make the shared page writable, map the other pages
// writable, copy, then give both parts their final protection.
void EFL::mapUnaligedSegmentDifferentOffsets(ELFFileLoader& loader, ThreadContext* thread,
                                              const SegmentPlacement& p, const char* path)
{
    uint64_t pageSize = loader.pageMask + 1;
    uint64_t anonymousStart = p.pageStart;
    uint64_t anonymousLength = p.mappedSize;
    // The first host page may already hold the end of the previous segment: it is kept, and
    // ends with the protections of both segments so that neither loses access it needs.
    bool sharesFirstPage = p.pageStart < p.previousEnd;
    // Starts from this segment's own access; the previous area's is added below if one is found.
    bool sharedReadable = p.readable, sharedWritable = p.writable,
         sharedExecutable = p.executable;
    lockSubjectRegions(thread);
    if (sharesFirstPage) {
        // Anonymous pages begin after the shared page, since mapping over it would wipe the
        // previous segment's bytes. With pageStart 0x8049000 and a mappedSize of 0x3000, they
        // cover 0x2000 bytes from 0x804A000.
        anonymousStart += pageSize;
        // A segment lying wholly in the shared page leaves length 0, and the mapping and its later
        // protection change are then skipped.
        anonymousLength = anonymousLength > pageSize ? anonymousLength - pageSize : 0;
        VMArea* previous = RangeMemoryManager::findArea(static_cast<uint32_t>(p.pageStart));
        if (previous != nullptr) {
            // Access is only ever added: a previous read-execute area and a read-write segment
            // give a page with all three.
            sharedReadable |= previous->readable != 0;
            sharedWritable |= previous->writable != 0;
            sharedExecutable |= previous->executable != 0;
        }
        // The copy writes into the shared page, so it is opened for writing unless its area
        // already allows that. Read and execute access stay on, as the previous segment's contents
        // are still in the page.
        if (previous == nullptr || !previous->writable) {
            MemoryProtectError error = PROTECT_OK;
            lockCodeManager(thread);
            MultiRangePosixMemoryMapper::protectSubjectRegion(
                thread, static_cast<uint32_t>(p.pageStart), static_cast<uint32_t>(pageSize),
                sharedReadable, true, sharedExecutable, false, false, error, true);
            unlockCodeManager(thread);
            if (error != 0) {
                ErrorReporterTamber::reportError(
                    SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                    "EFL::mapUnaligedSegmentDifferentOffsets mprotect failed [%p,%p](%d)\n",
                    subjectPointer(p.pageStart), subjectPointer(pageSize),
                    static_cast<int>(error));
            }
        }
    }
    if (anonymousLength != 0) {
        int error = 0;
        int64_t result = MultiRangePosixMemoryMapper::mapAnonymousRegion(
            thread, static_cast<uint32_t>(anonymousStart), static_cast<uint32_t>(anonymousLength),
            p.readable, true, p.executable, true, false, &error, 0);
        if (error != 0 || !mappedAt(result, anonymousStart)) {
            ErrorReporterTamber::reportError(
                SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                "EFL::mapUnaligedSegmentDifferentOffsets anonymap failed: [%p,%p](%d)\n(%s)\n",
                subjectPointer(anonymousStart), subjectPointer(anonymousLength), error,
                nameForMessages(path));
        }
        RangeMemoryManager::addArea(static_cast<uint32_t>(anonymousStart),
                                    static_cast<uint32_t>(anonymousLength), p.readable, true,
                                    p.executable, VMArea::KIND_ELF_SEGMENT, false, nullptr, -1,
                                    0, 0);
    }
    // With no bytes in the file there is nothing to copy, and the new pages are already zero.
    if (p.filesz != 0) {
        // Enough of the file to reach the last byte copied, wherever it starts in its page.
        uint64_t inPage = p.offset & loader.pageMask;
        // For offset 0x1F00 and 0x200 bytes with 4 KiB pages, inPage is 0xF00 and the sum 0x1100
        // rounds up to 0x2000. Rounding filesz alone would map one page and miss the last 0x100
        // bytes.
        uint64_t length = (inPage + p.filesz + loader.pageMask) & ~loader.pageMask;
        void* copy = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, loader.descriptor,
                          p.offset & ~loader.pageMask);
        if (copy == MAP_FAILED) {
            ErrorReporterTamber::reportError(
                SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                "EFL::mapUnaligedSegmentDifferentOffsets file map failed: (%s) %d\n",
                nameForMessages(path), errno);
        }
        // Only what the file holds: a copy past its end would fault in the loader itself.
        uint64_t copied = p.filesz;
        struct stat st;
        if (fstat(loader.descriptor, &st) == 0) {
            // An offset at or past the end gives 0 instead of wrapping to a huge unsigned value. A
            // file of 0x5000 bytes with offset 0x4800 and filesz 0x1000 has 0x800 bytes to copy.
            // If fstat fails, the full filesz is used.
            uint64_t available = static_cast<uint64_t>(st.st_size) > p.offset
                                     ? static_cast<uint64_t>(st.st_size) - p.offset
                                     : 0;
            if (available < copied)
                copied = available;
        }
        // The target can begin in the shared page and run on into the anonymous ones, which is why
        // both had to be writable by now.
        memcpy(subjectPointer(p.start), static_cast<uint8_t*>(copy) + inPage, copied);
        munmap(copy, length);
    }
    int error = 0;
    // Takes write access from the anonymous pages only; the shared page may need to stay writable
    // for the previous segment and is settled next.
    if (!p.writable && anonymousLength != 0) {
        error = loader.changeProtection(thread, anonymousStart, anonymousLength, p.readable,
                                        false, p.executable);
    }
    // Needed even for a writable segment, as the page must get its combined protection and its own
    // area. It is skipped after an earlier error so that the first error is the one reported.
    if (error == 0 && sharesFirstPage) {
        // The shared page becomes an area of its own with the combined protection.
        MemoryProtectError pageError = PROTECT_OK;
        lockCodeManager(thread);
        MultiRangePosixMemoryMapper::protectSubjectRegion(
            thread, static_cast<uint32_t>(p.pageStart), static_cast<uint32_t>(pageSize),
            sharedReadable, sharedWritable, sharedExecutable, false, false, pageError, true);
        unlockCodeManager(thread);
        error = static_cast<int>(pageError);
        RangeMemoryManager::addArea(static_cast<uint32_t>(p.pageStart),
                                    static_cast<uint32_t>(pageSize), sharedReadable,
                                    sharedWritable, sharedExecutable, VMArea::KIND_ELF_SEGMENT,
                                    false, nullptr, -1, 0, 0);
    }
    // One report serves both protection steps, so the range it prints is the whole segment, not
    // the part that failed.
    if (error != 0) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "EFL::mapUnaligedSegmentDifferentOffsets mprotect failed [%p,%p](%d)\n",
            subjectPointer(p.pageStart), subjectPointer(p.mappedSize), error);
    }
    // The lock is held from before the first page is touched until the protections are final, so
    // others taking it do not see the segment half filled or temporarily writable.
    unlockSubjectRegions(thread);
}
