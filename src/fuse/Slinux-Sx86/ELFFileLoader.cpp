// Reads the program headers of an ELF file, checks them, places the image and maps its segments.
// Every figure taken from the file is checked before use: a header or segment outside the file,
// a file size above the memory size or an image beyond the 32-bit space fails the load.
#include "fuse/Slinux-Sx86/ELFFileLoader.h"
#include "fuse/Slinux-Sx86/ReadImpliesExec.h"
#include "fuse/Slinux-Sx86/ElfExecRules.h"
#include "fuse/Slinux-Sx86/ElfFileView.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux-Sx86/CodeManagerAccess.h"
#include "fuse/Slinux/FileIdentityTable.h"
#include "fuse/common/PinnedHostPath.h"
#include "fuse/common/RunningImageFiles.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "translationDataManager/common/LibraryDescriptor.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/SubjectMemoryAccess.h"
#include "translationDataManager/common/TargetMemoryLayout.h"
#include "utility/SpinLock.h"
#include "utility/pools/PoolErrors.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtGnuStack = 0x6474e551;
constexpr uint32_t kPfExecute = 1;
constexpr uint32_t kEtRel = 1;
constexpr uint32_t kEtDyn = 3;
constexpr uint32_t kArchitectureNone = 1;
// Highest end of a segment: keeps every page-rounded end inside the 32-bit space.
constexpr uint64_t kHighestImageEnd = 0xffff0000ull;

// The mask is the page size less one, so with 4 KB pages 0x1234 becomes 0x2000, while 0x2000 is
// already a multiple and stays as it is.
uint64_t roundUp(uint64_t value, uint64_t mask)
{
    return (value + mask) & ~mask;
}

} // namespace

// Null while there is no thread manager. The result is handed to the region locks and to
// noteLoadedRange.
ThreadContext* loaderThreadContext()
{
    return threadManager != nullptr ? threadManager->getCurrentContext(true) : nullptr;
}

// The root is copied, so the caller keeps its own string. A preferred base of 0 means no
// preference, and startFault stays 0 until a step finds that the image cannot be built.
ELFFileLoader::ELFFileLoader(uint32_t preferred, const char* root)
    : pageMask(static_cast<uint64_t>(getpagesize()) - 1), entry(0), imageEnd(0), loadBase(0),
      programHeaderAddress(0), programHeaderCount(0), programHeaderEntrySize(0), machine(0),
      fileType(0), programHeaderOffset(0), preferredBase(preferred), byteSwap(0),
      architecture(0), is32(0), segments(nullptr), descriptor(-1), interpreterPath(nullptr),
      interpreterRoot(root != nullptr ? strdup(root) : nullptr), interpreterRules(false),
      startFault(0)
{
}

// The next pointer is read before its segment is freed. Either path may still be null here, which
// free accepts.
ELFFileLoader::~ELFFileLoader()
{
    while (segments != nullptr) {
        ElfSegment* next = segments->next;
        free(segments);
        segments = next;
    }
    free(interpreterPath);
    free(interpreterRoot);
}

// Runs three stages in order: imageBuilds checks the image, the peeker and acceptPeekedFile settle
// its class, byte order and interpreter, and loadFile maps it. On false, a startFault other than 0
// means that the file was read but its image cannot be built; 0 means that it could not be opened,
// read or accepted. A descriptor of -1 tells each stage to use the path.
bool ELFFileLoader::loadFromPath(const char* path)
{
    if (!imageBuilds(path, -1))
        return false;
    peeker.readFile(path, false, -1);
    return acceptPeekedFile() && loadFile(path, -1);
}

// The same stages on a descriptor the caller has opened. Neither imageBuilds nor loadFile closes
// it, as each closes only what it opened itself.
bool ELFFileLoader::loadFromDescriptor(int fd)
{
    if (!imageBuilds(nullptr, fd))
        return false;
    peeker.readFile(nullptr, false, fd);
    return acceptPeekedFile() && loadFile(nullptr, fd);
}

