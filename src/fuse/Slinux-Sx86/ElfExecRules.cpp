// The x86 kernel's rules for executing an ELF file. Its header is read as the kernel reads it:
// little-endian 32-bit fields (the view's byte swap), bytes past the end of a short file taken
// as zero (the kernel reads the first bytes into a zeroed buffer); the program headers and the
// interpreter's name must be read whole.
#include "fuse/Slinux-Sx86/ElfExecRules.h"
#include "fuse/Slinux-Sx86/ElfFileView.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

namespace {

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtInterp = 3;
constexpr uint32_t kEtExec = 2;
constexpr uint32_t kEtDyn = 3;
constexpr uint32_t kEm386 = 3;
constexpr uint32_t kEm486 = 6;
constexpr uint32_t kHeaderSize = 52;
constexpr uint32_t kEntrySize = 32;
constexpr uint64_t kPageMask = ElfExecRules::kPage - 1;

struct Header {
    bool elf;
    uint32_t type;
    uint32_t machine;
    uint64_t phoff;
    uint32_t phentsize;
    uint32_t phnum;
};

struct Segment {
    uint32_t type;
    uint64_t offset;
    uint64_t vaddr;
    uint64_t filesz;
    uint64_t memsz;
    uint32_t flags;
};

Header readHeader(const ElfFileView& file)
{
    static const uint8_t kMagic[4] = {0x7f, 'E', 'L', 'F'};
    Header h = {};
    h.elf = file.contains(0, 4) && memcmp(file.at(0), kMagic, 4) == 0;
    h.type = uint32_t(file.field(0x10, 2));
    h.machine = uint32_t(file.field(0x12, 2));
    h.phoff = file.field(0x1c, 4);
    h.phentsize = uint32_t(file.field(0x2a, 2));
    h.phnum = uint32_t(file.field(0x2c, 2));
    return h;
}

bool isI386(const Header& h)
{
    return h.elf && (h.machine == kEm386 || h.machine == kEm486);
}

// The kernel takes a table of entries of its own size, one to a page's worth, read whole.
bool programHeadersTaken(const ElfFileView& file, const Header& h)
{
    return h.phentsize == kEntrySize && h.phnum >= 1 && h.phnum <= ElfExecRules::kMostProgramHeaders &&
           file.contains(h.phoff, uint64_t(h.phnum) * kEntrySize);
}

Segment segmentAt(const ElfFileView& file, const Header& h, uint32_t i)
{
    uint64_t at = h.phoff + uint64_t(i) * kEntrySize;
    Segment s;
    s.type = uint32_t(file.field(at, 4));
    s.offset = file.field(at + 4, 4);
    s.vaddr = file.field(at + 8, 4);
    s.filesz = file.field(at + 16, 4);
    s.memsz = file.field(at + 20, 4);
    s.flags = uint32_t(file.field(at + 24, 4));
    return s;
}

uint64_t pageDown(uint64_t value)
{
    return value & ~kPageMask;
}

// The file mapping of a segment starts at its page; the kernel's mmap refuses a file offset off
// the page, and a range past the top of the space.
bool segmentMaps(const Segment& s)
{
    uint64_t inPage = s.vaddr & kPageMask;
    if (s.filesz + inPage == 0)
        return true; // nothing of the file is mapped
    if (s.offset < inPage || ((s.offset - inPage) & kPageMask) != 0)
        return false;
    return s.vaddr + s.filesz <= ElfExecRules::kTaskSize;
}

// The checks after the mapping: the segment's memory must fit the space.
bool segmentFits(const Segment& s)
{
    const uint64_t top = ElfExecRules::kTaskSize;
    return s.vaddr < top && s.filesz <= s.memsz && s.memsz <= top && top - s.memsz >= s.vaddr;
}

} // namespace

bool ElfExecRules::isI386File(const uint8_t* bytes, uint64_t size)
{
    ElfFileView file(bytes, size, true);
    Header h = readHeader(file);
    return h.elf && (h.machine == kEm386 || h.machine == kEm486);
}

ElfProgramVerdict ElfExecRules::checkProgram(const uint8_t* bytes, uint64_t size)
{
    ElfProgramVerdict verdict = {};
    ElfFileView file(bytes, size, true);
    Header h = readHeader(file);
    if (!h.elf || (h.type != kEtExec && h.type != kEtDyn) || !isI386(h) ||
        !programHeadersTaken(file, h)) {
        verdict.error = ENOEXEC;
        return verdict;
    }
    for (uint32_t i = 0; i < h.phnum; i++) {
        Segment s = segmentAt(file, h, i);
        if (s.type != kPtInterp)
            continue;
        if (s.filesz > kLongestInterpreter || s.filesz < 2) {
            verdict.error = ENOEXEC;
            return verdict;
        }
        if (!file.contains(s.offset, s.filesz)) {
            verdict.error = EIO;
            return verdict;
        }
        const uint8_t* name = file.at(s.offset);
        if (name[s.filesz - 1] != '\0') {
            verdict.error = ENOEXEC;
            return verdict;
        }
        verdict.hasInterpreter = true;
        verdict.interpreterOffset = s.offset;
        verdict.interpreterLength = uint32_t(strlen(reinterpret_cast<const char*>(name)));
        return verdict; // the first PT_INTERP is the one
    }
    return verdict;
}

int ElfExecRules::checkInterpreter(const uint8_t* bytes, uint64_t size)
{
    if (size < kHeaderSize)
        return EIO;
    ElfFileView file(bytes, size, true);
    Header h = readHeader(file);
    if (!isI386(h) || !programHeadersTaken(file, h))
        return ELIBBAD;
    return 0;
}

int ElfExecRules::imageFault(const uint8_t* bytes, uint64_t size, bool interpreter)
{
    ElfFileView file(bytes, size, true);
    Header h = readHeader(file);
    if (!programHeadersTaken(file, h))
        return SIGSEGV;
    if (interpreter && h.type != kEtExec && h.type != kEtDyn)
        return SIGSEGV;
    bool anyLoad = false;
    Segment first = {};
    Segment last = {};
    // The break: the highest file end and memory end of the segments, and the segment of the
    // former, whose page the kernel clears from there on.
    uint64_t fileTop = 0;
    uint64_t memoryTop = 0;
    Segment topSegment = {};
    for (uint32_t i = 0; i < h.phnum; i++) {
        Segment s = segmentAt(file, h, i);
        if (s.type != kPtLoad)
            continue;
        if (!anyLoad)
            first = s;
        last = s;
        anyLoad = true;
        if (!segmentMaps(s) || !segmentFits(s))
            return SIGSEGV;
        if (s.vaddr + s.filesz > fileTop) {
            fileTop = s.vaddr + s.filesz;
            topSegment = s;
        }
        if (s.vaddr + s.memsz > memoryTop)
            memoryTop = s.vaddr + s.memsz;
    }
    // A position-independent image is placed whole: it must have an extent, in table order.
    if (!anyLoad)
        return SIGSEGV;
    if (h.type == kEtDyn || interpreter) {
        uint64_t end = last.vaddr + last.memsz;
        if (end <= pageDown(first.vaddr))
            return SIGSEGV;
    }
    // The clear of the break's first page faults when that page lies past the end of the
    // file (a read-only page is left as it is).
    if (memoryTop > fileTop && (fileTop & kPageMask) != 0) {
        uint64_t fileOffset = topSegment.offset + (fileTop - topSegment.vaddr);
        if (pageDown(fileOffset) >= size)
            return SIGSEGV;
    }
    // File pages past the end of the file are mapped all the same: a touch raises SIGBUS.
    return 0;
}