// Checks an i386 image against ElfExecRules before anything is mapped for the subject, and keeps
// the result in startFault. False comes only from such a fault. A file that cannot be opened,
// examined or mapped gives true, as does one that is not i386.
bool ELFFileLoader::imageBuilds(const char* path, int fd)
{
    // Opened through the world's directories like the peek and the load: by its text, a
    // directory of the path swapped for a link would show the host file outside.
    int own = -1;
    if (fd == -1) {
        PinnedHostPath pin(path, PinnedHostPath::FOLLOW_LAST);
        own = pin.error() == 0 ? open(pin.path(), O_RDONLY | O_CLOEXEC) : -1;
    }
    int used = fd == -1 ? own : fd;
    struct stat st;
    // An empty file leaves here too, since mmap refuses a length of 0.
    if (used < 0 || fstat(used, &st) != 0 || st.st_size <= 0) {
        if (own >= 0)
            close(own);
        return true; // left to the load, which reports what it cannot read
    }
    void* mapped = mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, used, 0);
    // The mapping stays valid after its descriptor is closed, so the bytes can still be read
    // below.
    if (own >= 0)
        close(own);
    if (mapped == MAP_FAILED)
        return true;
    const uint8_t* bytes = static_cast<const uint8_t*>(mapped);
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (ElfExecRules::isI386File(bytes, size))
        startFault = ElfExecRules::imageFault(bytes, size, interpreterRules);
    munmap(mapped, st.st_size);
    return startFault == 0;
}

// Takes over what the later stages need from the peeker: readSegments picks its field offsets by
// is32 and reads by byteSwap. The interpreter's path is built here too, with the root in front
// when one was given.
bool ELFFileLoader::acceptPeekedFile()
{
    if (!peeker.isValid())
        return false;
    architecture = peeker.getArchitecture();
    if (architecture == kArchitectureNone)
        return false;
    byteSwap = peeker.isByteSwapped() ? 1 : 0;
    is32 = peeker.getClassBits() == 32 ? 1 : 0;
    const char* text = peeker.getInterpreter();
    if (text != nullptr) {
        size_t rootLength = interpreterRoot != nullptr ? strlen(interpreterRoot) : 0;
        // A slash goes in only where neither side brings one. Root "/x86" with "lib/ld.so" gives
        // "/x86/lib/ld.so"; with "/lib/ld.so" the text's own slash serves. Without a root the text
        // is kept as it stands, even when relative.
        bool slash = interpreterRoot != nullptr && text[0] != '/' &&
                     (rootLength == 0 || interpreterRoot[rootLength - 1] != '/');
        // The last 1 is for the terminator: "/x86", a slash and "lib/ld.so" need 4 + 1 + 9 + 1 =
        // 15 bytes.
        size_t length = rootLength + (slash ? 1 : 0) + strlen(text) + 1;
        interpreterPath = static_cast<char*>(malloc(length));
        if (interpreterPath == nullptr)
            reportPoolExhausted();
        // strcat looks for a terminator to append at, so the fresh buffer must start as an empty
        // string.
        interpreterPath[0] = '\0';
        if (interpreterRoot != nullptr)
            strcat(interpreterPath, interpreterRoot);
        if (slash)
            strcat(interpreterPath, "/");
        strcat(interpreterPath, text);
    }
    return true;
}

// Reads the headers through a temporary mapping of the whole file, then maps the segments from the
// descriptor. Each way out after the open goes through release, so a descriptor opened here does
// not outlive the call.
bool ELFFileLoader::loadFile(const char* path, int fd)
{
    bool ownDescriptor = fd == -1;
    if (ownDescriptor) {
        // A world path is opened through descriptors (PinnedHostPath).
        PinnedHostPath pin(path, PinnedHostPath::FOLLOW_LAST);
        fd = pin.error() == 0 ? open(pin.path(), O_RDONLY) : -1;
        if (fd < 0) {
            ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                             "ELFLoader: can't open file '%s'\n", path);
            return false;
        }
    }
    // Held in the member for the length of the load, because announceCode looks up the file's
    // identity through it.
    descriptor = fd;
    // What is kept under this descriptor number is dropped before the close, since the next open
    // may be given the same number for another file. A caller's descriptor keeps its entries and
    // stays open.
    auto release = [&]() {
        if (ownDescriptor) {
            RangeMemoryManager::invalidateBankDescriptor(fd);
            FileIdentityTable::clearEntry(&identityTable, fd);
            close(fd);
        }
        descriptor = -1;
    };
    struct stat st;
    if (fstat(fd, &st) != 0) {
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "ELFLoader: Can't stat fd %d\n", fd);
        release();
        return false;
    }
    runningImageFiles::add(st);
    // An empty file counts as a failed mapping without calling mmap, and so takes the same warning
    // and release below.
    void* mapped = st.st_size > 0
                       ? mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0)
                       : MAP_FAILED;
    if (mapped == MAP_FAILED) {
        ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                         "ELFLoader: Can't map fd %d (size %d)\n", fd,
                                         static_cast<int>(st.st_size));
        release();
        return false;
    }
    // readSegments copies what it needs into the segment list, so the file's bytes can be unmapped
    // before any segment is placed.
    bool read = readSegments(static_cast<const uint8_t*>(mapped), st.st_size);
    munmap(mapped, st.st_size);
    if (!read) {
        ErrorReporterTamber::reportError(
            SEVERITY_WARNING, ERROR_TYPE_GENERAL,
            "ELFLoader: program headers of '%s' lie outside the file or are inconsistent\n",
            path != nullptr ? path : "(descriptor)");
        release();
        // The kernel finds such segments only as it maps them, once the old image is gone.
        startFault = SIGSEGV;
        // Set after release, whose close could change errno.
        errno = ENOEXEC;
        return false;
    }
    loadSegments(path);
    release();
    // loadSegments has no failure result of its own: an image that found no room shows only in
    // startFault.
    return startFault == 0;
}

// Fills the header fields and the segment list from the file's bytes. On false the list may
// already hold the segments before the bad one; loadFile then maps none of them, and the
// destructor frees them.
bool ELFFileLoader::readSegments(const uint8_t* bytes, uint64_t fileSize)
{
    ElfFileView file(bytes, fileSize, byteSwap != 0);
    // The ELF header is 52 bytes long in the 32-bit class and 64 in the 64-bit one. It must be
    // there in full before its fields are read.
    if (!file.contains(0, is32 ? 52 : 64))
        return false;
    entry = static_cast<uint32_t>(file.field(0x18, is32 ? 4 : 8));
    // The fields behind the entry point shift with the class: the entry at 0x18 takes 4 or 8
    // bytes, which puts the table's offset at 0x1c or 0x20.
    uint64_t phoff = file.field(is32 ? 0x1c : 0x20, is32 ? 4 : 8);
    programHeaderCount = file.field(is32 ? 0x2c : 0x38, 2);
    programHeaderEntrySize = file.field(is32 ? 0x2a : 0x36, 2);
    machine = file.field(0x12, 2);
    fileType = file.field(0x10, 2);
    // The narrowing loses nothing that is used later, since an offset above 0xffffffff is refused
    // just below.
    programHeaderOffset = static_cast<uint32_t>(phoff);
    uint64_t step = is32 ? 32 : 56;
    // The table must lie in the file, with entries of the one size this class has.
    if (phoff > 0xffffffffull || (programHeaderCount != 0 && programHeaderEntrySize != step) ||
        !file.contains(phoff, programHeaderCount * step)) {
        return false;
    }
    for (uint32_t i = 0; i < programHeaderCount; i++) {
        uint64_t at = phoff + i * step;
        // The flags are the seventh word of a 32-bit header but the second of a 64-bit one, hence
        // 24 or 4. If the table has several such entries, the last decides.
        if (file.field(at, 4) == kPtGnuStack) {
            executableStack = (file.field(at + (is32 ? 24 : 4), 4) & kPfExecute) != 0;
            // Kept apart from the flag's value because a missing header has its own meaning:
            // mapAllSegments then turns on read-implies-exec for a 32-bit program.
            hasStackHeader = true;
        }
        if (file.field(at, 4) != kPtLoad)
            continue;
        ElfSegment segment = {};
        segment.type = kPtLoad;
        if (is32) {
            segment.offset = file.field(at + 4, 4);
            segment.vaddr = file.field(at + 8, 4);
            segment.filesz = file.field(at + 16, 4);
            segment.memsz = file.field(at + 20, 4);
            segment.flags = file.field(at + 24, 4);
        } else {
            segment.flags = file.field(at + 4, 4);
            segment.offset = file.field(at + 8, 8);
            segment.vaddr = file.field(at + 16, 8);
            segment.filesz = file.field(at + 32, 8);
            segment.memsz = file.field(at + 40, 8);
        }
        // Comes before the size check, so an empty segment of a byte-swapped 32-bit file is passed
        // over even if its file size is not 0, which would otherwise fail the load.
        if (byteSwap && is32 && segment.memsz == 0)
            continue;
        // The file part may run past the end of the file: as Linux, it is mapped, the rest of
        // the file's last page reads as zeros and a touch of a page beyond raises SIGBUS.
        if (segment.filesz > segment.memsz ||
            segment.vaddr > kHighestImageEnd || segment.memsz > kHighestImageEnd - segment.vaddr) {
            // The memory size is compared with the room left above the address, because the sum of
            // two 64-bit figures could wrap. At 0xfffe0000 there is room for 0x10000 bytes, so a
            // size of 0x20000 is refused. Testing the address first keeps that subtraction from
            // going below zero.
            return false;
        }
        appendSegment(segment);
    }
    return true;
}

// Adds a copy at the end, which keeps the order of the file's table. The mapping relies on it
// where segments overlap, as the later one must win.
void ELFFileLoader::appendSegment(const ElfSegment& segment)
{
    ElfSegment* copy = static_cast<ElfSegment*>(malloc(sizeof(ElfSegment)));
    if (copy == nullptr)
        reportPoolExhausted();
    *copy = segment;
    // The structure copy brought the caller's link along; the new last element must end the list.
    copy->next = nullptr;
    // Walking the links instead of the elements lets an empty list take the same path, as the
    // first link is the member itself.
    ElfSegment** tail = &segments;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = copy;
}

// The order matters: the check sees only the file's own segments, and the header table must be in
// the list before the image's extent is measured and placed. Returns 0 if nothing was mapped.
uint32_t ELFFileLoader::loadSegments(const char* path)
{
    checkSegmentOrder();
    addPhdrSegment();
    mapAllSegments(path);
    return loadBase;
}

// Only warns; the list is left as it is. Ends are compared to the byte, so two segments that
// merely share a page draw no warning, while one from 0x1000 to 0x3000 followed by one at 0x2000
// does.
void ELFFileLoader::checkSegmentOrder()
{
    // Segments out of address order, or overlapping, are mapped in table order as the kernel
    // maps them: a later segment replaces the pages of an earlier one.
    uint64_t previousEnd = 0;
    for (ElfSegment* s = segments; s != nullptr; s = s->next) {
        if (previousEnd > s->vaddr) {
            ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                             "ELF segments overlap/out of order (%x < %x)\n",
                                             static_cast<unsigned>(s->vaddr),
                                             static_cast<unsigned>(previousEnd));
        }
        previousEnd = s->vaddr + s->memsz;
    }
}

// Adds a segment for the program header table when no segment's file pages reach its start, so
// that the table too has an address in the subject's memory. Where that would need a page of a
// segment, nothing is added.
void ELFFileLoader::addPhdrSegment()
{
    if (programHeaderCount == 0 || segments == nullptr)
        return;
    uint64_t tableStart = programHeaderOffset;
    uint64_t tableLength = static_cast<uint64_t>(programHeaderCount) * programHeaderEntrySize;
    for (ElfSegment* s = segments; s != nullptr; s = s->next) {
        // Whole pages are compared because mapping a segment brings in the rest of its first and
        // last file page.
        uint64_t low = s->offset & ~pageMask;
        uint64_t high = roundUp(s->offset + s->filesz, pageMask);
        // A table a segment maps, whole or in part, is left as the segment maps it.
        if (tableStart >= low && tableStart < high)
            return;
    }
    // Mapped only where it takes no page of a segment: the kernel maps no table of its own.
    if (segments->vaddr < segments->offset)
        return;
    // The table gets the distance between address and file offset that the first listed segment
    // has. With that segment at 0x08049000 from offset 0x1000, a table at offset 0x34 comes to
    // 0x08048034, on the free page just below.
    uint64_t tableAddress = tableStart + (segments->vaddr - segments->offset);
    for (ElfSegment* s = segments; s != nullptr; s = s->next) {
        // Two page-rounded ranges overlap when each starts below the other's end. Ranges that only
        // touch, such as one ending and one starting at 0x08049000, do not.
        if ((tableAddress & ~pageMask) < roundUp(s->vaddr + s->memsz, pageMask) &&
            (s->vaddr & ~pageMask) < roundUp(tableAddress + tableLength, pageMask))
            return;
    }
    ElfSegment* table = static_cast<ElfSegment*>(malloc(sizeof(ElfSegment)));
    if (table == nullptr)
        reportPoolExhausted();
    table->type = 0;
    table->flags = ElfSegment::kFlagExecute;
    table->offset = tableStart;
    table->vaddr = tableStart + (segments->vaddr - segments->offset);
    // Equal sizes mean that there is no memory tail, so mapAllSegments does not call clearBssTail
    // for the table.
    table->filesz = table->memsz = tableLength;
    // The table goes in front of the first segment with a higher address; the file's segments keep
    // their order among themselves.
    ElfSegment** link = &segments;
    while (*link != nullptr && (*link)->vaddr <= table->vaddr)
        link = &(*link)->next;
    table->next = *link;
    *link = table;
}

// Gives the lowest address and the end just past the highest byte, neither rounded to a page. The
// list must not be empty, which both callers make sure of first.
void ELFFileLoader::segmentExtent(uint64_t* low, uint64_t* high) const
{
    // Whatever the segments' order in the table.
    *low = segments->vaddr;
    *high = segments->vaddr + segments->memsz;
    for (const ElfSegment* s = segments->next; s != nullptr; s = s->next) {
        if (s->vaddr < *low)
            *low = s->vaddr;
        if (s->vaddr + s->memsz > *high)
            *high = s->vaddr + s->memsz;
    }
}

// Decides where the image goes and returns the bias to add to each segment's address; it maps
// nothing itself. 0 means that the addresses stay as the file gives them, but it is also returned
// when no room was found, so the caller must look at startFault.
int64_t ELFFileLoader::mapSegments(ThreadContext* thread)
{
    bool mustPlace = false;
    for (ElfSegment* s = segments; s != nullptr && !mustPlace; s = s->next) {
        uint64_t pageStart = s->vaddr & ~pageMask;
        // The kernel places a position-independent image itself, wherever its addresses say.
        if (fileType == kEtDyn || (pageStart == 0 && fileType == kEtRel)) {
            mustPlace = true;
            break;
        }
        // The whole page-rounded extent of the segment must be free, its tail included.
        lockSubjectRegions(thread);
        bool free = RangeMemoryManager::isRangeFree(pageStart, roundUp(s->vaddr + s->memsz,
                                                                       pageMask));
        unlockSubjectRegions(thread);
        // One occupied segment is enough to move the whole image, since a single bias serves them
        // all and keeps their distances.
        mustPlace = !free;
    }
    if (!mustPlace || segments == nullptr)
        return 0;

    uint64_t first = 0;
    uint64_t top = 0;
    segmentExtent(&first, &top);
    uint64_t rawSize = top - first;
    uint64_t size = roundUp(rawSize, pageMask);
    uint64_t base = 0;
    bool found = false;
    lockSubjectRegions(thread);
    // The preferred base is rounded down to a page, and it is used only if the whole image fits
    // there below kHighestImageEnd. Otherwise the search below decides.
    uint64_t preferred = preferredBase & ~pageMask;
    if (preferred != 0 && preferred + size <= kHighestImageEnd &&
        RangeMemoryManager::isRangeFree(preferred, preferred + size)) {
        base = preferred;
        found = true;
    }
    if (!found) {
        // Goes up to the first area that ends above the ceiling, then back down looking at the gap
        // below each area. The highest gap that is large enough wins.
        VMArea* area = RangeMemoryManager::head()->next;
        while (area->extentEnd() <= kPlacementCeiling && area != RangeMemoryManager::tail())
            area = area->next;
        for (; area != RangeMemoryManager::head() && !found; area = area->previous) {
            uint64_t top = area->start < kPlacementCeiling ? area->start : kPlacementCeiling;
            uint64_t bottom = roundUp(area->previous->extentEnd(), pageMask);
            // The first comparison guards the unsigned subtraction: the ceiling, or the rounding
            // of the bottom, can leave the top below the bottom.
            if (top >= bottom && top - bottom >= size) {
                // The image goes to the upper end of the gap: with a gap from 0x40000000 to
                // 0x40010000 and a size of 0x3000 the base is 0x4000d000. Rounding down cannot
                // leave the gap, as its bottom is on a page boundary.
                base = (top - size) & ~pageMask;
                found = true;
            }
        }
    }
    unlockSubjectRegions(thread);
    if (!found) {
        // The kernel's mapping fails with ENOMEM once the old image is gone.
        ErrorReporterTamber::reportError(
            SEVERITY_WARNING, ERROR_TYPE_GENERAL,
            "[mapSegments] Couldn't find a VMA for the elf range (size %d)\n",
            static_cast<int>(rawSize));
        startFault = SIGSEGV;
        return 0;
    }
    // Signed, because the image may move down as well as up. From 0x08048000 to 0x40000000 the
    // bias is 0x37fb8000, and an entry of 0x08048100 becomes 0x40000100.
    int64_t bias = static_cast<int64_t>(base) - static_cast<int64_t>(first);
    entry = static_cast<uint32_t>(entry + bias);
    return bias;
}

// Finds where the program header table lies in the subject's memory. It is asked for each segment
// in turn, and the first that holds the whole table settles the address; 0 means not found yet.
void ELFFileLoader::noteProgramHeaderAddress(const ElfSegment& s, uint64_t start,
                                             uint64_t memoryEnd, uint64_t mappedSize)
{
    if (programHeaderAddress != 0)
        return;
    uint64_t table = programHeaderOffset;
    uint64_t length = static_cast<uint64_t>(programHeaderCount) * programHeaderEntrySize;
    bool holds = false;
    // When address and offset agree within the page, the bytes ahead of the segment on its first
    // page are mapped too. A segment at 0x08048100 from offset 0x100 thus holds a table at offset
    // 0x34, at 0x08048034.
    if ((start & pageMask) == (s.offset & pageMask)) {
        uint64_t low = s.offset & ~pageMask;
        holds = table >= low && table - low + length < mappedSize;
    }
    // Failing that, only what the segment itself covers counts: the table must start at or after
    // its offset and end before its memory does.
    if (!holds)
        holds = table >= s.offset && start + (table - s.offset) + length < memoryEnd;
    if (holds)
        programHeaderAddress = static_cast<uint32_t>(start + table - s.offset);
}

void ELFFileLoader::reportUnsupportedFlags(const ElfSegment& segment)
{
    // The kernel leaves the processor-specific bits alone.
    ErrorReporterTamber::reportError(SEVERITY_WARNING, ERROR_TYPE_GENERAL,
                                     "Segment of elf had processor-specific flags: 0x%08x\n",
                                     segment.flags);
}

// Reports each mapped segment's pages, code or not, with the write and execute flags as the file
// has them, not as read-implies-exec widens them.
void ELFFileLoader::announceCode(ThreadContext* thread, uint64_t pageStart, uint64_t memoryEnd,
                                 const ElfSegment& s)
{
    bool writable = (s.flags & ElfSegment::kFlagWrite) != 0;
    bool executable = (s.flags & ElfSegment::kFlagExecute) != 0;
    // Only read-only code carries its file, so that the shared block cache can recognise it.
    LibraryDescriptor library = {};
    bool haveLibrary = executable && !writable;
    if (haveLibrary) {
        // Needs the member descriptor, so it must run before loadFile releases it.
        neighbours::lookupFileIdentity(descriptor, &library);
        library.fileOffset = s.offset;
        library.loadAddr = pageStart;
        library.size = s.memsz;
        neighbours::storePreciseCode(&library);
        neighbours::storeMemoryConsistencyMode(&library);
    }
    // The range is given by its last byte, not its end: a segment ending at 0x08049234 is reported
    // up to 0x08049fff.
    noteLoadedRange(thread, static_cast<uint32_t>(pageStart),
                    static_cast<uint32_t>(roundUp(memoryEnd, pageMask) - 1), writable,
                    haveLibrary ? &library : nullptr);
}

// Zeroes the rest of the last file page, which the mapping fills with whatever follows in the
// file. With the file part ending at 0x0804a123 that is up to 0x0804afff; an end on a page
// boundary needs nothing. The pages beyond are not touched here.
void ELFFileLoader::clearBssTail(uint64_t fileEnd, const SegmentPlacement& p)
{
    bool writable = p.writable;
    uint64_t pageEnd = roundUp(fileEnd, pageMask);
    if (pageEnd == fileEnd)
        return;
    uint64_t page = fileEnd & ~pageMask;
    // A read-only segment with a memory tail gets its last file page writable for the clear.
    if (!writable)
        MultiRangePosixMemoryMapper::setRegionProtection(page, pageMask + 1, true, true, false);
    // In mode 0 the subject's address serves directly as a host pointer, so one memset does. In
    // the other modes each byte goes through a store that takes the subject's address or finds the
    // host address for it.
    if (memoryConsistencyMode == 0) {
        memset(reinterpret_cast<void*>(fileEnd), 0, pageEnd - fileEnd);
    } else {
        for (uint64_t address = fileEnd; address < pageEnd; address++) {
            uint32_t subject = static_cast<uint32_t>(address);
            if (memoryConsistencyMode == 3) {
                storeFenced8(MultiRangePosixMemoryMapper::hostAddressIn(
                                 MultiRangePosixMemoryMapper::getPageRange(subject), subject),
                             0);
            } else {
                storeSubjectLE8(subject, 0);
            }
        }
    }
    // Takes the write access away again and puts back the segment's own read and execute rights.
    if (!writable)
        MultiRangePosixMemoryMapper::setRegionProtection(page, pageMask + 1, p.readable, false,
                                                         p.executable);
}

// Places the image, then maps, announces and clears one segment after another in list order, each
// at its own address plus the common bias.
void ELFFileLoader::mapAllSegments(const char* path)
{
    ThreadContext* thread = loaderThreadContext();
    int64_t bias = mapSegments(thread);
    // startFault must be checked here because a failed placement returns the same 0 as an image
    // that stays where it is.
    if (segments == nullptr || startFault != 0)
        return;
    uint64_t lowest = 0;
    uint64_t highest = 0;
    segmentExtent(&lowest, &highest);
    loadBase = static_cast<uint32_t>(lowest + bias);
    imageEnd = static_cast<uint32_t>(highest + bias);
    // As Linux, before the program's segments and its interpreter's are mapped.
    if (!interpreterRules && is32 && !hasStackHeader)
        readImpliesExec::set(true);

    // End in memory of the segment mapped before, handed to the mapping methods in the placement;
    // 0 for the first.
    uint64_t previousEnd = 0;
    for (ElfSegment* s = segments; s != nullptr; s = s->next) {
        SegmentPlacement p = {};
        // With 4 KB pages, a start of 0x0804af10, a file size of 0x120 and a memory size of 0x2200
        // give a page start of 0x0804a000, a file end of 0x0804b030 and a memory end of
        // 0x0804d110. The mapped size is then 0x4000, of which 0x2000 is backed by the file.
        p.start = s->vaddr + bias;
        p.memsz = s->memsz;
        p.filesz = s->filesz;
        p.memoryEnd = p.start + s->memsz;
        p.pageStart = p.start & ~pageMask;
        p.mappedSize = roundUp(p.memoryEnd, pageMask) - p.pageStart;
        p.fileBackedSize = roundUp(p.start + s->filesz, pageMask) - p.pageStart;
        p.offset = s->offset;
        p.readable = (s->flags & ElfSegment::kFlagRead) != 0;
        p.writable = (s->flags & ElfSegment::kFlagWrite) != 0;
        p.executable = readImpliesExec::executable(p.readable,
                                                   (s->flags & ElfSegment::kFlagExecute) != 0);
        // Must follow the line above, which needs the file's own read flag, while this one needs
        // the execute right as already widened.
        p.readable = readImpliesExec::readable(p.readable, p.executable);
        p.previousEnd = previousEnd;

        noteProgramHeaderAddress(*s, p.start, p.memoryEnd, p.mappedSize);
        if (s->flags & ElfSegment::kFlagsProcessorSpecific)
            reportUnsupportedFlags(*s);

        // The positions within the page choose the method. An address of 0x08048000 is simple with
        // offset 0x1000 and offset-unaligned with 0x1200; an address of 0x0804af10 is unaligned
        // whatever its offset.
        uint64_t startInPage = p.start & pageMask;
        uint64_t offsetInPage = p.offset & pageMask;
        if (startInPage == 0 && offsetInPage == 0)
            mapSimpleSegment(thread, p, path);
        else if (startInPage == 0)
            mapOffsetUnalignedSegment(thread, p, path);
        else
            mapUnalignedSegment(thread, p, path);

        announceCode(thread, p.pageStart, p.memoryEnd, *s);
        // Has to come after the mapping, which is what brings in the file bytes to be cleared.
        if (s->memsz != s->filesz)
            clearBssTail(p.start + s->filesz, p);
        previousEnd = p.memoryEnd;
    }
}
